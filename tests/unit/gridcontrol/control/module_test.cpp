// libPellorList.so as a host meets it: its export list, per-user registration into a registry
// of the test's own, creation by ProgID through the registry, and unregistration.
#include "GridControlTestKit.h"

#include "platform/comlite/ClassFactory.h"
#include "platform/registry/Activation.h"
#include "platform/registry/Registry.h"
#include "tests/support/ComModuleKit.h"
#include "tests/unit/platform/registry/TempRegistry.h"

#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <set>
#include <string>

namespace {

using namespace gridcontroltest;
using Platform::Registry::Root;

// Class identifier that per-user registration writes under CLSID, that both ProgIDs point to and
// that CLSIDFromProgID must give back as CLSID_PellorListview.
constexpr char kClsid[] = "{8539A6A0-292C-46DC-B419-92699122F0BE}";
// AppID written both as its own key under AppID and as the AppID value of the CLSID key and of the
// PellorList.DLL key.
constexpr char kAppId[] = "{00A38375-8760-4FC5-806A-CBCDA7E743ED}";

// Resolves PELLORLIST_MODULE to its real path, because registration writes that resolved path into
// InprocServer32 and ToolboxBitmap32 and the table compares the text exactly.
std::string ModulePath()
{
    return testsupport::RealPathOf(PELLORLIST_MODULE);
}

// The module, loaded as the activation layer loads it.
class Module : public testsupport::LoadedModule {
public:
    Module() : LoadedModule(PELLORLIST_MODULE) {}
};

// Reads one registry value as text; in the test's table an empty name stands for the key's default
// value.
std::string Value(Root root, const std::string& key, const std::string& name = "")
{
    return testsupport::RegistryText(root, key, name);
}

// Comparing whole sets fails on a missing entry point and on any extra exported symbol alike.
TEST(PellorListModule, ExportsExactlyTheFiveEntryPoints)
{
    std::set<std::string> exported;
    ASSERT_TRUE(testsupport::DynamicExports(ModulePath(), &exported));
    EXPECT_EQ(exported, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllInstall",
                                               "DllRegisterServer", "DllUnregisterServer"}));
}

