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
//
// Members answer only on the thread that made the object (RPC_E_WRONG_THREAD elsewhere, and
// the probe counts it); methods need DISPATCH_METHOD and properties DISPATCH_PROPERTYGET in
// the flags, else DISP_E_MEMBERNOTFOUND, as a type-library driven Invoke answers.
#pragma once

#include "platform/comlite/Dispatch.h"
#include "platform/comlite/ObjectSafety.h"
#include "platform/msgqueue/MsgQueue.h"

#include <atomic>

namespace AgentTest {

// What every test object reports, shared with the test.
struct Probe {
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
