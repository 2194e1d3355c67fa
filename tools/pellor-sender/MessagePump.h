// The GUI thread is also the COM objects' apartment, so it must run the window-message queue
// of platform/msgqueue as well as Qt's event loop: the scripting object's recorder gets its
// sound-device notifications as window messages to a hidden window on this thread, and they
// are handled only when somebody dispatches them.
//
// Qt owns the thread's loop, so the pump is a QTimer: every tick takes whatever is queued
// (PeekMessage with PM_REMOVE) and dispatches it, and returns at once when the queue is empty.
// The cost is latency: a notification waits up to one tick (10 ms), which the recorder's
// buffers (hundreds of milliseconds each) absorb. A blocking member call (SendMsg waits for the
// server) stops both loops for its duration, as it stops a page's thread.
#pragma once

#include <QObject>
#include <QTimer>

namespace PellorSender {

class CMessagePump : public QObject {
public:
    explicit CMessagePump(QObject* parent = nullptr);

    // Dispatches every message queued for this thread; the number dispatched. A WM_QUIT met
    // here is handed on to Qt (QCoreApplication::exit with its code).
    int PumpOnce();

private:
    QTimer timer_;
};

} // namespace PellorSender
