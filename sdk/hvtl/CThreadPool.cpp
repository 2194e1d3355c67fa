#include "sdk/hvtl/CThreadPool.h"

#include "sdk/hvtl/TransportCodes.h"

#include <algorithm>
#include <asio/error.hpp>
#include <system_error>

namespace HVTL {

// ---------------------------------------------------------------------------------------
// CThreadPool

namespace {

// The process-wide pool lives on the heap so that it can outlive a shutdown that found a
// worker stuck in a callback, or objects still bound to its io_context: destroying it then
// would pull the reactor from under them. The guard stops it when the library unloads.
std::mutex g_instanceMutex;
CThreadPool* g_instance = nullptr;

struct InstanceGuard {
    ~InstanceGuard()
    {
        std::lock_guard<std::mutex> lock(g_instanceMutex);
        if (!g_instance)
            return;
        bool joined = g_instance->Shutdown();
        if (joined && g_instance->Users() == 0)
            delete g_instance;
        // Otherwise leave it: stuck workers or live sockets still refer to it.
    }
} g_instanceGuard;

thread_local detail::CallbackFrame* t_frames = nullptr;
thread_local CThreadPool* t_workerOf = nullptr;

} // namespace

unsigned CThreadPool::DefaultSize()
{
    return std::max(2u, std::thread::hardware_concurrency());
}

CThreadPool& CThreadPool::Instance()
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance)
        g_instance = new CThreadPool();
    return *g_instance;
}

CThreadPool::CThreadPool(unsigned threads, unsigned maxThreads,
                         std::chrono::milliseconds quietPeriod)
    : work_(asio::make_work_guard(io_)), maxThreads_(std::max(1u, maxThreads)),
      baseThreads_(std::clamp(threads, 1u, maxThreads_)), quietPeriod_(quietPeriod)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (unsigned i = 0; i < baseThreads_; ++i)
        StartWorkerLocked(false);
}

CThreadPool::~CThreadPool()
{
    Shutdown();
}

void CThreadPool::StartWorkerLocked(bool added)
{
    ReapRetiredLocked();
    try {
        threads_.emplace_back([this, added] { WorkerMain(added); });
        ++running_;
    } catch (const std::system_error&) {
        // No thread to be had: the pool keeps the workers it has.
    }
}

// Joins the workers that retired: each reported itself finished as its last step under the
// lock, so the join waits at most for its return.
void CThreadPool::ReapRetiredLocked()
{
    for (auto it = threads_.begin(); it != threads_.end();) {
        const auto done = std::find(finished_.begin(), finished_.end(), it->get_id());
        if (done == finished_.end() || it->get_id() == std::this_thread::get_id()) {
            ++it;
            continue;
        }
        finished_.erase(done);
        it->join();
        it = threads_.erase(it);
    }
}

void CThreadPool::WorkerMain(bool added)
{
    t_workerOf = this;
    while (!stopping_.load()) {
        try {
            if (!added) {
                io_.run();
                break; // run() returns only once stopped
            }
            // An added worker runs one handler at a time, so that it notices a quiet period.
            if (io_.run_one_for(quietPeriod_) == 0) {
                if (io_.stopped())
                    break;
                if (RetireIdleWorker())
                    return;
            }
        } catch (...) {
            // Handlers do not throw; should one, the worker carries on.
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    finished_.push_back(std::this_thread::get_id());
    --running_;
    exited_.notify_all();
}

// An added worker that found nothing to run for the quiet period leaves, unless the pool is
// at its starting count or every other worker is inside a callback (one of them may block).
bool CThreadPool::RetireIdleWorker()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_.load() || running_.load() <= baseThreads_ || busy_.load() + 1 >= running_.load())
        return false;
    finished_.push_back(std::this_thread::get_id());
    --running_;
    exited_.notify_all();
    return true;
}

unsigned CThreadPool::ThreadCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

