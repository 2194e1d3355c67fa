// The TCP client against plain-socket peers on 127.0.0.1: connect outcomes, the send queue
// and its staging buffer, the close rules, and the faults that must end in one OnClose.
#include "tests/unit/sdk/hvtl/TransportTestKit.h"

#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

using namespace transporttest;
using orvtest::LoopbackListener;
using orvtest::RefusingPort;

namespace {

constexpr HRESULT kRefused = HRESULT_FROM_WIN32(10061);
constexpr HRESULT kAbortTest = MakeHResult(0x80004004u);

// The owner saw exactly these callbacks, in this order, OnConnect under the client lock
// and the others outside it.
void ExpectEvents(TestClient& client, std::vector<std::pair<std::string, HRESULT>> expected)
{
    auto events = client.Events();
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].what, expected[i].first) << i;
        EXPECT_EQ(events[i].hr, expected[i].second) << events[i].what;
        EXPECT_EQ(events[i].lockHeld, events[i].what == "connect") << events[i].what;
    }
}

std::string Pattern(std::size_t size, char seed)
{
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>('a' + (seed + i) % 26);
    return s;
}

} // namespace

TEST(TcpClientTest, ResolveTakesDottedAddressesAndLocalNamesAsIPv4)
{
    sockaddr_in a{};
    ASSERT_EQ(TestClient::Resolve("127.0.0.1", 4660, &a), S_OK);
    EXPECT_EQ(a.sin_family, AF_INET);
    EXPECT_EQ(ntohs(a.sin_port), 4660);
    EXPECT_EQ(ntohl(a.sin_addr.s_addr), 0x7F000001u);
    ASSERT_EQ(TestClient::Resolve("localhost", 1, &a), S_OK); // answered by the hosts file
    EXPECT_EQ(a.sin_family, AF_INET);
    EXPECT_EQ(ntohl(a.sin_addr.s_addr) >> 24, 127u);
    EXPECT_EQ(TestClient::Resolve(nullptr, 1, &a), E_POINTER);
}

TEST(TcpClientTest, ConnectReportsUnderTheLockAndSetsTheSocketOptions)
{
    LoopbackListener listener;
    ASSERT_TRUE(listener.ok());
    CThreadPoolORG pool;
    auto log = std::make_shared<LogCapture>();
    auto c = Connect(listener, pool, log);
    ExpectEvents(*c.client, {{"connect", S_OK}});
    EXPECT_EQ(log->Count("CTcpClient : Connect succeeded"), 1);

    int fd = c.client->SocketHandle();
    linger l{};
    int noDelay = 0;
    socklen_t len = sizeof l;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_LINGER, &l, &len), 0);
    EXPECT_EQ(l.l_onoff, 1);
    EXPECT_EQ(l.l_linger, 0);
    len = sizeof noDelay;
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &len), 0);
    EXPECT_NE(noDelay, 0);

    // A second Connect on a live connection is refused and leaves it alone.
    EXPECT_EQ(c.client->Connect(LoopbackAddress(listener.Port()), pool), E_FAIL);
    c.client->Close(S_OK);
    ExpectEvents(*c.client, {{"connect", S_OK}, {"close", S_OK}});
}

TEST(TcpClientTest, RefusedConnectGivesTheRefusalThenOneClose)
{
    RefusingPort port;
    CThreadPoolORG pool;
    auto log = std::make_shared<LogCapture>();
    auto client = NewClient(log);
    HRESULT hr = client->Connect(LoopbackAddress(port.Port()), pool);
    if (FAILED(hr)) {
        // Refused before connect() returned: the caller alone learns it.
        EXPECT_EQ(hr, kRefused);
        EXPECT_EQ(client->Events().size(), 0u);
        return;
    }
    ASSERT_TRUE(client->WaitFor("close"));
    ExpectEvents(*client, {{"connect", kRefused}, {"close", kRefused}});
    EXPECT_EQ(log->Count("CTcpClient : Connect failed, hr=0x8007274D"), 1);
}

