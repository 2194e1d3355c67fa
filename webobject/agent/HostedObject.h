// An object a page made: its dispatch interface, reachable only on its own apartment thread.
//
// Creation and every call run on the apartment (Apartment.h); the HTTP threads only post and
// wait. Calls go the way a script engine makes them: GetIDsOfNames for the member's name, then
// Invoke with the arguments reversed into DISPPARAMS.
#pragma once

#include "platform/comlite/Dispatch.h"
#include "platform/comlite/RefPtr.h"
#include "webobject/agent/Apartment.h"
#include "webobject/agent/DispatchCodec.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

namespace PellorAgent {

// Makes the object for a ProgID on the calling (apartment) thread. On success *object holds
// a reference the caller releases; on failure it is null.
using ObjectFactory = std::function<HRESULT(const std::u16string& progId, IUnknown** object)>;

// The agent's own factory: CLSIDFromProgID, then CoCreateInstance(CLSCTX_INPROC_SERVER), so
// only registered classes are made. Defined where the activation layer is linked.
HRESULT CreateRegisteredObject(const std::u16string& progId, IUnknown** object);

// Makes the object for a page's <object classid="clsid:{...}">, given the brace form of the
// CLSID, on the calling (apartment) thread. On failure *why says what was refused, for the log.
using ControlFactory =
    std::function<HRESULT(const std::u16string& clsid, IUnknown** object, std::string* why)>;

// The agent's own: only a class registered with the "Control" key under its CLSID key is made
// (CoCreateInstance, CLSCTX_INPROC_SERVER). Defined where the activation layer is linked.
HRESULT CreateRegisteredControl(const std::u16string& clsid, IUnknown** object, std::string* why);

// What a creation or a call came to: S_OK with a value, or a failure with its text.
struct CallOutcome { // NOLINT(bugprone-exception-escape): json's move is declared noexcept
    HRESULT hr = S_OK;
    nlohmann::json value; // the member's result (S_OK only)
    std::string message;  // EXCEPINFO's description, or the agent's own reason
};

class CHostedObject {
public:
    // Starts an apartment, runs `make` there and requires the object to be safe for scripting:
    // IObjectSafety must accept INTERFACESAFE_FOR_UNTRUSTED_CALLER | _DATA for IDispatch, as
    // a browser requires of a control in a page; an object that refuses is released and the
    // creation answers E_ACCESSDENIED. *why (when the maker sets it) becomes the message. On
    // failure *created is null and the thread has ended.
    using Maker = std::function<HRESULT(IUnknown** object, std::string* why)>;
    static CallOutcome Create(const Maker& make, std::unique_ptr<CHostedObject>* created);

    // Releases the object on its thread, then ends the thread.
    ~CHostedObject();
    CHostedObject(const CHostedObject&) = delete;
    CHostedObject& operator=(const CHostedObject&) = delete;

    // One member call. flags is DISPATCH_PROPERTYGET for a property read or
    // DISPATCH_METHOD | DISPATCH_PROPERTYGET for a call; args in call order (not changed).
    // DISP_E_EXCEPTION is unwrapped to the scode the object put in EXCEPINFO.
    CallOutcome Invoke(const std::u16string& member, WORD flags,
                       std::vector<Platform::CVariant>& args);

    DWORD ThreadId() const { return apartment_.ThreadId(); }

private:
    CHostedObject() = default;

    CApartment apartment_;
    // Apartment thread only: set by the creating task, reset by the releasing one.
    Platform::CRefPtr<IDispatch> dispatch_;
};

} // namespace PellorAgent
