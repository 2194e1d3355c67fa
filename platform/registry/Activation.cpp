#include "platform/registry/Activation.h"

#include "platform/comlite/NoThrow.h"
#include "platform/debugout/DebugOutput.h"
#include "platform/registry/Registry.h"
#include "platform/text/CodePage.h"

#include <dlfcn.h>

#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

using namespace Platform::Registry;
using Platform::Utf16ToUtf8;
using Platform::Utf8ToUtf16;

// A ProgID's CurVer may name another ProgID with a CurVer of its own; a loop of them is a
// broken registration, not a reason to spin.
constexpr int kMaxCurVerHops = 8;

// One loaded module. `busy` counts the calls into it that run outside the table's lock
// (DllGetClassObject, and CoCreateInstance's use of the factory until the object exists and
// holds the module itself): such a module is not unloaded, whatever its DllCanUnloadNow says.
struct Module {
    std::string path;
    void* handle = nullptr;
    PFN_DllGetClassObject getClassObject = nullptr;
    PFN_DllCanUnloadNow canUnloadNow = nullptr;
    int busy = 0;
};

// The loaded-module table. State below is protected by g_modulesMutex.
std::mutex g_modulesMutex;
std::vector<std::unique_ptr<Module>> g_modules;

std::string ClassKey(REFCLSID clsid)
{
    return "CLSID\\" + Utf16ToUtf8(GuidToString(clsid)) + "\\InprocServer32";
}

HRESULT ReadClassValue(REFCLSID clsid, std::string_view name, std::string* text)
{
    const HRESULT hr = QueryValue(Root::HKCR, ClassKey(clsid), name, text);
    if (hr == HR_NOT_FOUND)
        return REGDB_E_CLASSNOTREG;
    return FAILED(hr) ? REGDB_E_READREGDB : hr;
}

// The module serving `path`, loaded now if it is not yet; its busy count is raised for the
// caller, who lowers it with Release below.
HRESULT AcquireModule(const std::string& path, Module** out)
{
    const std::lock_guard<std::mutex> lock(g_modulesMutex);
    for (const auto& module : g_modules) {
        if (module->path == path) {
            ++module->busy;
            *out = module.get();
            return S_OK;
        }
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        Platform::DebugPrintf("CoGetClassObject: cannot load %s: %s\r\n", path.c_str(),
                              why != nullptr ? why : "?");
        return CO_E_DLLNOTFOUND;
    }
    auto getClassObject =
        reinterpret_cast<PFN_DllGetClassObject>(dlsym(handle, "DllGetClassObject"));
    if (getClassObject == nullptr) {
        Platform::DebugPrintf("CoGetClassObject: %s exports no DllGetClassObject\r\n",
                              path.c_str());
        dlclose(handle);
        return CO_E_ERRORINDLL;
    }
    auto module = std::make_unique<Module>();
    module->path = path;
    module->handle = handle;
    module->getClassObject = getClassObject;
    // Without DllCanUnloadNow the module cannot say it is unused: it stays loaded.
    module->canUnloadNow = reinterpret_cast<PFN_DllCanUnloadNow>(dlsym(handle, "DllCanUnloadNow"));
    module->busy = 1;
    *out = module.get();
    g_modules.push_back(std::move(module));
    return S_OK;
}

void ReleaseModule(Module* module)
{
    const std::lock_guard<std::mutex> lock(g_modulesMutex);
    --module->busy;
}

// On success *held is the module, busy for the caller until ReleaseModule.
HRESULT GetClassObject(REFCLSID clsid, DWORD clsContext, REFIID riid, void** object, Module** held)
{
    if ((clsContext & CLSCTX_INPROC_SERVER) == 0)
        return REGDB_E_CLASSNOTREG; // no other kind of server exists here
    std::string path;
    HRESULT hr = ReadClassValue(clsid, "", &path);
    if (FAILED(hr))
        return hr;
    if (path.empty())
        return REGDB_E_CLASSNOTREG;
    Module* module = nullptr;
    hr = AcquireModule(path, &module);
    if (FAILED(hr))
        return hr;
    // Called without the table's lock: a module's factory may itself create objects of
    // other modules.
    hr = module->getClassObject(clsid, riid, object);
    if (FAILED(hr)) {
        *object = nullptr; // whatever the module left there
        ReleaseModule(module);
        return hr;
    }
    *held = module;
    return hr;
}

} // namespace

