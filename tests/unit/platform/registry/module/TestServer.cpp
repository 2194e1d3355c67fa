// The test server module: a counted object, its factory and the entry points, as a real
// in-process server has them, with the registration script shaped like the product's.
#include "tests/unit/platform/registry/module/TestServer.h"

#include "platform/comlite/ClassFactory.h"
#include "platform/registry/Registrar.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Live objects plus server locks: DllCanUnloadNow answers S_OK only at zero.
std::atomic<long> g_moduleLocks{0};

// The module's one class. Each instance counts once in g_moduleLocks from construction until its
// last Release.
class CTestAnswer final : public ITestAnswer {
public:
    CTestAnswer() { ++g_moduleLocks; }
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        // Both interfaces get the same pointer, and each successful query adds a reference.
        if (riid == IID_IUnknown || riid == IID_ITestAnswer) {
            *object = static_cast<ITestAnswer*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    // left is read before delete, so no member is touched afterwards. The module count drops only
    // after destruction completes, so DllCanUnloadNow cannot answer S_OK while an object is still
    // being torn down.
    ULONG Release() override
    {
        const ULONG left = --refs_;
        if (left == 0) {
            delete this;
            --g_moduleLocks;
        }
        return left;
    }
    int Answer() override { return 42; }

private:
    // Private: only Release may destroy an instance.
    ~CTestAnswer() = default;
    // Starts at 1 for the creator's reference.
    std::atomic<ULONG> refs_{1};
};

// The factory is static; it does not hold the module.
class CTestFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        // No AddRef: the factory's counting is fixed.
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // g_factory is a static object that is never freed, so the counts are constants and references
    // do nothing.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        // Aggregation is refused with no object made.
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        // Nothing holds the module between the factory's return and the object's creation;
        // lingering here gives an unload in that gap the chance to happen in a test.
        for (int i = 0; i < 50; ++i)
            std::this_thread::yield();
        // The new object holds one reference. QueryInterface adds the caller's and Release drops
        // the creator's, leaving one on success. On E_NOINTERFACE the object is destroyed and
        // *object is null.
        auto* created = new CTestAnswer();
        const HRESULT hr = created->QueryInterface(riid, object);
        created->Release();
        return hr;
    }
    // Server locks share the object count, so either one blocks unloading.
    HRESULT LockServer(BOOL lock) override
    {
        if (lock)
            ++g_moduleLocks;
        else
            --g_moduleLocks;
        return S_OK;
    }
};

CTestFactory g_factory;

// Registers the AppID entries; Run applies this script before the class script.
constexpr char kAppScript[] = R"(
HKCR
{
    NoRemove AppID
    {
        '{7E2B44A0-1C3D-4E5F-8A9B-0C1D2E3F4A5B}' = s 'TestServer'
        'TestServer.DLL'
        {
            val AppID = s '{7E2B44A0-1C3D-4E5F-8A9B-0C1D2E3F4A5B}'
        }
    }
}
)";

// Registers the ProgIDs and the CLSID. Run replaces %MODULE% with this module's file path.
constexpr char kClassScript[] = R"(
HKCR
{
    Test.Answer.1 = s 'TestAnswer Class'
    {
        CLSID = s '{6A1F0C52-93D4-4B8E-A7C1-2F5D8E0B4C31}'
    }
    Test.Answer = s 'TestAnswer Class'
    {
        CLSID = s '{6A1F0C52-93D4-4B8E-A7C1-2F5D8E0B4C31}'
        CurVer = s 'Test.Answer.1'
    }
    NoRemove CLSID
    {
        ForceRemove {6A1F0C52-93D4-4B8E-A7C1-2F5D8E0B4C31} = s 'TestAnswer Class'
        {
            ProgID = s 'Test.Answer.1'
            VersionIndependentProgID = s 'Test.Answer'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
        }
    }
}
)";

// dladdr on a function inside this module names the file it was loaded from; the result is empty
// if dladdr fails.
std::string ModulePath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ModulePath), &info) == 0 || info.dli_fname == nullptr)
        return std::string();
    return info.dli_fname;
}

// The fail variable stops registration before any script runs, so nothing is written;
// unregistration ignores it.
HRESULT Run(bool registering, Platform::Registry::Hive hive)
{
    if (registering && std::getenv(kTestServerFailVariable) != nullptr)
        return SELFREG_E_CLASS;
    const Platform::Registry::Replacements replacements = {{"MODULE", ModulePath()}};
    // Unregistration goes in the opposite order of registration.
    const char* scripts[] = {kAppScript, kClassScript};
    for (int i = 0; i < 2; ++i) {
        // Registering runs index 0 then 1 (app, class). Unregistering gets 1 - i, so it runs class
        // then app.
        const char* script = scripts[registering ? i : 1 - i];
        const HRESULT hr = Platform::Registry::RunScript(script, registering, hive, replacements);
        // The first failing script ends the run, and writes made by earlier scripts remain.
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// Case-insensitive exact match against "user": "User" gives true, "users" false because the next
// character is not 0, and null false.
bool IsUser(const char16_t* cmdLine)
{
    if (cmdLine == nullptr)
        return false;
    const char16_t* want = u"user";
    for (; *want != 0; ++want, ++cmdLine) {
        char16_t c = *cmdLine;
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != *want)
            return false;
    }
    return *cmdLine == 0;
}

} // namespace

#define TEST_EXPORT extern "C" __attribute__((visibility("default")))

TEST_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    // Only CLSID_TestAnswer is served.
    if (clsid != CLSID_TestAnswer)
        return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, object);
}

TEST_EXPORT HRESULT DllCanUnloadNow()
{
    // S_FALSE while any object or server lock remains.
    return g_moduleLocks.load() == 0 ? S_OK : S_FALSE;
}

TEST_EXPORT HRESULT DllRegisterServer()
{
    // Registration with no command line always targets the machine hive.
    return Run(true, Platform::Registry::Hive::Machine);
}

TEST_EXPORT HRESULT DllUnregisterServer()
{
    return Run(false, Platform::Registry::Hive::Machine);
}

// The hive comes from the command line. A failed install runs unregistration on the same hive to
// remove partial writes, and returns the install's error, not the cleanup's.
TEST_EXPORT HRESULT DllInstall(BOOL install, const char16_t* cmdLine)
{
    const auto hive =
        IsUser(cmdLine) ? Platform::Registry::Hive::User : Platform::Registry::Hive::Machine;
    if (!install)
        return Run(false, hive);
    const HRESULT hr = Run(true, hive);
    if (FAILED(hr))
        Run(false, hive);
    return hr;
}
