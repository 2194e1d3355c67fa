// The module entry points: class objects by CLSID, the unload answer, and DllInstall's rules
// over a recording registrar.
#include "CalcObject.h"

#include "platform/comlite/Module.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace CalcTest;
using Platform::CRefPtr;
using Platform::Com::ClassEntry;
using Platform::Com::ModuleInfo;
using Platform::Registry::Hive;
using Platform::Registry::Replacements;

// One call the module made to its script runner, kept so the tests can check the order, direction,
// hive and replacements afterwards.
struct ScriptRun {
    std::string script;
    bool registering;
    Hive hive;
    Replacements replacements;
};

// Runner calls in the order they were made. The runner is a plain function pointer with no
// context, so it records into globals, and SetUp empties them before each test.
std::vector<ScriptRun> g_runs;
std::string g_failing; // the script that fails when registering

// Records the call before choosing its result, so a failing call also appears in g_runs. Only
// registering the script named by g_failing fails, and unregistering always succeeds, which lets a
// rollback run to its end.
HRESULT RecordingRunner(std::string_view script, bool registering, Hive hive,
                        const Replacements& replacements)
{
    g_runs.push_back({std::string(script), registering, hive, replacements});
    return registering && script == g_failing ? E_ACCESSDENIED : S_OK;
}

// The one class entry: ModuleGetClassObject looks up the requested CLSID here and hands the
// request to CClassFactory<CCalc>::GetClassObject.
const ClassEntry kClasses[] = {{&CLSID_Calc, &Platform::Com::CClassFactory<CCalc>::GetClassObject}};
// The order matters: install runs these scripts first to last, and uninstall runs them last to
// first.
const std::string_view kScripts[] = {"app", "class"};
const ModuleInfo kModule{kClasses, kScripts, &RecordingRunner};

class ModuleTest : public ::testing::Test {
protected:
    // Clears the recorded runs and the failing script, so that neither "app" nor "class" fails
    // unless a test sets one.
    void SetUp() override
    {
        g_runs.clear();
        g_failing.clear();
    }
};

TEST_F(ModuleTest, ClassObjectsComeByClsid)
{
    CRefPtr<IClassFactory> factory;
    ASSERT_EQ(Platform::Com::ModuleGetClassObject(kModule, CLSID_Calc, IID_IClassFactory,
                                                  reinterpret_cast<void**>(factory.AdoptOut())),
              S_OK);
    CRefPtr<ICalc> calc;
    EXPECT_EQ(
        factory->CreateInstance(nullptr, IID_ICalc, reinterpret_cast<void**>(calc.AdoptOut())),
        S_OK);

    // The pointer first points at itself, so the check below shows the failing call wrote nullptr
    // rather than leaving it alone.
    void* none = &none;
    // IID_ICalc is passed as a CLSID that kClasses lacks.
    EXPECT_EQ(Platform::Com::ModuleGetClassObject(kModule, IID_ICalc, IID_IClassFactory, &none),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(none, nullptr);
    // The CLSID is known, but its class object is asked for an interface that it lacks.
    EXPECT_EQ(Platform::Com::ModuleGetClassObject(kModule, CLSID_Calc, IID_ICalc, &none),
              E_NOINTERFACE);
    EXPECT_EQ(Platform::Com::ModuleGetClassObject(kModule, CLSID_Calc, IID_IClassFactory, nullptr),
              E_POINTER);
}

TEST_F(ModuleTest, TheUserWordIsMatchedWholeInAnyCase)
{
    struct Case {
        const char16_t* cmd;
        bool user;
    };
    // "user" counts only as a whole word in any case. Spaces, commas and "/i:" may border it, but
    // an adjoining letter, digit or underscore makes it another word. Empty and null select the
    // machine hive.
    const Case cases[] = {
        {u"user", true},    {u"USER", true},   {u" User ", true},     {u"/i:uSeR", true},
        {u"a,user", true},  {u"users", false}, {u"superuser", false}, {u"user2", false},
        {u"user_x", false}, {u"", false},      {nullptr, false},      {u"machine", false},
        {u"use r", false},
    };
    for (const Case& c : cases) {
        // Narrows each char16_t to a char for the failure message. These inputs are ASCII.
        SCOPED_TRACE(c.cmd ? std::string(c.cmd, c.cmd + std::u16string_view(c.cmd).size())
                           : std::string("(null)"));
        EXPECT_EQ(Platform::Com::SelectsUserHive(c.cmd), c.user);
    }
}

TEST_F(ModuleTest, InstallRegistersInOrderWithTheModulePath)
{
    ASSERT_EQ(Platform::Com::ModuleInstall(kModule, TRUE, u"user"), S_OK);
    ASSERT_EQ(g_runs.size(), 2u);
    EXPECT_EQ(g_runs[0].script, "app");
    EXPECT_EQ(g_runs[1].script, "class");
    // The MODULE replacement is expected to be the resolved path of the running executable.
    char self[PATH_MAX];
    ASSERT_TRUE(realpath("/proc/self/exe", self));
    for (const ScriptRun& run : g_runs) {
        EXPECT_TRUE(run.registering);
        EXPECT_EQ(run.hive, Hive::User);
        ASSERT_EQ(run.replacements.size(), 1u);
        EXPECT_EQ(run.replacements[0].first, "MODULE");
        EXPECT_EQ(run.replacements[0].second, self);
    }

    g_runs.clear();
    // FALSE uninstalls, and "User" in another case still selects the user hive.
    ASSERT_EQ(Platform::Com::ModuleInstall(kModule, FALSE, u"User"), S_OK);
    ASSERT_EQ(g_runs.size(), 2u);
    EXPECT_EQ(g_runs[0].script, "class"); // the reverse order
    EXPECT_FALSE(g_runs[0].registering);
    EXPECT_EQ(g_runs[1].hive, Hive::User);

    g_runs.clear();
    // A null command line falls back to the machine hive.
    ASSERT_EQ(Platform::Com::ModuleInstall(kModule, TRUE, nullptr), S_OK);
    EXPECT_EQ(g_runs[0].hive, Hive::Machine);
}

TEST_F(ModuleTest, AFailedInstallUnregistersAgain)
{
    g_failing = "class";
    // Trace: "app" registers, "class" fails, then install unregisters "class" and "app" in
    // reverse. That makes four runs, and the first error is returned.
    EXPECT_EQ(Platform::Com::ModuleInstall(kModule, TRUE, u"user"), E_ACCESSDENIED);
    ASSERT_EQ(g_runs.size(), 4u);
    EXPECT_TRUE(g_runs[0].registering);
    EXPECT_TRUE(g_runs[1].registering);
    EXPECT_FALSE(g_runs[2].registering);
    EXPECT_EQ(g_runs[2].script, "class");
    EXPECT_FALSE(g_runs[3].registering);
    EXPECT_EQ(g_runs[3].script, "app");

    // Registering alone stops at the failure and leaves the cleaning to its caller.
    g_runs.clear();
    g_failing = "app";
    // "app" is the first script, so the single run is the failing one.
    EXPECT_EQ(Platform::Com::ModuleRegister(kModule, Hive::Machine), E_ACCESSDENIED);
    EXPECT_EQ(g_runs.size(), 1u);
}

} // namespace