HRESULT CLSIDFromProgID(const char16_t* progId, CLSID* clsid)
{
    if (progId == nullptr || clsid == nullptr)
        return E_INVALIDARG;
    return HResultOf([&] {
        std::string name = Platform::Utf16ToUtf8(progId);
        for (int hop = 0; hop <= kMaxCurVerHops; ++hop) {
            std::string text;
            HRESULT hr = QueryValue(Root::HKCR, name + "\\CLSID", "", &text);
            if (SUCCEEDED(hr)) {
                const std::u16string wide = Platform::Utf8ToUtf16(text);
                return CLSIDFromString(wide.c_str(), clsid);
            }
            if (hr != HR_NOT_FOUND && hr != E_INVALIDARG)
                return REGDB_E_READREGDB;
            std::string next;
            hr = QueryValue(Root::HKCR, name + "\\CurVer", "", &next);
            if (hr == HR_NOT_FOUND || hr == E_INVALIDARG || (SUCCEEDED(hr) && next.empty()))
                return CO_E_CLASSSTRING;
            if (FAILED(hr))
                return REGDB_E_READREGDB;
            name = std::move(next);
        }
        return CO_E_CLASSSTRING;
    });
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, void* /*reserved*/, REFIID riid,
                         void** object)
{
    if (object == nullptr)
        return E_INVALIDARG;
    *object = nullptr;
    return HResultOf([&] {
        Module* module = nullptr;
        const HRESULT hr = GetClassObject(clsid, clsContext, riid, object, &module);
        // From here the caller's factory reference is the caller's business: a factory
        // kept across CoFreeUnusedLibraries needs LockServer(TRUE), as everywhere in COM.
        if (SUCCEEDED(hr))
            ReleaseModule(module);
        return hr;
    });
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid,
                         void** object)
{
    if (object == nullptr)
        return E_INVALIDARG;
    *object = nullptr;
    return HResultOf([&] {
        void* factory = nullptr;
        Module* module = nullptr;
        HRESULT hr = GetClassObject(clsid, clsContext, IID_IClassFactory, &factory, &module);
        if (FAILED(hr))
            return hr;
        // The module stays busy until the factory is released: a factory holds no lock on
        // its module, and an unload between the two calls would pull its code away.
        auto* classFactory = static_cast<IClassFactory*>(factory);
        hr = classFactory->CreateInstance(outer, riid, object);
        classFactory->Release();
        ReleaseModule(module);
        if (FAILED(hr))
            *object = nullptr;
        return hr;
    });
}

void CoFreeUnusedLibraries()
{
    // DllCanUnloadNow runs under the lock, so no creation can slip in between its answer
    // and the dlclose.
    const std::lock_guard<std::mutex> lock(g_modulesMutex);
    for (auto it = g_modules.begin(); it != g_modules.end();) {
        Module& module = **it;
        if (module.busy == 0 && module.canUnloadNow != nullptr && module.canUnloadNow() == S_OK) {
            dlclose(module.handle);
            it = g_modules.erase(it);
        } else {
            ++it;
        }
    }
}

namespace Platform::Registry {

HRESULT QueryClassThreadingModel(REFCLSID clsid, std::string* model)
{
    if (model == nullptr)
        return E_INVALIDARG;
    return HResultOf([&] {
        std::string path;
        HRESULT hr = ReadClassValue(clsid, "", &path);
        if (hr == REGDB_E_CLASSNOTREG) {
            // The key may exist without a module path; only a missing key is "not registered".
            if (!KeyExists(Root::HKCR, ClassKey(clsid)))
                return REGDB_E_CLASSNOTREG;
        } else if (FAILED(hr)) {
            return hr;
        }
        std::string text;
        hr = ReadClassValue(clsid, "ThreadingModel", &text);
        if (hr == REGDB_E_CLASSNOTREG)
            text.clear();
        else if (FAILED(hr))
            return hr;
        *model = std::move(text);
        return S_OK;
    });
}

} // namespace Platform::Registry
