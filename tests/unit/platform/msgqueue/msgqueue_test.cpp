/*
 * Exercises the platform's message-queue layer, which provides Win32-style window classes, windows
 * and per-thread message queues. Every window here uses a registered class whose procedure,
 * LoggingProc, appends each message it receives to a Log reached through GWLP_USERDATA, so each
 * test checks what ran by comparing that log's message list. The class is registered once for the
 * suite and unregistered after it, and each test drains the calling thread's queue in TearDown so
 * leftover posts never reach the next test. Windows belong to the thread that creates them, which
 * the cross-thread tests rely on.
 */
#include "platform/msgqueue/MsgQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

using namespace Platform;

namespace {

// Shared by every window in the suite except the thread-ending test's own class; because class
// names compare without case, any spelling of it clashes with this registration.
constexpr const char* kClassName = "OrvTestWindow";

// What a window's procedure saw, in order; reached through GWLP_USERDATA, which WM_CREATE sets
// from the create parameter, as the recorder does.
struct Log {
    // Every message the procedure received, including WM_CREATE, WM_DESTROY and WM_NCDESTROY, in
    // arrival order.
    std::vector<UINT> messages;
    // The wParam of each entry in messages, at the same index.
    std::vector<WPARAM> wParams;
    // Returned from WM_CREATE; a test sets -1 to make the creation fail, while 0 lets the window
    // live.
    LRESULT createAnswer = 0;
    // Runs after logging for every message except WM_CREATE, on whichever thread runs the
    // procedure; tests use it to destroy the window or post from inside the procedure.
    std::function<void(HWND, UINT)> onMessage;
};

// The user data is stored before it is read, so WM_CREATE itself is logged; messages arriving with
// no Log attached go straight to DefWindowProcA unrecorded.
LRESULT LoggingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        // The last argument of CreateWindowExA arrives as lpCreateParams; storing it here lets
        // every later message find the same Log.
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* log = reinterpret_cast<Log*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (log == nullptr)
        return DefWindowProcA(hwnd, message, wParam, lParam);
    log->messages.push_back(message);
    log->wParams.push_back(wParam);
    // WM_CREATE answers createAnswer and skips the hook, so a test can refuse creation before any
    // of its own code runs.
    if (message == WM_CREATE)
        return log->createAnswer;
    if (log->onMessage)
        log->onMessage(hwnd, message);
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// Creates a parentless popup of the test class with the log as its create parameter; returns
// nullptr when creation is refused.
HWND MakeWindow(Log* log)
{
    return CreateWindowExA(0, kClassName, nullptr, WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT,
                           CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, log);
}

// The user messages a log saw, without creation and destruction.
std::vector<UINT> UserMessages(const Log& log)
{
    std::vector<UINT> user;
    for (UINT message : log.messages) {
        // Creation and destruction messages lie below WM_USER, so only posted or sent test
        // messages remain; WM_NULL, being 0, is dropped as well.
        if (message >= WM_USER)
            user.push_back(message);
    }
    return user;
}

// Removes without dispatching, so no procedure sees leftover messages.
void DrainQueue()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

// The loop peeks again after each dispatch, so messages posted by a procedure during dispatch are
// dispatched too, until the queue is empty.
void DispatchAll()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
}

class MsgQueueTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        WNDCLASSA wc;
        wc.lpfnWndProc = LoggingProc;
        wc.lpszClassName = kClassName;
        // An ASSERT failure here only returns from the set-up function.
        ASSERT_NE(RegisterClassA(&wc), 0);
    }
    static void TearDownTestSuite() { UnregisterClassA(kClassName, nullptr); }

    // Every test leaves the thread's queue empty for the next one.
    void TearDown() override { DrainQueue(); }
};

