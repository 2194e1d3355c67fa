// Making objects: IClassFactory, and the entry points every in-process server module exports.
//
// A module keeps one lock count: every live object and every LockServer(TRUE) holds it, and
// DllCanUnloadNow answers S_OK only at zero (the activation layer then may dlclose the module).
#pragma once

#include "platform/comlite/Unknown.h"
#include "platform/comlite/WinTypes.h"
#include "platform/comlite/hresult.h"

constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154u);
constexpr HRESULT CO_E_DLLNOTFOUND = MakeHResult(0x8004015Fu);
constexpr HRESULT CO_E_ERRORINDLL = MakeHResult(0x800401F9u);
constexpr HRESULT SELFREG_E_CLASS = MakeHResult(0x80040201u);

extern const IID IID_IUnknown;
extern const IID IID_IClassFactory;

class IClassFactory : public IUnknown {
public:
    // With a non-null outer the object is made aggregated: riid must be IID_IUnknown and
    // *object receives the inner (non-delegating) unknown; a class that cannot be aggregated
    // answers CLASS_E_NOAGGREGATION.
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

// The module's exports, looked up by name with dlsym. Each is `extern "C"` with default
// visibility in the module.
using PFN_DllGetClassObject = HRESULT (*)(REFCLSID clsid, REFIID riid, void** object);
using PFN_DllCanUnloadNow = HRESULT (*)();
using PFN_DllRegisterServer = HRESULT (*)();
using PFN_DllUnregisterServer = HRESULT (*)();
// cmdLine may be null; "user" (any case, a whole word) selects the current user's classes.
using PFN_DllInstall = HRESULT (*)(BOOL install, const char16_t* cmdLine);
