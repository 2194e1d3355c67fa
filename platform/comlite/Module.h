// The five entry points of an in-process server module, written once for every module:
// DllGetClassObject, DllCanUnloadNow, DllRegisterServer, DllUnregisterServer, DllInstall.
// A module describes itself in a ModuleInfo and its exports call these helpers.
//
// Registration runs the module's registration scripts through the registrar in the order
// given (unregistration in the reverse order), with %MODULE% replaced by the file the
// module was loaded from. The registrar is passed in, so the entry points' rules can be
// checked without touching a registry.
#pragma once

#include "platform/comlite/ClassFactory.h"
#include "platform/comlite/Guid.h"
#include "platform/comlite/hresult.h"
#include "platform/registry/Registrar.h"

#include <span>
#include <string>
#include <string_view>

namespace Platform::Com {

struct ClassEntry {
    const CLSID* clsid;
    // Makes the class's factory: CClassFactory<T>::GetClassObject.
    HRESULT (*getClassObject)(REFIID riid, void** object);
};

using ScriptRunner = HRESULT (*)(std::string_view script, bool registering, Registry::Hive hive,
                                 const Registry::Replacements& replacements);

struct ModuleInfo {
    std::span<const ClassEntry> classes;
    std::span<const std::string_view> scripts; // in registration order
    ScriptRunner runScript;                    // Platform::Registry::RunScript in a module
};

// CLASS_E_CLASSNOTAVAILABLE for a CLSID the module does not serve; E_POINTER; otherwise the
// factory's answer. *object holds a reference the caller releases, or null.
HRESULT ModuleGetClassObject(const ModuleInfo& module, REFCLSID clsid, REFIID riid, void** object);
// S_OK when no object of the module lives and no LockServer(TRUE) is pending, else S_FALSE.
HRESULT ModuleCanUnloadNow();
// Runs every script; registering stops at the first failure and returns it (what was
// written stays: DllInstall cleans up), unregistering runs them all and returns the first
// failure.
HRESULT ModuleRegister(const ModuleInfo& module, Registry::Hive hive);
HRESULT ModuleUnregister(const ModuleInfo& module, Registry::Hive hive);
// DllInstall: the hive is the current user's when cmdLine holds the word "user" (any case,
// a whole word), else the machine's. Installing registers and, when that fails, unregisters
// again and returns the registration's failure; uninstalling unregisters.
HRESULT ModuleInstall(const ModuleInfo& module, BOOL install, const char16_t* cmdLine);

// Whether cmdLine (may be null) holds "user" as a whole word, in any case.
bool SelectsUserHive(const char16_t* cmdLine);
// The file this code was loaded from: the module that links it (or the program). Empty when
// the system cannot say.
std::string ThisModulePath();

} // namespace Platform::Com
