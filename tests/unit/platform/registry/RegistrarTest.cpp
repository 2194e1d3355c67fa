// The registrar: module scripts applied to and removed from a registry of the test's own.
#include "platform/registry/Registrar.h"

#include "tests/unit/platform/registry/TempRegistry.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace Platform::Registry;

// The same GUIDs as in the scripts below, so tests compare written values against these constants.
constexpr char kAppId[] = "{46D43713-257D-4837-A5FB-06B454E2E3B3}";
constexpr char kClsid[] = "{3C47BD3E-5A82-4E26-B6B0-86D4784DA65B}";

// Shaped like the scripting object's two scripts.
constexpr char kAppScript[] = R"(
HKCR
{
    NoRemove AppID
    {
        '{46D43713-257D-4837-A5FB-06B454E2E3B3}' = s 'PellorCOM'
        'PellorCOM.DLL'
        {
            val AppID = s '{46D43713-257D-4837-A5FB-06B454E2E3B3}'
        }
    }
}
)";

// Exercises every form the registrar is tested with: unmarked ProgID keys, a NoRemove parent, a
// ForceRemove class key, an empty ForceRemove key, a %MODULE% replacement, a named value through
// val, and quoted as well as bare key names.
constexpr char kClassScript[] = R"(
HKCR
{
    PellorCOM.PellorWeb.1 = s 'PellorWeb Class'
    {
        CLSID = s '{3C47BD3E-5A82-4E26-B6B0-86D4784DA65B}'
    }
    PellorCOM.PellorWeb = s 'PellorWeb Class'
    {
        CLSID = s '{3C47BD3E-5A82-4E26-B6B0-86D4784DA65B}'
        CurVer = s 'PellorCOM.PellorWeb.1'
    }
    NoRemove CLSID
    {
        ForceRemove {3C47BD3E-5A82-4E26-B6B0-86D4784DA65B} = s 'PellorWeb Class'
        {
            ProgID = s 'PellorCOM.PellorWeb.1'
            VersionIndependentProgID = s 'PellorCOM.PellorWeb'
            ForceRemove 'Programmable'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
            'TypeLib' = s '{F6B56137-E34E-44CF-8840-895A7FB6C519}'
        }
    }
}
)";

// Only text is written, so the module path need not exist on the machine running the tests.
const Replacements kModule = {{"MODULE", "/opt/orvmsg/lib/libPellorCOM.so"}};

std::string Text(Root root, const std::string& key, const std::string& name = "")
{
    std::string text;
    return SUCCEEDED(QueryValue(root, key, name, &text)) ? text : "<none>";
}

// Builds a path relative to HKCR, e.g. ClassKey("ProgID") gives
// "CLSID\\{3C47BD3E-5A82-4E26-B6B0-86D4784DA65B}\\ProgID".
std::string ClassKey(const std::string& sub = "")
{
    return std::string("CLSID\\") + kClsid + (sub.empty() ? "" : "\\" + sub);
}

// A failed ASSERT inside this void helper returns only from the helper; the calling test goes on
// and reports its own expectations too.
void RegisterBoth(Hive hive)
{
    ASSERT_EQ(RunScript(kAppScript, true, hive, kModule), S_OK);
    ASSERT_EQ(RunScript(kClassScript, true, hive, kModule), S_OK);
}

// Unregisters in the reverse order of RegisterBoth, class script first.
void UnregisterBoth(Hive hive)
{
    ASSERT_EQ(RunScript(kClassScript, false, hive, kModule), S_OK);
    ASSERT_EQ(RunScript(kAppScript, false, hive, kModule), S_OK);
}

