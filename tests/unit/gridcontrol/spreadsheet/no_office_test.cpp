// A desktop where the office cannot be started: the application is not created, and the
// grid's members fail without touching the grid.
#include "gridcontrol/spreadsheet/SheetFlows.h"
#include "tests/support/TempFolder.h"
#include "tests/unit/gridcontrol/spreadsheet/AnswerWith.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace PellorList {
namespace {

using Testing::AnswerWith;

TEST(WithoutAnOffice, CreationFailsAndTheMembersAnswerEFail)
{
    // The office is looked for in UNO_PATH first: an empty folder holds none.
    orvtest::CTempFolder empty("orv-no-office");
    ::setenv("UNO_PATH", empty.str().c_str(), 1);
    SetOfficeModulePath(PELLORLIST_OFFICE_MODULE);

    std::unique_ptr<IApplication> app;
    EXPECT_EQ(LibreOfficeAutomation().CreateApplication(&app), CO_E_SERVER_EXEC_FAILURE);
    EXPECT_EQ(app, nullptr);

    CGridModel model;
    model.SetText(3, 3, QStringLiteral("kept"));
    AnswerWith dialogs(u"/tmp/any.xls");
    const SheetServices services{&dialogs, &LibreOfficeAutomation(), nullptr};
    EXPECT_EQ(LoadExcel(model, services), E_FAIL);
    EXPECT_EQ(SaveExcel(model, services), E_FAIL);
    EXPECT_EQ(DropFile(model, u"/tmp/any.xls"), E_FAIL);
    EXPECT_EQ(model.Text(3, 3), QStringLiteral("kept"));

    ::unsetenv("UNO_PATH");
}

} // namespace
} // namespace PellorList
