#include "platform/http/HttpServer.h"
#include "platform/http/SocketAddress.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string_view>
#include <strings.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

namespace Platform::Http {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kBusy[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n"
                         "Connection: close\r\nRetry-After: 1\r\n\r\n";
// How long the accept loop waits for a connection to end after closing an idle one for room.
constexpr std::chrono::milliseconds kRoomWait{250};

// Set while the accept loop runs a connection's task itself to refuse it (no thread left).
thread_local bool t_refusing = false;

void Refuse(int fd)
{
    // Best effort and never blocking: the peer learns why, or only that it was closed.
    (void)::send(fd, kBusy, sizeof kBusy - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void Close(int fd)
{
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

// Waits until fd is ready for `events` or `until` passes; false when it passed (or poll
// failed). Readiness includes an error or the end: the read or write that follows says which.
bool WaitFor(int fd, short events, Clock::time_point until)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd one{fd, events, 0};
        const int ready =
            ::poll(&one, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

void AddressOf(int fd, bool peer, std::string& ip, int& port)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int got = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                         : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (got == 0)
        ip = AddressText(address, &port);
}

// Whether a reply head holds the header "Connection: close" (names and value in any case).
// Read in place: it runs for every reply.
bool SaysClose(std::string_view head)
{
    constexpr std::string_view kName = "connection:";
    constexpr std::string_view kClose = "close";
    const auto startsWith = [](std::string_view text, std::string_view prefix) {
        return text.size() >= prefix.size() &&
               ::strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
    };
    for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;
         at = head.find("\r\n", at + 2)) {
        std::string_view line = head.substr(at + 2);
        if (!startsWith(line, kName))
            continue;
        line.remove_prefix(kName.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (startsWith(line, kClose))
            return true;
    }
    return false;
}

// One connection's byte stream as httplib reads and writes it. Reads are buffered (the
// library reads a head byte by byte) and bounded by the request's deadline; the first write of
// a reply (its head) is held back and goes out with the next one (the body) in one segment,
// or alone when the reply ends, the stream is read again or the library asks to write.
class CConnectionStream final : public httplib::Stream {
public:
    CConnectionStream(int fd, const Limits& limits) : fd_(fd), limits_(limits) {}

    // True when the next request (or the end of the connection) arrived within Limits::idle.
    bool WaitForRequest() const
    {
        return begin_ < end_ || WaitFor(fd_, POLLIN, Clock::now() + limits_.idle);
    }
    void BeginRequest()
    {
        deadline_ = Clock::now() + limits_.request;
        holdHead_ = true;
        closing_ = false;
    }
    // The reply said "Connection: close": the connection ends after it. A route that answers
    // before it has read the request's body (a refusal before routing) says so, or the body
    // would be read as the next request.
    bool Closing() const { return closing_; }
    // False when the held head could not be written.
    bool EndRequest()
    {
        holdHead_ = false;
        deadline_ = Clock::time_point::max();
        return Flush();
    }

    bool is_readable() const override { return begin_ < end_ || WaitFor(fd_, POLLIN, deadline_); }
    bool is_writable() const override
    {
        return Flush() && WaitFor(fd_, POLLOUT, Clock::now() + limits_.write);
    }

    ssize_t read(char* ptr, std::size_t size) override
    {
        if (begin_ == end_) {
            if (!Flush() || !WaitFor(fd_, POLLIN, deadline_))
                return -1;
            ssize_t got;
            do {
                got = ::recv(fd_, buffer_, sizeof buffer_, 0);
            } while (got < 0 && errno == EINTR);
            if (got <= 0)
                return got < 0 ? -1 : 0;
            begin_ = 0;
            end_ = static_cast<std::size_t>(got);
        }
        const std::size_t n = std::min(size, end_ - begin_);
        std::memcpy(ptr, buffer_ + begin_, n);
        begin_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, std::size_t size) override
    {
        if (holdHead_) {
            holdHead_ = false;
            held_.assign(ptr, size);
            closing_ = SaysClose(held_);
            return static_cast<ssize_t>(size);
        }
        return Send(ptr, size) ? static_cast<ssize_t>(size) : -1;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        AddressOf(fd_, true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        AddressOf(fd_, false, ip, port);
    }
    socket_t socket() const override { return fd_; }

private:
    bool Flush() const { return held_.empty() || Send(nullptr, 0); }

    // Writes what is held and then data, in one call where the socket takes it all.
    bool Send(const char* data, std::size_t size) const
    {
        iovec parts[2] = {{held_.data(), held_.size()}, {const_cast<char*>(data), size}};
        std::size_t first = held_.empty() ? 1 : 0;
        while (first < 2) {
            msghdr message{};
            message.msg_iov = parts + first;
            message.msg_iovlen = 2 - first;
            const ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0) {
                if (errno == EINTR)
                    continue;
                if ((errno == EAGAIN || errno == EWOULDBLOCK) &&
                    WaitFor(fd_, POLLOUT, Clock::now() + limits_.write))
                    continue;
                held_.clear();
                return false;
            }
            auto done = static_cast<std::size_t>(sent);
            while (first < 2 && done >= parts[first].iov_len) {
                done -= parts[first].iov_len;
                ++first;
            }
            if (first < 2) {
                parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + done;
                parts[first].iov_len -= done;
            }
        }
        held_.clear();
        return true;
    }

    const int fd_;
    const Limits& limits_;
    Clock::time_point deadline_ = Clock::time_point::max();
    bool holdHead_ = false;
    bool closing_ = false;
    mutable std::string held_;
    char buffer_[16 * 1024];
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

class CServer;

// A thread per connection up to a total, so connections that wait (idle, trickling, a long
// poll) never keep others from being served. When every thread is taken, the accept loop asks
// the server for room (an idle connection closes) and waits briefly; failing that, it runs the
// task itself with t_refusing set, which answers 503 and closes.
class CConnectionQueue final : public httplib::TaskQueue {
public:
    CConnectionQueue(CServer& server, std::size_t limit) : server_(server), limit_(limit) {}
    ~CConnectionQueue() override = default;
    CConnectionQueue(const CConnectionQueue&) = delete;
    CConnectionQueue& operator=(const CConnectionQueue&) = delete;

    void enqueue(std::function<void()> task) override;
    void shutdown() override;

private:
    struct Worker {
        std::thread thread;
        bool done = false; // protected by mutex_
    };
    void Reap(bool all);
    void RunRefusing(const std::function<void()>& task);

    CServer& server_;
    const std::size_t limit_;
    // State below is protected by mutex_.
    std::mutex mutex_;
    std::condition_variable ended_;
    std::list<Worker> workers_;
    std::size_t running_ = 0;
};

class CServer final : public httplib::Server {
public:
    explicit CServer(const Limits& limits) : limits_(limits)
    {
        // The Keep-Alive header says what the connection loop below does.
        set_keep_alive_max_count(limits.requestsPerConnection);
        set_keep_alive_timeout(std::max<time_t>(
            1, std::chrono::duration_cast<std::chrono::seconds>(limits.idle).count()));
        set_socket_options([](socket_t socket) {
            const int on = 1;
            ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        });
        new_task_queue = [this] {
            // Called as listening starts, after the bind. The library listens with a backlog
            // of 5: a page opening its connections at once would see SYNs dropped and retried
            // a second later. Listening again only sets the backlog.
            ::listen(svr_sock_, SOMAXCONN);
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = false;
            return new CConnectionQueue(*this, limits_.connections);
        };
    }

    // Closes the oldest idle connection, if one is idle.
    void MakeRoom()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        CloseOldestIdleLocked(nullptr);
    }

    // Stop: idle connections end at once, busy ones after their reply.
    void EndAll()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (Connection& connection : connections_)
            ::shutdown(connection.fd, SHUT_RD);
    }

private:
    struct Connection {
        int fd;
        std::string peer;
        bool idle = true; // waiting for a request
        bool closing = false;
        Clock::time_point idleSince = Clock::now();
    };
    using Entry = std::list<Connection>::iterator;

    bool process_and_close_socket(socket_t sock) override
    {
        if (t_refusing) {
            Refuse(sock);
            Close(sock);
            return false;
        }
        const int on = 1;
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // The library accepts without it; routes may start programs.
        ::fcntl(sock, F_SETFD, FD_CLOEXEC);

        Entry entry;
        if (!Admit(sock, PeerOf(sock), &entry)) {
            Refuse(sock);
            Close(sock);
            return false;
        }
        CConnectionStream stream(sock, limits_);
        bool ok = true;
        for (std::size_t left = limits_.requestsPerConnection; ok && left > 0; --left) {
            if (!stream.WaitForRequest() || !SetIdle(entry, false))
                break;
            stream.BeginRequest();
            bool closeAsked = false;
            ok = process_request(stream, left == 1, closeAsked, nullptr);
            ok = stream.EndRequest() && ok && !closeAsked && !stream.Closing();
            SetIdle(entry, true);
        }
        Leave(entry);
        Close(sock);
        return ok;
    }

    bool Admit(int fd, std::string peer, Entry* entry)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_)
            return false;
        std::size_t count = 0;
        for (const Connection& connection : connections_)
            count += connection.peer == peer && !connection.closing ? 1 : 0;
        if (count >= limits_.perPeer && !CloseOldestIdleLocked(&peer))
            return false;
        connections_.push_back(Connection{fd, std::move(peer)});
        *entry = std::prev(connections_.end());
        return true;
    }

    // False when the connection is to end (closed for room, or stopping).
    bool SetIdle(Entry entry, bool idle)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entry->idle = idle;
        entry->idleSince = Clock::now();
        return !entry->closing && !stopping_;
    }

    void Leave(Entry entry)
    {
        // The descriptor is closed after this, so nothing shuts down a reused number.
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.erase(entry);
    }

    bool CloseOldestIdleLocked(const std::string* peer)
    {
        Connection* oldest = nullptr;
        for (Connection& connection : connections_) {
            if (!connection.idle || connection.closing || (peer && connection.peer != *peer))
                continue;
            if (!oldest || connection.idleSince < oldest->idleSince)
                oldest = &connection;
        }
        if (!oldest)
            return false;
        // Its thread wakes to the end of the stream; a request that crossed this is one a
        // client retries on a reused connection (RFC 9112, 9.3.1).
        oldest->closing = true;
        ::shutdown(oldest->fd, SHUT_RDWR);
        return true;
    }

    const Limits limits_;
    // State below is protected by mutex_.
    std::mutex mutex_;
    std::list<Connection> connections_;
    bool stopping_ = false;
};

void CConnectionQueue::enqueue(std::function<void()> task)
{
    Reap(false);
    std::unique_lock<std::mutex> lock(mutex_);
    if (running_ >= limit_) {
        // Waits even when nothing idle was closed: a connection that has just ended may not
        // have given back its thread yet.
        lock.unlock();
        server_.MakeRoom();
        lock.lock();
        ended_.wait_for(lock, kRoomWait, [this] { return running_ < limit_; });
    }
    if (running_ >= limit_) {
        lock.unlock();
        RunRefusing(task);
        return;
    }
    workers_.emplace_back();
    Worker* worker = &workers_.back();
    try {
        worker->thread = std::thread([this, worker, task] {
            task();
            std::lock_guard<std::mutex> done(mutex_);
            worker->done = true;
            --running_;
            ended_.notify_all();
        });
        ++running_;
    } catch (const std::system_error&) {
        workers_.pop_back();
        lock.unlock();
        RunRefusing(task);
    }
}

void CConnectionQueue::RunRefusing(const std::function<void()>& task)
{
    t_refusing = true;
    task();
    t_refusing = false;
}

void CConnectionQueue::shutdown()
{
    server_.EndAll();
    Reap(true);
}

void CConnectionQueue::Reap(bool all)
{
    std::list<Worker> finished;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            const auto next = std::next(it);
            if (all || it->done)
                finished.splice(finished.end(), workers_, it);
            it = next;
        }
    }
    for (Worker& worker : finished)
        worker.thread.join();
}

} // namespace

std::unique_ptr<httplib::Server> NewServer(const Limits& limits)
{
    return std::make_unique<CServer>(limits);
}

} // namespace Platform::Http
