// The five exported entry points of an in-process server module, defined once: a module writes
// COMLITE_MODULE_EXPORTS(its ModuleInfo) in one of its files, and its version script lets
// exactly these five names out.
#pragma once

#include "platform/comlite/ClassFactory.h"
#include "platform/comlite/Module.h"

#include <type_traits>

// Expands, at namespace scope in the file that uses it, into five extern "C" functions with
// default visibility, each forwarding to its Module helper with the given moduleInfo.
// DllRegisterServer and DllUnregisterServer always pass the machine hive; only DllInstall lets the
// command line pick the current user's. moduleInfo is pasted into each body, so it must name an
// object visible there and is read at each call. The static_asserts make any change to an export's
// signature fail to compile instead of breaking the typed lookup at run time. The expansion ends
// without a semicolon, so the use site's own `;` closes the last assertion.
#define COMLITE_MODULE_EXPORTS(moduleInfo)                                                         \
    extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(                   \
        REFCLSID clsid, REFIID riid, void** object)                                                \
    {                                                                                              \
        return Platform::Com::ModuleGetClassObject(moduleInfo, clsid, riid, object);               \
    }                                                                                              \
    extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()                    \
    {                                                                                              \
        return Platform::Com::ModuleCanUnloadNow();                                                \
    }                                                                                              \
    extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()                  \
    {                                                                                              \
        return Platform::Com::ModuleRegister(moduleInfo, Platform::Registry::Hive::Machine);       \
    }                                                                                              \
    extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()                \
    {                                                                                              \
        return Platform::Com::ModuleUnregister(moduleInfo, Platform::Registry::Hive::Machine);     \
    }                                                                                              \
    extern "C" __attribute__((visibility("default"))) HRESULT DllInstall(BOOL install,             \
                                                                         const char16_t* cmdLine)  \
    {                                                                                              \
        return Platform::Com::ModuleInstall(moduleInfo, install, cmdLine);                         \
    }                                                                                              \
    /* The exports keep the types the activation layer looks them up with. */                      \
    static_assert(std::is_same_v<decltype(&DllGetClassObject), PFN_DllGetClassObject>);            \
    static_assert(std::is_same_v<decltype(&DllCanUnloadNow), PFN_DllCanUnloadNow>);                \
    static_assert(std::is_same_v<decltype(&DllRegisterServer), PFN_DllRegisterServer>);            \
    static_assert(std::is_same_v<decltype(&DllUnregisterServer), PFN_DllUnregisterServer>);        \
    static_assert(std::is_same_v<decltype(&DllInstall), PFN_DllInstall>)
