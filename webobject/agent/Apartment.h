// One apartment thread: the thread an object is made on, answers on and dies on.
//
//   HTTP thread                      apartment thread
//   -----------                      ----------------
//   Run(task) --PostThreadMessage--> GetMessage loop: a call record runs its task,
//        waits on the record <------  then marks it done
//                                    every other message goes to DispatchMessage (the
//                                    object's hidden windows: the recorder's notifications
//                                    are handled between calls)
//   Stop() ----kStopMessage-------->  PostQuitMessage; the loop drains what is queued, ends
//        join <----------------------
//
// Conventions:
// 1. Tasks run one at a time, in the order they were posted, on the apartment thread only.
//    A task posted before Stop always runs; a Run after Stop answers RPC_E_DISCONNECTED and
//    runs nothing.
// 2. Run from the apartment thread itself (a task that calls Run) runs the task at once: the
//    thread is already in the apartment, and waiting for itself would never end.
// 3. A task must not throw; one that does ends with E_UNEXPECTED and the loop goes on.
// 4. Stop is called from outside the apartment (the owner's destructor). The thread's last
//    act is leaving its loop; what the tasks made must have been released by a task before.
#pragma once

#include "platform/comlite/hresult.h"
#include "platform/msgqueue/MsgQueue.h"

#include <functional>
#include <mutex>
#include <thread>

namespace PellorAgent {

class CApartment {
public:
    CApartment() = default;
    // Stops the thread (Stop) when it still runs.
    ~CApartment();
    CApartment(const CApartment&) = delete;
    CApartment& operator=(const CApartment&) = delete;

    // Starts the thread and waits until it can take calls. S_OK; E_UNEXPECTED when already
    // started; E_OUTOFMEMORY / E_FAIL when no thread could be made.
    HRESULT Start();

    // Runs task on the apartment thread and waits for its answer. RPC_E_DISCONNECTED when
    // the apartment was never started or is stopping; E_OUTOFMEMORY when no call record could
    // be made (the task did not run).
    HRESULT Run(const std::function<HRESULT()>& task);

    // Lets the tasks already posted run, ends the loop and joins the thread. Idempotent.
    void Stop();

    // The apartment thread's id (Platform::GetCurrentThreadId on it); 0 before Start.
    DWORD ThreadId() const { return threadId_; }
    bool IsCurrentThread() const;

private:
    void Loop();

    std::mutex mutex_; // guards accepting_; held while posting, so no post follows the stop
    bool accepting_ = false;
    DWORD threadId_ = 0; // written once before accepting_ turns true
    std::thread thread_;
};

} // namespace PellorAgent
