// libPellorCOM.so as a host meets it: its export list, per-user registration into a registry
// of the test's own, creation through the registry, and unregistration.
#include "PellorWebTestKit.h"

#include "platform/registry/Activation.h"
#include "platform/registry/Registry.h"
#include "tests/support/ComModuleKit.h"
#include "tests/unit/platform/registry/TempRegistry.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace {

using namespace pellorwebtest;
using Platform::Registry::Root;

// These are the class and AppID keys under Software\\Classes. The bracketed text is the same CLSID
// and AppID text that appears in the expected values below.
constexpr char kClsidKey[] = "Software\\Classes\\CLSID\\{3C47BD3E-5A82-4E26-B6B0-86D4784DA65B}";
constexpr char kAppIdKey[] = "Software\\Classes\\AppID\\{46D43713-257D-4837-A5FB-06B454E2E3B3}";

// The expected InprocServer32 value is this path, so the module must register its own path in the
// same form.
std::string ModulePath()
{
    return testsupport::RealPathOf(PELLORCOM_MODULE);
}

// The module, loaded as the activation layer loads it.
class Module : public testsupport::LoadedModule {
public:
    Module() : LoadedModule(PELLORCOM_MODULE) {}
};

// An empty name reads the key's default value, which is how the expectation rows below use it.
std::string Value(Root root, const std::string& key, const std::string& name = "")
{
    return testsupport::RegistryText(root, key, name);
}

// The export set is compared whole, so any extra or missing symbol fails.
TEST(PellorComModule, ExportsExactlyTheFiveEntryPoints)
{
    std::set<std::string> exported;
    ASSERT_TRUE(testsupport::DynamicExports(ModulePath(), &exported));
    EXPECT_EQ(exported, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllInstall",
                                               "DllRegisterServer", "DllUnregisterServer"}));
}