TEST_F(MsgQueueTest, ClassRegistrationAndRefusedCreations)
{
    WNDCLASSA same;
    same.lpfnWndProc = LoggingProc;
    same.lpszClassName = "ORVTESTWINDOW"; // names compare without case
    // A class without a procedure, one with an empty name, and a null class are each refused with
    // 0, as is a name differing only in case.
    EXPECT_EQ(RegisterClassA(&same), 0);
    WNDCLASSA noProc;
    noProc.lpszClassName = "OrvNoProc";
    EXPECT_EQ(RegisterClassA(&noProc), 0);
    WNDCLASSA noName;
    noName.lpfnWndProc = LoggingProc;
    noName.lpszClassName = "";
    EXPECT_EQ(RegisterClassA(&noName), 0);
    EXPECT_EQ(RegisterClassA(nullptr), 0);

    Log log;
    // Its WM_CREATE is the only entry the log may hold after the refused creations below, since
    // they all pass the same log.
    HWND parent = MakeWindow(&log);
    ASSERT_NE(parent, nullptr);
    struct Refused {
        const char* what;
        const char* className;
        DWORD style;
        HWND parent;
    };
    // Every case must return nullptr; the "visible" style and a parent window are both refused, as
    // are unknown and missing classes.
    const Refused cases[] = {
        {"unknown class", "OrvNoSuchClass", WS_POPUP, nullptr},
        {"no class", nullptr, WS_POPUP, nullptr},
        {"visible", kClassName, WS_POPUP | 0x10000000u, nullptr},
        {"child", kClassName, WS_POPUP, parent},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CreateWindowExA(0, c.className, nullptr, c.style, 0, 0, 0, 0, c.parent, nullptr,
                                  nullptr, &log),
                  nullptr);
    }
    EXPECT_EQ(log.messages, std::vector<UINT>{WM_CREATE}) << "a refused window sent something";

    // A class cannot be unregistered while a window of it exists; destroying the parent frees it.
    EXPECT_FALSE(UnregisterClassA(kClassName, nullptr)) << "a window of the class is alive";
    EXPECT_TRUE(DestroyWindow(parent));
    WNDCLASSA other;
    other.lpfnWndProc = LoggingProc;
    other.lpszClassName = "OrvOtherClass";
    ASSERT_NE(RegisterClassA(&other), 0);
    // Unregistering also ignores case, and once the class is gone a second attempt fails.
    EXPECT_TRUE(UnregisterClassA("orvotherclass", nullptr));
    EXPECT_FALSE(UnregisterClassA("OrvOtherClass", nullptr));
}

TEST_F(MsgQueueTest, CreationRefusedByWmCreateDestroysTheWindow)
{
    Log log;
    // -1 refuses creation: CreateWindowExA returns nullptr, yet the window existed long enough to
    // receive its destroy messages.
    log.createAnswer = -1;
    HWND seen = nullptr;
    // The hook never runs for WM_CREATE, so seen is set from WM_DESTROY or WM_NCDESTROY, which
    // proves a handle existed.
    log.onMessage = [&seen](HWND hwnd, UINT) { seen = hwnd; };
    EXPECT_EQ(MakeWindow(&log), nullptr);
    EXPECT_EQ(log.messages, (std::vector<UINT>{WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
    ASSERT_NE(seen, nullptr);
    // The handle from the refused creation is dead afterwards, so posting to it fails.
    EXPECT_FALSE(IsWindow(seen));
    EXPECT_FALSE(PostMessageA(seen, WM_USER, 0, 0));
}

TEST_F(MsgQueueTest, UserDataIsTheObjectBehindTheWindow)
{
    Log log;
    HWND hwnd = MakeWindow(&log);
    ASSERT_NE(hwnd, nullptr);
    // The user data is the create parameter that LoggingProc stored during WM_CREATE.
    EXPECT_EQ(GetWindowLongPtrA(hwnd, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&log));
    // SetWindowLongPtrA returns the previous value: first the log, then 0 after it was cleared.
    EXPECT_EQ(SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0), reinterpret_cast<LONG_PTR>(&log));
    EXPECT_EQ(SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&log)), 0);
    EXPECT_EQ(SetWindowLongPtrA(hwnd, -4, 7), 0) << "only GWLP_USERDATA is kept";
    EXPECT_EQ(GetWindowLongPtrA(hwnd, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&log));
    // SendMessageA calls the procedure at once without queueing, so the message is already the
    // log's last entry.
    EXPECT_EQ(SendMessageA(hwnd, WM_USER + 5, 9, 0), 0);
    EXPECT_EQ(log.messages.back(), WM_USER + 5);
    ASSERT_TRUE(DestroyWindow(hwnd));
    // After destruction both calls on the handle return 0.
    EXPECT_EQ(GetWindowLongPtrA(hwnd, GWLP_USERDATA), 0);
    EXPECT_EQ(SetWindowLongPtrA(hwnd, GWLP_USERDATA, 1), 0);
}

