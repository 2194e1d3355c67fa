// Helpers for the storage client tests: a scratch directory, whole-file reads and writes, and a
// one-connection HTTP peer on 127.0.0.1 that answers with canned bytes.
#pragma once

#include "tests/support/LoopbackPeer.h"
#include "tests/support/TempFolder.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace stowtest {

using TempDir = orvtest::CTempFolder;

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Bytes that differ from position to position, so a shifted or truncated copy shows.
inline std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    std::uint32_t x = 2463534242u;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

// Accepts one connection, reads the request head, answers `response` and closes (or, with
// `hold`, keeps the connection open without answering until destroyed: a stalled server).
class CannedServer {
public:
    explicit CannedServer(std::string response, bool hold = false)
        : response_(std::move(response)), hold_(hold)
    {
        thread_ = std::thread([this] { Run(); });
    }
    ~CannedServer()
    {
        stop_ = true;
        thread_.join();
    }
    CannedServer(const CannedServer&) = delete;
    CannedServer& operator=(const CannedServer&) = delete;

    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(listener_.Port()); }
    // The request head as received (empty until it arrived).
    std::string Request() const
    {
        std::lock_guard lock(mutex_);
        return request_;
    }
    int Connections() const { return connections_; }

private:
    void Run()
    {
        std::unique_ptr<orvtest::LoopbackConnection> connection;
        while (!stop_ && !connection)
            connection = listener_.Accept(100);
        if (!connection)
            return;
        ++connections_;
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = recv(connection->Handle(), buffer, sizeof(buffer), 0);
            if (n <= 0)
                break;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard lock(mutex_);
            request_ = head;
        }
        if (hold_) {
            while (!stop_)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return;
        }
        connection->Send(response_);
        connection.reset(); // closed: the end of an answer without a length
        // A second connection (a retry) is counted, until the destructor stops us.
        while (!stop_) {
            if (listener_.Accept(20))
                ++connections_;
        }
    }

    orvtest::LoopbackListener listener_;
    const std::string response_;
    const bool hold_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::string request_; // guarded by mutex_
    std::thread thread_;
};

} // namespace stowtest