// Only CLSID_PellorWeb is served. DllCanUnloadNow must answer S_FALSE while a LockServer(TRUE) is
// outstanding, even after every factory and object has been released.
TEST(PellorComModule, ServesItsOneClassAndCountsItsLocks)
{
    Module module;
    ASSERT_TRUE(module.loaded()) << dlerror();
    const auto getClassObject = module.Entry<PFN_DllGetClassObject>("DllGetClassObject");
    const auto canUnloadNow = module.Entry<PFN_DllCanUnloadNow>("DllCanUnloadNow");
    ASSERT_NE(getClassObject, nullptr);
    ASSERT_NE(canUnloadNow, nullptr);
    // A freshly loaded module with nothing outstanding may unload.
    EXPECT_EQ(canUnloadNow(), S_OK);

    // The out pointer is preset to a non-null value so the test can see the refusal clear it.
    void* none = &none;
    EXPECT_EQ(getClassObject(IID_IPellorWeb, IID_IClassFactory, &none), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(none, nullptr);

    CRefPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject(CLSID_PellorWeb, IID_IClassFactory,
                             reinterpret_cast<void**>(factory.AdoptOut())),
              S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    CRefPtr<IPellorWeb> web;
    ASSERT_EQ(
        factory->CreateInstance(nullptr, IID_IPellorWeb, reinterpret_cast<void**>(web.AdoptOut())),
        S_OK);
    factory.Reset();
    web.Reset();
    // The factory and the object are both released, so only the earlier LockServer(TRUE) still
    // holds the module.
    EXPECT_EQ(canUnloadNow(), S_FALSE); // the lock alone holds the module
    ASSERT_EQ(getClassObject(CLSID_PellorWeb, IID_IClassFactory,
                             reinterpret_cast<void**>(factory.AdoptOut())),
              S_OK);
    // A fresh factory balances the lock. Once that factory is released too, nothing is
    // outstanding.
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Reset();
    EXPECT_EQ(canUnloadNow(), S_OK);
}

// Runs DllInstall with "user" into a temporary registry, then checks every written value, creation
// by ProgID and a full uninstall.
TEST(PellorComModule, PerUserInstallRegistersCreatesAndUninstalls)
{
    TempRegistry registry;
    Module module;
    ASSERT_TRUE(module.loaded()) << dlerror();
    const auto install = module.Entry<PFN_DllInstall>("DllInstall");
    ASSERT_NE(install, nullptr);

    ASSERT_EQ(install(TRUE, u"user"), S_OK);
    // A per-user install writes only the user hive. The machine hive is never created.
    EXPECT_FALSE(registry.Exists(Platform::Registry::Hive::Machine));

    const std::string clsid = kClsidKey;
    struct Expect {
        std::string key, value, text;
    };
    // Each row names a key, a value name (empty for the default value) and the exact text expected
    // there.
    const Expect written[] = {
        {clsid, "", "PellorWeb Class"},
        {clsid + "\\ProgID", "", "PellorCOM.PellorWeb.1"},
        {clsid + "\\VersionIndependentProgID", "", "PellorCOM.PellorWeb"},
        {clsid + "\\InprocServer32", "", ModulePath()},
        {clsid + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {clsid + "\\TypeLib", "", "{F6B56137-E34E-44CF-8840-895A7FB6C519}"},
        {"Software\\Classes\\PellorCOM.PellorWeb.1", "", "PellorWeb Class"},
        {"Software\\Classes\\PellorCOM.PellorWeb.1\\CLSID", "",
         "{3C47BD3E-5A82-4E26-B6B0-86D4784DA65B}"},
        {"Software\\Classes\\PellorCOM.PellorWeb", "", "PellorWeb Class"},
        {"Software\\Classes\\PellorCOM.PellorWeb\\CLSID", "",
         "{3C47BD3E-5A82-4E26-B6B0-86D4784DA65B}"},
        {"Software\\Classes\\PellorCOM.PellorWeb\\CurVer", "", "PellorCOM.PellorWeb.1"},
        {kAppIdKey, "", "PellorCOM"},
        {"Software\\Classes\\AppID\\PellorCOM.DLL", "AppID",
         "{46D43713-257D-4837-A5FB-06B454E2E3B3}"},
    };
    for (const Expect& e : written) {
        SCOPED_TRACE(e.key + " " + e.value);
        EXPECT_EQ(Value(Root::HKCU, e.key, e.value), e.text);
    }
    // Programmable is checked only for existence because it carries no value.
    EXPECT_TRUE(Platform::Registry::KeyExists(Root::HKCU, clsid + "\\Programmable"));

    // Made the way a page's host makes it: by ProgID, through the registry.
    CLSID found{};
    // Resolving the ProgID and creating through CoCreateInstance goes through the registry just
    // written, not through the loaded module's entry points.
    ASSERT_EQ(CLSIDFromProgID(u"PellorCOM.PellorWeb", &found), S_OK);
    EXPECT_EQ(found, CLSID_PellorWeb);
    {
        CRefPtr<IDispatch> web;
        ASSERT_EQ(CoCreateInstance(found, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   reinterpret_cast<void**>(web.AdoptOut())),
                  S_OK);
        CVariant state;
        ASSERT_EQ(
            CallWithText(web.get(), IdOf(web.get(), u"WavFileStop"), DISPATCH_METHOD, {}, &state),
            S_OK);
        EXPECT_EQ(state.vt(), VT_BOOL);
        EXPECT_EQ(state.value().boolVal, 1);
        // While the created object is alive the module refuses to unload. After the scope ends it
        // agrees again.
        EXPECT_EQ(module.Entry<PFN_DllCanUnloadNow>("DllCanUnloadNow")(), S_FALSE);
    }
    EXPECT_EQ(module.Entry<PFN_DllCanUnloadNow>("DllCanUnloadNow")(), S_OK);

    // The argument is given in upper case here, so the check must accept either case. FALSE
    // uninstalls.
    ASSERT_EQ(install(FALSE, u"USER"), S_OK);
    EXPECT_FALSE(Platform::Registry::KeyExists(Root::HKCU, clsid));
    EXPECT_FALSE(Platform::Registry::KeyExists(Root::HKCU, kAppIdKey));
    EXPECT_FALSE(
        Platform::Registry::KeyExists(Root::HKCU, "Software\\Classes\\AppID\\PellorCOM.DLL"));
    EXPECT_FALSE(
        Platform::Registry::KeyExists(Root::HKCU, "Software\\Classes\\PellorCOM.PellorWeb"));
    EXPECT_FALSE(
        Platform::Registry::KeyExists(Root::HKCU, "Software\\Classes\\PellorCOM.PellorWeb.1"));
    // The shared parents stay.
    EXPECT_TRUE(Platform::Registry::KeyExists(Root::HKCU, "Software\\Classes\\CLSID"));
    EXPECT_TRUE(Platform::Registry::KeyExists(Root::HKCU, "Software\\Classes\\AppID"));
    // Once the keys are gone, the ProgID no longer resolves.
    EXPECT_EQ(CLSIDFromProgID(u"PellorCOM.PellorWeb", &found), CO_E_CLASSSTRING);
}

// DllRegisterServer writes the machine hive, replacing the class key wholesale.
// DllUnregisterServer removes it again but leaves the shared parents.
TEST(PellorComModule, MachineRegistrationAndAReRegistrationThatCleansTheClassKey)
{
    TempRegistry registry;
    Module module;
    ASSERT_TRUE(module.loaded()) << dlerror();
    // A stale subkey under the class key is removed by the next registration (ForceRemove).
    const std::string clsid =
        std::string("Software\\Classes\\CLSID\\") + "{3C47BD3E-5A82-4E26-B6B0-86D4784DA65B}";
    // A leftover subkey is planted before registering so the test can show it gets replaced.
    ASSERT_EQ(Platform::Registry::CreateKey(Root::HKLM, clsid + "\\Stale"), S_OK);
    ASSERT_EQ(module.Entry<PFN_DllRegisterServer>("DllRegisterServer")(), S_OK);
    EXPECT_FALSE(Platform::Registry::KeyExists(Root::HKLM, clsid + "\\Stale"));
    EXPECT_EQ(Value(Root::HKLM, clsid + "\\InprocServer32"), ModulePath());
    // The HKCR view shows the machine registration.
    EXPECT_EQ(Value(Root::HKCR, "CLSID\\{3C47BD3E-5A82-4E26-B6B0-86D4784DA65B}"),
              "PellorWeb Class");
    // Machine registration leaves the user hive uncreated.
    EXPECT_FALSE(registry.Exists(Platform::Registry::Hive::User));

    ASSERT_EQ(module.Entry<PFN_DllUnregisterServer>("DllUnregisterServer")(), S_OK);
    EXPECT_FALSE(Platform::Registry::KeyExists(Root::HKLM, clsid));
    EXPECT_TRUE(Platform::Registry::KeyExists(Root::HKLM, "Software\\Classes\\CLSID"));
    EXPECT_TRUE(Platform::Registry::KeyExists(Root::HKLM, "Software\\Classes\\AppID"));
}

// When the user hive file is not a valid hive, installing must fail with HR_REGISTRY_CORRUPT. The
// file must be left byte for byte as written, and the machine hive must not be created in its
// place.
TEST(PellorComModule, AnInstallThatCannotWriteLeavesTheHiveAlone)
{
    TempRegistry registry;
    Module module;
    ASSERT_TRUE(module.loaded()) << dlerror();
    registry.Write(Platform::Registry::Hive::User, "not a hive\n");
    EXPECT_EQ(module.Entry<PFN_DllInstall>("DllInstall")(TRUE, u"user"),
              Platform::Registry::HR_REGISTRY_CORRUPT);
    EXPECT_EQ(registry.Read(Platform::Registry::Hive::User), "not a hive\n");
    EXPECT_FALSE(registry.Exists(Platform::Registry::Hive::Machine));
}

} // namespace
