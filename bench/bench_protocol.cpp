// Costs of the protocol layer: building and writing a send request (receivers enciphered one by
// one, as the sending flow does), parsing the server's acknowledgement, one field encipherment,
// and messages per second through one client to a sink on 127.0.0.1.
//
// Figures are per message in microseconds; the throughput run reports items_per_second.
#include "sdk/hvtl/CObject.h"
#include "sdk/hvtl/CTcpClientXml.h"
#include "sdk/hvtl/CThreadPool.h"
#include "sdk/protocol/FieldCipher.h"
#include "sdk/protocol/MASMessages.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every encipherment uses this one key, so each run enciphers the same inputs.
constexpr std::string_view kSessionKey = "bench-session-key";

// Builds eleven digits: "010" followed by the index taken modulo 10^8 and padded to eight digits,
// so index 42 gives "01000000042". The 16-byte buffer holds the eleven digits and the terminator.
std::string Receiver(std::int64_t index)
{
    char number[16];
    std::snprintf(number, sizeof number, "010%08lld", static_cast<long long>(index % 100000000));
    return number;
}

// The fields a typical SMS carries; numbers and contents are enciphered as the sending flow
// enciphers them.
bool BuildSendRequest(std::int64_t receivers, const std::vector<std::string>& numbers,
                      bool encipher, Protocol::CMASRequestSendMessage& request)
{
    // The request carries a single message, and every receiver goes into it.
    Protocol::CMASMessage& m = request.Message.emplace_back();
    m.MessageType = 1;
    m.CustomMessageID = u"20240305070809-000001";
    m.Subject = u"공지";
    // The reserve only pays off on the enciphering path, which pushes numbers one by one; the
    // plain path assigns the whole vector.
    m.ReceiveNumber.reserve(static_cast<std::size_t>(receivers));
    std::string field;
    if (!encipher) {
        m.CallbackNumber = numbers[0];
        m.Content = "안녕하세요. 내일 회의는 10시에 시작합니다.";
        m.ReceiveNumber = numbers;
        return true;
    }
    // The callback number and the content are enciphered before the receivers. Any failure returns
    // false, and the caller then abandons the run.
    if (FAILED(Protocol::EncryptField(kSessionKey, "0212345678", m.CallbackNumber)) ||
        FAILED(Protocol::EncryptField(kSessionKey, "안녕하세요. 내일 회의는 10시에 시작합니다.",
                                      m.Content))) {
        return false;
    }
    for (const std::string& number : numbers) {
        // field is reused as the output for every receiver, and push_back stores a copy of it.
        if (FAILED(Protocol::EncryptField(kSessionKey, number, field))) {
            return false;
        }
        m.ReceiveNumber.push_back(field);
    }
    return true;
}

void SendMessage(benchmark::State& state, bool encipher)
{
    // The receiver count comes from Arg(1), Arg(10) or Arg(1000).
    const std::int64_t receivers = state.range(0);
    std::vector<std::string> numbers;
    // The numbers are made before the timed loop, so only the build and the write are measured.
    for (std::int64_t i = 0; i < receivers; ++i) {
        numbers.push_back(Receiver(i));
    }
    std::size_t bytes = 0;
    for ([[maybe_unused]] auto _ : state) {
        // The request is rebuilt every iteration, so its build and encipherment are counted in the
        // time.
        Protocol::CMASRequestSendMessage request;
        if (!BuildSendRequest(receivers, numbers, encipher, request)) {
            state.SkipWithError("EncryptField failed");
            break;
        }
        HVTL::CRefPtr<HVTL::CHeapStreamBuffer> document;
        if (FAILED(Protocol::WriteMessageDocument(request, document.AdoptOut()))) {
            state.SkipWithError("WriteMessageDocument failed");
            break;
        }
        // Only the size of the last document is kept; it is reported as the doc_bytes counter.
        bytes = document->Size();
    }
    state.counters["doc_bytes"] = static_cast<double>(bytes);
}

