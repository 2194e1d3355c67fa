// Shared pieces of the transport tests: a log sink that can be waited on, a client whose
// handlers record what happened (and under which lock), and send buffers from raw bytes.
#pragma once

#include "sdk/hvtl/CLogger.h"
#include "sdk/hvtl/CTcpClientXml.h"
#include "tests/support/LoopbackPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace transporttest {

using namespace HVTL;

constexpr int kBound = 5000; // ms; an upper bound for what happens at once

class LogCapture : public ILogSink {
public:
    void WriteLine(const char16_t* text, std::size_t length) override
    {
        // Each char16_t is narrowed to its low byte, which is enough for the ASCII log text the
        // tests search.
        std::string line;
        for (std::size_t i = 0; i < length; ++i)
            line.push_back(static_cast<char>(text[i]));
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(std::move(line));
        // Only WriteLine notifies, so WaitFor wakes for lines and never for raw bytes.
        cv_.notify_all();
    }
    void WriteBytes(const void* data, std::size_t length) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bytes_.append(static_cast<const char*>(data), length);
    }

    // Counts lines that contain `part`, not occurrences: a line with it twice adds one.
    int Count(const std::string& part) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const auto& l : lines_)
            n += l.find(part) != std::string::npos;
        return n;
    }
    // Lines containing `part`, with the time/name/level prefix and CR LF removed.
    std::vector<std::string> Matching(const std::string& part) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        for (const auto& l : lines_) {
            if (l.find(part) == std::string::npos)
                continue;
            // Everything up to the first "] " is taken as the prefix; a line without it is kept
            // whole.
            std::size_t start = l.find("] ");
            std::string text = l.substr(start == std::string::npos ? 0 : start + 2);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            out.push_back(text);
        }
        return out;
    }
    bool WaitFor(const std::string& part, int count = 1, int timeoutMs = kBound)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is checked before the first wait as well, so lines logged before the call
        // already count; false means the timeout passed first.
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            int n = 0;
            for (const auto& l : lines_)
                n += l.find(part) != std::string::npos;
            return n >= count;
        });
    }
    std::string Bytes() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    std::string bytes_;
};

// A logger named "net" whose sink set holds only this sink; the mask is passed on unchanged.
inline std::unique_ptr<CLogger> MakeLogger(const std::shared_ptr<LogCapture>& sink,
                                           std::uint32_t mask = 15)
{
    auto set = std::make_shared<CLogSinkSet>();
    set->mask = mask;
    set->sinks.push_back(sink);
    return std::make_unique<CLogger>("net", set);
}

struct Event {
    std::string what; // "connect", "message", "close"
    HRESULT hr;
    std::string text;
    // Whether the thread running the handler held the client's lock_ at that moment.
    bool lockHeld;
};

// Handlers record into events_ under mutex_, which is separate from the transport's lock_, so
// recording never needs lock_ and WaitFor can be called from the test thread while I/O runs.
class TestClient : public CTcpClientXml<TestClient> {
public:
    void OnConnect(HRESULT hr)
    {
        Record({"connect", hr, "", lock_.HeldByCurrentThread()});
        if (onConnect)
            onConnect(*this, hr);
    }
    HRESULT OnMessage(CSocketReceiveBufferXml& message)
    {
        // Recorded once the handler is done, so waiting for it sees the handler's effects.
        std::string text(reinterpret_cast<const char*>(message.Data()), message.TextSize());
        // Lock state and text are taken before the callback runs, and the event is recorded after
        // it, so a waiter sees the callback's effects.
        bool locked = lock_.HeldByCurrentThread();
        HRESULT hr = onMessage ? onMessage(*this, message) : S_OK;
        Record({"message", hr, text, locked});
        return hr;
    }
    // No callback here: a close is only recorded.
    void OnClose(HRESULT hr) { Record({"close", hr, "", lock_.HeldByCurrentThread()}); }

    // Waits until `what` happened `count` times.
    bool WaitFor(const std::string& what, int count = 1, int timeoutMs = kBound)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return CountLocked(what) >= count; });
    }
    int Count(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return CountLocked(what);
    }
    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    // socket_ is read under lock_.
    int SocketHandle()
    {
        std::lock_guard<CRecursiveLock> guard(lock_);
        return socket_.Handle();
    }

    using CXmlSocket::LogReceived;
    using CXmlSocket::ReadMessageHead;

    // Set by tests, usually after Connect; onMessage's result is what OnMessage hands back to the
    // transport.
    std::function<void(TestClient&, HRESULT)> onConnect;
    std::function<HRESULT(TestClient&, CSocketReceiveBufferXml&)> onMessage;

private:
    void Record(Event e)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(e));
        cv_.notify_all();
    }
    // The caller must already hold mutex_.
    int CountLocked(const std::string& what) const
    {
        int n = 0;
        for (const auto& e : events_)
            n += e.what == what;
        return n;
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

inline CRefPtr<TestClient> NewClient(const std::shared_ptr<LogCapture>& sink = nullptr)
{
    CRefPtr<TestClient> client = CObject<TestClient>::New();
    // Without a sink no logger is attached at all.
    if (sink)
        client->AttachLogger(MakeLogger(sink));
    return client;
}

inline sockaddr_in LoopbackAddress(std::uint16_t port)
{
    sockaddr_in a{};
    // A failed resolve records a test failure but still returns the zero-filled address.
    EXPECT_EQ(TestClient::Resolve("127.0.0.1", port, &a), S_OK);
    return a;
}

// A send buffer holding exactly `bytes` (no terminator is added).
inline CRefPtr<CSocketSendBufferXml> MakeSendBuffer(const std::string& bytes)
{
    CRefPtr<CSocketSendBufferXml> buffer = CObject<CSocketSendBufferXml>::New();
    CHeapStreamBuffer* created = nullptr;
    EXPECT_EQ(CHeapStreamBuffer::Create(&created), S_OK);
    CRefPtr<CHeapStreamBuffer> document = CRefPtr<CHeapStreamBuffer>::Retain(created);
    // Empty input skips the write, leaving an attached but empty document.
    if (!bytes.empty()) {
        ULONG written = 0;
        EXPECT_EQ(
            document->Stream()->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written),
            S_OK);
    }
    buffer->Attach(document.get());
    return buffer;
}

// A client connected to a peer accepted from `listener`.
struct Connection {
    CRefPtr<TestClient> client;
    std::unique_ptr<orvtest::LoopbackConnection> peer;
};

inline Connection Connect(orvtest::LoopbackListener& listener, CThreadPoolORG& pool,
                          const std::shared_ptr<LogCapture>& sink)
{
    // Order matters: connect, accept the peer, then wait for the "connect" event, so every
    // Connection's event list starts with it and tests index messages from 1.
    Connection c{NewClient(sink), nullptr};
    EXPECT_EQ(c.client->Connect(LoopbackAddress(listener.Port()), pool), S_OK);
    c.peer = listener.Accept();
    EXPECT_TRUE(c.peer);
    EXPECT_TRUE(c.client->WaitFor("connect"));
    return c;
}

// Sends of the client, in order, as logged ("OnIoComplete : N bytes sent").
inline std::vector<unsigned long> SentSizes(const LogCapture& log)
{
    std::vector<unsigned long> sizes;
    for (const auto& line : log.Matching(" bytes sent"))
        sizes.push_back(std::stoul(line.substr(line.find(": ") + 2)));
    return sizes;
}

} // namespace transporttest
