// Lock order: Registry::mutex, then a Queue::mutex. Posting holds both, so a window cannot be
// destroyed (and its queued messages dropped) between the look-up of its queue and the push;
// the owner's GetMessage takes only its queue's mutex. No window procedure is called with
// either held.
#include "platform/msgqueue/MsgQueue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

namespace Platform {
namespace {

// One per thread, shared by that thread's state, the registry and every window it owns, so it
// outlives whichever of them lets go first. A quit request is kept as a flag beside the deque
// rather than as an entry in it, and `arrived` is notified after each push and after
// PostQuitMessage.
struct Queue {
    std::mutex mutex;
    std::condition_variable arrived;
    // State below is protected by mutex.
    std::deque<MSG> posted;
    bool quitPending = false;
    int quitCode = 0;
};

// Holds the owner's queue itself, so a post from any thread reaches it through the registry alone.
// `destroying` is set for the whole of DestroyWindow's calls into the procedure, so a nested
// DestroyWindow of the same window returns 0.
struct Window {
    WNDPROC proc;
    std::string classKey;
    DWORD ownerThread;
    std::shared_ptr<Queue> queue;
    LONG_PTR userData = 0;
    bool destroying = false;
};

// windowCount counts live windows of the class. CreateWindowExA raises it; DestroyWindow and a
// thread's end lower it. UnregisterClassA refuses while it is nonzero.
struct WindowClass {
    WNDPROC proc;
    int windowCount = 0;
};

// Atoms of registered classes start where Windows starts them.
constexpr unsigned kFirstAtom = 0xC000;

// Handles and atoms only count upward and are never handed back. Atoms run from kFirstAtom to
// 0xFFFF, which is 0x4000 registrations for the whole process; after that RegisterClassA always
// fails, even if classes were unregistered.
struct Registry {
    std::mutex mutex;
    // State below is protected by mutex.
    std::unordered_map<std::uintptr_t, Window> windows;
    std::unordered_map<std::string, WindowClass> classes; // key: the name in lower case
    std::unordered_map<DWORD, std::shared_ptr<Queue>> queues;
    std::uintptr_t nextHandle = 0x10000;
    unsigned nextAtom = kFirstAtom;
};

// Never destroyed: threads that outlive main's return may still post or end.
Registry& TheRegistry()
{
    static Registry* const registry = new Registry;
    return *registry;
}

std::uintptr_t Key(HWND hwnd)
{
    return reinterpret_cast<std::uintptr_t>(hwnd);
}
HWND Handle(std::uintptr_t key)
{
    return reinterpret_cast<HWND>(key);
}

// The steady clock in milliseconds cut to 32 bits, so it wraps about every 49.7 days. It only
// stamps MSG times.
DWORD Now()
{
    using namespace std::chrono;
    return static_cast<DWORD>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Class names compare as Windows compares them: ASCII letters without regard to case.
std::string ClassKey(const char* name)
{
    // Only A–Z are folded; other bytes stay as they are. For example, "MyClass" and "MYCLASS" both
    // give "myclass" and so name one class.
    std::string key(name);
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

// Releases the thread's windows and queue when the thread ends.
struct ThreadState {
    DWORD id = 0;
    std::shared_ptr<Queue> queue;

    ThreadState() = default;
    ThreadState(const ThreadState&) = delete;
    ThreadState& operator=(const ThreadState&) = delete;
    ~ThreadState();
};

std::atomic<DWORD> nextThreadId{1};
thread_local ThreadState t_self;
// Trivially destructible, so it can still be read while the thread's other objects are torn
// down after t_self: calls from their destructors then fail instead of reviving t_self.
thread_local bool t_ended = false;

// Runs at thread exit. t_ended is set first, so later destructors see Self() return null. The
// queue is removed from the registry, so PostThreadMessageA to this id fails from then on. The
// thread's windows are erased without WM_DESTROY, and their class counts are lowered.
ThreadState::~ThreadState()
{
    t_ended = true;
    if (!queue)
        return;
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.queues.erase(id);
    for (auto it = registry.windows.begin(); it != registry.windows.end();) {
        if (it->second.ownerThread != id) {
            ++it;
            continue;
        }
        auto found = registry.classes.find(it->second.classKey);
        if (found != registry.classes.end())
            --found->second.windowCount;
        it = registry.windows.erase(it);
    }
}

// The calling thread's state with its queue made on first use; null once the thread is ending
// or when memory runs out.
ThreadState* Self() noexcept
{
    if (t_ended)
        return nullptr;
    ThreadState& self = t_self;
    if (self.queue)
        return &self;
    // Ids come from an atomic counter that starts at 1, so 0 never names a thread. The registry
    // entry is made before self.queue is set: if allocation throws, the thread stays without a
    // queue and the next call tries again, using a new id.
    try {
        auto queue = std::make_shared<Queue>();
        const DWORD id = nextThreadId.fetch_add(1);
        Registry& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        registry.queues.emplace(id, queue);
        self.id = id;
        self.queue = std::move(queue);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return &self;
}

// Caller holds the registry's mutex (see the lock order).
bool Enqueue(Queue& queue, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) noexcept
{
    // The push happens under the queue's mutex, while the caller also holds the registry's mutex.
    // The notify comes after the queue lock is released.
    try {
        std::lock_guard lock(queue.mutex);
        queue.posted.push_back(MSG{hwnd, message, wParam, lParam, Now()});
    } catch (const std::bad_alloc&) {
        return false;
    }
    queue.arrived.notify_all();
    return true;
}

// Both bounds zero means no filter; otherwise both bounds are inclusive. For example, (0x400,
// 0x401) admits 0x400 and 0x401 only.
bool InRange(UINT message, UINT filterMin, UINT filterMax)
{
    return (filterMin == 0 && filterMax == 0) || (message >= filterMin && message <= filterMax);
}

// Caller holds queue.mutex.
bool Take(Queue& queue, MSG* out, HWND hwnd, UINT filterMin, UINT filterMax, bool remove)
{
    // Scans in arrival order and takes the first match. Messages for other windows or outside the
    // range stay queued in their order. WM_QUIT is produced only when no posted message matches,
    // with the current time, and it stays pending unless `remove` is set.
    for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
        if ((hwnd == nullptr || it->hwnd == hwnd) && InRange(it->message, filterMin, filterMax)) {
            *out = *it;
            if (remove)
                queue.posted.erase(it);
            return true;
        }
    }
    if (!queue.quitPending || !InRange(WM_QUIT, filterMin, filterMax))
        return false;
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0, Now()};
    if (remove)
        queue.quitPending = false;
    return true;
}

// The procedure of a window owned by the calling thread, or null.
WNDPROC OwnedProc(HWND hwnd, const ThreadState* self)
{
    // Any window the caller does not own, including one that does not exist, yields null.
    // SendMessageA and DispatchMessageA therefore never run a procedure on another thread's
    // behalf.
    if (self == nullptr || hwnd == nullptr)
        return nullptr;
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto found = registry.windows.find(Key(hwnd));
    if (found == registry.windows.end() || found->second.ownerThread != self->id)
        return nullptr;
    return found->second.proc;
}

// Filters naming a window must name one of the calling thread's.
bool FilterValid(HWND hwnd, const ThreadState* self)
{
    return hwnd == nullptr || OwnedProc(hwnd, self) != nullptr;
}

} // namespace

// Calling this creates the thread's queue if it has none; it returns 0 only when Self() fails.
DWORD GetCurrentThreadId() noexcept
{
    const ThreadState* self = Self();
    return self != nullptr ? self->id : 0;
}

ATOM RegisterClassA(const WNDCLASSA* wndClass) noexcept
{
    // Rejects a missing procedure and a missing or empty name. A name equal to a registered one
    // apart from case also fails. Each success uses up one atom.
    if (wndClass == nullptr || wndClass->lpfnWndProc == nullptr ||
        wndClass->lpszClassName == nullptr || wndClass->lpszClassName[0] == '\0')
        return 0;
    try {
        std::string key = ClassKey(wndClass->lpszClassName);
        Registry& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        if (registry.nextAtom > 0xFFFF || registry.classes.contains(key))
            return 0;
        registry.classes.emplace(std::move(key), WindowClass{wndClass->lpfnWndProc});
        return static_cast<ATOM>(registry.nextAtom++);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

BOOL UnregisterClassA(const char* className, HINSTANCE) noexcept
{
    if (className == nullptr)
        return 0;
    try {
        const std::string key = ClassKey(className);
        Registry& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        auto found = registry.classes.find(key);
        if (found == registry.classes.end() || found->second.windowCount != 0)
            return 0;
        registry.classes.erase(found);
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

HWND CreateWindowExA(DWORD exStyle, const char* className, const char* windowName, DWORD style,
                     int x, int y, int width, int height, HWND parent, HMENU menu,
                     HINSTANCE instance, void* param) noexcept
{
    const ThreadState* self = Self();
    // Only a top-level window with style 0 or WS_POPUP is accepted. It is entered in the registry
    // under the lock. WM_CREATE is then sent after the lock is released, so the procedure may call
    // back into these functions.
    if (self == nullptr || className == nullptr || (style & ~WS_POPUP) != 0 || parent != nullptr)
        return nullptr;
    HWND hwnd = nullptr;
    WNDPROC proc = nullptr;
    try {
        std::string key = ClassKey(className);
        Registry& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        auto found = registry.classes.find(key);
        if (found == registry.classes.end())
            return nullptr;
        proc = found->second.proc;
        const std::uintptr_t handle = registry.nextHandle;
        // If the insertion throws, nextHandle and windowCount are left unchanged.
        registry.windows.emplace(handle, Window{proc, std::move(key), self->id, self->queue});
        ++registry.nextHandle;
        ++found->second.windowCount;
        hwnd = Handle(handle);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }

    CREATESTRUCTA create{.lpCreateParams = param,
                         .hInstance = instance,
                         .hMenu = menu,
                         .hwndParent = parent,
                         .cy = height,
                         .cx = width,
                         .y = y,
                         .x = x,
                         .style = static_cast<std::int32_t>(style),
                         .lpszName = windowName,
                         .lpszClass = className,
                         .dwExStyle = exStyle};
    // A -1 answer destroys the window. Its procedure therefore still gets WM_DESTROY and
    // WM_NCDESTROY although creation failed.
    if (proc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    // The procedure may have destroyed the window itself while answering WM_CREATE.
    return IsWindow(hwnd) ? hwnd : nullptr;
}

BOOL DestroyWindow(HWND hwnd) noexcept
{
    const ThreadState* self = Self();
    if (self == nullptr)
        return 0;
    Registry& registry = TheRegistry();
    WNDPROC proc = nullptr;
    {
        std::lock_guard lock(registry.mutex);
        auto found = registry.windows.find(Key(hwnd));
        if (found == registry.windows.end() || found->second.ownerThread != self->id ||
            found->second.destroying)
            return 0;
        found->second.destroying = true;
        proc = found->second.proc;
    }
    proc(hwnd, WM_DESTROY, 0, 0);
    proc(hwnd, WM_NCDESTROY, 0, 0);

    std::lock_guard lock(registry.mutex);
    auto found = registry.windows.find(Key(hwnd));
    if (found == registry.windows.end())
        return 1; // only its owner removes a window, and the owner is here
    auto cls = registry.classes.find(found->second.classKey);
    if (cls != registry.classes.end())
        --cls->second.windowCount;
    // The queue lock is taken while the registry lock is held, following the lock order. Messages
    // posted to this handle are dropped, so GetMessage never returns a handle that is already
    // gone.
    const std::shared_ptr<Queue> queue = std::move(found->second.queue);
    registry.windows.erase(found);
    std::lock_guard queueLock(queue->mutex);
    std::erase_if(queue->posted, [hwnd](const MSG& msg) { return msg.hwnd == hwnd; });
    return 1;
}

BOOL IsWindow(HWND hwnd) noexcept
{
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    return registry.windows.contains(Key(hwnd)) ? 1 : 0;
}

// Returns 0 for every message.
LRESULT DefWindowProcA(HWND, UINT, WPARAM, LPARAM) noexcept
{
    return 0;
}

// Only GWLP_USERDATA is supported, and any thread may set it. The result is the previous value, so
// 0 means either failure or a previous value of 0.
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) noexcept
{
    if (index != GWLP_USERDATA)
        return 0;
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto found = registry.windows.find(Key(hwnd));
    if (found == registry.windows.end())
        return 0;
    const LONG_PTR previous = found->second.userData;
    found->second.userData = value;
    return previous;
}

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) noexcept
{
    if (index != GWLP_USERDATA)
        return 0;
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto found = registry.windows.find(Key(hwnd));
    return found != registry.windows.end() ? found->second.userData : 0;
}

// Runs the procedure at once on the caller's stack. For a window of another thread, the result is
// 0 and nothing runs.
LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) noexcept
{
    const WNDPROC proc = OwnedProc(hwnd, Self());
    return proc != nullptr ? proc(hwnd, message, wParam, lParam) : 0;
}

// A null handle posts a thread message to the caller's own queue. Otherwise any thread may post to
// any window. The registry lock is held across the push, so the window cannot be destroyed in
// between.
BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) noexcept
{
    if (hwnd == nullptr)
        return PostThreadMessageA(GetCurrentThreadId(), message, wParam, lParam);
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto found = registry.windows.find(Key(hwnd));
    if (found == registry.windows.end())
        return 0;
    return Enqueue(*found->second.queue, hwnd, message, wParam, lParam) ? 1 : 0;
}

// Fails for a thread that has ended, and also for one that has not yet made its queue through any
// of these calls.
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) noexcept
{
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto found = registry.queues.find(threadId);
    if (found == registry.queues.end())
        return 0;
    return Enqueue(*found->second, nullptr, message, wParam, lParam) ? 1 : 0;
}

// Sets a flag rather than queuing, so repeated calls leave a single pending quit carrying the
// latest code. It touches only the caller's own queue, so the registry lock is not needed.
void PostQuitMessage(int exitCode) noexcept
{
    const ThreadState* self = Self();
    if (self == nullptr)
        return;
    {
        std::lock_guard lock(self->queue->mutex);
        self->queue->quitPending = true;
        self->queue->quitCode = exitCode;
    }
    self->queue->arrived.notify_all();
}

// Returns -1 on bad arguments and blocks until a message matches; WM_QUIT returns 0. A filter that
// excludes WM_QUIT and never matches waits forever.
BOOL GetMessageA(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) noexcept
{
    const ThreadState* self = Self();
    if (msg == nullptr || self == nullptr || !FilterValid(hwnd, self))
        return -1;
    Queue& queue = *self->queue;
    MSG taken{};
    std::unique_lock lock(queue.mutex);
    // The wait predicate itself removes the message while the lock is held, so nothing else can
    // take it between the wake-up and the copy.
    queue.arrived.wait(lock, [&] { return Take(queue, &taken, hwnd, filterMin, filterMax, true); });
    *msg = taken;
    return taken.message == WM_QUIT ? 0 : 1;
}

// Never blocks. Only the PM_REMOVE bit of removeFlags decides whether the message is taken out.
BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) noexcept
{
    const ThreadState* self = Self();
    if (msg == nullptr || self == nullptr || !FilterValid(hwnd, self))
        return 0;
    std::lock_guard lock(self->queue->mutex);
    return Take(*self->queue, msg, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0) ? 1
                                                                                               : 0;
}

// Does nothing and returns 0.
BOOL TranslateMessage(const MSG*) noexcept
{
    return 0;
}

// Thread messages (null hwnd) and messages for other threads' windows reach no procedure and give
// 0.
LRESULT DispatchMessageA(const MSG* msg) noexcept
{
    if (msg == nullptr)
        return 0;
    const WNDPROC proc = OwnedProc(msg->hwnd, Self());
    return proc != nullptr ? proc(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

// Wakes on any posted message or a pending quit, with no filter applied. While an unmatched
// message stays queued, every call returns WAIT_OBJECT_0 at once. With an empty queue,
// WaitMessage(100) returns WAIT_TIMEOUT after about 100 ms.
DWORD WaitMessage(DWORD timeoutMs) noexcept
{
    const ThreadState* self = Self();
    if (self == nullptr)
        return WAIT_TIMEOUT;
    Queue& queue = *self->queue;
    auto ready = [&queue] { return !queue.posted.empty() || queue.quitPending; };
    std::unique_lock lock(queue.mutex);
    if (timeoutMs == INFINITE) {
        queue.arrived.wait(lock, ready);
        return WAIT_OBJECT_0;
    }
    return queue.arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready) ? WAIT_OBJECT_0
                                                                                     : WAIT_TIMEOUT;
}

} // namespace Platform
