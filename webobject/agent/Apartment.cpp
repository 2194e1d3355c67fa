#include "webobject/agent/Apartment.h"

#include <condition_variable>
#include <future>
#include <system_error>

namespace PellorAgent {

using namespace Platform;

namespace {

// Thread messages (hwnd null) of the loop itself, in the application range, so they never
// meet a window message of the hosted object.
constexpr UINT kCallMessage = 0x8000 + 0x51;
constexpr UINT kStopMessage = 0x8000 + 0x52;

// Lives on the caller's stack until done is set; the apartment thread touches it only
// before it signals.
struct CallRecord {
    const std::function<HRESULT()>* task = nullptr;
    HRESULT result = E_UNEXPECTED;
    std::mutex mutex;
    std::condition_variable cv;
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
            std::lock_guard lock(record->mutex);
            record->result = hr;
            record->done = true;
            record->cv.notify_one();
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
    CallRecord record;
    record.task = &task;
    {
        std::lock_guard lock(mutex_);
        if (!accepting_)
            return RPC_E_DISCONNECTED;
        if (!PostThreadMessageA(threadId_, kCallMessage, 0, reinterpret_cast<LPARAM>(&record)))
            return RPC_E_DISCONNECTED;
    }
    std::unique_lock lock(record.mutex);
    record.cv.wait(lock, [&] { return record.done; });
    return record.result;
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
