// An in-process server for the agent's activation tests: two classes of the test object, one
// safe for scripting and one that refuses to be marked safe.
#include "platform/comlite/ClassFactory.h"
#include "tests/unit/webobject/agent/object/TestObject.h"

#include <atomic>

namespace {

// {6A0E51D2-3B7C-4F0E-9C11-5B2D7E40A101} and ...A102.
constexpr CLSID kSafeClass{
    0x6A0E51D2, 0x3B7C, 0x4F0E, {0x9C, 0x11, 0x5B, 0x2D, 0x7E, 0x40, 0xA1, 0x01}};
constexpr CLSID kUnsafeClass{
    0x6A0E51D2, 0x3B7C, 0x4F0E, {0x9C, 0x11, 0x5B, 0x2D, 0x7E, 0x40, 0xA1, 0x02}};

// Net count of LockServer calls: each lock adds one and each unlock takes one away.
// DllCanUnloadNow reports S_OK only while this count is zero.
std::atomic<int> g_locks{0};

// A new factory is made for each DllGetClassObject call. Its count starts at 1 for the creator, so
// after QueryInterface adds the caller's reference, the creator's Release leaves exactly one.
class CFactory final : public IClassFactory {
public:
    explicit CFactory(AgentTest::Safety safety) : safety_(safety) {}

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        const ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // The new object comes with one reference. QueryInterface adds the caller's, and the
        // Release below drops the first. On success the caller holds the only reference; on
        // failure the object is destroyed.
        IUnknown* made = AgentTest::NewTestObject(safety_);
        const HRESULT hr = made->QueryInterface(riid, object);
        made->Release();
        return hr;
    }
    HRESULT LockServer(BOOL lock) override
    {
        // A lock adds one to g_locks and an unlock takes one away.
        lock ? ++g_locks : --g_locks;
        return S_OK;
    }

private:
    AgentTest::Safety safety_;
    std::atomic<ULONG> refs_{1};
};

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT
DllGetClassObject(REFCLSID clsid, REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // Only the two class ids map to a safety value. Any other class returns
    // CLASS_E_CLASSNOTAVAILABLE with *object already nulled.
    AgentTest::Safety safety;
    if (clsid == kSafeClass)
        safety = AgentTest::Safety::Safe;
    else if (clsid == kUnsafeClass)
        safety = AgentTest::Safety::Refuses;
    else
        return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new CFactory(safety);
    const HRESULT hr = factory->QueryInterface(riid, object);
    // Drops the construction reference. If QueryInterface failed, this deletes the factory.
    factory->Release();
    return hr;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()
{
    // Unloading is allowed only when no test object is alive anywhere in the process and no server
    // lock is held.
    return AgentTest::TheProbe().live == 0 && g_locks == 0 ? S_OK : S_FALSE;
}
