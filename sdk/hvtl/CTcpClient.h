// The TCP client the session is built on: one non-blocking socket, an asynchronous connect
// with a time-out, one receive and one send outstanding at most, a send queue coalesced
// into a staging buffer, and a close that reports once.
//
//   caller -- Connect --> socket + connect event + wait (time-out) + I/O registration
//   pool   -- OnConnectEvent --> OnConnect(hr) [lock held] --> first Receive | Close(hr)
//   caller -- Send --> queue --> StartSend --> staging (8192) --> SendNow while the socket
//                                             takes it all, else PostSend (slot 1)
//   pool   -- OnIoComplete(send) --> offset += n --> StartSend
//   pool   -- OnIoComplete(recv) --> CutMessages [lock] --> OnMessage × n [no lock]
//                                                        --> next Receive (slot 0)
//   any    -- Close(hr) --> socket reset, registrations closed, queue dropped
//                           --> OnClose(hr) once [no lock]
//
// Owner T (the most derived class, reference counted through CObject<T>) provides:
//   void OnConnect(HRESULT hr);              pool thread, client lock held
//   HRESULT OnMessage(TReceiveBuffer& msg);  pool thread, no lock; failure closes
//   void OnDeliveryDone();                   optional, no lock held: between two messages of a
//                                            chunk, and after the last once the next receive
//                                            was posted
//   void OnClose(HRESULT hr);                once per connection, no lock
//
// The client lock is recursive: OnConnect may call Send and Close. Messages of one
// connection are delivered one at a time, in arrival order; the next receive is posted only
// after the previous chunk's messages were handled, so a message handler must never wait
// for a later message of its own connection.
#pragma once

#include "platform/comlite/hresult.h"
#include "platform/fault/FaultPoint.h"
#include "sdk/hvtl/CEvent.h"
#include "sdk/hvtl/CLogger.h"
#include "sdk/hvtl/CObject.h"
#include "sdk/hvtl/CThreadPool.h"
#include "sdk/hvtl/ISocketBuffer.h"
#include "sdk/hvtl/TransportCodes.h"

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

namespace HVTL {

// The failure points of the shipped code (platform/fault/), under the transport's short name.
namespace Fault = Platform::Fault;

// A recursive lock that knows its owner, so a close can tell whether it runs nested
// inside a section that holds the lock (OnConnect) and must not wait or notify there.
class CRecursiveLock {
public:
    void lock()
    {
        mutex_.lock();
        if (depth_++ == 0)
            owner_.store(std::this_thread::get_id());
    }
    void unlock()
    {
        if (--depth_ == 0)
            owner_.store(std::thread::id());
        mutex_.unlock();
    }
    bool HeldByCurrentThread() const { return owner_.load() == std::this_thread::get_id(); }
    // Meaningful only while held by the calling thread.
    int Depth() const { return depth_; }

private:
    std::recursive_mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0; // touched only by the owning thread
};

// One IPv4 stream socket descriptor; -1 when none.
class CTcpSocket {
public:
    CTcpSocket() = default;
    ~CTcpSocket() { Close(); }
    CTcpSocket(const CTcpSocket&) = delete;
    CTcpSocket& operator=(const CTcpSocket&) = delete;

    // Non-blocking, linger {1, 0} (closing resets the connection at once), TCP_NODELAY; the
    // kernel's receive buffer size is kept. E_FAIL if a socket is held already.
    HRESULT Create();
    // Closes the descriptor unless it was handed over; the handle becomes invalid.
    void Close();
    // The I/O registration now owns the descriptor (and closes it); the handle stays
    // readable until Close.
    void HandOver() { owned_ = false; }

