// A small scriptable object for the agent's tests: the shape of the scripting object (dispatch
// by name, IObjectSafety, apartment-bound, a hidden window for notifications) with members
// that show what reached it.
//
//   Echo(...)      method: its arguments as text joined by "|", in call order; VT_EMPTY is
//                  "<empty>", numbers and booleans through VariantChangeType
//   Types(...)     method: the VARTYPEs of its arguments in call order, joined by ","
//   Flag           property: VT_BOOL holding 1 (the scripting object's "true")
//   Nothing        property: a null BSTR
//   Missing        property: VT_EMPTY
//   Fail()         method: DISP_E_EXCEPTION with scode E_FAIL and the description "it failed"
//   Raw()          method: answers E_NOTIMPL directly
//   Post()         method: posts a message to the object's own window and returns
//   Notified       property: messages the window has handled (VT_I4)
//   Window         property: the window's handle as VT_I4
//   Hold()         method: enters the probe's gate and returns once the test opens it (a slow
//                  call, without a clock)
//
// Members answer only on the thread that made the object (RPC_E_WRONG_THREAD elsewhere, and
// the probe counts it); methods need DISPATCH_METHOD and properties DISPATCH_PROPERTYGET in
// the flags, else DISP_E_MEMBERNOTFOUND, as a type-library driven Invoke answers.
#pragma once

#include "platform/comlite/Dispatch.h"
#include "platform/comlite/ObjectSafety.h"
#include "platform/msgqueue/MsgQueue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace AgentTest {

// Where Hold() waits: the test sees it arrive and lets it go.
class Gate {
public:
    // Hold's side: counts the arrival and waits until the gate is open.
    void Pass()
    {
        std::unique_lock lock(mutex_);
        ++arrived_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return open_; });
    }
    // False when `count` arrivals were not seen within `limit` (a failure, not a pace).
    bool WaitArrivals(int count, std::chrono::seconds limit)
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return arrived_ >= count; });
    }
    void Open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void Close()
    {
        std::lock_guard lock(mutex_);
        open_ = false;
        arrived_ = 0;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int arrived_ = 0;
    bool open_ = false;
};

// What every test object reports, shared with the test.
struct Probe {
    Gate gate;
    std::atomic<int> invoked{0}; // members that ran, of every object
    std::atomic<int> live{0};
    std::atomic<int> made{0};
    std::atomic<int> wrongThread{0};
    std::atomic<int> releasedOffThread{0};
    std::atomic<int> safetyCalls{0};
};

Probe& TheProbe();

// Refusing IObjectSafety altogether, or answering SetInterfaceSafetyOptions with E_FAIL.
enum class Safety { Safe, NoInterface, Refuses };

// A new object with one reference, made on the calling thread.
IUnknown* NewTestObject(Safety safety);

} // namespace AgentTest
