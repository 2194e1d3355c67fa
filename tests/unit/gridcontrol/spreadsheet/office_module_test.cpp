// The office module's loader: a module that cannot be used fails as an office that does not
// start (one code, one line saying why, the grid untouched), and a usable one carries the grid's
// flows through its entry point. The stand-in modules are described in module/.
#include "gridcontrol/spreadsheet/LibreOfficeAutomation.h"
#include "gridcontrol/spreadsheet/SheetFlows.h"
#include "tests/support/DebugOutputCapture.h"
#include "tests/unit/gridcontrol/spreadsheet/AnswerWith.h"
#include "tests/unit/gridcontrol/spreadsheet/FakeAutomation.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace PellorList {
namespace {

using Testing::AnswerWith;

// A function of a stand-in module that the loader has opened (nullptr when it has not).
template <class F> F FixtureFunction(const char* path, const char* name)
{
    void* library = ::dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr)
        return nullptr;
    auto function = reinterpret_cast<F>(::dlsym(library, name));
    ::dlclose(library);
    return function;
}

TEST(OfficeModule, AModuleThatCannotBeUsedFailsAsAnOfficeThatDoesNotStart)
{
    struct Case {
        const char* what;
        std::string path;
        std::string reason; // what the debug line says besides the path
    };
    const Case cases[] = {
        {"missing", "/nonexistent/libPellorListOffice.so", "0x8007007e"},
        {"not a library", ORVMSG_TEST_DATA_DIR "/grid/selection-sequences.txt", "0x8007007e"},
        {"without its entry point", FIXTURE_NOENTRY_MODULE, kOfficeModuleEntry},
        {"refusing this version", FIXTURE_REFUSING_MODULE, "0x80004002"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSupport::DebugOutputCapture output;
        COfficeModuleAutomation automation(c.path);
        std::unique_ptr<IApplication> app;
        EXPECT_EQ(automation.CreateApplication(&app), CO_E_SERVER_EXEC_FAILURE);
        EXPECT_EQ(app, nullptr);
        ASSERT_EQ(output.Texts().size(), 1u);
        EXPECT_TRUE(output.Contains("LoadOfficeModule(" + c.path + ")"));
        EXPECT_TRUE(output.Contains(c.reason)) << output.Texts()[0];

        // The grid's members answer as they do when the office cannot start.
        CGridModel model;
        model.SetText(3, 3, QStringLiteral("kept"));
        AnswerWith dialogs(u"/tmp/any.xls");
        const SheetServices services{&dialogs, &automation, nullptr};
        EXPECT_EQ(LoadExcel(model, services), E_FAIL);
        EXPECT_EQ(SaveExcel(model, services), E_FAIL);
        EXPECT_EQ(DropFile(model, u"/tmp/any.xls", automation), E_FAIL);
        EXPECT_EQ(model.Text(3, 3), QStringLiteral("kept"));
        automation.Shutdown(); // nothing was loaded: nothing to end
    }
}

TEST(OfficeModule, TheFlowsRunThroughTheModuleOnceItIsThere)
{
    TestSupport::DebugOutputCapture output;
    COfficeModuleAutomation automation("/nonexistent/libPellorListOffice.so");
    CGridModel model;
    model.SetText(0, 1, QStringLiteral("홍길동"));
    model.SetText(0, 2, QStringLiteral("01012345678"));
    AnswerWith dialogs(u"/receivers.xls");
    const SheetServices services{&dialogs, &automation, nullptr};
    EXPECT_EQ(SaveExcel(model, services), E_FAIL);

    // A failed load is not remembered: the next call loads the module now named.
    automation.SetPath(FIXTURE_OFFICE_MODULE);
    ASSERT_EQ(SaveExcel(model, services), S_OK);
    const auto world =
        FixtureFunction<Testing::FakeWorld* (*)()>(FIXTURE_OFFICE_MODULE, "FixtureOfficeWorld");
    const auto shutdowns =
        FixtureFunction<int (*)()>(FIXTURE_OFFICE_MODULE, "FixtureOfficeShutdowns");
    ASSERT_NE(world, nullptr);
    ASSERT_NE(shutdowns, nullptr);
    EXPECT_EQ(world()->files.count(u"/receivers.xls"), 1u);

    CGridModel loaded;
    ASSERT_EQ(LoadExcel(loaded, services), S_OK);
    EXPECT_EQ(loaded.Text(0, 1), QStringLiteral("홍길동"));
    EXPECT_EQ(loaded.Text(0, 2), QStringLiteral("01012345678"));
    // Every object the module made was released on the grid's side, each application quit.
    EXPECT_EQ(world()->liveObjects, 0);
    EXPECT_EQ(world()->applications, world()->quits);

    // Once loaded the module stays: another path is not taken.
    automation.SetPath("/nonexistent/libPellorListOffice.so");
    EXPECT_EQ(SaveExcel(model, services), S_OK);
    EXPECT_EQ(output.Texts().size(), 1u); // the one failed load

    EXPECT_EQ(shutdowns(), 0);
    automation.Shutdown();
    EXPECT_EQ(shutdowns(), 1);
}

} // namespace
} // namespace PellorList
