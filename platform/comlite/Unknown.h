// The root of every interface of the COM layer, and IDispatch as far as a VARIANT needs it.
//
// Only the shape is kept: the vtable slot order and the Windows names. There is no COM
// runtime behind it: objects are created by their own factories and released by their last
// Release. Interface destructors are protected so nothing deletes an object through an
// interface pointer.
#pragma once

#include "platform/comlite/Guid.h"
#include "platform/comlite/hresult.h"

#include <cstdint>

using ULONG = std::uint32_t;

class IUnknown {
public:
    // On success *object holds a reference the caller releases; on failure it is set to null.
    virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

// A VARIANT holds, copies and releases an IDispatch only through its IUnknown slots; the
// dispatch slots are declared here when the dispatch layer needs them.
class IDispatch : public IUnknown {
protected:
    ~IDispatch() = default;
};
