/*
 * Runs CObjectTable with the registry-driven factories CreateRegisteredObject and
 * CreateRegisteredControl against a registry kept in a temporary folder. ORVMSG_REGISTRY_DIR
 * points at that folder for the whole suite. The suite registers three ProgIDs: two point at the
 * test module and one at a library that does not exist. The tests then check creation outcomes,
 * control creation gated by the Control key, dispatch calls, and window-message delivery. They
 * also check that RegisteredOrigins reads both roots and that a user hive other users can write is
 * not trusted.
 */
#include "platform/comlite/ClassFactory.h"
#include "platform/registry/Activation.h"
#include "platform/registry/Registry.h"
#include "platform/text/CodePage.h"
#include "tests/support/TempFolder.h"
#include "webobject/agent/AgentOptions.h"
#include "webobject/agent/ObjectTable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

using namespace PellorAgent;
using namespace Platform;
namespace Registry = Platform::Registry;

namespace {

// The three CLSIDs differ only in their last digits. Safe and Unsafe share the test module; Broken
// names a path with no library.
const char* const kSafeClsid = "{6A0E51D2-3B7C-4F0E-9C11-5B2D7E40A101}";
const char* const kUnsafeClsid = "{6A0E51D2-3B7C-4F0E-9C11-5B2D7E40A102}";
const char* const kBrokenClsid = "{6A0E51D2-3B7C-4F0E-9C11-5B2D7E40A1FF}";
const std::string kOrigin = "http://127.0.0.1:8000";

// A registry of the test's own in a temporary folder, holding the test module's classes as
// a per-user registration writes them.
class RegisteredTest : public ::testing::Test {
protected:
    // Runs once per suite, so the registrations are shared by every test. The variable is set
    // before the first registry write so that every write lands in the temporary folder.
    static void SetUpTestSuite()
    {
        EXPECT_TRUE(orvtest::MakeTempFolder("agent-registry", dir_));
        ::setenv("ORVMSG_REGISTRY_DIR", dir_.c_str(), 1);
        RegisterClass("Agent.Test.Safe", kSafeClsid, AGENT_TEST_MODULE);
        RegisterClass("Agent.Test.Unsafe", kUnsafeClsid, AGENT_TEST_MODULE);
        RegisterClass("Agent.Test.Broken", kBrokenClsid, "/nonexistent/libnothing.so");
    }
    static void TearDownTestSuite()
    {
        ::unsetenv("ORVMSG_REGISTRY_DIR");
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Writes the three values a per-user registration holds: ProgID to CLSID, the InprocServer32
    // module path, and ThreadingModel Apartment. A failed ASSERT only returns from this helper.
    static void RegisterClass(const std::string& progId, const std::string& clsid,
                              const std::string& module)
    {
        const std::string classes = "Software\\Classes\\";
        ASSERT_EQ(Registry::SetValue(Registry::Root::HKCU, classes + progId + "\\CLSID", "", clsid),
                  S_OK);
        const std::string server = classes + "CLSID\\" + clsid + "\\InprocServer32";
        ASSERT_EQ(Registry::SetValue(Registry::Root::HKCU, server, "", module), S_OK);
        ASSERT_EQ(Registry::SetValue(Registry::Root::HKCU, server, "ThreadingModel", "Apartment"),
                  S_OK);
    }

    static std::filesystem::path dir_;
};

// Out-of-class definition of the static folder path shared by the suite.
std::filesystem::path RegisteredTest::dir_;

TEST_F(RegisteredTest, OnlyRegisteredSafeClassesAreMade)
{
    CObjectTable table(CreateRegisteredObject, {});
    const struct {
        const char16_t* progId;
        HRESULT hr;
    } cases[] = {
        {u"Agent.Test.Nobody", CO_E_CLASSSTRING},
        {u"Agent.Test.Unsafe", E_ACCESSDENIED},
        {u"Agent.Test.Broken", CO_E_DLLNOTFOUND},
        {u"Agent.Test.Safe", S_OK},
    };
    for (const auto& c : cases) {
        std::string id;
        const auto outcome = table.Create(kOrigin, c.progId, &id);
        EXPECT_EQ(outcome.hr, c.hr) << Utf16ToUtf8(c.progId);
        // An id is filled exactly when creation succeeds.
        EXPECT_EQ(id.empty(), FAILED(c.hr));
    }
    EXPECT_EQ(table.Count(), 1u);
}

// A page's <object classid> makes only a registered class with the Control key that accepts
// the scripting safety options; each refusal says why.
TEST_F(RegisteredTest, OnlyRegisteredSafeControlsAreMadeForAnObjectElement)
{
    CObjectTable table(CreateRegisteredObject, {});
    // Controls go through their own factory, separate from the ProgID factory passed to the
    // constructor.
    table.SetControlFactory(CreateRegisteredControl);
    const std::string classes = "Software\\Classes\\CLSID\\";
    const struct {
        const char* clsid;
        bool control; // the class key has "Control"
        HRESULT hr;
        const char* why;
    } cases[] = {
        {"not a clsid", false, CO_E_CLASSSTRING, "not a class identifier"},
        {"{6A0E51D2-3B7C-4F0E-9C11-5B2D7E40A1EE}", false, REGDB_E_CLASSNOTREG, "not registered"},
        {kSafeClsid, false, E_ACCESSDENIED, "not registered as a control"},
        {kUnsafeClsid, true, E_ACCESSDENIED, "not safe for scripting"},
        {kBrokenClsid, true, CO_E_DLLNOTFOUND, "could not be made"},
        {kSafeClsid, true, S_OK, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.clsid) + (c.control ? " control" : ""));
        const std::string key = classes + c.clsid + "\\Control";
        if (c.control) {
            ASSERT_EQ(Registry::CreateKey(Registry::Root::HKCU, key), S_OK);
        }
        std::string id;
        const auto outcome = table.CreateControl(kOrigin, Utf8ToUtf16(c.clsid), &id);
        EXPECT_EQ(outcome.hr, c.hr);
        // Each refusal's message must contain its reason; an empty why matches any message.
        EXPECT_NE(outcome.message.find(c.why), std::string::npos) << outcome.message;
        EXPECT_EQ(id.empty(), FAILED(c.hr));
        // Removed so the next case starts without the key; the result is not checked.
        if (c.control)
            (void)Registry::DeleteTree(Registry::Root::HKCU, key);
    }
    EXPECT_EQ(table.Count(), 1u);
}

TEST_F(RegisteredTest, ARegisteredObjectIsCalledThroughDispatch)
{
    CObjectTable table(CreateRegisteredObject, {});
    std::string id;
    ASSERT_EQ(table.Create(kOrigin, u"Agent.Test.Safe", &id).hr, S_OK);
    std::vector<CVariant> args(2);
    ASSERT_EQ(args[0].SetBstr(u"one"), S_OK);
    ASSERT_EQ(args[1].SetBstr(u"two"), S_OK);
    auto echo = table.Call(id, kOrigin, u"Echo", DISPATCH_METHOD | DISPATCH_PROPERTYGET, args);
    ASSERT_EQ(echo.hr, S_OK);
    // The registered module's Echo also joins its arguments with "|".
    EXPECT_EQ(echo.value, "one|two");
}

// The module posts to its own window; the apartment's loop must dispatch it. That needs one
// window-message state per process (the shared message-queue library): a module with its own
// static copy of the queues would keep its windows and posts where the agent's loop never looks.
TEST_F(RegisteredTest, AModulesWindowMessagesReachTheApartmentLoop)
{
    CObjectTable table(CreateRegisteredObject, {});
    std::string id;
    ASSERT_EQ(table.Create(kOrigin, u"Agent.Test.Safe", &id).hr, S_OK);
    std::vector<CVariant> none;
    ASSERT_EQ(table.Call(id, kOrigin, u"Post", DISPATCH_METHOD, none).hr, S_OK);
    // A count of 1 after one Post shows that the module's message reached the loop the table
    // pumps.
    EXPECT_EQ(table.Call(id, kOrigin, u"Notified", DISPATCH_PROPERTYGET, none).value, 1);
}

TEST_F(RegisteredTest, AllowedOriginsComeFromBothRegistryRoots)
{
    // Each value under kAllowedOriginsKey is one origin pattern. "intranet" is not a valid
    // pattern, so it lands in the ignored list rather than the result.
    ASSERT_EQ(Registry::SetValue(Registry::Root::HKCU, kAllowedOriginsKey, "intranet",
                                 "https://intranet.example:*"),
              S_OK);
    ASSERT_EQ(Registry::SetValue(Registry::Root::HKCU, kAllowedOriginsKey, "typo", "intranet"),
              S_OK);
    ASSERT_EQ(Registry::SetValue(Registry::Root::HKLM, kAllowedOriginsKey, "apps",
                                 "http://apps.example:8080"),
              S_OK);
    std::vector<std::string> ignored;
    // Results list HKCU values before HKLM ones. A null out-pointer means the caller does not want
    // that list.
    EXPECT_EQ(RegisteredOrigins(&ignored, nullptr),
              (std::vector<std::string>{"https://intranet.example:*", "http://apps.example:8080"}));
    EXPECT_EQ(ignored, std::vector<std::string>{"intranet"});

    // With both trees gone there are no origins and nothing is ignored.
    ASSERT_EQ(Registry::DeleteTree(Registry::Root::HKCU, "Software\\ORVMSG"), S_OK);
    ASSERT_EQ(Registry::DeleteTree(Registry::Root::HKLM, "Software\\ORVMSG"), S_OK);
    ignored.clear();
    EXPECT_TRUE(RegisteredOrigins(&ignored, nullptr).empty());
    EXPECT_TRUE(ignored.empty());
}

// A user's hive that others can write could list their page, or point a class at their module:
// the agent takes no origin from it and makes no class it names, and says why.
TEST_F(RegisteredTest, AHiveOthersCanWriteGivesNoOriginsAndNoClasses)
{
    ASSERT_EQ(Registry::SetValue(Registry::Root::HKCU, kAllowedOriginsKey, "planted",
                                 "http://evil.example"),
              S_OK);
    ASSERT_EQ(Registry::SetValue(Registry::Root::HKLM, kAllowedOriginsKey, "apps",
                                 "http://apps.example:8080"),
              S_OK);
    const std::string userHive = Registry::HivePath(Registry::Hive::User);
    // The HKCU hive is one file; mode 0666 lets other users write it.
    ASSERT_EQ(::chmod(userHive.c_str(), 0666), 0);

    std::vector<std::string> untrusted;
    // Only the HKLM origin survives. The untrusted entry names the hive file and its mode.
    EXPECT_EQ(RegisteredOrigins(nullptr, &untrusted),
              std::vector<std::string>{"http://apps.example:8080"});
    ASSERT_EQ(untrusted.size(), 1u);
    EXPECT_EQ(untrusted[0], userHive + " can be written by other users (mode 0666)");
    CObjectTable table(CreateRegisteredObject, {});
    std::string id;
    // Even the intact registration in the distrusted hive gives REGDB_E_READREGDB.
    EXPECT_EQ(table.Create(kOrigin, u"Agent.Test.Safe", &id).hr, REGDB_E_READREGDB);

    // Mode 0600 restores trust: both origins return, HKCU first, and creation works again.
    ASSERT_EQ(::chmod(userHive.c_str(), 0600), 0);
    untrusted.clear();
    EXPECT_EQ(RegisteredOrigins(nullptr, &untrusted),
              (std::vector<std::string>{"http://evil.example", "http://apps.example:8080"}));
    EXPECT_TRUE(untrusted.empty());
    EXPECT_EQ(table.Create(kOrigin, u"Agent.Test.Safe", &id).hr, S_OK);
    // Cleared so the later tests start with no origins.
    ASSERT_EQ(Registry::DeleteTree(Registry::Root::HKCU, "Software\\ORVMSG"), S_OK);
    ASSERT_EQ(Registry::DeleteTree(Registry::Root::HKLM, "Software\\ORVMSG"), S_OK);
}

} // namespace
