// Making objects of registered classes: the registry names the module, the module is loaded,
// asked for its factory, and unloaded when it says it can be.
#include "platform/registry/Activation.h"

#include "platform/registry/Registry.h"
#include "tests/unit/platform/registry/TempRegistry.h"
#include "tests/unit/platform/registry/module/TestServer.h"

#include <dlfcn.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace Platform::Registry;

const std::string kClassKey = std::string("CLSID\\") + kTestAnswerClsidText;

// The default value of InprocServer32 holds the module path, and ThreadingModel is what
// QueryClassThreadingModel reads. An ASSERT failure here returns only from this helper.
void RegisterServer(const std::string& modulePath)
{
    ASSERT_EQ(SetValue(Root::HKCR, kClassKey + "\\InprocServer32", "", modulePath), S_OK);
    ASSERT_EQ(SetValue(Root::HKCR, kClassKey + "\\InprocServer32", "ThreadingModel", "Apartment"),
              S_OK);
}

bool ModuleLoaded(const char* path)
{
    // RTLD_NOLOAD only finds a module that is already loaded; dlclose drops the reference this
    // adds, so the check itself never keeps the module loaded.
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
}

TEST(Activation, CreatesTheObjectThroughTheRegisteredModuleAndUnloadsItWhenUnused)
{
    TempRegistry registry;
    RegisterServer(REGISTRY_TEST_SERVER);
    // Not loaded before the first creation, so the check after creation shows that the creation
    // loaded it.
    ASSERT_FALSE(ModuleLoaded(REGISTRY_TEST_SERVER));

    void* object = nullptr;
    ASSERT_EQ(
        CoCreateInstance(CLSID_TestAnswer, nullptr, CLSCTX_INPROC_SERVER, IID_ITestAnswer, &object),
        S_OK);
    ASSERT_NE(object, nullptr);
    auto* answer = static_cast<ITestAnswer*>(object);
    EXPECT_EQ(answer->Answer(), 42);
    EXPECT_TRUE(ModuleLoaded(REGISTRY_TEST_SERVER));

    // A live object keeps its module.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(ModuleLoaded(REGISTRY_TEST_SERVER));
    EXPECT_EQ(answer->Answer(), 42);

    // A second object comes from the module already loaded.
    void* second = nullptr;
    ASSERT_EQ(
        CoCreateInstance(CLSID_TestAnswer, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &second),
        S_OK);
    static_cast<IUnknown*>(second)->Release();
    // With both objects released the module reports it can go, so the next sweep unloads it.
    answer->Release();

    CoFreeUnusedLibraries();
    EXPECT_FALSE(ModuleLoaded(REGISTRY_TEST_SERVER));

    // And it is loaded again on demand.
    ASSERT_EQ(
        CoCreateInstance(CLSID_TestAnswer, nullptr, CLSCTX_INPROC_SERVER, IID_ITestAnswer, &object),
        S_OK);
    static_cast<ITestAnswer*>(object)->Release();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(ModuleLoaded(REGISTRY_TEST_SERVER));
}

TEST(Activation, ALockedFactoryKeepsItsModule)
{
    TempRegistry registry;
    RegisterServer(REGISTRY_TEST_SERVER);
    void* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_TestAnswer, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               &factory),
              S_OK);
    auto* classFactory = static_cast<IClassFactory*>(factory);
    // A lock keeps the module loaded even after the factory is released.
    ASSERT_EQ(classFactory->LockServer(1), S_OK);
    classFactory->Release();
    CoFreeUnusedLibraries();
    EXPECT_TRUE(ModuleLoaded(REGISTRY_TEST_SERVER));

    ASSERT_EQ(CoGetClassObject(CLSID_TestAnswer, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               &factory),
              S_OK);
    // Unlocking balances the first lock, so the module can now be unloaded.
    static_cast<IClassFactory*>(factory)->LockServer(0);
    static_cast<IClassFactory*>(factory)->Release();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(ModuleLoaded(REGISTRY_TEST_SERVER));
}

