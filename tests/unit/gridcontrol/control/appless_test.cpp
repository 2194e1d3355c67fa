// The control in a process without a Qt application: the grid works, the clipboard members
// answer S_OK and change nothing, and the face cannot be shown.
#include "GridControlTestKit.h"

#include "platform/comlite/InPlace.h"

#include <cstdlib>

namespace {

using namespace gridcontroltest;

TEST(GridControlWithoutApplication, ClipboardMembersSucceedAndChangeNothing)
{
    if (QCoreApplication::instance())
        GTEST_SKIP() << "another test of this run made the application first";
    auto control = NewControl();
    ASSERT_TRUE(control);
    ASSERT_EQ(control->put_text(0, 1, Text(u"kept").value()), S_OK);
    (void)control->Selection().Click(0, 1, {});
    EXPECT_EQ(control->Cut(), S_OK);
    EXPECT_EQ(control->Copy(), S_OK);
    (void)control->Selection().Click(1, 2, {});
    EXPECT_EQ(control->Paste(), S_OK);
    EXPECT_EQ(control->Model().Text(0, 1), QStringLiteral("kept"));
    EXPECT_EQ(control->Model().Text(1, 2), QString());

    void* parentless = &parentless; // never dereferenced: refused before
    EXPECT_EQ(control->InPlaceActivate(parentless), E_FAIL);
    EXPECT_EQ(control->Face(), nullptr);
    EXPECT_EQ(control->InPlaceDeactivate(), S_OK);

    // Off the application's thread the dialogs come from the chooser program, which needs a
    // display: without one they count as cancelled and the spreadsheet members fail. This run
    // has no display whatever the shell that started it had.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("ORVMSG_SHEET_CHOOSER");
    EXPECT_EQ(control->LoadExcel(), E_FAIL);
    EXPECT_EQ(control->SaveExcel(), E_FAIL);
    EXPECT_EQ(control->SaveExcel2(nullptr), E_FAIL);
    EXPECT_EQ(control->Model().Text(0, 1), QStringLiteral("kept"));
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

} // namespace
