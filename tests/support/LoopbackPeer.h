// Plain-socket peers on 127.0.0.1 for driving the TCP client in tests. Every operation is
// bounded by a time limit; nothing ever leaves the loopback interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvtest {

// One accepted (or connected) stream socket. Blocking; closes on destruction.
class LoopbackConnection {
public:
    explicit LoopbackConnection(int fd) : fd_(fd) {}
    ~LoopbackConnection();
    LoopbackConnection(const LoopbackConnection&) = delete;
    LoopbackConnection& operator=(const LoopbackConnection&) = delete;

    // Writes everything; false on error.
    bool Send(const std::string& bytes);
    // Reads until `count` bytes arrived, the peer closed, or the limit passed.
    std::string ReceiveExactly(std::size_t count, int timeoutMs = 5000);
    // Reads until the peer closes (or resets) or the limit passes; *closed tells which.
    std::string ReceiveUntilClosed(int timeoutMs, bool* closed);
    // Orderly shutdown of the sending side (the client reads end of stream).
    void ShutdownSend();
    // Closes with a reset (linger {1, 0}).
    void Reset();
    void Close();
    int Handle() const { return fd_; }

private:
    int fd_;
};

// A listening socket on 127.0.0.1 with a kernel-chosen port.
class LoopbackListener {
public:
    explicit LoopbackListener(int backlog = 16, int receiveBuffer = 0);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    bool ok() const { return fd_ >= 0; }
    std::uint16_t Port() const { return port_; }
    // Waits for one connection; nullptr after the limit.
    std::unique_ptr<LoopbackConnection> Accept(int timeoutMs = 5000);

    // Fills the accept queue with connections that are never accepted, so further connects
    // go unanswered (their SYNs are dropped): a server that never answers, on loopback.
    // Returns false if the queue could not be filled.
    bool FillAcceptQueue();

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> fillers_;
};

// A port on 127.0.0.1 that is bound but not listening, so a connect is refused. The port
// stays reserved while the object lives.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    std::uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace orvtest