// Creations on several threads while another keeps unloading: a module in use is never pulled
// away, and each creation either finds it loaded or loads it again.
TEST(Activation, UnloadingRacesNoCreation)
{
    TempRegistry registry;
    RegisterServer(REGISTRY_TEST_SERVER);
    std::atomic<bool> stop{false};
    // Keeps sweeping for the whole run, so creations overlap unloads.
    std::thread unloader([&] {
        while (!stop.load())
            CoFreeUnusedLibraries();
    });
    std::atomic<int> failures{0};
    std::vector<std::thread> creators;
    for (int t = 0; t < 3; ++t) {
        creators.emplace_back([&] {
            for (int i = 0; i < 150; ++i) {
                void* object = nullptr;
                if (CoCreateInstance(CLSID_TestAnswer, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_ITestAnswer, &object) != S_OK) {
                    ++failures;
                    continue;
                }
                auto* answer = static_cast<ITestAnswer*>(object);
                // Counts a wrong answer as one failure, the same as a failed creation.
                failures += answer->Answer() != 42;
                answer->Release();
            }
        });
    }
    for (std::thread& t : creators)
        t.join();
    stop = true;
    unloader.join();
    EXPECT_EQ(failures.load(), 0);
    // Once every object is released, a final sweep unloads the module.
    CoFreeUnusedLibraries();
    EXPECT_FALSE(ModuleLoaded(REGISTRY_TEST_SERVER));
}

TEST(Activation, FailuresAnswerTheirCodesWithANullObject)
{
    // Never registered in any case's registry.
    const CLSID unknown = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 5, 5, 5, 5}};
    // The factory refuses any outer object before touching it.
    alignas(void*) static char someOuter[sizeof(void*)];
    const struct {
        const char* what;
        const char* module; // null: nothing registered
        const CLSID* clsid;
        DWORD context;
        IUnknown* outer;
        HRESULT expected;
    } cases[] = {
        {"unknown class", nullptr, &unknown, CLSCTX_INPROC_SERVER, nullptr, REGDB_E_CLASSNOTREG},
        {"empty module path", "", &CLSID_TestAnswer, CLSCTX_INPROC_SERVER, nullptr,
         REGDB_E_CLASSNOTREG},
        {"missing module", "/nonexistent/libNothing.so", &CLSID_TestAnswer, CLSCTX_INPROC_SERVER,
         nullptr, CO_E_DLLNOTFOUND},
        {"not a module", "/etc/hostname", &CLSID_TestAnswer, CLSCTX_INPROC_SERVER, nullptr,
         CO_E_DLLNOTFOUND},
        {"module without DllGetClassObject", REGISTRY_TEST_NOENTRY, &CLSID_TestAnswer,
         CLSCTX_INPROC_SERVER, nullptr, CO_E_ERRORINDLL},
        {"no in-process context", REGISTRY_TEST_SERVER, &CLSID_TestAnswer, 0x4, nullptr,
         REGDB_E_CLASSNOTREG},
        // What the factory answers comes back as it is.
        {"aggregation refused", REGISTRY_TEST_SERVER, &CLSID_TestAnswer, CLSCTX_INPROC_SERVER,
         reinterpret_cast<IUnknown*>(someOuter), CLASS_E_NOAGGREGATION},
    };
    for (const auto& c : cases) {
        // A fresh registry for each case, so one case's registration never leaks into the next.
        TempRegistry registry;
        if (c.module != nullptr)
            RegisterServer(c.module);
        // Preset to non-null, so the check below shows that each failure writes null.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(*c.clsid, c.outer, c.context, IID_ITestAnswer, &object),
                  c.expected)
            << c.what;
        EXPECT_EQ(object, nullptr) << c.what;
    }
    CoFreeUnusedLibraries();
    // A module without DllGetClassObject is not left loaded after the failed activation.
    EXPECT_FALSE(ModuleLoaded(REGISTRY_TEST_NOENTRY));
    // A null out pointer is refused with E_INVALIDARG.
    EXPECT_EQ(
        CoCreateInstance(CLSID_TestAnswer, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr),
        E_INVALIDARG);
}

