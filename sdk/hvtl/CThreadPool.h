// The thread-pool layer: one process-wide pool of workers running an asio io_context, and
// the registration wrappers the transport and the session run on.
//
//   CThreadPool                 the workers; grows while every worker runs a callback, and
//                               the added ones leave after a quiet period
//   CThreadPoolORG              one per session: its pool and its timer queue
//   CThreadPoolTimerORG<T>      one-shot timer            handler(timer)
//   CThreadPoolWaitORG<T>       event wait with time-out  handler(wait, 0 | kWaitTimeout)
//   CThreadPoolIoORG<T, 2>      socket I/O, slot 0 receive, slot 1 send
//                                                         handler(slot, error, bytes)
//   CThreadPoolSimpleCallbackORG<X>  one work item        handler()
//
// Callback rules, enforced here once:
// - Handlers run on pool threads, never on the thread that registered.
// - A registration is closed once (the closed flag is set by atomic exchange); after that no
//   handler of it starts. Close from outside returns only when no handler of the object is
//   running and no operation of it is outstanding. Close from inside one of its own handlers
//   (or with mayWait false, for a caller that holds a lock the handler may need) hands that
//   wait to a delayed closer work item and returns at once, so a handler can close its own
//   registration without waiting on itself.
// - While a handler runs, the registration holds a reference on its owner; the owner
//   reference is dropped once the registration is closed and idle.
// - Registering twice on one object fails with E_UNEXPECTED and changes nothing.
#pragma once

#include "platform/comlite/Win32Errors.h"
#include "sdk/hvtl/CEvent.h"
#include "sdk/hvtl/CObject.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace HVTL {

// The workers. The process-wide instance is created on first use and stopped when the
// library is unloaded; tests may create private ones.
class CThreadPool {
public:
    static constexpr unsigned kMaxThreads = 64;

    // max(2, hardware threads).
    static unsigned DefaultSize();
    // The process-wide pool, started on first use.
    static CThreadPool& Instance();

    // A worker added under load leaves once it has found nothing to run for this long, down
    // to the starting count: a burst of blocking callbacks does not keep its threads for good.
    static constexpr std::chrono::milliseconds kQuietPeriod{1000};

    explicit CThreadPool(unsigned threads = DefaultSize(), unsigned maxThreads = kMaxThreads,
                         std::chrono::milliseconds quietPeriod = kQuietPeriod);
    // Stops the workers (Shutdown with the default grace period).
    ~CThreadPool();
    CThreadPool(const CThreadPool&) = delete;
    CThreadPool& operator=(const CThreadPool&) = delete;

    asio::io_context& Context() { return io_; }

    // Runs `work` on a worker. False once the pool is stopping: the work is dropped.
    template <class F> bool Post(F&& work)
    {
        if (stopping_.load())
            return false;
        asio::post(io_, std::forward<F>(work));
        return true;
    }

    // Stops taking work, lets running handlers finish and joins the workers. Workers still
    // stuck in a handler after `grace` are left behind (detached) rather than hanging the
    // caller; returns false in that case, and the pool must then never be destroyed.
    bool Shutdown(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));
    bool Stopping() const { return stopping_.load(); }

    unsigned ThreadCount() const;
    unsigned BusyCount() const { return busy_.load(); }

    // Marks the calling worker as running a callback that may block; adds a worker when
    // every worker is marked, up to the maximum, so a blocking callback cannot starve the
    // completions others wait for.
    void EnterCallback();
    void LeaveCallback();

    // Objects bound to the io_context (timers, sockets) must die before it does.
    void AddUser() { users_.fetch_add(1); }
    void RemoveUser() { users_.fetch_sub(1); }
    long Users() const { return users_.load(); }

private:
    void StartWorkerLocked(bool added);
    void WorkerMain(bool added);
    bool RetireIdleWorker();
    void ReapRetiredLocked();

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    const unsigned maxThreads_;
    const unsigned baseThreads_;
    const std::chrono::milliseconds quietPeriod_;
    std::atomic<bool> stopping_{false};
    std::atomic<unsigned> busy_{0};
    std::atomic<long> users_{0};

    // State below is protected by mutex_.
    mutable std::mutex mutex_;
    std::condition_variable exited_;
    std::vector<std::thread> threads_;      // retired workers stay here until reaped or joined
    std::vector<std::thread::id> finished_; // workers past their last use of the pool
    // Changed under mutex_; read without it by EnterCallback's first check.
    std::atomic<unsigned> running_{0};
};