void CThreadPool::EnterCallback()
{
    const unsigned busy = busy_.fetch_add(1) + 1;
    // Most callbacks find a free worker: only the last free one takes the pool's lock.
    if (busy < running_.load())
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopping_.load() && busy >= running_.load() && running_.load() < maxThreads_)
        StartWorkerLocked(true);
}

void CThreadPool::LeaveCallback()
{
    busy_.fetch_sub(1);
}

bool CThreadPool::Shutdown(std::chrono::milliseconds grace)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_.exchange(true) && threads_.empty())
        return running_ == 0;
    work_.reset();
    io_.stop();
    // A worker that shuts the pool down (exit() from a callback) cannot wait for itself.
    unsigned self = t_workerOf == this ? 1 : 0;
    bool all = exited_.wait_for(lock, grace, [&] { return running_ <= self; });
    std::vector<std::thread> threads = std::move(threads_);
    std::vector<std::thread::id> finished = std::move(finished_);
    threads_.clear();
    finished_.clear();
    lock.unlock();
    for (std::thread& t : threads) {
        bool done = std::find(finished.begin(), finished.end(), t.get_id()) != finished.end();
        if (done && t.get_id() != std::this_thread::get_id())
            t.join();
        else
            t.detach();
    }
    return all && self == 0;
}

// ---------------------------------------------------------------------------------------
// CThreadPoolORG

HRESULT CThreadPoolORG::CreateTimerQueue()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_)
        return E_UNEXPECTED;
    queue_ = std::make_shared<TimerQueue>();
    return S_OK;
}

void CThreadPoolORG::DeleteTimerQueue()
{
    std::shared_ptr<TimerQueue> queue;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue = std::move(queue_);
    }
    if (!queue)
        return;
    std::map<CThreadPoolRegistration*, CRefPtr<CThreadPoolRegistration>> timers;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        timers.swap(queue->timers);
    }
    for (auto& [timer, held] : timers) {
        timer->Close(false);
        held.Reset();
    }
}

bool CThreadPoolORG::HasTimerQueue() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_ != nullptr;
}

std::shared_ptr<CThreadPoolORG::TimerQueue> CThreadPoolORG::Queue() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_;
}

// ---------------------------------------------------------------------------------------
// Registrations

bool detail::InCallbackOf(const void* registration)
{
    for (CallbackFrame* f = t_frames; f; f = f->outer) {
        if (f->registration == registration)
            return true;
    }
    return false;
}

CThreadPoolRegistration::~CThreadPoolRegistration()
{
    if (pool_)
        pool_->RemoveUser();
}

bool CThreadPoolRegistration::ClaimSlot(CThreadPoolORG& pool)
{
    if (registered_.exchange(true))
        return false;
    pool_ = &pool.Pool();
    pool_->AddUser();
    return true;
}

void CThreadPoolRegistration::JoinTimerQueue(CThreadPoolORG& pool)
{
    queue_ = pool.Queue();
    if (!queue_)
        return;
    std::lock_guard<std::mutex> lock(queue_->mutex);
    queue_->timers.try_emplace(this, CRefPtr<CThreadPoolRegistration>::Retain(this));
}

bool CThreadPoolRegistration::BeginClose()
{
    if (closed_.exchange(1))
        return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        CancelLocked();
    }
    CancelUnlocked();
    if (queue_) {
        CRefPtr<CThreadPoolRegistration> queued;
        {
            std::lock_guard<std::mutex> lock(queue_->mutex);
            auto it = queue_->timers.find(this);
            if (it != queue_->timers.end()) {
                queued = std::move(it->second);
                queue_->timers.erase(it);
            }
        }
        // Dropped outside the queue's lock; the caller's own reference keeps the object
        // alive here.
    }
    return true;
}

