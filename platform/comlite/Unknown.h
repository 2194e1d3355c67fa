// The root of every interface of the COM layer.
//
// Only the shape is kept: the vtable slot order and the Windows names. There is no COM
// runtime behind it: objects are created by their own factories and released by their last
// Release. Interface destructors are protected so nothing deletes an object through an
// interface pointer.
#pragma once

#include "platform/comlite/Guid.h"
#include "platform/comlite/WinTypes.h"
#include "platform/comlite/hresult.h"

#include <cstdint>

class IUnknown {
public:
    // On success *object holds a reference the caller releases; on failure it is set to null.
    virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

// Declared in Dispatch.h; a VARIANT only holds a pointer to one.
class IDispatch;
