// A late-bound client of a registered COM object, as a page's script uses one: the object is
// made from its ProgID through the registry, and every member is reached by name through
// IDispatch (GetIDsOfNames, then Invoke). Nothing here knows the object's vtable.
//
// Conventions:
// 1. Everything runs on the thread that created the object (its apartment); the client is
//    neither copyable nor shared across threads.
// 2. Arguments are given in call order; the client reverses them into DISPPARAMS.
// 3. Every call returns the HRESULT of the step that failed (look-up or Invoke); *result is
//    VT_EMPTY on failure.
#pragma once

#include "platform/comlite/Dispatch.h"
#include "platform/comlite/RefPtr.h"
#include "platform/comlite/Variant.h"

#include <map>
#include <string>
#include <vector>

namespace PellorSender {

class CDispatchClient {
public:
    CDispatchClient() = default;
    CDispatchClient(const CDispatchClient&) = delete;
    CDispatchClient& operator=(const CDispatchClient&) = delete;

    // CLSIDFromProgID, then CoCreateInstance for IDispatch. CO_E_CLASSSTRING when the ProgID is
    // not registered, REGDB_E_CLASSNOTREG / CO_E_DLLNOTFOUND / CO_E_ERRORINDLL as activation
    // answers them; on failure the client stays empty.
    HRESULT Create(const std::u16string& progId);

    bool IsCreated() const { return dispatch_.get() != nullptr; }
    IDispatch* get() const { return dispatch_.get(); }

    // Invoke with DISPATCH_METHOD.
    HRESULT Call(const std::u16string& name, const std::vector<Platform::CVariant>& args,
                 Platform::CVariant* result);
    // Invoke with DISPATCH_PROPERTYGET; args are the property's indexes.
    HRESULT Get(const std::u16string& name, const std::vector<Platform::CVariant>& args,
                Platform::CVariant* result);
    // Invoke with DISPATCH_PROPERTYPUT: the value travels as the named DISPID_PROPERTYPUT
    // argument after the indexes.
    HRESULT Put(const std::u16string& name, const std::vector<Platform::CVariant>& args,
                const Platform::CVariant& value);

    // A string property as text: a null BSTR reads as "", other types go through
    // VariantChangeType to VT_BSTR.
    HRESULT GetText(const std::u16string& name, const std::vector<Platform::CVariant>& args,
                    std::u16string* text);

    // Drops the object (and the name cache).
    void Release();

private:
    HRESULT IdOf(const std::u16string& name, DISPID* id);
    HRESULT Invoke(DISPID id, WORD flags, std::vector<VARIANT>& reversed, DISPID* named,
                   UINT namedCount, Platform::CVariant* result);

    Platform::CRefPtr<IDispatch> dispatch_;
    std::map<std::u16string, DISPID> ids_;
};

// Argument values for the calls above.
Platform::CVariant TextArg(std::u16string_view text);
Platform::CVariant IntArg(std::int32_t value);

} // namespace PellorSender