class CThreadPoolRegistration;

// One session's view of the pool: the pool itself and the session's timer queue.
class CThreadPoolORG {
public:
    explicit CThreadPoolORG(CThreadPool& pool = CThreadPool::Instance()) : pool_(pool) {}
    // Deletes the timer queue if it still exists.
    ~CThreadPoolORG() { DeleteTimerQueue(); }
    CThreadPoolORG(const CThreadPoolORG&) = delete;
    CThreadPoolORG& operator=(const CThreadPoolORG&) = delete;

    CThreadPool& Pool() const { return pool_; }

    // Placed in bits 16 and up of every registration's flags by the system this replaces;
    // kept for the record, 0 means the pool's own limits.
    std::uint32_t threadLimit = 0;

    // Timers created while a queue exists belong to it. E_UNEXPECTED if one exists.
    HRESULT CreateTimerQueue();
    // Closes every timer still on the queue without waiting for running handlers.
    void DeleteTimerQueue();
    bool HasTimerQueue() const;

    struct TimerQueue {
        std::mutex mutex;
        // Each timer on the queue is kept alive by the queue until it is closed.
        std::map<CThreadPoolRegistration*, CRefPtr<CThreadPoolRegistration>> timers;
    };
    std::shared_ptr<TimerQueue> Queue() const;

private:
    CThreadPool& pool_;
    mutable std::mutex mutex_;
    std::shared_ptr<TimerQueue> queue_; // guarded by mutex_
};

namespace detail {
// Registrations whose handler runs on this thread, innermost first.
struct CallbackFrame {
    const void* registration;
    CallbackFrame* outer;
};
bool InCallbackOf(const void* registration);
} // namespace detail

// What the four wrappers share: the closed flag, the in-callback and outstanding-operation
// counts, and the closing rule.
class CThreadPoolRegistration : public IObject {
public:
    // Close(mayWait) = BeginClose() then FinishClose(mayWait). Safe to call any number of
    // times from any thread.
    void Close(bool mayWait = true)
    {
        if (BeginClose())
            FinishClose(mayWait);
    }
    // Sets the closed flag and cancels outstanding operations without blocking. False when
    // the registration was already closed.
    bool BeginClose();
    // Waits until no handler runs and no operation is outstanding, then drops the owner.
    // From inside an own handler, with mayWait false, or on a stopping pool the wait goes
    // to a delayed closer instead.
    void FinishClose(bool mayWait);

    bool IsClosed() const { return closed_.load() != 0; }
    bool IsRegistered() const { return registered_.load(); }

protected:
    CThreadPoolRegistration() = default;
    ~CThreadPoolRegistration() override;

    // Claims the registration slot: false (caller returns E_UNEXPECTED) if taken.
    bool ClaimSlot(CThreadPoolORG& pool);
    // Joins the pool's timer queue, if it has one (timers only; mutex_ held).
    void JoinTimerQueue(CThreadPoolORG& pool);
    // Non-blocking cancellation of the object's system part; called once, with mutex_ held.
    virtual void CancelLocked() = 0;
    // Called once right after CancelLocked, without mutex_: for cancellations that may
    // destroy completion handlers (and so re-enter this object).
    virtual void CancelUnlocked() {}
    // Drops the owner reference and the handler; called once, when idle.
    virtual void DropOwner() = 0;

    // Counts one outstanding operation for as long as the guard lives. The guard travels
    // inside the operation's completion handler, so the count drops whether the handler
    // runs or is destroyed unrun.
    class PendingOp {
    public:
        explicit PendingOp(CThreadPoolRegistration* reg);
        PendingOp(PendingOp&& other) noexcept : reg_(std::move(other.reg_)) {}
        PendingOp(const PendingOp&) = delete;
        PendingOp& operator=(const PendingOp&) = delete;
        PendingOp& operator=(PendingOp&&) = delete;
        ~PendingOp();

    private:
        CRefPtr<CThreadPoolRegistration> reg_;
    };

    // Brackets one handler call: false (handler skipped) once closed.
    class CallbackScope {
    public:
        explicit CallbackScope(CThreadPoolRegistration* reg);
        ~CallbackScope();
        CallbackScope(const CallbackScope&) = delete;
        CallbackScope& operator=(const CallbackScope&) = delete;
        explicit operator bool() const { return entered_; }

    private:
        CThreadPoolRegistration* reg_;
        detail::CallbackFrame frame_;
        bool entered_ = false;
    };