// Two windows and the thread itself get interleaved posts; each filter must take exactly its
// messages, in posting order.
TEST_F(MsgQueueTest, FiltersTakeMatchingMessagesInPostingOrder)
{
    Log logA, logB;
    HWND a = MakeWindow(&logA);
    HWND b = MakeWindow(&logB);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    enum Target { kA, kB, kThread };
    struct Post {
        Target to;
        UINT message;
    };
    // WM_NULL is message 0; posting it to b shows that a 0..0 filter means every message, not only
    // WM_NULL.
    const Post posts[] = {{kA, WM_USER + 1}, {kB, WM_USER + 2}, {kThread, WM_USER + 3},
                          {kA, WM_USER + 4}, {kB, WM_NULL},     {kA, WM_USER + 6}};
    struct Filter {
        const char* what;
        Target hwnd; // kThread: no window filter
        UINT min, max;
        std::vector<UINT> expected;
    };
    // Each filter sees the same six posts; for example "window and range" takes only a's posts
    // from WM_USER + 4 up, which are WM_USER + 4 and WM_USER + 6.
    const Filter filters[] = {
        {"all (0..0, not WM_NULL only)",
         kThread,
         0,
         0,
         {WM_USER + 1, WM_USER + 2, WM_USER + 3, WM_USER + 4, WM_NULL, WM_USER + 6}},
        {"window a", kA, 0, 0, {WM_USER + 1, WM_USER + 4, WM_USER + 6}},
        {"window b", kB, 0, 0, {WM_USER + 2, WM_NULL}},
        {"range", kThread, WM_USER + 2, WM_USER + 4, {WM_USER + 2, WM_USER + 3, WM_USER + 4}},
        {"window and range", kA, WM_USER + 4, 0xFFFF, {WM_USER + 4, WM_USER + 6}},
        {"nothing in range", kB, WM_USER + 3, WM_USER + 9, {}},
    };
    // kThread maps to a null handle, which as a filter matches every window and thread messages
    // alike.
    auto handle = [&](Target t) { return t == kA ? a : t == kB ? b : nullptr; };
    for (const Filter& f : filters) {
        SCOPED_TRACE(f.what);
        for (const Post& p : posts) {
            if (p.to == kThread)
                ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), p.message, 0, 0));
            else
                ASSERT_TRUE(PostMessageA(handle(p.to), p.message, 0, 0));
        }
        MSG peeked{};
        // Peeked before anything is removed, so the first message taken below must be this same
        // one.
        const bool any = PeekMessageA(&peeked, handle(f.hwnd), f.min, f.max, PM_NOREMOVE);
        std::vector<UINT> taken;
        MSG msg{};
        while (PeekMessageA(&msg, handle(f.hwnd), f.min, f.max, PM_REMOVE)) {
            EXPECT_TRUE(f.hwnd == kThread || msg.hwnd == handle(f.hwnd));
            taken.push_back(msg.message);
        }
        EXPECT_EQ(taken, f.expected);
        // The non-removing peek found something exactly when the removing loop took something.
        EXPECT_EQ(any, !taken.empty());
        if (any) {
            EXPECT_EQ(peeked.message, taken.front()) << "PM_NOREMOVE must leave it first";
        }
        // Removes what the filter left, so the next filter starts from an empty queue and re-posts
        // all six messages.
        DrainQueue();
    }
    EXPECT_TRUE(DestroyWindow(a));
    EXPECT_TRUE(DestroyWindow(b));
}

