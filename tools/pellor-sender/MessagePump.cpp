#include "tools/pellor-sender/MessagePump.h"

#include "platform/msgqueue/MsgQueue.h"

#include <QCoreApplication>

namespace PellorSender {

CMessagePump::CMessagePump(QObject* parent) : QObject(parent)
{
    // The first call makes this thread's queue, so posts can reach it before the first tick.
    MSG msg;
    (void)Platform::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, [this] { (void)PumpOnce(); });
    timer_.start();
}

int CMessagePump::PumpOnce()
{
    int dispatched = 0;
    MSG msg;
    while (Platform::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.hwnd == nullptr && msg.message == WM_QUIT) {
            QCoreApplication::exit(static_cast<int>(msg.wParam));
            break;
        }
        (void)Platform::TranslateMessage(&msg);
        (void)Platform::DispatchMessageA(&msg);
        ++dispatched;
    }
    return dispatched;
}

} // namespace PellorSender