// Build (enciphering every receiver) and write one req_send_message.
void BM_BuildAndWriteSendMessage(benchmark::State& state)
{
    SendMessage(state, true);
}
BENCHMARK(BM_BuildAndWriteSendMessage)->Arg(1)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The same without the cipher: how much of the above is the XML writer.
void BM_WriteSendMessagePlain(benchmark::State& state)
{
    SendMessage(state, false);
}
BENCHMARK(BM_WriteSendMessagePlain)->Arg(1)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Parse one res_send_message_all with 10 job ids into a new record, as the receive dispatch does.
void BM_ParseSendMessageAll(benchmark::State& state)
{
    // The acknowledgement is built and written once; the timed loop only parses it.
    Protocol::CMASResponseSendMessageAll answer;
    answer.CustomMessageID = u"20240305070809-000001";
    answer.Count = 10;
    answer.GroupID = u"G20240305070809000123";
    for (std::int32_t seq = 0; seq < 10; ++seq) {
        // JobID is indexed by sequence numbers 0 to 9, and each id ends in its own digit.
        answer.JobID[seq] = u"J2024030507080900012" + std::u16string(1, u'0' + seq);
    }
    HVTL::CRefPtr<HVTL::CHeapStreamBuffer> document;
    if (FAILED(Protocol::WriteMessageDocument(answer, document.AdoptOut()))) {
        state.SkipWithError("WriteMessageDocument failed");
        return;
    }
    for ([[maybe_unused]] auto _ : state) {
        Protocol::CMASResponseSendMessageAll received;
        // The size check confirms that all ten job ids were read back and not just some of them.
        if (FAILED(Protocol::ReadMessageDocument(document->Stream(), received)) ||
            received.JobID.size() != 10) {
            state.SkipWithError("ReadMessageDocument failed");
            break;
        }
        // Keeps the parsed ids alive so the read cannot be optimised away.
        benchmark::DoNotOptimize(received.JobID);
    }
    state.counters["doc_bytes"] = static_cast<double>(document->Size());
}
BENCHMARK(BM_ParseSendMessageAll)->Unit(benchmark::kMicrosecond);

// One receiver number: key derivation, AES, Base64; nothing is cached between calls.
void BM_EncryptElevenDigits(benchmark::State& state)
{
    std::string encoded;
    for ([[maybe_unused]] auto _ : state) {
        if (FAILED(Protocol::EncryptField(kSessionKey, "01012345678", encoded))) {
            state.SkipWithError("EncryptField failed");
            break;
        }
        benchmark::DoNotOptimize(encoded);
    }
}
BENCHMARK(BM_EncryptElevenDigits)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------------------------
// Loopback throughput: one client, one sink that counts terminators and discards the bytes.

class SinkPeer {
public:
    SinkPeer()
    {
        // Binding port 0 on loopback lets the kernel choose a port, and getsockname reads it back.
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listen_, 1) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            // On any failure port_ stays 0 and no thread starts; Throughput checks for this and
            // skips.
            return;
        }
        port_ = ntohs(address.sin_port);
        // The thread starts only once the port is known and the socket is listening.
        thread_ = std::thread([this] { Run(); });
    }
    ~SinkPeer()
    {
        // Set before the join: Wait checks it at least every 50 ms, so the join returns even if no
        // client ever connected.
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (listen_ >= 0) {
            ::close(listen_);
        }
    }
    SinkPeer(const SinkPeer&) = delete;
    SinkPeer& operator=(const SinkPeer&) = delete;

    std::uint16_t Port() const { return port_; }
    std::uint64_t Messages() const { return messages_.load(); }