void CThreadPoolRegistration::FinishClose(bool mayWait)
{
    if (!pool_) {
        // Never registered: nothing can run or be outstanding.
        std::lock_guard<std::mutex> lock(mutex_);
        DropOwner();
        return;
    }
    if (mayWait && !detail::InCallbackOf(this) && !pool_->Stopping()) {
        WaitIdle();
        std::lock_guard<std::mutex> lock(mutex_);
        DropOwner();
        return;
    }
    QueueDelayedClose();
}

// The waiting half of a close, run as a work item on another worker: it waits for the
// handler that asked for the close (or one running elsewhere) to return, then drops the
// owner. It counts as a callback, so the pool grows rather than starve while it waits.
class CThreadPoolDelayedCloserORG {
public:
    explicit CThreadPoolDelayedCloserORG(CThreadPoolRegistration* target)
        : target_(CRefPtr<CThreadPoolRegistration>::Retain(target))
    {
    }
    void operator()() const { target_->RunDelayedClose(); }

private:
    CRefPtr<CThreadPoolRegistration> target_;
};

void CThreadPoolRegistration::RunDelayedClose()
{
    // The handler that asked for the close is usually returning as this runs: a short wait
    // first does not count as a callback, or every such close would add a worker for good.
    const bool counted = !WaitIdleFor(std::chrono::milliseconds(1));
    if (counted) {
        pool_->EnterCallback();
        WaitIdle();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        DropOwner();
    }
    if (counted)
        pool_->LeaveCallback();
}

void CThreadPoolRegistration::QueueDelayedClose()
{
    // A stopping pool runs nothing more: the owner reference is then kept (and leaked)
    // rather than dropped under a handler that may still be running.
    pool_->Post(CThreadPoolDelayedCloserORG(this));
}

void CThreadPoolRegistration::MarkSpent()
{
    closed_.store(1);
    std::lock_guard<std::mutex> lock(mutex_);
    DropOwner();
}

bool CThreadPoolRegistration::WaitIdleFor(std::chrono::milliseconds bound)
{
    std::unique_lock<std::mutex> lock(idleMutex_);
    return idle_.wait_for(lock, bound,
                          [this] { return inCallback_.load() == 0 && pending_.load() == 0; });
}

void CThreadPoolRegistration::WaitIdle()
{
    std::unique_lock<std::mutex> lock(idleMutex_);
    idle_.wait(lock, [this] { return inCallback_.load() == 0 && pending_.load() == 0; });
}

void CThreadPoolRegistration::Leave(std::atomic<int>& count)
{
    // Under the mutex: ordered against a waiter between its check and its sleep.
    std::lock_guard<std::mutex> lock(idleMutex_);
    count.fetch_sub(1);
    idle_.notify_all();
}

CThreadPoolRegistration::PendingOp::PendingOp(CThreadPoolRegistration* reg)
    : reg_(CRefPtr<CThreadPoolRegistration>::Retain(reg))
{
    reg_->pending_.fetch_add(1);
}

CThreadPoolRegistration::PendingOp::~PendingOp()
{
    if (reg_)
        reg_->Leave(reg_->pending_);
}

CThreadPoolRegistration::CallbackScope::CallbackScope(CThreadPoolRegistration* reg)
    : reg_(reg), frame_{reg, t_frames}
{
    reg_->inCallback_.fetch_add(1);
    if (reg_->closed_.load()) {
        reg_->Leave(reg_->inCallback_);
        return;
    }
    entered_ = true;
    t_frames = &frame_;
    reg_->pool_->EnterCallback();
}

CThreadPoolRegistration::CallbackScope::~CallbackScope()
{
    if (!entered_)
        return;
    reg_->pool_->LeaveCallback();
    t_frames = frame_.outer;
    reg_->Leave(reg_->inCallback_);
}

std::uint32_t IoErrorFromAsio(const std::error_code& ec)
{
    if (!ec || ec == asio::error::eof)
        return 0;
    if (ec == asio::error::operation_aborted)
        return kErrorOperationAborted;
    long e = WinErrorFromErrno(ec.value());
    return static_cast<std::uint32_t>(e);
}

} // namespace HVTL
