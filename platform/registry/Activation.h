// Finding and making registered classes: the registry says which module serves a CLSID, the
// module is loaded on first use and dropped when it says it can be.
//
// Conventions:
// 1. Look-ups read HKEY_CLASSES_ROOT: the current user's classes first, then the machine's.
// 2. Only in-process servers exist (CLSCTX_INPROC_SERVER); a module is loaded with dlopen from
//    the path in CLSID\{...}\InprocServer32 and stays loaded while any object, factory or
//    lock of it lives. CoFreeUnusedLibraries asks each loaded module's DllCanUnloadNow and
//    unloads those that answer S_OK.
// 3. Objects of "Apartment" classes answer only on the thread that made them.
#pragma once

#include "platform/comlite/ClassFactory.h"
#include "platform/comlite/Guid.h"
#include "platform/comlite/Unknown.h"
#include "platform/comlite/WinTypes.h"
#include "platform/comlite/hresult.h"

#include <cstdint>
#include <string>

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr HRESULT REGDB_E_READREGDB = MakeHResult(0x80040150u);

// HKCR\<progId>\CLSID, or, through CurVer, the versioned ProgID's. CO_E_CLASSSTRING when the
// ProgID is not registered; *clsid untouched on failure.
HRESULT CLSIDFromProgID(const char16_t* progId, CLSID* clsid);

// REGDB_E_CLASSNOTREG (no such class or no InprocServer32), CO_E_DLLNOTFOUND (the module does
// not load), CO_E_ERRORINDLL (no DllGetClassObject), or what the factory answers. On success
// *object holds a reference the caller releases; on failure it is null.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid,
                         void** object);
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, void* reserved, REFIID riid,
                         void** object);
void CoFreeUnusedLibraries();

namespace Platform::Registry {

// The class's InprocServer32 ThreadingModel value as registered ("Apartment", "Both", "Free",
// ...; "" when the value is absent, which means the host's main thread only), so a host can
// give each object the thread its class asks for. REGDB_E_CLASSNOTREG when the class or its
// InprocServer32 key is missing, REGDB_E_READREGDB when the registry cannot be read;
// *model untouched on failure.
HRESULT QueryClassThreadingModel(REFCLSID clsid, std::string* model);

} // namespace Platform::Registry