TEST(Registrar, RegisteringWritesWhatTheScriptsName)
{
    TempRegistry registry;
    RegisterBoth(Hive::Machine);

    EXPECT_EQ(Text(Root::HKCR, std::string("AppID\\") + kAppId), "PellorCOM");
    EXPECT_EQ(Text(Root::HKCR, "AppID\\PellorCOM.DLL", "AppID"), kAppId);
    EXPECT_EQ(Text(Root::HKCR, "PellorCOM.PellorWeb.1"), "PellorWeb Class");
    EXPECT_EQ(Text(Root::HKCR, "PellorCOM.PellorWeb.1\\CLSID"), kClsid);
    EXPECT_EQ(Text(Root::HKCR, "PellorCOM.PellorWeb\\CLSID"), kClsid);
    EXPECT_EQ(Text(Root::HKCR, "PellorCOM.PellorWeb\\CurVer"), "PellorCOM.PellorWeb.1");
    EXPECT_EQ(Text(Root::HKCR, ClassKey()), "PellorWeb Class");
    EXPECT_EQ(Text(Root::HKCR, ClassKey("ProgID")), "PellorCOM.PellorWeb.1");
    EXPECT_EQ(Text(Root::HKCR, ClassKey("VersionIndependentProgID")), "PellorCOM.PellorWeb");
    EXPECT_EQ(Text(Root::HKCR, ClassKey("InprocServer32")), "/opt/orvmsg/lib/libPellorCOM.so");
    EXPECT_EQ(Text(Root::HKCR, ClassKey("InprocServer32"), "ThreadingModel"), "Apartment");
    EXPECT_EQ(Text(Root::HKCR, ClassKey("TypeLib")), "{F6B56137-E34E-44CF-8840-895A7FB6C519}");
    // An empty key without a value.
    EXPECT_TRUE(KeyExists(Root::HKCR, ClassKey("Programmable")));
    // Seeded with one entry, so an empty vector afterwards proves EnumValues cleared it rather
    // than leaving it untouched.
    std::vector<Value> values{Value{}};
    ASSERT_EQ(EnumValues(Root::HKCR, ClassKey("Programmable"), &values), S_OK);
    EXPECT_TRUE(values.empty());

    // The machine's classes, nothing in the user's hive.
    EXPECT_EQ(Text(Root::HKLM, std::string("Software\\Classes\\") + ClassKey()), "PellorWeb Class");
    EXPECT_FALSE(registry.Exists(Hive::User));

    // Registering again changes nothing.
    const std::string before = registry.Read(Hive::Machine);
    RegisterBoth(Hive::Machine);
    EXPECT_EQ(registry.Read(Hive::Machine), before);
}

TEST(Registrar, ForceRemoveWipesTheOldKeyAndNoRemoveKeepsItsNeighbours)
{
    TempRegistry registry;
    // The setup puts a stale subtree and an extra value under the class key, an unrelated class
    // beside it, and a foreign value on an unmarked ProgID key.
    ASSERT_EQ(SetValue(Root::HKCR, ClassKey("Stale\\Deeper"), "", "old"), S_OK);
    ASSERT_EQ(SetValue(Root::HKCR, ClassKey("InprocServer32"), "Extra", "old"), S_OK);
    ASSERT_EQ(SetValue(Root::HKCR, "CLSID\\{00000000-0000-0000-0000-000000000001}", "", "other"),
              S_OK);
    ASSERT_EQ(SetValue(Root::HKCR, "PellorCOM.PellorWeb", "Foreign", "kept"), S_OK);

    ASSERT_EQ(RunScript(kClassScript, true, Hive::Machine, kModule), S_OK);
    // ForceRemove deletes the whole class key, subkeys and values alike, before writing it again,
    // so Stale and Extra are gone while the fresh default value is present.
    EXPECT_FALSE(KeyExists(Root::HKCR, ClassKey("Stale")));
    EXPECT_EQ(Text(Root::HKCR, ClassKey("InprocServer32"), "Extra"), "<none>");
    EXPECT_EQ(Text(Root::HKCR, ClassKey("InprocServer32")), "/opt/orvmsg/lib/libPellorCOM.so");
    // NoRemove CLSID only protects the parent; its other class is neither read nor removed.
    EXPECT_EQ(Text(Root::HKCR, "CLSID\\{00000000-0000-0000-0000-000000000001}"), "other");
    // A key without ForceRemove is added to, not replaced.
    EXPECT_EQ(Text(Root::HKCR, "PellorCOM.PellorWeb", "Foreign"), "kept");
}