TEST(TcpClientTest, UnansweredConnectTimesOutWithTheWinsockTimeout)
{
    LoopbackListener listener(0);
    ASSERT_TRUE(listener.ok());
    ASSERT_TRUE(listener.FillAcceptQueue());
    CThreadPoolORG pool;
    auto log = std::make_shared<LogCapture>();
    auto client = NewClient(log);
    client->SetConnectTimeout(100);
    ASSERT_EQ(client->Connect(LoopbackAddress(listener.Port()), pool), S_OK);
    ASSERT_TRUE(client->WaitFor("close"));
    ExpectEvents(*client, {{"connect", HR_WSAETIMEDOUT}, {"close", HR_WSAETIMEDOUT}});
    EXPECT_EQ(log->Count("CTcpClient : Connect timeout"), 1);
    EXPECT_EQ(static_cast<std::uint32_t>(HR_WSAETIMEDOUT), 0x8007274Cu);
}

TEST(TcpClientTest, CloseWhileConnectingReportsOnceAndNeverConnectsAfterward)
{
    LoopbackListener listener(0);
    ASSERT_TRUE(listener.FillAcceptQueue());
    CThreadPoolORG pool;
    auto client = NewClient();
    client->SetConnectTimeout(50);
    ASSERT_EQ(client->Connect(LoopbackAddress(listener.Port()), pool), S_OK);
    client->Close(kAbortTest);
    std::this_thread::sleep_for(std::chrono::milliseconds(150)); // past the time-out
    ExpectEvents(*client, {{"close", kAbortTest}});
}

TEST(TcpClientTest, PeerClosingGivesRemoteClosedAndCloseOk)
{
    LoopbackListener listener;
    CThreadPoolORG pool;
    auto log = std::make_shared<LogCapture>();
    auto c = Connect(listener, pool, log);
    c.peer->ShutdownSend();
    ASSERT_TRUE(c.client->WaitFor("close"));
    ExpectEvents(*c.client, {{"connect", S_OK}, {"close", S_OK}});
    EXPECT_EQ(log->Count("OnIoComplete : Remote socket is closed."), 1);
    EXPECT_EQ(log->Count("Socket Closed : hr=0x00000000"), 1);
}

TEST(TcpClientTest, SecondCloseNeitherLogsNorNotifiesAndSendIsRefused)
{
    LoopbackListener listener;
    CThreadPoolORG pool;
    auto log = std::make_shared<LogCapture>();
    auto c = Connect(listener, pool, log);
    c.client->Close(E_FAIL);
    c.client->Close(E_UNEXPECTED);
    ExpectEvents(*c.client, {{"connect", S_OK}, {"close", E_FAIL}});
    EXPECT_EQ(log->Count("Socket Closed"), 1);
    EXPECT_EQ(c.client->Send(MakeSendBuffer("x").get()), E_POINTER);
    EXPECT_EQ(log->Count("Send : I/O is closed."), 1);
    bool closed = false;
    c.peer->ReceiveUntilClosed(kBound, &closed);
    EXPECT_TRUE(closed); // the reset reached the peer
}

TEST(TcpClientTest, LongMessageLeavesInStagingBufferPieces)
{
    LoopbackListener listener;
    CThreadPoolORG pool;
    auto log = std::make_shared<LogCapture>();
    auto c = Connect(listener, pool, log);
    std::string message = Pattern(20000, 1);
    ASSERT_EQ(c.client->Send(MakeSendBuffer(message).get()), S_OK);
    EXPECT_EQ(c.peer->ReceiveExactly(message.size()), message);
    ASSERT_TRUE(log->WaitFor(" bytes sent", 3));
    EXPECT_EQ(SentSizes(*log), (std::vector<unsigned long>{8192, 8192, 3616}));
    c.client->Close(S_OK);
}

// A first message far larger than what the kernel buffers can take keeps its send
// outstanding while the peer does not read; this is how the tests hold a send in flight.
constexpr std::size_t kBlockingSize = 16u << 20; // a multiple of the staging buffer