    void WaitIdle();
    // WaitIdle for at most `bound`; true when idle.
    bool WaitIdleFor(std::chrono::milliseconds bound);
    // Closes a one-shot registration after its only callback: drops the owner at once.
    void MarkSpent();

    CThreadPool* pool_ = nullptr;
    // Guards the system objects below (asio timers and sockets are not thread-safe) and
    // the counts.
    std::mutex mutex_;

private:
    friend class CThreadPoolDelayedCloserORG;
    void QueueDelayedClose();
    void RunDelayedClose();

    void Leave(std::atomic<int>& count);

    std::atomic<int> closed_{0};
    std::atomic<int> inCallback_{0};
    std::atomic<int> pending_{0};
    std::atomic<bool> registered_{false};
    std::mutex idleMutex_; // only pairs with idle_; never held while calling out
    std::condition_variable idle_;
    std::shared_ptr<CThreadPoolORG::TimerQueue> queue_; // set once under mutex_
};

// One-shot timer. Handler: void (T::*)(CThreadPoolTimerORG<T>& timer).
template <class T> class CThreadPoolTimerORG : public CThreadPoolRegistration {
public:
    using Handler = void (T::*)(CThreadPoolTimerORG<T>& timer);
    ~CThreadPoolTimerORG() override { DropOwner(); }

    // Fires once after `dueMilliseconds`. The timer joins the pool's timer queue if it has one.
    HRESULT Create(CThreadPoolORG& pool, T* owner, Handler handler, std::uint32_t dueMilliseconds)
    {
        if (!owner || !handler)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ClaimSlot(pool))
            return E_UNEXPECTED;
        JoinTimerQueue(pool);
        owner_ = CRefPtr<T>::Retain(owner);
        handler_ = handler;
        timer_.emplace(pool_->Context());
        timer_->expires_after(std::chrono::milliseconds(dueMilliseconds));
        timer_->async_wait([op = PendingOp(this), this](const std::error_code&) { Fire(); });
        return S_OK;
    }

private:
    void Fire()
    {
        CallbackScope scope(this);
        if (scope)
            (owner_.get()->*handler_)(*this);
    }
    void CancelLocked() override
    {
        if (timer_)
            timer_->cancel();
    }
    void DropOwner() override
    {
        owner_.Reset();
        handler_ = nullptr;
    }

    std::optional<asio::steady_timer> timer_;
    CRefPtr<T> owner_; // taken at registration, dropped once closed and idle
    Handler handler_ = nullptr;
};

// Waits once for an event, with a time-out. Handler:
// void (T::*)(CThreadPoolWaitORG<T>& wait, std::uint32_t result), result 0 when the event
// was signalled, kWaitTimeout when the time-out expired first.
template <class T> class CThreadPoolWaitORG : public CThreadPoolRegistration {
public:
    static constexpr std::uint32_t kWaitTimeout = 258;
    using Handler = void (T::*)(CThreadPoolWaitORG<T>& wait, std::uint32_t result);
    ~CThreadPoolWaitORG() override { DropOwner(); }

    // `event` stays referenced until the registration is closed.
    HRESULT Register(CThreadPoolORG& pool, T* owner, Handler handler, std::shared_ptr<CEvent> event,
                     std::uint32_t timeoutMilliseconds)
    {
        if (!owner || !handler || !event)
            return E_POINTER;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!ClaimSlot(pool))
                return E_UNEXPECTED;
            owner_ = CRefPtr<T>::Retain(owner);
            handler_ = handler;
            event_ = event;
            if (timeoutMilliseconds != CEvent::kInfinite) {
                timer_.emplace(pool_->Context());
                timer_->expires_after(std::chrono::milliseconds(timeoutMilliseconds));
                timer_->async_wait([op = PendingOp(this), this](const std::error_code& ec) {
                    if (!ec)
                        Fire(kWaitTimeout);
                });
            }
        }
        // The waiter runs at once when the event is already set: add it unlocked.
        auto op = std::make_shared<PendingOp>(this);
        std::uint64_t cookie =
            event->AddWaiter([op, this]() { pool_->Post([op, this]() { Fire(0); }); });
        bool closed;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            waiterCookie_ = cookie;
            closed = IsClosed();
        }
        if (closed && cookie)
            event->RemoveWaiter(cookie); // a Close raced with the registration
        return S_OK;
    }