// TempRegistry gives the test a registry of its own for its lifetime, so the install and uninstall
// below touch nothing outside it.
TEST(PellorListModule, PerUserInstallWritesBothScriptsAndUninstallRemovesThem)
{
    TempRegistry registry;
    Module module;
    ASSERT_TRUE(module.loaded()) << dlerror();
    const auto install = module.Entry<PFN_DllInstall>("DllInstall");
    ASSERT_NE(install, nullptr);
    // TRUE with "User" is the per-user install; the next check proves nothing was written to the
    // machine hive.
    ASSERT_EQ(install(TRUE, u"User"), S_OK);
    EXPECT_FALSE(registry.Exists(Platform::Registry::Hive::Machine));

    const std::string classes = "Software\\Classes\\";
    const std::string clsid = classes + "CLSID\\" + kClsid;
    struct Expect {
        std::string key, value, text;
    };
    // Every key and named value that per-user registration must write under the user's
    // Software\Classes, with the exact text expected.
    const Expect written[] = {
        {classes + "AppID\\" + kAppId, "", "PellorList"},
        {classes + "AppID\\PellorList.DLL", "AppID", kAppId},
        {classes + "PellorList.PellorListview.1", "", "PellorListview Class"},
        {classes + "PellorList.PellorListview.1\\CLSID", "", kClsid},
        {classes + "PellorList.PellorListview", "", "PellorListview Class"},
        {classes + "PellorList.PellorListview\\CLSID", "", kClsid},
        {classes + "PellorList.PellorListview\\CurVer", "", "PellorList.PellorListview.1"},
        {clsid, "", "PellorListview Class"},
        {clsid + "\\ProgID", "", "PellorList.PellorListview.1"},
        {clsid + "\\VersionIndependentProgID", "", "PellorList.PellorListview"},
        {clsid + "\\InprocServer32", "", ModulePath()},
        {clsid + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {clsid, "AppID", kAppId},
        {clsid + "\\ToolboxBitmap32", "", ModulePath() + ", 102"},
        {clsid + "\\MiscStatus", "", "0"},
        {clsid + "\\MiscStatus\\1", "", "131473"},
        {clsid + "\\TypeLib", "", "{CEFE76FC-475C-4664-8552-60C545E210F9}"},
        {clsid + "\\Version", "", "1.0"},
    };
    // The trace names the key and value of a failing row, since all rows share one EXPECT.
    for (const Expect& e : written) {
        SCOPED_TRACE(e.key + " " + e.value);
        EXPECT_EQ(Value(Root::HKCU, e.key, e.value), e.text);
    }
    // These two keys only need to exist; no value is checked in them.
    EXPECT_TRUE(Platform::Registry::KeyExists(Root::HKCU, clsid + "\\Programmable"));
    EXPECT_TRUE(Platform::Registry::KeyExists(Root::HKCU, clsid + "\\Control"));

    // Made the way a form's host makes it: by ProgID, through the registry.
    CLSID found{};
    ASSERT_EQ(CLSIDFromProgID(u"PellorList.PellorListview", &found), S_OK);
    EXPECT_EQ(found, CLSID_PellorListview);
    {
        // The inner scope releases the control before the second DllCanUnloadNow call, which must
        // then report S_OK.
        CRefPtr<IDispatch> grid;
        ASSERT_EQ(CoCreateInstance(found, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   reinterpret_cast<void**>(grid.AdoptOut())),
                  S_OK);
        // Writes the cell at (4, 2) through the dispatch id looked up by name; the next call reads
        // it back through the fixed id 9.
        ASSERT_EQ(Call(grid.get(), IdOf(grid.get(), u"text"), DISPATCH_PROPERTYPUT,
                       {I4(4), I4(2), Text(u"01012345678")}),
                  S_OK);
        CVariant value;
        ASSERT_EQ(Call(grid.get(), 9, DISPATCH_PROPERTYGET, {I4(4), I4(2)}, &value), S_OK);
        EXPECT_EQ(TextOf(value), u"01012345678");
        // While the created object is alive the module refuses to unload.
        EXPECT_EQ(module.Entry<PFN_DllCanUnloadNow>("DllCanUnloadNow")(), S_FALSE);
    }
    EXPECT_EQ(module.Entry<PFN_DllCanUnloadNow>("DllCanUnloadNow")(), S_OK);

    // FALSE uninstalls; the lower-case "user" is accepted as well.
    ASSERT_EQ(install(FALSE, u"user"), S_OK);
    for (const std::string& key :
         {clsid, classes + "AppID\\" + kAppId, classes + "AppID\\PellorList.DLL",
          classes + "PellorList.PellorListview", classes + "PellorList.PellorListview.1"}) {
        EXPECT_FALSE(Platform::Registry::KeyExists(Root::HKCU, key)) << key;
    }
    // Only the module's own keys go; the shared CLSID and AppID parents stay.
    EXPECT_TRUE(Platform::Registry::KeyExists(Root::HKCU, classes + "CLSID"));
    EXPECT_TRUE(Platform::Registry::KeyExists(Root::HKCU, classes + "AppID"));
    // With the ProgID keys removed, the name no longer resolves.
    EXPECT_EQ(CLSIDFromProgID(u"PellorList.PellorListview", &found), CO_E_CLASSSTRING);
}

TEST(PellorListModule, StringTableNamesTheProject)
{
    EXPECT_EQ(std::u16string(PellorList::ModuleString(PellorList::IDS_PROJNAME)), u"PellorList");
    // A string id with no entry in the table gives null rather than an empty string.
    EXPECT_EQ(PellorList::ModuleString(101), nullptr);
}

} // namespace
