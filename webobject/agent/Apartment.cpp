#include "webobject/agent/Apartment.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <new>
#include <system_error>

namespace PellorAgent {

using namespace Platform;

namespace {

// Thread messages (hwnd null) of the loop itself, in the application range, so they never
// meet a window message of the hosted object.
constexpr UINT kCallMessage = 0x8000 + 0x51;
constexpr UINT kStopMessage = 0x8000 + 0x52;

// Owned by the caller and the apartment thread together; whichever lets go last frees it.
// Shared ownership lets the apartment thread wake the caller after its last write to the
// record: a caller woken while the record was still locked would only sleep again on the
// lock, one more hand-over per call.
struct CallRecord {
    explicit CallRecord(const std::function<HRESULT()>& t) : task(&t) {}

    // Called by each owner once.
    void Drop() noexcept
    {
        if (owners.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    const std::function<HRESULT()>* task; // the caller's, alive until done is seen
    std::atomic<int> owners{2};
    std::mutex mutex; // guards result and done
    std::condition_variable cv;
    HRESULT result = E_UNEXPECTED;
    bool done = false;
};

HRESULT RunTask(const std::function<HRESULT()>& task) noexcept
{
    try {
        return task();
    } catch (...) {
        return E_UNEXPECTED;
    }
}

} // namespace

CApartment::~CApartment()
{
    Stop();
}

HRESULT CApartment::Start()
{
    if (thread_.joinable())
        return E_UNEXPECTED;
    std::promise<DWORD> ready;
    std::future<DWORD> id = ready.get_future();
    try {
        thread_ = std::thread([this, &ready] {
            // The first call makes the thread's queue: posts can reach it from now on.
            MSG msg;
            (void)PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
            ready.set_value(GetCurrentThreadId());
            Loop();
        });
    } catch (const std::system_error&) {
        return E_FAIL;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    threadId_ = id.get();
    std::lock_guard lock(mutex_);
    accepting_ = true;
    return S_OK;
}

void CApartment::Loop()
{
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (msg.hwnd == nullptr && msg.message == kCallMessage) {
            auto* record = reinterpret_cast<CallRecord*>(msg.lParam);
            const HRESULT hr = RunTask(*record->task);
            {
                std::lock_guard lock(record->mutex);
                record->result = hr;
                record->done = true;
            }
            record->cv.notify_one();
            record->Drop();
            continue;
        }
        if (msg.hwnd == nullptr && msg.message == kStopMessage) {
            // WM_QUIT comes only once the queue holds nothing else: calls posted before the
            // stop still run.
            PostQuitMessage(0);
            continue;
        }
        (void)TranslateMessage(&msg);
        (void)DispatchMessageA(&msg);
    }
}

bool CApartment::IsCurrentThread() const
{
    return threadId_ != 0 && GetCurrentThreadId() == threadId_;
}

HRESULT CApartment::Run(const std::function<HRESULT()>& task)
{
    if (IsCurrentThread())
        return RunTask(task);
    auto* record = new (std::nothrow) CallRecord(task);
    if (record == nullptr)
        return E_OUTOFMEMORY;
    {
        std::lock_guard lock(mutex_);
        if (!accepting_ ||
            !PostThreadMessageA(threadId_, kCallMessage, 0, reinterpret_cast<LPARAM>(record))) {
            delete record; // never posted: nobody else holds it
            return RPC_E_DISCONNECTED;
        }
    }
    // A loop takes every call record posted before its stop message, so this ends.
    HRESULT hr = E_UNEXPECTED;
    {
        std::unique_lock lock(record->mutex);
        record->cv.wait(lock, [&] { return record->done; });
        hr = record->result;
    }
    record->Drop();
    return hr;
}

void CApartment::Stop()
{
    {
        std::lock_guard lock(mutex_);
        if (accepting_) {
            accepting_ = false;
            (void)PostThreadMessageA(threadId_, kStopMessage, 0, 0);
        }
    }
    if (!thread_.joinable())
        return;
    if (IsCurrentThread()) {
        // A task stopping its own apartment: the loop ends after it; nobody is left to join.
        thread_.detach();
        return;
    }
    thread_.join();
}

} // namespace PellorAgent
