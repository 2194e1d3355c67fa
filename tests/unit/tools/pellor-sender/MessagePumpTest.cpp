// The GUI thread's pump of window messages: while Qt's loop runs, messages posted to a hidden
// window of this thread (from any thread, as a sound device's notifications are) reach its
// procedure on this thread, and a posted quit ends Qt's loop.
#include "tools/pellor-sender/MessagePump.h"

#include "platform/msgqueue/MsgQueue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QTimerEvent>

#include <thread>
#include <vector>

namespace PellorSender {
namespace {

using namespace Platform;

constexpr UINT kNotify = 0x8000 + 0x21; // application range, as a device's notification
constexpr UINT kLast = 0x8000 + 0x22;

// Ends Qt's loop with 99 after ten seconds, so a loop that never dispatched ends with a code the
// test sees. (A timer event rather than a single-shot functor, whose slot object Qt owns where
// the analyzer cannot follow it.)
class CLoopGuard final : public QObject {
public:
    CLoopGuard() { startTimer(10000); }

protected:
    void timerEvent(QTimerEvent*) override { QCoreApplication::exit(99); }
};

struct Seen {
    std::vector<WPARAM> values;
    std::thread::id thread;
};

LRESULT PumpTestProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* seen = reinterpret_cast<Seen*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (seen && (message == kNotify || message == kLast)) {
        seen->values.push_back(wParam);
        seen->thread = std::this_thread::get_id();
        if (message == kLast)
            QCoreApplication::exit(0);
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

class MessagePump : public ::testing::Test {
protected:
    void SetUp() override
    {
        WNDCLASSA wc;
        wc.lpfnWndProc = PumpTestProc;
        wc.lpszClassName = "PellorSenderPumpTest";
        (void)RegisterClassA(&wc); // already there from an earlier case is fine
        hwnd_ = CreateWindowExA(0, "PellorSenderPumpTest", "", WS_POPUP, 0, 0, 0, 0, nullptr,
                                nullptr, nullptr, nullptr);
        ASSERT_NE(hwnd_, nullptr);
        (void)SetWindowLongPtrA(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&seen_));
    }
    void TearDown() override
    {
        if (hwnd_)
            (void)DestroyWindow(hwnd_);
    }

    int argc_ = 1;
    char name_[16] = "unit_sender";
    char* argv_[2] = {name_, nullptr};
    HWND hwnd_ = nullptr;
    Seen seen_;
};

TEST_F(MessagePump, PostsFromAnotherThreadReachTheWindowInQtsLoop)
{
    QCoreApplication app(argc_, argv_);
    CMessagePump pump;
    const CLoopGuard guard;
    std::thread poster([hwnd = hwnd_] {
        for (WPARAM i = 1; i <= 3; ++i)
            (void)PostMessageA(hwnd, kNotify, i, 0);
        (void)PostMessageA(hwnd, kLast, 4, 0);
    });
    const int code = QCoreApplication::exec();
    poster.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(seen_.values, (std::vector<WPARAM>{1, 2, 3, 4}));
    EXPECT_EQ(seen_.thread, std::this_thread::get_id());
}

TEST_F(MessagePump, AQuitMessageEndsQtsLoopWithItsCode)
{
    QCoreApplication app(argc_, argv_);
    CMessagePump pump;
    const CLoopGuard guard;
    // Queued before the quit: still dispatched first.
    (void)PostMessageA(hwnd_, kNotify, 5, 0);
    PostQuitMessage(7);
    EXPECT_EQ(QCoreApplication::exec(), 7);
    EXPECT_EQ(seen_.values, (std::vector<WPARAM>{5}));
}

} // namespace
} // namespace PellorSender