private:
    // Polls in short steps so the destructor's stop is seen even if the client never came.
    bool Wait(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        while (!stop_) {
            const int ready = ::poll(&p, 1, 50);
            if (ready > 0) {
                return true;
            }
            if (ready < 0) {
                return false;
            }
        }
        return false;
    }

    void Run()
    {
        if (!Wait(listen_)) {
            return;
        }
        // Accepts exactly one client, which matches the listen backlog of 1.
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        std::vector<char> buffer(65536);
        while (Wait(fd)) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) {
                break;
            }
            // Each document ends in a zero byte on the wire, so counting zeros counts messages. A
            // document split across two reads still contributes its terminator only once.
            std::uint64_t ends = 0;
            for (ssize_t i = 0; i < n; ++i) {
                ends += buffer[static_cast<std::size_t>(i)] == '\0' ? 1 : 0;
            }
            messages_.fetch_add(ends);
        }
        ::close(fd);
    }

    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> messages_{0};
    std::thread thread_;
};

class CBenchClient : public HVTL::CTcpClientXml<CBenchClient> {
public:
    // Stores the connect result and wakes WaitConnected.
    void OnConnect(HRESULT hr)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connected_ = hr;
        cv_.notify_all();
    }
    // The sink never replies; any received document is accepted and ignored.
    HRESULT OnMessage(HVTL::CSocketReceiveBufferXml&) { return S_OK; }
    void OnClose(HRESULT) {}

    HRESULT WaitConnected()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // S_FALSE means no callback has arrived yet; after five seconds without one, the wait
        // yields E_FAIL.
        cv_.wait_for(lock, std::chrono::seconds(5), [&] { return connected_ != S_FALSE; });
        return connected_ == S_FALSE ? E_FAIL : connected_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    HRESULT connected_ = S_FALSE; // not yet
};

// Messages of one kind written and queued as fast as the sink takes them, in batches of 1000;
// each batch is waited for (bounded) so the queue never grows without limit.
template <class Make> void Throughput(benchmark::State& state, Make make)
{
    constexpr std::uint64_t kBatch = 1000;
    SinkPeer sink;
    // Declared after the sink and before the client, so destruction closes the client first, then
    // the pool, and the sink's thread is joined last.
    HVTL::CThreadPoolORG pool;
    HVTL::CRefPtr<CBenchClient> client = HVTL::CObject<CBenchClient>::New();
    sockaddr_in address{};
    if (sink.Port() == 0 || !client ||
        FAILED(CBenchClient::Resolve("127.0.0.1", sink.Port(), &address)) ||
        FAILED(client->Connect(address, pool)) || FAILED(client->WaitConnected())) {
        state.SkipWithError("no loopback connection");
        return;
    }
    // One record is made and written repeatedly, so each write serialises the same data.
    auto record = make();
    std::uint64_t sent = 0;
    for ([[maybe_unused]] auto _ : state) {
        bool queued = true;
        for (std::uint64_t i = 0; i < kBatch && queued; ++i) {
            // The batch stops at the first write that fails.
            queued = SUCCEEDED(client->WriteMessage(decltype(record)::kMethod, record));
        }
        if (!queued) {
            state.SkipWithError("WriteMessage failed");
            break;
        }
        sent += kBatch;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The wait sits inside the timed loop, so the reported rate covers the sink's receipt and
        // not only the queueing.
        while (sink.Messages() < sent && std::chrono::steady_clock::now() < limit) {
            std::this_thread::yield();
        }
        if (sink.Messages() < sent) {
            state.SkipWithError("sink fell behind for 10 s");
            break;
        }
    }
    client->Close(S_OK);
    // items_per_second is derived from this count of messages the sink has received.
    state.SetItemsProcessed(static_cast<std::int64_t>(sent));
}

void BM_LoopbackThroughputPing(benchmark::State& state)
{
    Throughput(state, [] { return Protocol::CMASRequestPing(); });
}
BENCHMARK(BM_LoopbackThroughputPing)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoopbackThroughputSend10(benchmark::State& state)
{
    Throughput(state, [] {
        std::vector<std::string> numbers;
        for (int i = 0; i < 10; ++i) {
            numbers.push_back(Receiver(i));
        }
        Protocol::CMASRequestSendMessage request;
        // Ten enciphered receivers, built once before the loop.
        BuildSendRequest(10, numbers, true, request);
        return request;
    });
}
BENCHMARK(BM_LoopbackThroughputSend10)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
