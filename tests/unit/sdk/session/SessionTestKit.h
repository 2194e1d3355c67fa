// Shared pieces of the session tests: a scripted peer standing in for the message server
// (one loopback connection, documents read and written by hand), a recorder for kickout
// callbacks, and a client configured to find that peer through the fallback.
#pragma once

#include "sdk/protocol/MASMessages.h"
#include "sdk/session/CMASClient.h"
#include "tests/support/LoopbackPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace sessiontest {

using Session::CMASClient;
using ClientPtr = HVTL::CRefPtr<CMASClient>;

constexpr int kBound = 5000; // ms: an upper bound for what should happen at once

// The bytes of one document for `record`, zero terminator included.
template <Protocol::MASMessage R> std::string Bytes(R& record)
{
    std::string bytes;
    EXPECT_EQ(Protocol::MessageBytes(record, &bytes), S_OK) << R::kMethod;
    return bytes;
}

inline std::string MethodOf(const std::string& document)
{
    std::smatch m;
    static const std::regex method("method=\"([^\"]*)\"");
    return std::regex_search(document, m, method) ? m[1].str() : std::string();
}

// The value of the first <name>...</name> of a document.
inline std::string FieldOf(const std::string& document, const std::string& name)
{
    const std::string open = "<" + name + ">";
    const std::size_t start = document.find(open);
    if (start == std::string::npos)
        return {};
    const std::size_t end = document.find("</" + name + ">", start);
    return end == std::string::npos
               ? std::string()
               : document.substr(start + open.size(), end - start - open.size());
}

// The server's side of one session.
class Peer {
public:
    std::uint16_t Port() const { return listener_.Port(); }

    bool Accept(int timeoutMs = kBound)
    {
        connection_ = listener_.Accept(timeoutMs);
        return connection_ != nullptr;
    }

    // The next document without its terminator; empty when none came in time (or the
    // client closed).
    std::string Read(int timeoutMs = kBound)
    {
        std::string document;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  deadline - std::chrono::steady_clock::now())
                                                  .count());
            std::string byte = connection_->ReceiveExactly(1, left > 0 ? left : 1);
            if (byte.empty())
                return {};
            if (byte[0] == '\0')
                return document;
            document += byte;
        }
        return {};
    }

    bool Send(const std::string& bytes) { return connection_->Send(bytes); }
    template <Protocol::MASMessage R> bool Send(R& record) { return Send(Bytes(record)); }
    bool SendResult(const char* method, int result)
    {
        return Send(std::string("<MAS method=\"") + method + "\"><Result>" +
                    std::to_string(result) + "</Result></MAS>" + std::string(1, '\0'));
    }

    // True once the client closed the connection (reset or orderly) within the limit.
    bool WaitClosed(int timeoutMs = kBound)
    {
        bool closed = false;
        connection_->ReceiveUntilClosed(timeoutMs, &closed);
        return closed;
    }
    void Close() { connection_->Close(); }
    void ShutdownSend() { connection_->ShutdownSend(); }

private:
    orvtest::LoopbackListener listener_;
    std::unique_ptr<orvtest::LoopbackConnection> connection_;
};

// Kickout callbacks as they come: (handle, reason).
class KickoutLog {
public:
    static void Callback(int handle, int reason, void* user)
    {
        auto* self = static_cast<KickoutLog*>(user);
        std::function<void(int, int)> hook;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->calls_.emplace_back(handle, reason);
            hook = self->onCall;
        }
        if (hook)
            hook(handle, reason);
        std::lock_guard<std::mutex> lock(self->mutex_);
        ++self->done_;
        self->cv_.notify_all();
    }

    // Waits until `count` callbacks have returned.
    bool WaitFor(std::size_t count, int timeoutMs = kBound)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return done_ >= count; });
    }
    std::vector<int> Reasons() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<int> reasons;
        for (const auto& c : calls_)
            reasons.push_back(c.second);
        return reasons;
    }
    std::vector<std::pair<int, int>> Calls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

    // Runs inside the callback, after it was recorded. Set under the log's lock: the callback may
    // already run on a pool thread, and what orders the two (the server's traffic) goes through the
    // kernel, unseen by TSan.
    void SetOnCall(std::function<void(int, int)> hook)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        onCall = std::move(hook);
    }
    std::function<void(int, int)> onCall; // guarded by mutex_ once callbacks may run

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::pair<int, int>> calls_;
    std::size_t done_ = 0;
};

// Short timers; the recommendation goes to a port that refuses, so the fallback (the peer)
// is used.
inline Session::SessionConfig ConfigFor(std::uint16_t fallbackPort, std::uint16_t refusedPort)
{
    Session::SessionConfig config = Session::SessionConfig::Defaults();
    config.recommend = {"127.0.0.1", refusedPort};
    config.fallback = {"127.0.0.1", fallbackPort};
    config.versionText = "9.8.7.6";
    config.timers.connectMs = 1000;
    config.timers.requestMs = 400;
    config.timers.pingMs = 60000;
    config.timers.recommendConnectMs = 500;
    config.timers.recommendTotalMs = 1000;
    return config;
}

inline ClientPtr MakeClient(Session::SessionConfig config)
{
    return HVTL::CObject<CMASClient>::New(std::move(config));
}

} // namespace sessiontest