TEST(Registrar, UnregisteringRemovesOnlyWhatTheScriptsOwn)
{
    TempRegistry registry;
    // Entries of other programs under the shared CLSID and AppID keys must survive unregistration.
    ASSERT_EQ(SetValue(Root::HKCR, "CLSID\\{00000000-0000-0000-0000-000000000001}", "", "other"),
              S_OK);
    ASSERT_EQ(SetValue(Root::HKCR, "AppID\\{00000000-0000-0000-0000-000000000002}", "", "other"),
              S_OK);
    RegisterBoth(Hive::Machine);
    // Something another program put below a key the script names keeps that key (and the
    // path to it); a value of its own keeps the ProgID key too.
    ASSERT_EQ(SetValue(Root::HKCR, ClassKey("InprocServer32\\Theirs"), "", "x"), S_OK);
    ASSERT_EQ(SetValue(Root::HKCR, "PellorCOM.PellorWeb.1", "Theirs", "y"), S_OK);

    UnregisterBoth(Hive::Machine);

    EXPECT_TRUE(KeyExists(Root::HKCR, "CLSID"));
    EXPECT_TRUE(KeyExists(Root::HKCR, "AppID"));
    EXPECT_EQ(Text(Root::HKCR, "CLSID\\{00000000-0000-0000-0000-000000000001}"), "other");
    EXPECT_EQ(Text(Root::HKCR, "AppID\\{00000000-0000-0000-0000-000000000002}"), "other");
    EXPECT_FALSE(KeyExists(Root::HKCR, std::string("AppID\\") + kAppId));
    EXPECT_FALSE(KeyExists(Root::HKCR, "AppID\\PellorCOM.DLL"));
    EXPECT_FALSE(KeyExists(Root::HKCR, "PellorCOM.PellorWeb"));

    // InprocServer32 stays because of the foreign subkey, and with it the class key, but the value
    // the script set on it is removed.
    EXPECT_TRUE(KeyExists(Root::HKCR, ClassKey("InprocServer32\\Theirs")));
    EXPECT_EQ(Text(Root::HKCR, ClassKey("InprocServer32"), "ThreadingModel"), "<none>");
    // Script-owned siblings with nothing foreign below them are removed even though their parent
    // stays.
    EXPECT_FALSE(KeyExists(Root::HKCR, ClassKey("ProgID")));
    EXPECT_FALSE(KeyExists(Root::HKCR, ClassKey("Programmable")));
    EXPECT_FALSE(KeyExists(Root::HKCR, ClassKey("TypeLib")));

    // The ProgID key stays because of its foreign value; only its script-owned CLSID subkey goes.
    EXPECT_EQ(Text(Root::HKCR, "PellorCOM.PellorWeb.1", "Theirs"), "y");
    EXPECT_FALSE(KeyExists(Root::HKCR, "PellorCOM.PellorWeb.1\\CLSID"));

    // With the foreign parts gone, a second unregistration leaves only the NoRemove keys.
    ASSERT_EQ(DeleteTree(Root::HKCR, ClassKey("InprocServer32\\Theirs")), S_OK);
    ASSERT_EQ(DeleteValue(Root::HKCR, "PellorCOM.PellorWeb.1", "Theirs"), S_OK);
    UnregisterBoth(Hive::Machine);
    std::vector<std::string> keys;
    ASSERT_EQ(EnumSubKeys(Root::HKCR, "", &keys), S_OK);
    // Only the NoRemove keys are left at HKCR's root, even with no subkeys of the script's own.
    EXPECT_EQ(keys, (std::vector<std::string>{"AppID", "CLSID"}));
    ASSERT_EQ(EnumSubKeys(Root::HKCR, "CLSID", &keys), S_OK);
    EXPECT_EQ(keys, std::vector<std::string>{"{00000000-0000-0000-0000-000000000001}"});
}

