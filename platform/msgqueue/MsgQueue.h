// Window messages for hidden windows: per-thread message queues, window procedures and the
// message loop, under the names and with the results the Windows functions have, so the code
// that drives a device or an object with window notifications reads as it would there.
//
// Conventions:
//  1. A thread's message queue is made on its first call of any function below; a window
//     belongs to the thread that created it, and only that thread runs its procedure
//     (SendMessage, DispatchMessage, the messages of CreateWindowEx and DestroyWindow).
//  2. A window handle is an opaque number, never a pointer: once a window is destroyed its
//     handle is simply unknown to every function (IsWindow answers FALSE, PostMessage fails).
//     Handles are not reused within a process.
//  3. Only top-level WS_POPUP windows that are never shown exist: no parent, no painting, no
//     input, no timers. Class names compare without regard to ASCII case, as on Windows.
//  4. Posting (PostMessage, PostThreadMessage) is safe from any thread and never calls user
//     code. No lock is held while a window procedure runs, so a procedure may call every
//     function here, including DestroyWindow of its own window. Procedures must not throw.
//  5. When a thread ends with windows still alive, they are destroyed without messages (the
//     thread can no longer run their procedures) and its queue is released; the objects behind
//     GWLP_USERDATA are the caller's to free before that.
//  6. Functions never throw; where Windows sets a last-error code these only return the failure.
#pragma once

#include <cstdint>

// Handles: distinct types so a window cannot be passed where a menu is expected.
struct HWND__;
using HWND = HWND__*;
struct HMENU__;
using HMENU = HMENU__*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;

using BOOL = int; // nonzero for true, as the Windows functions answer
using UINT = std::uint32_t;
using DWORD = std::uint32_t;
using ATOM = std::uint16_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LONG_PTR = std::intptr_t;

using WNDPROC = LRESULT (*)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// What a window class carries here: its procedure and its name.
struct WNDCLASSA {
    WNDPROC lpfnWndProc = nullptr;
    const char* lpszClassName = nullptr;
};

// WM_CREATE's lParam points to one of these for the duration of the call.
struct CREATESTRUCTA {
    void* lpCreateParams; // the last argument of CreateWindowEx
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    std::int32_t style;
    const char* lpszName;
    const char* lpszClass;
    DWORD dwExStyle;
};

struct MSG {
    HWND hwnd; // null for a thread message
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time; // milliseconds of a monotonic clock when the message was posted
};

constexpr DWORD WS_POPUP = 0x80000000u;
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_USER = 0x0400;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

constexpr int GWLP_USERDATA = -21;

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;

namespace Platform {

// A small number naming the calling thread for PostThreadMessage; never 0, not reused.
DWORD GetCurrentThreadId() noexcept;

// Registers a class for the whole process. Returns a nonzero atom, or 0 when the argument,
// its procedure or its name is missing or empty, or a class of that name already exists.
ATOM RegisterClassA(const WNDCLASSA* wndClass) noexcept;
// FALSE when no class has that name or windows of it still exist.
BOOL UnregisterClassA(const char* className, HINSTANCE instance) noexcept;

// Creates a window of a registered class on the calling thread, then sends it WM_CREATE
// (lParam: a CREATESTRUCTA whose lpCreateParams is param). Position, size, menu and instance
// are kept for WM_CREATE only. Returns null, and sends nothing, when the class is unknown,
// style has bits other than WS_POPUP, or parent is not null; returns null after WM_DESTROY and
// WM_NCDESTROY when WM_CREATE answers -1.
HWND CreateWindowExA(DWORD exStyle, const char* className, const char* windowName, DWORD style,
                     int x, int y, int width, int height, HWND parent, HMENU menu,
                     HINSTANCE instance, void* param) noexcept;

// On the owning thread only: sends WM_DESTROY, then WM_NCDESTROY, then forgets the handle and
// drops every message still queued for it. FALSE for an unknown handle, a window of another
// thread, or a window already being destroyed (a second call from inside its WM_DESTROY).
BOOL DestroyWindow(HWND hwnd) noexcept;

// From any thread. TRUE from creation until WM_NCDESTROY has returned.
BOOL IsWindow(HWND hwnd) noexcept;

// The default answer to every message: 0.
LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) noexcept;

// Only GWLP_USERDATA, from any thread. Set returns the previous value; both return 0 for an
// unknown handle or another index (the window's data is then left untouched).
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) noexcept;
LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) noexcept;

// Calls the window's procedure directly and returns its answer. Only on the owning thread:
// returns 0 without calling anything for an unknown handle or from another thread.
LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) noexcept;

// Queues a message for the window's owning thread and wakes its waiting GetMessage or
// WaitMessage. A null hwnd posts a thread message to the calling thread. FALSE for an unknown
// (or destroyed) window, or when memory runs out; the message is then dropped.
BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
// Queues a message with a null hwnd for a thread. FALSE when that thread has no queue (it
// never used these functions, or it has ended).
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
// Asks the calling thread's loop to end: once no posted message matches the filter, GetMessage
// and PeekMessage retrieve WM_QUIT with wParam = exitCode (once).
void PostQuitMessage(int exitCode) noexcept;

// Filters for GetMessage and PeekMessage: hwnd null takes every message of the calling thread,
// otherwise only that window's; filterMin = filterMax = 0 takes every message number, otherwise
// only filterMin..filterMax (WM_QUIT too only when in range). Matching messages come in the
// order they were posted.
//
// Waits for a matching message and removes it into *msg. Returns a nonzero value for a message,
// 0 for WM_QUIT, -1 when msg is null or hwnd is not a window of the calling thread (*msg then
// left untouched).
BOOL GetMessageA(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) noexcept;
// Does not wait. TRUE with the first matching message in *msg (removed with PM_REMOVE, left in
// the queue with PM_NOREMOVE); FALSE when none matches or an argument is bad (*msg untouched).
BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) noexcept;
// Nothing to translate without a keyboard: returns FALSE. Kept so loops read as usual.
BOOL TranslateMessage(const MSG* msg) noexcept;
// Calls the procedure of msg->hwnd with the message and returns its answer. A thread message,
// a window that died since the message was posted, or a window of another thread: returns 0
// and calls nothing.
LRESULT DispatchMessageA(const MSG* msg) noexcept;

// Waits until the calling thread's queue holds a message (or WM_QUIT) or timeoutMs has passed
// (INFINITE: no limit). Returns WAIT_OBJECT_0 or WAIT_TIMEOUT. It does not remove anything: a
// loop that leaves messages behind with a filtered PeekMessage is woken again at once.
DWORD WaitMessage(DWORD timeoutMs) noexcept;

} // namespace Platform