    int Handle() const { return fd_; }
    bool IsValid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    bool owned_ = true;
};

// IPv4 only: a dotted address first, else the first IPv4 answer of a name look-up. A failed
// look-up gives the Winsock error (11001 host not found, ...) as an HRESULT.
HRESULT ResolveIPv4(const char* host, std::uint16_t port, sockaddr_in* address);

// SO_ERROR of a socket as an HRESULT (S_OK when connected).
HRESULT SocketError(int descriptor);
// Starts a non-blocking connect: S_OK or HR_WSAEWOULDBLOCK when in progress.
HRESULT StartConnect(int descriptor, const sockaddr_in& address);

template <class T, class TReceiveBuffer> class CTcpPeerBase : public IObject {
public:
    static constexpr std::uint32_t kBufferSize = 8192;
    static constexpr std::size_t kQueueWarningAbove = 511;

    CTcpPeerBase(const CTcpPeerBase&) = delete;
    CTcpPeerBase& operator=(const CTcpPeerBase&) = delete;

    // Queues one message; the queue keeps a reference. E_POINTER when no connection is set
    // up. Never refuses for size: the queue has no upper bound.
    HRESULT Send(ISocketSendBuffer* buffer);
    // Closes the connection: at most once reports OnClose(hr). Any thread, any number of
    // times, also from inside a handler.
    void Close(HRESULT hr);

    // The client owns its logger. Attach before connecting.
    void AttachLogger(std::unique_ptr<CLogger> logger) { logger_ = std::move(logger); }
    const CLogger* Logger() const { return logger_.get(); }

protected:
    using Io = CThreadPoolIoORG<T, 2>;
    using Registrations = std::vector<CRefPtr<CThreadPoolRegistration>>;

    CTcpPeerBase() = default;
    ~CTcpPeerBase() override = default;

    T* Owner() { return static_cast<T*>(this); }

    // Holds the client lock; on the outermost release reports a close that happened inside.
    class Locked {
    public:
        explicit Locked(CTcpPeerBase& peer) : peer_(peer) { peer_.lock_.lock(); }
        ~Locked()
        {
            std::optional<HRESULT> closed;
            if (peer_.lock_.Depth() == 1)
                closed = std::exchange(peer_.deferredClose_, std::nullopt);
            peer_.lock_.unlock();
            if (closed)
                peer_.NotifyClosed(*closed);
        }
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;

    private:
        CTcpPeerBase& peer_;
    };

    // Lock held by the caller for all of these.
    HRESULT SetupIo(CThreadPoolORG& pool);
    HRESULT Receive();
    HRESULT StartSend();
    // Adds the registrations a close must shut besides the socket I/O.
    virtual void CloseExtraLocked(Registrations& /*closing*/) {}

    void OnIoComplete(std::uint32_t slot, std::uint32_t error, std::size_t bytes);

    // State below is protected by lock_.
    CRecursiveLock lock_;
    CThreadPoolORG* pool_ = nullptr;
    std::uint32_t receiveCapacity_ = 0;
    std::uint32_t sendCapacity_ = 0;
    std::uint32_t staged_ = 0; // staged bytes not yet confirmed sent
    std::uint32_t offset_ = 0; // first unsent staged byte
    std::unique_ptr<std::uint8_t[]> receiveBuffer_;
    std::unique_ptr<std::uint8_t[]> sendBuffer_;
    CTcpSocket socket_;
    CRefPtr<Io> io_;
    std::deque<CRefPtr<ISocketSendBuffer>> queue_;
    CRefPtr<TReceiveBuffer> receiving_;
    bool sending_ = false; // a send is outstanding on slot 1
    std::optional<HRESULT> deferredClose_;

private:
    void NotifyClosed(HRESULT hr);
    void DeliverAndContinue(std::vector<CRefPtr<TReceiveBuffer>>& messages, HRESULT framing,
                            const Io* connection);
    void DeliverAll(std::vector<CRefPtr<TReceiveBuffer>>& messages, HRESULT framing,
                    const Io* connection);
    void DeliveryDone(); // the owner's OnDeliveryDone, when it has one
    bool StillConnected(const Io* connection)
    {
        std::lock_guard<CRecursiveLock> guard(lock_);
        return io_.get() == connection;
    }

    std::unique_ptr<CLogger> logger_;
};

template <class T, class TReceiveBuffer> class CTcpClient : public CTcpPeerBase<T, TReceiveBuffer> {
    using Base = CTcpPeerBase<T, TReceiveBuffer>;

public:
    static constexpr std::uint32_t kConnectTimeout = 3000;

    static HRESULT Resolve(const char* host, std::uint16_t port, sockaddr_in* address)
    {
        return ResolveIPv4(host, port, address);
    }

    // Starts an asynchronous connect. Success means only that it started: the outcome
    // comes through OnConnect (and OnClose after a failure). A connect that fails here
    // reports through the result alone.
    HRESULT Connect(const sockaddr_in& address, CThreadPoolORG& pool);

    // Shortens the connect time-out (tests); applies to the next Connect.
    void SetConnectTimeout(std::uint32_t milliseconds) { connectTimeout_ = milliseconds; }

protected:
    CTcpClient() = default;

    void OnConnectEvent(CThreadPoolWaitORG<T>& wait, std::uint32_t result);
    void CloseExtraLocked(typename Base::Registrations& closing) override;

    // State below is protected by the client lock.
    std::shared_ptr<CEvent> connectEvent_;
    CRefPtr<CThreadPoolWaitORG<T>> connectWait_;
    std::atomic<std::uint32_t> connectTimeout_{kConnectTimeout};
};

// ---------------------------------------------------------------------------------------
// CTcpPeerBase

template <class T, class R> HRESULT CTcpPeerBase<T, R>::Send(ISocketSendBuffer* buffer)
{
    if (!buffer)
        return E_POINTER;
    Locked locked(*this);
    if (!io_) {
        LogError(Logger(), "Send : I/O is closed.");
        return E_POINTER;
    }
    queue_.push_back(CRefPtr<ISocketSendBuffer>::Retain(buffer));
    if (queue_.size() == 1)
        return StartSend();
    if (queue_.size() > kQueueWarningAbove) {
        LogWarning(Logger(), "Socket send request queued : Queue Size = %d",
                   static_cast<int>(queue_.size()));
    }
    return S_OK;
}

template <class T, class R> HRESULT CTcpPeerBase<T, R>::StartSend()
{
    if (!io_) {
        LogError(Logger(), "Send : I/O is closed.");
        return E_POINTER;
    }
    // One send outstanding at most: its completion continues from the offset. Without this
    // a message queued while the last staged bytes are in flight would post them twice.
    if (sending_)
        return S_OK;
    // What the socket takes at once is written here, on the sending thread: a request on an
    // idle connection then costs no completion and no hand-off to a pool thread. Only the
    // rest waits for a posted send. Failure injection counts posted completions, so an
    // armed test keeps them all.
    const bool direct = !Fault::g_state.armed.load(std::memory_order_relaxed);
    bool wrote = false;
    for (;;) {
        while (!queue_.empty() && queue_.front()->Remaining() == 0)
            queue_.pop_front();
        if (staged_ == 0) {
            offset_ = 0;
            for (auto& buffer : queue_) {
                if (staged_ == sendCapacity_)
                    break;
                staged_ += static_cast<std::uint32_t>(
                    buffer->CopyNext(sendBuffer_.get() + staged_, sendCapacity_ - staged_));
            }
            if (staged_ == 0) {
                queue_.clear();
                return wrote ? S_OK : S_FALSE;
            }
        }
        std::size_t sent = 0;
        if (direct && lock_.Depth() == 1) {
            // The write runs without the client lock: on loopback the kernel delivers the bytes
            // inside the send, and a receive completion must not wait for that. The staged
            // bytes stay this thread's meanwhile (sending_ turns other senders away), and a
            // Close cannot free them under the write: it closes the I/O first, which waits
            // for SendNow. A connection closed meanwhile has dropped everything queued; what
            // this write put on the wire went out all the same (the answer to it may be what
            // closed the connection), so only a write that put nothing there is refused, as if
            // the close had come first.
            const CRefPtr<Io> io = io_;
            const std::uint8_t* data = sendBuffer_.get() + offset_;
            const std::uint32_t size = staged_;
            sending_ = true;
            lock_.unlock();
            sent = io->SendNow(data, size);
            lock_.lock();
            if (io_.get() != io.get()) {
                if (sent > 0 || wrote)
                    return S_OK;
                LogError(Logger(), "Send : I/O is closed.");
                return E_POINTER;
            }
            sending_ = false;
        } else if (direct) {
            sent = io_->SendNow(sendBuffer_.get() + offset_, staged_);
        }
        if (sent == 0)
            break;
        wrote = true;
        LogSuccess(Logger(), "Send : %llu bytes sent", static_cast<unsigned long long>(sent));
        staged_ -= static_cast<std::uint32_t>(sent);
        offset_ += static_cast<std::uint32_t>(sent);
        if (staged_ != 0)
            break; // the socket's buffer is full: the rest goes when it drains
    }
    HRESULT hr = io_->PostSend(sendBuffer_.get() + offset_, staged_);
    if (FAILED(hr)) {
        LogError(Logger(), "Send : Socket I/O error, hr=0x%08X, %s", static_cast<unsigned>(hr),
                 CErrorText(hr).c_str());
        Close(hr);
        return hr;
    }
    sending_ = true;
    return S_OK;
}

template <class T, class R> HRESULT CTcpPeerBase<T, R>::Receive()
{
    if (!io_) {
        LogError(Logger(), "Receive : I/O is closed.");
        return E_POINTER;
    }
    HRESULT hr = io_->PostReceive(receiveBuffer_.get(), receiveCapacity_);
    if (FAILED(hr)) {
        LogError(Logger(), "Receive : Socket I/O error, hr=0x%08X, %s", static_cast<unsigned>(hr),
                 CErrorText(hr).c_str());
        Close(hr);
    }
    return hr;
}

template <class T, class R> HRESULT CTcpPeerBase<T, R>::SetupIo(CThreadPoolORG& pool)
{
    if (!io_ || pool_ != &pool) {
        pool_ = &pool;
        CRefPtr<Io> io = Fault::FailHere(Fault::Kind::Alloc) ? CRefPtr<Io>() : CObject<Io>::New();
        HRESULT hr = io ? io->Bind(pool, Owner(), &CTcpPeerBase::OnIoComplete, socket_.Handle())
                        : E_OUTOFMEMORY;
        if (FAILED(hr)) {
            LogError(Logger(), "Socket I/O creatation failed: hr=0x%08X, %s",
                     static_cast<unsigned>(hr), CErrorText(hr).c_str());
            Close(hr);
            return hr;
        }
        socket_.HandOver();
        io_ = io;
    }
    receiveBuffer_.reset(Fault::FailHere(Fault::Kind::Alloc) ? nullptr
                                                             : new (std::nothrow)
                                                                   std::uint8_t[kBufferSize]);
    sendBuffer_.reset(Fault::FailHere(Fault::Kind::Alloc) ? nullptr
                                                          : new (std::nothrow)
                                                                std::uint8_t[kBufferSize]);
    if (!receiveBuffer_ || !sendBuffer_) {
        Close(E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    receiveCapacity_ = kBufferSize;
    sendCapacity_ = kBufferSize;
    staged_ = 0;
    offset_ = 0;
    sending_ = false;
    return S_OK;
}

template <class T, class R>
void CTcpPeerBase<T, R>::OnIoComplete(std::uint32_t slot, std::uint32_t error, std::size_t bytes)
{
    if (error == 0 &&
        Fault::FailHere(slot == 1 ? Fault::Kind::SocketWrite : Fault::Kind::SocketRead))
        error = static_cast<std::uint32_t>(WSAECONNRESET);
    if (error != 0) {
        HRESULT hr = HRESULT_FROM_WIN32(static_cast<long>(error));
        LogError(Logger(), "OnIoComplete : Socket I/O error, hr=0x%08X, %s",
                 static_cast<unsigned>(hr), CErrorText(hr).c_str());
        Close(hr);
        return;
    }
    if (slot == 1) {
        Locked locked(*this);
        sending_ = false;
        if (bytes == 0) {
            LogInfo(Logger(), "OnIoComplete : 0 byte sent.");
        } else {
            LogSuccess(Logger(), "OnIoComplete : %llu bytes sent",
                       static_cast<unsigned long long>(bytes));
            staged_ -= static_cast<std::uint32_t>(bytes);
            offset_ += static_cast<std::uint32_t>(bytes);
        }
        if (io_)
            StartSend();
        return;
    }
    if (bytes == 0) {
        LogInfo(Logger(), "OnIoComplete : Remote socket is closed.");
        Close(S_OK);
        return;
    }
    LogSuccess(Logger(), "OnIoComplete : %llu bytes received",
               static_cast<unsigned long long>(bytes));
    std::vector<CRefPtr<R>> messages;
    HRESULT hr;
    const Io* connection;
    {
        Locked locked(*this);
        connection = io_.get();
        if (!receiveBuffer_) {
            LogError(Logger(), "OnIoComplete : Receive buffer is not available.");
            hr = HR_WSAECONNRESET;
        } else {
            hr = CutMessages(receiving_, receiveBuffer_.get(), bytes, messages, Logger());
        }
    }
    DeliverAndContinue(messages, hr, connection);
}

template <class T, class R>
void CTcpPeerBase<T, R>::DeliverAndContinue(std::vector<CRefPtr<R>>& messages, HRESULT framing,
                                            const Io* connection)
{
    DeliverAll(messages, framing, connection);
    // A thread woken by what the last message completed finds the connection's lock free and
    // the next receive posted, instead of waking only to wait for this thread again.
    DeliveryDone();
}

template <class T, class R> void CTcpPeerBase<T, R>::DeliveryDone()
{
    if constexpr (requires(T & owner) { owner.OnDeliveryDone(); })
        Owner()->OnDeliveryDone();
}

template <class T, class R>
void CTcpPeerBase<T, R>::DeliverAll(std::vector<CRefPtr<R>>& messages, HRESULT framing,
                                    const Io* connection)
{
    // Messages that were complete before a framing failure are still handed on; none is
    // handed on once the connection was closed (by a handler, or by anyone else).
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (!StillConnected(connection))
            return;
        HRESULT hr = Owner()->OnMessage(*messages[i]);
        if (FAILED(hr)) {
            Close(hr);
            return;
        }
        // What one message completed is not held back while the next one's handler runs: that
        // may be a callback that waits for the very thread this would wake.
        if (i + 1 < messages.size())
            DeliveryDone();
    }
    if (FAILED(framing)) {
        Close(framing);
        return;
    }
    Locked locked(*this);
    if (io_ && io_.get() == connection)
        Receive();
}

template <class T, class R> void CTcpPeerBase<T, R>::Close(HRESULT hr)
{
    CRefPtr<IObject> self = CRefPtr<IObject>::Retain(this);
    Registrations closing;
    bool hadIo = false;
    bool nested;
    {
        std::lock_guard<CRecursiveLock> guard(lock_);
        nested = lock_.Depth() > 1;
        if (io_) {
            io_->BeginClose(); // closes the handed-over socket: linger {1, 0} resets
            closing.push_back(std::move(io_));
            hadIo = true;
        }
        socket_.Close();
        CloseExtraLocked(closing);
        receiveBuffer_.reset();
        sendBuffer_.reset();
        receiveCapacity_ = 0;
        sendCapacity_ = 0;
        sending_ = false;
        if (!queue_.empty() || staged_ != 0) {
            LogWarning(Logger(), "Send aborted : messages=%d, bytes=%d",
                       static_cast<int>(queue_.size()), static_cast<int>(staged_));
            staged_ = 0;
            queue_.clear();
        }
        receiving_ = nullptr;
        if (hadIo && nested)
            deferredClose_ = hr; // reported when the outer section releases the lock
    }
    // Waiting for running handlers is safe only when no enclosing section holds the lock
    // a handler may be blocked on.
    for (auto& registration : closing)
        registration->FinishClose(!nested);
    if (hadIo && !nested)
        NotifyClosed(hr);
}

template <class T, class R> void CTcpPeerBase<T, R>::NotifyClosed(HRESULT hr)
{
    LogInfo(Logger(), "Socket Closed : hr=0x%08X, %s", static_cast<unsigned>(hr),
            CErrorText(hr).c_str());
    Owner()->OnClose(hr);
}

// ---------------------------------------------------------------------------------------
// CTcpClient

template <class T, class R>
HRESULT CTcpClient<T, R>::Connect(const sockaddr_in& address, CThreadPoolORG& pool)
{
    const CLogger* logger = this->Logger();
    LogInfo(logger, "Connect");
    typename Base::Locked locked(*this);
    if (this->socket_.IsValid() || connectWait_) {
        // A connection exists already: refuse without disturbing it.
        LogError(logger, "CTcpClient : Create socket failed, hr=0x%08X, %s",
                 static_cast<unsigned>(E_FAIL), CErrorText(E_FAIL).c_str());
        return E_FAIL;
    }
    auto event = std::make_shared<CEvent>();
    CRefPtr<CThreadPoolWaitORG<T>> wait = Fault::FailHere(Fault::Kind::Alloc)
                                              ? CRefPtr<CThreadPoolWaitORG<T>>()
                                              : CObject<CThreadPoolWaitORG<T>>::New();
    HRESULT hr = wait ? wait->Register(pool, this->Owner(), &CTcpClient::OnConnectEvent, event,
                                       connectTimeout_.load())
                      : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        LogError(logger, "CTcpClient : Create wait failed, hr=0x%08X, %s",
                 static_cast<unsigned>(hr), CErrorText(hr).c_str());
        if (wait)
            wait->Close();
        return hr;
    }
    connectEvent_ = event;
    connectWait_ = wait;

    hr = this->socket_.Create();
    if (FAILED(hr)) {
        LogError(logger, "CTcpClient : Create socket failed, hr=0x%08X, %s",
                 static_cast<unsigned>(hr), CErrorText(hr).c_str());
        this->Close(hr);
        return hr;
    }
    hr = StartConnect(this->socket_.Handle(), address);
    if (FAILED(hr) && hr != HR_WSAEWOULDBLOCK) {
        LogError(logger, "CTcpClient : Connect failed, hr=0x%08X, %s", static_cast<unsigned>(hr),
                 CErrorText(hr).c_str());
        this->Close(hr);
        return hr;
    }
    hr = this->SetupIo(pool);
    if (FAILED(hr))
        return hr;
    // The connect's outcome signals the event, as a connect-only event selection would.
    hr = this->io_->SelectConnect(event);
    if (FAILED(hr))
        this->Close(hr);
    return hr;
}

template <class T, class R>
void CTcpClient<T, R>::OnConnectEvent(CThreadPoolWaitORG<T>& wait, std::uint32_t result)
{
    typename Base::Locked locked(*this);
    if (connectWait_.get() != &wait)
        return; // the connect was abandoned by a Close while this handler queued
    const CLogger* logger = this->Logger();
    HRESULT hr = E_UNEXPECTED;
    if (result == 0) {
        hr = SocketError(this->socket_.Handle());
        if (FAILED(hr)) {
            LogError(logger, "CTcpClient : Connect failed, hr=0x%08X, %s",
                     static_cast<unsigned>(hr), CErrorText(hr).c_str());
        } else {
            LogInfo(logger, "CTcpClient : Connect succeeded");
        }
    } else {
        LogError(logger, "CTcpClient : Connect timeout");
        hr = HR_WSAETIMEDOUT;
    }
    connectWait_ = nullptr;
    connectEvent_.reset();
    wait.Close(); // from inside its own handler: the wait goes to a delayed closer
    this->Owner()->OnConnect(hr);
    if (FAILED(hr))
        this->Close(hr);
    else if (this->io_)
        this->Receive();
}

template <class T, class R>
void CTcpClient<T, R>::CloseExtraLocked(typename Base::Registrations& closing)
{
    if (connectWait_) {
        connectWait_->BeginClose();
        closing.push_back(std::move(connectWait_));
    }
    connectEvent_.reset();
}

} // namespace HVTL