// Unregistering from either hive when nothing was registered creates no hive file at all.
TEST(Registrar, UnregisteringWhatIsNotThereWritesNothing)
{
    TempRegistry registry;
    UnregisterBoth(Hive::Machine);
    UnregisterBoth(Hive::User);
    EXPECT_FALSE(registry.Exists(Hive::Machine));
    EXPECT_FALSE(registry.Exists(Hive::User));
}

TEST(Registrar, UserHiveTakesTheClassesAndLeavesTheMachinesAlone)
{
    TempRegistry registry;
    RegisterBoth(Hive::User);
    EXPECT_FALSE(registry.Exists(Hive::Machine));
    // Hive::User writes under HKCU's Software\Classes, and HKCR shows it because the machine hive
    // does not exist.
    EXPECT_EQ(Text(Root::HKCU, std::string("Software\\Classes\\") + ClassKey()), "PellorWeb Class");
    EXPECT_EQ(Text(Root::HKCR, ClassKey("InprocServer32")), "/opt/orvmsg/lib/libPellorCOM.so");
    UnregisterBoth(Hive::User);
    EXPECT_FALSE(KeyExists(Root::HKCR, ClassKey()));
    // NoRemove keeps CLSID in the user's hive as well.
    EXPECT_TRUE(KeyExists(Root::HKCU, "Software\\Classes\\CLSID"));
}

TEST(Registrar, RootsValuesQuotesAndReplacements)
{
    TempRegistry registry;
    // One script names HKLM and hkey_current_user, so roots are accepted in long form and any
    // letter case, and each root writes its own hive whichever hive is passed.
    const char* script = R"(
HKLM
{
    Software
    {
        'Vendor Name'
        {
            val Quote = s 'it''s'
            val Empty = s ''
            val Percent = s '100%%'
            val Dec = d '131473'
            val Hex = d '0x20191'
            val Max = d '4294967295'
            Path = s '%MODULE%, 102'
            Mixed = s '%Dir%/%module%'
        }
    }
}
hkey_current_user { Software { Vendor = s 'user' } }
)";
    // Replacement names match without regard to case: %Dir% and %module% take the DIR and MODULE
    // entries.
    const Replacements replacements = {{"MODULE", "/it's/100%.so"}, {"DIR", "/d"}};
    ASSERT_EQ(RunScript(script, true, Hive::Machine, replacements), S_OK);
    const std::string key = "Software\\Vendor Name";
    // Inside quotes a doubled quote yields one quote, and %% yields a single percent sign.
    EXPECT_EQ(Text(Root::HKLM, key, "Quote"), "it's");
    EXPECT_EQ(Text(Root::HKLM, key, "Empty"), "");
    EXPECT_EQ(Text(Root::HKLM, key, "Percent"), "100%");
    DWORD n = 0;
    // d accepts decimal and 0x hexadecimal, up to 4294967295, the largest DWORD.
    EXPECT_EQ(QueryDword(Root::HKLM, key, "Dec", &n), S_OK);
    EXPECT_EQ(n, 131473u);
    EXPECT_EQ(QueryDword(Root::HKLM, key, "Hex", &n), S_OK);
    EXPECT_EQ(n, 0x20191u);
    EXPECT_EQ(QueryDword(Root::HKLM, key, "Max", &n), S_OK);
    EXPECT_EQ(n, 4294967295u);
    // A replacement is taken literally: its quote and percent sign do not change the script.
    EXPECT_EQ(Text(Root::HKLM, key + "\\Path"), "/it's/100%.so, 102");
    // '%Dir%/%module%' becomes "/d" + "/" + "/it's/100%.so", that is "/d//it's/100%.so".
    EXPECT_EQ(Text(Root::HKLM, key + "\\Mixed"), "/d//it's/100%.so");
    EXPECT_EQ(Text(Root::HKCU, "Software\\Vendor"), "user");

    // Nothing in this script is NoRemove, so unregistering removes Software from both roots.
    ASSERT_EQ(RunScript(script, false, Hive::Machine, replacements), S_OK);
    EXPECT_FALSE(KeyExists(Root::HKLM, "Software"));
    EXPECT_FALSE(KeyExists(Root::HKCU, "Software"));
}