private:
    void Fire(std::uint32_t result)
    {
        if (fired_.exchange(true))
            return; // execute only once
        CallbackScope scope(this);
        if (scope)
            (owner_.get()->*handler_)(*this, result);
    }
    void CancelLocked() override
    {
        if (timer_)
            timer_->cancel();
    }
    void CancelUnlocked() override
    {
        std::uint64_t cookie;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            cookie = std::exchange(waiterCookie_, 0);
        }
        if (cookie)
            event_->RemoveWaiter(cookie);
    }
    void DropOwner() override
    {
        owner_.Reset();
        handler_ = nullptr;
    }

    std::optional<asio::steady_timer> timer_;
    std::shared_ptr<CEvent> event_;
    std::uint64_t waiterCookie_ = 0; // guarded by mutex_
    std::atomic<bool> fired_{false};
    CRefPtr<T> owner_; // taken at registration, dropped once closed and idle
    Handler handler_ = nullptr;
};

// Error numbers handed to an I/O handler: 0, or a Win32/Winsock number.
constexpr std::uint32_t kErrorOperationAborted = ERROR_OPERATION_ABORTED;

// Translates an asio completion into the (error, bytes) pair of an I/O handler: end of
// stream is a successful 0-byte receive.
std::uint32_t IoErrorFromAsio(const std::error_code& ec);

// Socket I/O bound to the pool: at most one operation per slot (slot 0 receive, slot 1
// send). Handler: void (T::*)(std::uint32_t slot, std::uint32_t error, std::size_t bytes).
//
// Binding hands the socket descriptor to the registration: from then on it is closed by
// BeginClose (or CloseSocket), never by its creator.
template <class T, std::size_t Slots = 2> class CThreadPoolIoORG : public CThreadPoolRegistration {
public:
    static_assert(Slots == 2, "slot 0 receives, slot 1 sends");
    static constexpr std::size_t kSendSlot = 1;
    using Handler = void (T::*)(std::uint32_t slot, std::uint32_t error, std::size_t bytes);
    ~CThreadPoolIoORG() override { DropOwner(); }

    HRESULT Bind(CThreadPoolORG& pool, T* owner, Handler handler, int descriptor);

    // Posts one receive into [data, data + size) on slot 0. E_POINTER once closed,
    // E_UNEXPECTED while the slot is busy. The buffer must live until the completion.
    HRESULT PostReceive(void* data, std::size_t size);
    // Posts one send of [data, data + size) on slot 1; it may complete partially.
    HRESULT PostSend(const void* data, std::size_t size);
    // Writes what the socket takes at once, on the calling thread, with no operation and no
    // completion: the bytes taken, 0 when none (the socket's buffer is full, a send is
    // outstanding on slot 1, the registration is closed, or the socket reports an error).
    // The caller posts what is left, so every error still arrives through a completion.
    std::size_t SendNow(const void* data, std::size_t size);
    // Sets `event` when the socket becomes writable: the outcome of a non-blocking connect.
    HRESULT SelectConnect(std::shared_ptr<CEvent> event);

private:
    template <class Op> HRESULT Post(std::size_t slot, Op&& op);
    void Complete(std::size_t slot, const std::error_code& ec, std::size_t bytes)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            busy_[slot] = false;
        }
        CallbackScope scope(this);
        if (scope)
            (owner_.get()->*handler_)(static_cast<std::uint32_t>(slot), IoErrorFromAsio(ec), bytes);
    }
    void CancelLocked() override
    {
        if (socket_) {
            std::error_code ignored;
            // After a SendNow in progress, which writes to the descriptor; later ones find the
            // registration closed.
            std::lock_guard<std::mutex> sending(sendMutex_);
            // The linger setting {1, 0} makes this close reset the connection at once.
            socket_->close(ignored);
            descriptor_ = -1;
        }
    }
    void DropOwner() override
    {
        owner_.Reset();
        handler_ = nullptr;
    }

    std::optional<asio::ip::tcp::socket> socket_;
    // Written under mutex_; SendNow reads the send slot's without it.
    std::atomic<bool> busy_[Slots] = {};
    // SendNow's own lock: the socket's send runs under it rather than under mutex_, so that a
    // receive completion (which takes mutex_) never waits for the kernel to deliver a send.
    // Taken after mutex_ where both are held (a close).
    std::mutex sendMutex_;
    int descriptor_ = -1; // the socket's, for SendNow; -1 once closed
    CRefPtr<T> owner_;    // taken at registration, dropped once closed and idle
    Handler handler_ = nullptr;
};

