// Probes for the loopback HTTP listeners (platform/http): raw connections that trickle a
// request or sit idle, one request and reply on a kept-alive connection as it arrives, and
// the server's own end of a connection when the server runs in the test's process.
#pragma once

#include "tests/support/LoopbackPeer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvtest {

// A connection to 127.0.0.1:port, or nullptr.
std::unique_ptr<LoopbackConnection> ConnectLoopback(std::uint16_t port);

// The accepted end of `client` among this process's descriptors, or -1.
int ServerEndOf(const LoopbackConnection& client);
// The connections a server in this process holds on `port`: its accepted sockets there.
std::size_t AcceptedOn(std::uint16_t port);
// TCP_NODELAY on a socket.
bool NoDelay(int fd);

struct HttpReply {
    int status = 0;       // 0: no whole reply in time
    std::string head;     // status line and headers
    std::string body;     // by Content-Length
    bool oneRead = false; // the first read that returned anything held the whole reply
};
// Writes `request` (whole, CRLFs included) and reads one reply on the same connection.
HttpReply Exchange(LoopbackConnection& connection, const std::string& request,
                   int timeoutMs = 5000);

// `count` connections that each send a request head one byte per `intervalMs` and never
// finish it, until destroyed (or the server closes them).
class Tricklers {
public:
    Tricklers(std::uint16_t port, std::size_t count, int intervalMs);
    ~Tricklers();
    Tricklers(const Tricklers&) = delete;
    Tricklers& operator=(const Tricklers&) = delete;

    std::size_t Connected() const { return connections_.size(); }
    // How many the server has closed so far.
    std::size_t Closed() const { return closed_.load(); }
    // True once the server has read the bytes sent on every connection (each is then a
    // request being read, not an idle connection), false if that takes past the limit.
    bool AllTaken(int timeoutMs = 5000) const;

private:
    void Run(int intervalMs);

    std::vector<std::unique_ptr<LoopbackConnection>> connections_;
    std::atomic<std::size_t> closed_{0};
    std::atomic<std::size_t> sent_{0}; // rounds of one byte a connection
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace orvtest