// Any fault in a script is found before anything is written.
TEST(Registrar, ScriptsThatDoNotParseWriteNothing)
{
    // Each case runs for both hives and both directions, and must return E_INVALIDARG with the
    // machine hive's bytes unchanged and no user hive created.
    const struct {
        const char* what;
        const char* script;
    } cases[] = {
        {"unknown root", "HKXX { A }"},
        {"root without braces", "HKCR A = s 'x'"},
        {"brace left open", "HKCR { A { B }"},
        {"brace too many", "HKCR { A } }"},
        {"unterminated text", "HKCR { A = s 'x }"},
        {"unknown type", "HKCR { A = b '01' }"},
        {"type without text", "HKCR { A = s }"},
        {"equals without value", "HKCR { A = }"},
        {"text glued to a name", "HKCR { A='x' }"},
        {"d not a number", "HKCR { A { val N = d 'twelve' } }"},
        {"d too big", "HKCR { A { val N = d '4294967296' } }"},
        {"d negative", "HKCR { A { val N = d '-1' } }"},
        {"d empty", "HKCR { A { val N = d '' } }"},
        {"val at the root", "HKCR { val N = s 'x' }"},
        {"val without name", "HKCR { A { val = s 'x' } }"},
        {"val without value", "HKCR { A { val N } }"},
        {"same val twice", "HKCR { A { val N = s '1' val n = s '2' } }"},
        {"same key twice", "HKCR { A B a }"},
        {"unknown replacement", "HKCR { A = s '%NOPE%' }"},
        {"lone percent", "HKCR { A = s '50%' }"},
        {"backslash in a key name", "HKCR { 'A\\B' }"},
        {"empty key name", "HKCR { '' }"},
        {"both removal flags", "HKCR { NoRemove ForceRemove A }"},
        {"flag without key", "HKCR { NoRemove }"},
        {"unsupported Delete flag", "HKCR { Delete A }"},
        {"value name too long", nullptr},
        {"a good key then garbage", "HKCR { Good = s 'x' } HKCR { = }"},
    };
    // A value name of 16384 characters is built at run time; a nullptr in the table selects it.
    const std::string longName = "HKCR { A { val " + std::string(16384, 'n') + " = s 'x' } }";
    for (const auto& c : cases) {
        const std::string script = c.script != nullptr ? c.script : longName;
        for (const Hive hive : {Hive::Machine, Hive::User}) {
            for (const bool registering : {true, false}) {
                TempRegistry registry;
                // Good is written first so the machine hive exists with known content; "a good key
                // then garbage" would turn its value into 'x' if parsing and writing were
                // interleaved.
                ASSERT_EQ(SetValue(Root::HKCR, "Good", "", "before"), S_OK);
                const std::string before = registry.Read(Hive::Machine);
                EXPECT_EQ(RunScript(script, registering, hive, kModule), E_INVALIDARG) << c.what;
                EXPECT_EQ(registry.Read(Hive::Machine), before) << c.what;
                EXPECT_FALSE(registry.Exists(Hive::User)) << c.what;
            }
        }
    }
}

TEST(Registrar, DamagedHiveStopsTheScriptAndStaysAsItWas)
{
    TempRegistry registry;
    // A first line followed by an unclosed "[CLSID" section line; both registering and
    // unregistering refuse it.
    registry.Write(Hive::Machine, "ORVMSG REGISTRY 1\n[CLSID\n");
    EXPECT_EQ(RunScript(kClassScript, true, Hive::Machine, kModule), HR_REGISTRY_CORRUPT);
    EXPECT_EQ(RunScript(kClassScript, false, Hive::Machine, kModule), HR_REGISTRY_CORRUPT);
    // The damaged file is left as it was, not rewritten.
    EXPECT_EQ(registry.Read(Hive::Machine), "ORVMSG REGISTRY 1\n[CLSID\n");
    // The user's classes do not depend on the machine's file.
    EXPECT_EQ(RunScript(kClassScript, true, Hive::User, kModule), S_OK);
}

} // namespace