TEST(TcpClientTest, MessagesQueuedBehindAnOutstandingSendLeaveTogether)
{
    LoopbackListener listener;
    CThreadPoolORG pool;
    auto log = std::make_shared<LogCapture>();
    auto c = Connect(listener, pool, log);
    std::string big = Pattern(kBlockingSize, 0);
    ASSERT_EQ(c.client->Send(MakeSendBuffer(big).get()), S_OK);
    std::string small;
    for (char seed : {'x', 'y', 'z'}) {
        std::string m = Pattern(100, seed);
        small += m;
        ASSERT_EQ(c.client->Send(MakeSendBuffer(m).get()), S_OK);
    }
    std::string received = c.peer->ReceiveExactly(big.size() + small.size(), 20000);
    ASSERT_EQ(received.size(), big.size() + small.size());
    EXPECT_TRUE(received == big + small);
    // The last completion may be logged just after the peer read its bytes.
    for (int i = 0; i < 100 && SentSizes(*log).back() != 300u; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto sizes = SentSizes(*log);
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.back(), 300u);
    unsigned long total = 0;
    for (auto s : sizes) {
        EXPECT_LE(s, 8192u);
        total += s;
    }
    EXPECT_EQ(total, big.size() + small.size());
    c.client->Close(S_OK);
}

TEST(TcpClientTest, QueueWarningStartsAtThe512thBuffer)
{
    LoopbackListener listener;
    CThreadPoolORG pool;
    auto log = std::make_shared<LogCapture>();
    auto c = Connect(listener, pool, log);
    ASSERT_EQ(c.client->Send(MakeSendBuffer(Pattern(kBlockingSize, 0)).get()), S_OK);
    for (int i = 2; i <= 511; ++i)
        ASSERT_EQ(c.client->Send(MakeSendBuffer("m").get()), S_OK);
    EXPECT_EQ(log->Count("Socket send request queued"), 0);
    ASSERT_EQ(c.client->Send(MakeSendBuffer("m").get()), S_OK);
    EXPECT_EQ(log->Matching("Socket send request queued"),
              (std::vector<std::string>{"Socket send request queued : Queue Size = 512"}));

    // Closing now discards the queue: 512 messages, and the staged bytes still unconfirmed.
    c.client->Close(S_OK);
    auto aborted = log->Matching("Send aborted");
    ASSERT_EQ(aborted.size(), 1u);
    EXPECT_EQ(aborted[0].rfind("Send aborted : messages=512, bytes=", 0), 0u) << aborted[0];
    EXPECT_NE(aborted[0], "Send aborted : messages=512, bytes=0");
    // Discarded messages are never sent after the close.
    bool closed = false;
    std::string got = c.peer->ReceiveUntilClosed(kBound, &closed);
    EXPECT_TRUE(closed);
    EXPECT_LT(got.size(), kBlockingSize);
}

TEST(TcpClientTest, OnConnectMaySendAndCloseThroughTheRecursiveLock)
{
    LoopbackListener listener;
    CThreadPoolORG pool;
    auto log = std::make_shared<LogCapture>();
    auto client = NewClient(log);
    std::atomic<HRESULT> sendResult{E_FAIL};
    client->onConnect = [&](TestClient& self, HRESULT hr) {
        if (SUCCEEDED(hr)) {
            sendResult = self.Send(MakeSendBuffer(std::string("hello\0", 6)).get());
            self.Close(MakeHResult(0x80004004u));
        }
    };
    ASSERT_EQ(client->Connect(LoopbackAddress(listener.Port()), pool), S_OK);
    auto peer = listener.Accept();
    ASSERT_TRUE(peer);
    ASSERT_TRUE(client->WaitFor("close"));
    EXPECT_EQ(sendResult.load(), S_OK);
    // OnClose came after OnConnect returned, outside the lock.
    ExpectEvents(*client, {{"connect", S_OK}, {"close", MakeHResult(0x80004004u)}});
}