TEST_F(MsgQueueTest, PostsFromOtherThreadsAllArriveOnceInEachSendersOrder)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    Log log;
    HWND hwnd = MakeWindow(&log);
    ASSERT_NE(hwnd, nullptr);
    const DWORD owner = GetCurrentThreadId();
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([=] {
            for (int i = 0; i < kPerThread; ++i) {
                // Unique across all senders: for example, thread 2's sixth post (i = 5) carries 2
                // * 2000 + 5 = 4005.
                const WPARAM value = static_cast<WPARAM>(t) * kPerThread + i;
                // Thread messages on every other post: both paths into the same queue.
                const BOOL ok = i % 2 == 0 ? PostMessageA(hwnd, WM_USER + 1, value, t)
                                           : PostThreadMessageA(owner, WM_USER + 2, value, t);
                ASSERT_TRUE(ok);
            }
        });
    }
    // count proves each value arrives exactly once; next holds, per sender, the i expected from it
    // next.
    std::vector<int> count(kThreads * kPerThread, 0);
    std::vector<int> next(kThreads, 0);
    MSG msg;
    for (int received = 0; received < kThreads * kPerThread; ++received) {
        // GetMessageA blocks until a message arrives; 1 means it is not WM_QUIT.
        ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), 1);
        // Checked before wParam indexes count.
        ASSERT_LT(msg.wParam, count.size());
        const auto sender = static_cast<std::size_t>(msg.lParam);
        // Window posts carry the window's handle, thread posts a null one.
        EXPECT_EQ(msg.hwnd, msg.message == WM_USER + 1 ? hwnd : nullptr);
        // Per-sender order: sender 1's third message must carry 1 * 2000 + 2 = 2002.
        EXPECT_EQ(msg.wParam, sender * kPerThread + static_cast<std::size_t>(next[sender]++));
        ++count[msg.wParam];
        // Thread messages have no window and reach no procedure, so the log gets only the window
        // posts: 4 * 2000 / 2 = 4000.
        DispatchMessageA(&msg);
    }
    for (std::thread& s : senders)
        s.join();
    // With every sender joined and all 8000 received, an empty queue means no message was
    // duplicated.
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
    for (int c : count)
        ASSERT_EQ(c, 1);
    EXPECT_EQ(UserMessages(log).size(), static_cast<std::size_t>(kThreads * kPerThread / 2));
    EXPECT_TRUE(DestroyWindow(hwnd));
}

