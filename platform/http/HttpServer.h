// The one set-up of cpp-httplib's server for the loopback HTTP faces (pellor-agent's port and
// the local server's recommendation, admin and inbox port). Routes are added to the returned
// httplib::Server as usual; how connections are accepted, read and answered is decided here.
//
//   httplib's accept loop --enqueue--> connection queue: one thread per connection, at most
//        |                              Limits::connections; when full, the oldest idle
//        |                              connection is closed to make room; the accept loop
//        |                              waits up to 250 ms for a thread, else the new
//        |                              connection gets 503
//        v
//   connection thread: TCP_NODELAY, close-on-exec; admission of its peer (below); then
//        loop: wait for a request (Limits::idle)
//              read the head and body, all of it before Limits::request from its first byte
//              run the route; the reply's head and its first body bytes in one write
//        until Limits::requestsPerConnection, "Connection: close", an error or Stop.
//
// 1. A peer is the local user that owns the other end of a loopback connection (PeerOf): every
//    local program connects from 127.0.0.1, so an address would make one user's program the
//    same peer as the user's browser. A peer with Limits::perPeer open connections closes its
//    oldest idle one for a new one; if none is idle, the new one gets 503.
// 2. The request deadline is for the whole request, not each read: a client that trickles a
//    byte at a time loses its connection when it passes, and meanwhile holds only its own
//    thread. Routes themselves (a long poll, an event stream) are not bounded by it.
// 3. Stop (httplib's stop()) closes the listening socket; waiting connections then end at
//    once, running routes finish and their connections end after the reply. Every connection
//    thread is joined before listen returns.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace httplib {
class Server;
}

namespace Platform::Http {

struct Limits {
    // The whole request, head and body, from its first byte.
    std::chrono::milliseconds request{10000};
    // Keep-alive: how long a connection waits for its next (or first) request.
    std::chrono::milliseconds idle{30000};
    // One write of a reply that makes no progress.
    std::chrono::milliseconds write{5000};
    std::size_t requestsPerConnection = 1000;
    std::size_t perPeer = 32;
    std::size_t connections = 256;
};

// A server set up as above; routes and payload limits are the caller's. The listening socket
// gets SO_REUSEADDR only: the library's default adds SO_REUSEPORT, under which another program
// of the same user could bind the same port and take part of the requests.
std::unique_ptr<httplib::Server> NewServer(const Limits& limits = {});

// "uid N" for the user owning the other end of a loopback TCP connection (asked of the kernel
// through sock_diag), else "address A" with the peer's address; empty when the socket has no
// peer. `socket` is the accepted end.
std::string PeerOf(int socket);

} // namespace Platform::Http