template <class T, std::size_t Slots>
HRESULT CThreadPoolIoORG<T, Slots>::Bind(CThreadPoolORG& pool, T* owner, Handler handler,
                                         int descriptor)
{
    if (!owner || !handler || descriptor < 0)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ClaimSlot(pool))
        return E_UNEXPECTED;
    socket_.emplace(pool_->Context());
    std::error_code ec;
    socket_->assign(asio::ip::tcp::v4(), descriptor, ec);
    if (ec) {
        socket_.reset();
        return E_FAIL;
    }
    {
        std::lock_guard<std::mutex> sending(sendMutex_);
        descriptor_ = descriptor;
    }
    owner_ = CRefPtr<T>::Retain(owner);
    handler_ = handler;
    return S_OK;
}

template <class T, std::size_t Slots>
template <class Op>
HRESULT CThreadPoolIoORG<T, Slots>::Post(std::size_t slot, Op&& op)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (IsClosed() || !socket_ || !socket_->is_open())
        return E_POINTER;
    if (slot < Slots) {
        if (busy_[slot])
            return E_UNEXPECTED;
        busy_[slot] = true;
    }
    op(*socket_, PendingOp(this));
    return S_OK;
}

template <class T, std::size_t Slots>
HRESULT CThreadPoolIoORG<T, Slots>::PostReceive(void* data, std::size_t size)
{
    return Post(0, [this, data, size](asio::ip::tcp::socket& s, PendingOp op) {
        s.async_receive(asio::buffer(data, size),
                        [this, op = std::move(op)](const std::error_code& ec, std::size_t n) {
                            Complete(0, ec, n);
                        });
    });
}

template <class T, std::size_t Slots>
HRESULT CThreadPoolIoORG<T, Slots>::PostSend(const void* data, std::size_t size)
{
    return Post(1, [this, data, size](asio::ip::tcp::socket& s, PendingOp op) {
        s.async_send(asio::buffer(data, size),
                     [this, op = std::move(op)](const std::error_code& ec, std::size_t n) {
                         Complete(1, ec, n);
                     });
    });
}

template <class T, std::size_t Slots>
std::size_t CThreadPoolIoORG<T, Slots>::SendNow(const void* data, std::size_t size)
{
    // Under the send mutex: a close (CancelLocked) cannot free the descriptor meanwhile.
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (size == 0 || IsClosed() || descriptor_ < 0 || busy_[kSendSlot].load())
        return 0;
    for (;;) {
        const ssize_t n = ::send(descriptor_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return 0;
    }
}

template <class T, std::size_t Slots>
HRESULT CThreadPoolIoORG<T, Slots>::SelectConnect(std::shared_ptr<CEvent> event)
{
    if (!event)
        return E_POINTER;
    return Post(Slots, [event](asio::ip::tcp::socket& s, PendingOp op) {
        s.async_wait(asio::ip::tcp::socket::wait_write,
                     [event, op = std::move(op)](const std::error_code& ec) {
                         if (!ec)
                             event->Set();
                     });
    });
}

// One work item. Handler: void (X::*)(). The item holds a reference on itself until it
// has run (or been dropped by a stopping pool).
template <class X> class CThreadPoolSimpleCallbackORG : public CThreadPoolRegistration {
public:
    using Handler = void (X::*)();
    ~CThreadPoolSimpleCallbackORG() override { DropOwner(); }

    // A caller that holds no reference may drop the item after queuing it: the queued
    // work keeps it alive until it has run.
    HRESULT Queue(CThreadPoolORG& pool, X* owner, Handler handler)
    {
        if (!owner || !handler)
            return E_POINTER;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!ClaimSlot(pool))
                return E_UNEXPECTED;
            owner_ = CRefPtr<X>::Retain(owner);
            handler_ = handler;
        }
        CRefPtr<CThreadPoolSimpleCallbackORG> self =
            CRefPtr<CThreadPoolSimpleCallbackORG>::Retain(this);
        if (!pool_->Post([op = PendingOp(this), this]() { Run(); })) {
            std::lock_guard<std::mutex> lock(mutex_);
            DropOwner();
            return E_FAIL;
        }
        return S_OK;
    }

private:
    void Run()
    {
        {
            CallbackScope scope(this);
            if (scope)
                (owner_.get()->*handler_)();
        }
        MarkSpent();
    }
    void CancelLocked() override {}
    void DropOwner() override
    {
        owner_.Reset();
        handler_ = nullptr;
    }

    CRefPtr<X> owner_; // taken at queuing, dropped once run or closed and idle
    Handler handler_ = nullptr;
};

} // namespace HVTL
