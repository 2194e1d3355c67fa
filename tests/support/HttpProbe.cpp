/*
 * Drives loopback HTTP servers from raw sockets: Exchange sends one request and reads one reply
 * sized by Content-Length, and Tricklers runs a thread that feeds request heads one byte per
 * round. ServerEndOf, AcceptedOn and AllTaken find a server's sockets by scanning /proc/self/fd,
 * so they see only a server running in the test's own process.
 */
#include "tests/support/HttpProbe.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvtest {

namespace {

using Clock = std::chrono::steady_clock;

bool SameEnd(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// False for descriptors that are not connected IPv4 sockets (files, pipes, listeners), since
// getsockname or getpeername fails or the family differs.
bool Ends(int fd, sockaddr_in* local, sockaddr_in* peer)
{
    socklen_t localLength = sizeof *local;
    socklen_t peerLength = sizeof *peer;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(local), &localLength) == 0 &&
           ::getpeername(fd, reinterpret_cast<sockaddr*>(peer), &peerLength) == 0 &&
           local->sin_family == AF_INET && peer->sin_family == AF_INET;
}

// Milliseconds until the deadline, clamped at 0 so poll returns at once when it has passed.
int Left(Clock::time_point until)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

std::unique_ptr<LoopbackConnection> ConnectLoopback(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<LoopbackConnection>(fd);
}

int ServerEndOf(const LoopbackConnection& client)
{
    sockaddr_in clientLocal{};
    sockaddr_in clientPeer{};
    if (!Ends(client.Handle(), &clientLocal, &clientPeer))
        return -1;
    std::error_code ec;
    // The server's end mirrors the client's: its local address is the client's peer, and its peer
    // is the client's local address. The error code keeps an unreadable /proc from throwing,
    // leaving -1.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in local{};
        sockaddr_in peer{};
        if (fd != client.Handle() && Ends(fd, &local, &peer) && SameEnd(local, clientPeer) &&
            SameEnd(peer, clientLocal))
            return fd;
    }
    return -1;
}

std::size_t AcceptedOn(std::uint16_t port)
{
    std::size_t count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        sockaddr_in local{};
        sockaddr_in peer{};
        // Client sockets to port have it as their peer port, not their local one, so only accepted
        // ends count; the unconnected listener fails Ends.
        if (Ends(std::atoi(entry.path().filename().c_str()), &local, &peer) &&
            ntohs(local.sin_port) == port)
            ++count;
    }
    return count;
}

bool NoDelay(int fd)
{
    int on = 0;
    socklen_t length = sizeof on;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length) == 0 && on != 0;
}

HttpReply Exchange(LoopbackConnection& connection, const std::string& request, int timeoutMs)
{
    HttpReply reply;
    if (!connection.Send(request))
        return reply;
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string bytes;
    std::size_t reads = 0;
    std::size_t whole = std::string::npos;
    // whole stays npos until the head's blank line arrives, then holds the total byte count
    // expected.
    while (whole == std::string::npos || bytes.size() < whole) {
        pollfd one{connection.Handle(), POLLIN, 0};
        // A time-out, error or close before the whole reply has arrived returns status 0.
        if (::poll(&one, 1, Left(until)) <= 0)
            return reply;
        char chunk[16384];
        const ssize_t got = ::recv(connection.Handle(), chunk, sizeof chunk, 0);
        if (got <= 0)
            return reply;
        bytes.append(chunk, static_cast<std::size_t>(got));
        ++reads;
        const std::size_t headEnd = bytes.find("\r\n\r\n");
        if (whole == std::string::npos && headEnd != std::string::npos) {
            // Example: a blank line at 100 and Content-Length: 5 give whole = 100 + 4 + 5 = 109.
            // head keeps the last header's CRLF, and no Content-Length means no body.
            reply.head = bytes.substr(0, headEnd + 2);
            std::size_t length = 0;
            const std::size_t at = reply.head.find("Content-Length: ");
            if (at != std::string::npos)
                length = std::strtoul(reply.head.c_str() + at + 16, nullptr, 10);
            whole = headEnd + 4 + length;
        }
    }
    // Offset 9 skips "HTTP/1.1 ", so "HTTP/1.1 200 OK" gives 200.
    reply.status = std::atoi(reply.head.c_str() + 9);
    reply.body = bytes.substr(reply.head.size() + 2);
    reply.oneRead = reads == 1;
    return reply;
}

Tricklers::Tricklers(std::uint16_t port, std::size_t count, int intervalMs)
{
    // Failed connects are skipped, so Connected() can be below count; the thread starts after the
    // vector is filled and never sees it change.
    for (std::size_t i = 0; i < count; ++i) {
        if (auto connection = ConnectLoopback(port))
            connections_.push_back(std::move(connection));
    }
    thread_ = std::thread([this, intervalMs] { Run(intervalMs); });
}

Tricklers::~Tricklers()
{
    // Run checks stop_ once a round, so join may wait up to one interval.
    stop_ = true;
    thread_.join();
}

void Tricklers::Run(int intervalMs)
{
    static const std::string kHead = "POST /objects HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    std::vector<bool> closed(connections_.size(), false);
    for (std::size_t sent = 0; !stop_; ++sent, ++sent_) {
        for (std::size_t i = 0; i < connections_.size(); ++i) {
            if (closed[i])
                continue;
            const int fd = connections_[i]->Handle();
            // The server's close shows as the end of the stream (or a reset).
            pollfd one{fd, POLLIN, 0};
            char answer[512];
            // Round n sends byte n of kHead, then 'a' forever, so the head never reaches its blank
            // line.
            const char byte = sent < kHead.size() ? kHead[sent] : 'a';
            // A readable socket whose recv returns 0 or an error was closed or reset by the
            // server; a failed send counts too, and MSG_NOSIGNAL keeps that from raising SIGPIPE.
            if ((::poll(&one, 1, 0) > 0 && ::recv(fd, answer, sizeof answer, MSG_DONTWAIT) <= 0) ||
                ::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) {
                closed[i] = true;
                ++closed_;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
    }
}

bool Tricklers::AllTaken(int timeoutMs) const
{
    // The server took a byte when nothing waits in its end's receive queue.
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (const auto& connection : connections_) {
        for (;;) {
            const int end = ServerEndOf(*connection);
            // An empty queue counts only after a round was sent; a missing server end or a failed
            // ioctl keeps polling every 5 ms until the deadline.
            int queued = -1;
            if (end >= 0 && ::ioctl(end, FIONREAD, &queued) == 0 && queued == 0 && sent_.load() > 0)
                break;
            if (Left(until) == 0)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return true;
}

} // namespace orvtest