// A procedure that destroys its own window while more messages are queued for it: none of them
// reaches it afterwards, whether still queued or already taken out by the loop.
TEST_F(MsgQueueTest, DestroyDropsPendingMessagesAndEndsWithNcDestroy)
{
    Log log;
    HWND hwnd = MakeWindow(&log);
    ASSERT_NE(hwnd, nullptr);
    // The -1 sentinel lets the check below tell that the nested DestroyWindow actually ran and
    // returned 0.
    BOOL nestedDestroy = -1;
    log.onMessage = [&](HWND self, UINT message) {
        if (message == WM_USER) {
            EXPECT_TRUE(DestroyWindow(self));
        }
        // Inside WM_DESTROY the window is still alive: a nested destroy is refused and a post is
        // accepted, but that message is dropped.
        if (message == WM_DESTROY) {
            nestedDestroy = DestroyWindow(self);
            EXPECT_TRUE(IsWindow(self)) << "alive until WM_NCDESTROY returns";
            EXPECT_TRUE(PostMessageA(self, WM_USER + 9, 0, 0));
        }
    };
    Log otherLog;
    HWND other = MakeWindow(&otherLog);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(PostMessageA(hwnd, WM_USER + 1, 0, 0));
    MSG taken;
    // Removed before the destruction, so it sits with the test rather than in the queue.
    ASSERT_TRUE(PeekMessageA(&taken, hwnd, 0, 0, PM_REMOVE)); // held by the loop, not queued
    ASSERT_TRUE(PostMessageA(hwnd, WM_USER, 0, 0));
    ASSERT_TRUE(PostMessageA(other, WM_USER + 3, 0, 0));
    // Queued behind the message that triggers destruction, so it is dropped unseen along with
    // WM_USER + 9.
    ASSERT_TRUE(PostMessageA(hwnd, WM_USER + 2, 0, 0));

    DispatchAll();
    // Dispatching a message for a destroyed window returns 0 without calling the procedure.
    EXPECT_EQ(DispatchMessageA(&taken), 0);

    // WM_USER + 1, WM_USER + 2 and WM_USER + 9 never reached the procedure.
    EXPECT_EQ(log.messages, (std::vector<UINT>{WM_CREATE, WM_USER, WM_DESTROY, WM_NCDESTROY}));
    EXPECT_EQ(nestedDestroy, 0);
    EXPECT_EQ(UserMessages(otherLog), std::vector<UINT>{WM_USER + 3}) << "others keep theirs";
    EXPECT_FALSE(IsWindow(hwnd));
    // A dead handle refuses posting, destroying and sending, and the failed send adds nothing to
    // the log.
    EXPECT_FALSE(PostMessageA(hwnd, WM_USER, 0, 0));
    EXPECT_FALSE(DestroyWindow(hwnd));
    EXPECT_EQ(SendMessageA(hwnd, WM_USER, 0, 0), 0);
    EXPECT_EQ(log.messages.size(), 4u);
    // A handle value that no window ever had is refused in the same way.
    EXPECT_FALSE(PostMessageA(reinterpret_cast<HWND>(0x1234), WM_USER, 0, 0)) << "never made";
    EXPECT_TRUE(DestroyWindow(other));

    // The loop never even takes a destroyed window's message out of the queue.
    Log lateLog;
    HWND late = MakeWindow(&lateLog);
    ASSERT_NE(late, nullptr);
    // Queued ahead of the thread message but destroyed before the loop runs, so GetMessageA skips
    // straight to WM_USER + 7.
    ASSERT_TRUE(PostMessageA(late, WM_USER, 0, 0));
    ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER + 7, 0, 0));
    ASSERT_TRUE(DestroyWindow(late));
    MSG msg;
    ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.message, WM_USER + 7);
    EXPECT_EQ(msg.hwnd, nullptr);
    // The destroyed window's message is gone from the queue, not just skipped.
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
}

TEST_F(MsgQueueTest, ForeignThreadMayPostButNotDestroySendOrDispatch)
{
    Log log;
    HWND hwnd = MakeWindow(&log);
    ASSERT_NE(hwnd, nullptr);
    const DWORD owner = GetCurrentThreadId();
    std::thread foreign([&] {
        // IsWindow answers from any thread, while destroying, sending, dispatching and getting are
        // each refused here.
        EXPECT_TRUE(IsWindow(hwnd));
        EXPECT_FALSE(DestroyWindow(hwnd));
        EXPECT_EQ(SendMessageA(hwnd, WM_USER + 1, 0, 0), 0);
        const MSG msg{hwnd, WM_USER + 2, 0, 0, 0};
        EXPECT_EQ(DispatchMessageA(&msg), 0);
        MSG out;
        // -1 is the error result, unlike 0, which means WM_QUIT.
        EXPECT_EQ(GetMessageA(&out, hwnd, 0, 0), -1) << "not this thread's window";
        EXPECT_NE(GetCurrentThreadId(), owner);
        // Posting is the only thing a foreign thread may do; its message is dispatched on the
        // owner thread below.
        EXPECT_TRUE(PostMessageA(hwnd, WM_USER + 3, 0, 0));
    });
    foreign.join();
    // Nothing the foreign thread did ran the procedure.
    EXPECT_EQ(log.messages, std::vector<UINT>{WM_CREATE}) << "the procedure ran off its thread";
    MSG msg;
    // A null MSG and an unknown window filter each make GetMessageA fail with -1.
    EXPECT_EQ(GetMessageA(nullptr, nullptr, 0, 0), -1);
    EXPECT_EQ(GetMessageA(&msg, reinterpret_cast<HWND>(0x1234), 0, 0), -1);
    EXPECT_EQ(TranslateMessage(&msg), 0);
    DispatchAll();
    EXPECT_EQ(UserMessages(log), std::vector<UINT>{WM_USER + 3});
    EXPECT_TRUE(DestroyWindow(hwnd));
}

