#include "tests/support/LoopbackPeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvtest {

namespace {

sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

std::uint16_t BoundPort(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

// Retries when a signal interrupts poll; false on time-out or error.
bool WaitFor(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

// Clamped at 0 so a passed deadline makes poll return at once; a negative timeout would make poll
// block without limit.
int Remaining(std::chrono::steady_clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

LoopbackConnection::~LoopbackConnection()
{
    Close();
}

bool LoopbackConnection::Send(const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send may write only part, and the loop resumes at done. MSG_NOSIGNAL turns a closed peer
        // into an error instead of SIGPIPE.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string LoopbackConnection::ReceiveExactly(std::size_t count, int timeoutMs)
{
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[65536];
    while (out.size() < count) {
        if (!WaitFor(fd_, POLLIN, Remaining(deadline)))
            break;
        // Reads no more than is still wanted, so bytes beyond count stay queued for the next call.
        std::size_t want = std::min(sizeof buffer, count - out.size());
        ssize_t n = ::recv(fd_, buffer, want, 0);
        if (n <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::string LoopbackConnection::ReceiveUntilClosed(int timeoutMs, bool* closed)
{
    std::string out;
    *closed = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[65536];
    while (WaitFor(fd_, POLLIN, Remaining(deadline))) {
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        // 0 is end of stream and an error is taken as a reset; a time-out leaves *closed false.
        if (n <= 0) {
            *closed = true;
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

void LoopbackConnection::ShutdownSend()
{
    ::shutdown(fd_, SHUT_WR);
}

void LoopbackConnection::Reset()
{
    if (fd_ < 0)
        return;
    // Linger on with zero time makes close drop unsent data and send a reset instead of a FIN.
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Close();
}

void LoopbackConnection::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // With fd_ at -1, a second Close, a later Reset and the destructor do nothing.
    fd_ = -1;
}

LoopbackListener::LoopbackListener(int backlog, int receiveBuffer)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (receiveBuffer > 0) // inherited by accepted sockets
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    // Port 0 lets the kernel pick, and BoundPort reads it back. On any failure fd_ stays -1 and
    // ok() is false.
    sockaddr_in a = Loopback(0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    port_ = BoundPort(fd);
}

LoopbackListener::~LoopbackListener()
{
    for (int f : fillers_)
        ::close(f);
    if (fd_ >= 0)
        ::close(fd_);
}

std::unique_ptr<LoopbackConnection> LoopbackListener::Accept(int timeoutMs)
{
    if (!WaitFor(fd_, POLLIN, timeoutMs))
        return nullptr;
    // Accepted sockets are blocking and close on exec.
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return std::make_unique<LoopbackConnection>(fd);
}

bool LoopbackListener::FillAcceptQueue()
{
    // Connect until one connect stays unanswered; the kernel then drops further SYNs.
    for (int i = 0; i < 64; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return false;
        // Kept before connecting so the destructor closes every filler, even one whose connect
        // failed; the fillers stay open so the queue stays full.
        fillers_.push_back(fd);
        sockaddr_in a = Loopback(port_);
        // An immediate connect was taken by the queue, so another is tried.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            continue;
        if (errno != EINPROGRESS)
            return false;
        // Each connect gets 200 ms to complete; after 64 that all complete, the result is false.
        if (!WaitFor(fd, POLLOUT, 200))
            return true; // this one hangs: the queue is full
    }
    return false;
}

RefusingPort::RefusingPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_in a = Loopback(0);
    // Bound without listen, so a connect to the port is refused while the binding keeps the port
    // from being reused.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    port_ = BoundPort(fd);
}

RefusingPort::~RefusingPort()
{
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace orvtest