TEST(Activation, ADamagedRegistryIsAReadFailure)
{
    TempRegistry registry;
    // The machine hive is replaced by unparseable text; both lookups then report a read failure
    // rather than an unregistered class.
    registry.Write(Hive::Machine, "not a hive\n");
    void* object = nullptr;
    EXPECT_EQ(
        CoCreateInstance(CLSID_TestAnswer, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
        REGDB_E_READREGDB);
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"Test.Answer", &clsid), REGDB_E_READREGDB);
}

TEST(Activation, ProgIdsLeadToTheirClassDirectlyOrThroughCurVer)
{
    TempRegistry registry;
    // Test.Answer.1 names the class directly, and Test.Answer reaches it through CurVer; the Loop,
    // Bad.Clsid and Dangling entries each lead nowhere.
    ASSERT_EQ(SetValue(Root::HKCR, "Test.Answer.1\\CLSID", "", kTestAnswerClsidText), S_OK);
    ASSERT_EQ(SetValue(Root::HKCR, "Test.Answer\\CurVer", "", "Test.Answer.1"), S_OK);
    ASSERT_EQ(SetValue(Root::HKCR, "Loop.A\\CurVer", "", "Loop.B"), S_OK);
    ASSERT_EQ(SetValue(Root::HKCR, "Loop.B\\CurVer", "", "Loop.A"), S_OK);
    ASSERT_EQ(SetValue(Root::HKCR, "Bad.Clsid\\CLSID", "", "{not-a-guid}"), S_OK);
    ASSERT_EQ(SetValue(Root::HKCR, "Dangling\\CurVer", "", "Nowhere.1"), S_OK);
    // A user's registration of the same ProgID wins over the machine's.
    ASSERT_EQ(SetValue(Root::HKCU, "Software\\Classes\\User.Only\\CLSID", "",
                       "{6a1f0c52-93d4-4b8e-a7c1-2f5d8e0b4c31}"),
              S_OK);

    const struct {
        const char16_t* progId;
        HRESULT expected;
    } cases[] = {
        {u"Test.Answer.1", S_OK},
        {u"test.answer", S_OK},
        {u"User.Only", S_OK},
        {u"Nope", CO_E_CLASSSTRING},
        {u"Loop.A", CO_E_CLASSSTRING},
        {u"Bad.Clsid", CO_E_CLASSSTRING},
        {u"Dangling", CO_E_CLASSSTRING},
        {u"", CO_E_CLASSSTRING},
        {u"A\\B", CO_E_CLASSSTRING},
    };
    for (const auto& c : cases) {
        // A non-zero starting value, so the check below sees that a failure leaves it unchanged.
        CLSID clsid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
        const CLSID before = clsid;
        EXPECT_EQ(CLSIDFromProgID(c.progId, &clsid), c.expected);
        // Lower-case "test.answer" resolves because ProgID names compare without case; the CurVer
        // cycle, the bad text, the dangling link, the empty name and a name with a backslash all
        // fail with CO_E_CLASSSTRING.
        EXPECT_EQ(clsid, c.expected == S_OK ? CLSID_TestAnswer : before);
    }
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(nullptr, &clsid), E_INVALIDARG);
    EXPECT_EQ(CLSIDFromProgID(u"Test.Answer", nullptr), E_INVALIDARG);
}

TEST(Activation, ThreadingModelIsReadForTheHost)
{
    TempRegistry registry;
    std::string model = "untouched";
    // Before registration the class is unknown, and the output is left untouched.
    EXPECT_EQ(QueryClassThreadingModel(CLSID_TestAnswer, &model), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(model, "untouched");
    RegisterServer(REGISTRY_TEST_SERVER);
    EXPECT_EQ(QueryClassThreadingModel(CLSID_TestAnswer, &model), S_OK);
    EXPECT_EQ(model, "Apartment");
    // With the ThreadingModel value removed the lookup still succeeds, with an empty model.
    ASSERT_EQ(DeleteValue(Root::HKCR, kClassKey + "\\InprocServer32", "ThreadingModel"), S_OK);
    EXPECT_EQ(QueryClassThreadingModel(CLSID_TestAnswer, &model), S_OK);
    EXPECT_EQ(model, "");
}

} // namespace