TEST_F(MsgQueueTest, QuitComesAfterPostedMessagesAndOnlyOnce)
{
    // Posted before WM_USER yet delivered after it: quit waits until the posted messages are gone.
    PostQuitMessage(3);
    ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0));
    MSG msg;
    // A range holding neither message finds nothing, so WM_QUIT is not matched outside its range.
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_USER + 1, WM_USER + 9, PM_NOREMOVE))
        << "WM_QUIT outside the range";
    EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.message, WM_USER);
    // GetMessageA answers 0 for WM_QUIT, carrying the exit code 3 in wParam.
    EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 3u);
    // Once delivered, the quit is not seen again.
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(MsgQueueTest, WaitMessageTimesOutOrWakesOnPost)
{
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    // WaitMessage takes milliseconds and returns WAIT_TIMEOUT with nothing queued; a wait of 0
    // polls without sleeping.
    EXPECT_EQ(WaitMessage(50), WAIT_TIMEOUT);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(WaitMessage(0), WAIT_TIMEOUT);

    Log log;
    HWND hwnd = MakeWindow(&log);
    ASSERT_NE(hwnd, nullptr);
    start = Clock::now();
    std::thread poster([hwnd] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(PostMessageA(hwnd, WM_USER, 0, 0));
    });
    // The 20000 ms cap and the 10 s bound are loose, so a slow machine still counts as woken by
    // the post after about 20 ms.
    EXPECT_EQ(WaitMessage(20000), WAIT_OBJECT_0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    poster.join();
    // WaitMessage does not remove the message, so it is still there for DispatchAll.
    EXPECT_EQ(WaitMessage(INFINITE), WAIT_OBJECT_0) << "a queued message answers at once";
    DispatchAll();
    EXPECT_EQ(UserMessages(log), std::vector<UINT>{WM_USER});
    PostQuitMessage(0);
    // A pending quit also wakes the wait.
    EXPECT_EQ(WaitMessage(INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(DestroyWindow(hwnd));
}

TEST_F(MsgQueueTest, EndingThreadReleasesItsWindowsAndQueue)
{
    WNDCLASSA wc;
    wc.lpfnWndProc = LoggingProc;
    wc.lpszClassName = "OrvThreadEndClass";
    // A class of its own, so the unregister at the end counts only the window left behind by the
    // ending thread.
    ASSERT_NE(RegisterClassA(&wc), 0);
    Log log;
    HWND hwnd = nullptr;
    DWORD threadId = 0;
    std::thread owner([&] {
        hwnd = CreateWindowExA(0, "OrvThreadEndClass", "left alive", WS_POPUP, 0, 0, 0, 0, nullptr,
                               nullptr, nullptr, &log);
        threadId = GetCurrentThreadId();
        // Left pending when the thread ends; neither it nor the quit is ever delivered.
        PostMessageA(hwnd, WM_USER, 0, 0);
        PostQuitMessage(0);
    });
    owner.join();
    ASSERT_NE(hwnd, nullptr);
    // The window's only message was WM_CREATE; ending the thread runs no destroy messages through
    // the procedure.
    EXPECT_EQ(log.messages, std::vector<UINT>{WM_CREATE}) << "no procedure after its thread";
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(PostMessageA(hwnd, WM_USER, 0, 0));
    // The ended thread no longer has a queue to post to.
    EXPECT_FALSE(PostThreadMessageA(threadId, WM_USER, 0, 0));
    EXPECT_TRUE(UnregisterClassA("OrvThreadEndClass", nullptr)) << "its window still counted";
}

} // namespace
