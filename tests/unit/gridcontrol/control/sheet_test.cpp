// The spreadsheet members and file drops reach the import and export flows with the control's
// dialogs and spreadsheet application; failures are E_FAIL with nothing shown.
#include "GridControlTestKit.h"

#include "gridcontrol/widget/GridView.h"
#include "tests/unit/gridcontrol/spreadsheet/FakeAutomation.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <optional>

namespace {

using namespace gridcontroltest;
using PellorList::FileDialogRequest;
using PellorList::IFileDialogs;
using PellorList::SheetServices;
using PellorList::Testing::FakeAutomation;
using PellorList::Testing::FakeWorld;

// Answers every dialog with `answer` (nothing: cancelled) and keeps what it was asked.
class ScriptedDialogs final : public IFileDialogs {
public:
    // Both dialog kinds share Answer, so the fields always hold the most recent request, open or
    // save.
    bool ChooseOpenFile(const FileDialogRequest& request, std::u16string* fileName) override
    {
        return Answer(request, fileName);
    }
    bool ChooseSaveFile(const FileDialogRequest& request, std::u16string* fileName) override
    {
        return Answer(request, fileName);
    }

    // An empty optional makes the dialog report a cancel; a value is handed back as the chosen
    // file.
    std::optional<std::u16string> answer;
    std::u16string title;
    std::u16string initialName;
    // The parent widget named in the last request, checked when the control is shown in place.
    QWidget* owner = nullptr;

private:
    // The request is recorded before the answer is looked at, so a cancelled dialog still leaves
    // its title, name and owner behind.
    bool Answer(const FileDialogRequest& request, std::u16string* fileName)
    {
        title = request.title;
        initialName = request.initialName;
        owner = request.owner;
        if (!answer)
            return false;
        *fileName = *answer;
        return true;
    }
};

// Runs a dispatch method and returns the error it raised: on DISP_E_EXCEPTION the scode inside
// EXCEPINFO, otherwise the call's own result. The zero-initialised EXCEPINFO keeps the frees
// harmless when no exception filled it.
HRESULT Scode(IDispatch* grid, DISPID id, std::initializer_list<CVariant> args = {})
{
    EXCEPINFO excep{};
    const HRESULT hr = Call(grid, id, DISPATCH_METHOD, args, nullptr, &excep);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    return hr == DISP_E_EXCEPTION ? excep.scode : hr;
}

TEST(GridControlSheets, SaveExcel2ProposesItsNameAndLoadExcelReadsTheFileBack)
{
    FakeWorld world;
    // The fake automation works on the files kept in world, and world counts the objects it has
    // handed out.
    FakeAutomation automation(world);
    ScriptedDialogs dialogs;
    auto control = NewControl();
    // The control's spreadsheet flows use the scripted dialogs and the fake automation instead of
    // real ones.
    control->SetSheetServices(SheetServices{&dialogs, &automation, nullptr});
    IDispatch* grid = AsDispatch(control.get());
    ASSERT_EQ(control->put_text(0, 1, Text(u"홍길동").value()), S_OK);
    ASSERT_EQ(control->put_text(0, 2, Text(u"01012345678").value()), S_OK);

    dialogs.answer = u"/receivers.xls";
    // Method 11 takes a proposed file name, which the save dialog receives as its initial name;
    // the answer decides where the sheet is written.
    EXPECT_EQ(Scode(grid, 11, {Text(u"명단.xls")}), S_OK);
    EXPECT_EQ(dialogs.title, u"주소록 저장");
    EXPECT_EQ(dialogs.initialName, u"명단.xls");
    ASSERT_EQ(world.files.count(u"/receivers.xls"), 1u);

    ASSERT_EQ(Call(grid, 10, DISPATCH_METHOD, {}), S_OK); // Clear
    EXPECT_EQ(Scode(grid, 5), S_OK);                      // LoadExcel
    EXPECT_EQ(dialogs.title, u"주소록 가져오기");
    // The saved caption row is skipped: the data comes back where it was.
    EXPECT_EQ(control->Model().Text(0, 1), QStringLiteral("홍길동"));
    EXPECT_EQ(control->Model().Text(0, 2), QStringLiteral("01012345678"));
    EXPECT_EQ(control->Model().Text(1, 1), QString());
    // The number column is untouched by Clear and by the import, so row 1 still shows 2.
    EXPECT_EQ(control->Model().Text(1, 0), QStringLiteral("2"));
    // Every automation object that the save and load flows created has been released again.
    EXPECT_EQ(world.liveObjects, 0);

    dialogs.answer.reset(); // cancelled: E_FAIL and nothing changes
    // With the dialog cancelled, method 6 gives E_FAIL, and since it proposes no name the dialog's
    // initial name is empty.
    EXPECT_EQ(Scode(grid, 6), E_FAIL);
    EXPECT_EQ(dialogs.initialName, u"");
    EXPECT_EQ(Scode(grid, 5), E_FAIL);
    EXPECT_EQ(control->Model().Text(0, 1), QStringLiteral("홍길동"));
}

TEST(GridControlSheets, AFileDroppedOnTheFaceIsImported)
{
    // Creates the application first, since the host and the control's face are widgets.
    App();
    FakeWorld world;
    FakeAutomation automation(world);
    ScriptedDialogs dialogs;
    // The fake sheet is keyed by (row, column) from 1; row 1 is the header, and row 2 must land in
    // grid row 0, with sheet column 1 in grid column 1.
    auto& sheet = world.files[u"/dropped.xls"];
    ASSERT_EQ(sheet[std::pair(1L, 1L)].SetBstr(u"이름"), S_OK);
    ASSERT_EQ(sheet[std::pair(2L, 1L)].SetBstr(u"Kim"), S_OK);
    ASSERT_EQ(sheet[std::pair(2L, 2L)].SetBstr(u"0101"), S_OK);

    auto control = NewControl();
    control->SetSheetServices(SheetServices{&dialogs, &automation, nullptr});
    QWidget host;
    host.resize(600, 300);
    host.show();
    // In-place activation builds the face inside the shown host, which the drop below needs.
    ASSERT_EQ(control->InPlaceActivate(&host), S_OK);
    // Drag and drop events go to the viewport of the face, not to the face itself.
    QWidget* surface = control->Face()->viewport();
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/dropped.xls"))});
    QDragEnterEvent enter(QPoint(60, 30), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QCoreApplication::sendEvent(surface, &enter);
    // The enter event must be accepted for a file URL, or no drop would follow in real use.
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(60, 30), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QCoreApplication::sendEvent(surface, &drop);

    // The header row is skipped; the numbers stay.
    EXPECT_EQ(control->Model().Text(0, 1), QStringLiteral("Kim"));
    EXPECT_EQ(control->Model().Text(0, 2), QStringLiteral("0101"));
    EXPECT_EQ(control->Model().Text(0, 0), QStringLiteral("1"));
    // The import fills cells but keeps the grid at its 1000 rows.
    EXPECT_EQ(control->Model().rowCount(), 1000);

    // The dialogs belong to the face while it is shown.
    dialogs.answer.reset();
    // A cancelled save returns E_FAIL, but its dialog request is still recorded with its owner.
    EXPECT_EQ(control->SaveExcel(), E_FAIL);
    EXPECT_EQ(dialogs.owner, control->Face());
    ASSERT_EQ(control->InPlaceDeactivate(), S_OK);
}

} // namespace