TEST(TcpClientTest, PeerResetInTheMiddleOfASendEndsInOneFailedClose)
{
    LoopbackListener listener;
    CThreadPoolORG pool;
    auto log = std::make_shared<LogCapture>();
    auto c = Connect(listener, pool, log);
    ASSERT_EQ(c.client->Send(MakeSendBuffer(Pattern(kBlockingSize, 0)).get()), S_OK);
    c.peer->ReceiveExactly(100000);
    c.peer->Reset();
    ASSERT_TRUE(c.client->WaitFor("close"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto events = c.client->Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].what, "close");
    // The kernel reports a reset once, to whichever operation looks first: the send gets
    // the error, or the receive sees the end of the stream.
    if (SUCCEEDED(events[1].hr)) {
        EXPECT_EQ(log->Count("OnIoComplete : Remote socket is closed."), 1);
    } else {
        EXPECT_GE(log->Count("OnIoComplete : Socket I/O error"), 1);
    }
}

// Threads sending at once, one of them closing midway: a direct write runs without the
// client lock, yet messages never interleave or repeat, each thread's arrive in its order, a
// send either goes out whole or reports the connection closed, and the close frees nothing a
// write still reads (the sanitizer builds watch that).
TEST(TcpClientTest, SendersRacingACloseKeepEveryMessageWholeAndInOrder)
{
    constexpr int kThreads = 4;
    constexpr int kMessages = 3000;
    constexpr std::size_t kSize = 64;
    LoopbackListener listener;
    CThreadPoolORG pool;
    auto log = std::make_shared<LogCapture>();
    auto c = Connect(listener, pool, log);
    std::atomic<int> accepted{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kMessages; ++i) {
                char head[32];
                const int n = std::snprintf(head, sizeof head, "%d:%05d|", t, i);
                std::string m(head, static_cast<std::size_t>(n));
                m.resize(kSize, '.');
                const HRESULT hr = c.client->Send(MakeSendBuffer(m).get());
                if (FAILED(hr)) {
                    EXPECT_EQ(hr, E_POINTER);
                    return; // closed: every later send is refused too
                }
                ++accepted;
            }
        });
    }
    while (accepted.load() < kThreads * kMessages / 3)
        std::this_thread::yield();
    c.client->Close(kAbortTest);
    for (auto& sender : senders)
        sender.join();
    bool closed = false;
    const std::string received = c.peer->ReceiveUntilClosed(5000, &closed);
    EXPECT_TRUE(closed);
    ASSERT_GE(received.size(), kSize);
    int last[kThreads];
    std::fill(std::begin(last), std::end(last), -1);
    for (std::size_t at = 0; at + kSize <= received.size(); at += kSize) {
        const std::string m = received.substr(at, kSize);
        int t = -1;
        int i = -1;
        ASSERT_EQ(std::sscanf(m.c_str(), "%d:%05d|", &t, &i), 2) << "at " << at << ": " << m;
        ASSERT_TRUE(t >= 0 && t < kThreads) << m;
        std::string expected = m.substr(0, m.find('|') + 1);
        expected.resize(kSize, '.');
        ASSERT_EQ(m, expected) << "at " << at;
        ASSERT_GT(i, last[t]) << "thread " << t << " at " << at;
        last[t] = i;
    }
    ASSERT_TRUE(c.client->WaitFor("close"));
    EXPECT_EQ(c.client->Events().size(), 2u); // connect, then one close
}

TEST(TcpClientTest, ThousandsOfConnectsAndClosesEachReportOnce)
{
    LoopbackListener listener(512);
    ASSERT_TRUE(listener.ok());
    std::atomic<bool> done{false};
    std::thread acceptor([&] {
        while (!done.load())
            listener.Accept(20); // accepted and dropped at once
    });
    CThreadPoolORG pool;
    const int rounds = 2000;
    for (int i = 0; i < rounds; ++i) {
        auto client = NewClient();
        ASSERT_EQ(client->Connect(LoopbackAddress(listener.Port()), pool), S_OK);
        if (i % 2)
            client->WaitFor("connect", 1, kBound);
        client->Close(S_OK);
        // The peer may have closed first, in which case that close reports (maybe still on
        // a pool thread); either way there is exactly one report and nothing after it.
        ASSERT_TRUE(client->WaitFor("close")) << i;
        auto events = client->Events();
        EXPECT_EQ(events.back().what, "close") << i;
        EXPECT_EQ(client->Count("close"), 1) << i;
        EXPECT_LE(client->Count("connect"), 1) << i;
    }
    done = true;
    acceptor.join();
}
