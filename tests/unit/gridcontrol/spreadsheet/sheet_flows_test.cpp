// LoadExcel, SaveExcel, SaveExcel2 and the file drop over the grid's model, with scripted
// dialogs and the in-memory spreadsheet application.
#include "gridcontrol/spreadsheet/SheetFlows.h"
#include "tests/unit/gridcontrol/spreadsheet/FakeAutomation.h"

#include <gtest/gtest.h>

#include <optional>

namespace PellorList {
namespace {

using Testing::FakeAutomation;
using Testing::FakeCells;
using Testing::FakeWorld;

std::u16string CellText(const FakeCells& cells, long row, long column)
{
    auto found = cells.find({row, column});
    if (found == cells.end() || found->second.vt() != VT_BSTR)
        return u"<none>";
    // The copy uses SysStringLen, so it takes the stored length of the BSTR rather than stopping
    // at the first null.
    BSTR b = found->second.value().bstrVal;
    return std::u16string(b, SysStringLen(b));
}

// Answers each dialog with `answer` (nullopt: cancelled) and keeps what it was asked.
class ScriptedDialogs final : public IFileDialogs {
public:
    bool ChooseOpenFile(const FileDialogRequest& request, std::u16string* fileName) override
    {
        return Answer(request, false, fileName);
    }
    bool ChooseSaveFile(const FileDialogRequest& request, std::u16string* fileName) override
    {
        return Answer(request, true, fileName);
    }

    std::optional<std::u16string> answer;
    int shown = 0;
    bool lastWasSave = false;
    std::u16string lastTitle;
    std::u16string lastInitialName;

private:
    // The request is recorded before the answer is checked, so a cancelled dialog still counts in
    // `shown` and its title is kept; on cancel `fileName` is not written.
    bool Answer(const FileDialogRequest& request, bool save, std::u16string* fileName)
    {
        ++shown;
        lastWasSave = save;
        lastTitle = request.title;
        lastInitialName = request.initialName;
        if (!answer)
            return false;
        *fileName = *answer;
        return true;
    }
};

// `world` is declared before `automation`, so it is built first and the reference that
// `automation{world}` takes is to a live object.
class SheetFlows : public ::testing::Test {
protected:
    SheetServices Services() { return SheetServices{&dialogs, &automation, nullptr}; }
    void PutSheetText(long row, long column, std::u16string_view text)
    {
        // Always writes into "/in.xls". Sheet rows start at 1, and sheet row 1 is read into grid
        // row 0.
        ASSERT_EQ(world.files[u"/in.xls"][std::pair(row, column)].SetBstr(text), S_OK);
    }
    // Marks the grid so a test sees whether it was touched.
    void MarkGrid()
    {
        model.SetText(0, 1, QStringLiteral("kept"));
        model.SetText(500, 11, QStringLiteral("kept too"));
    }
    void ExpectGridUntouched()
    {
        EXPECT_EQ(model.Text(0, 1), QStringLiteral("kept"));
        EXPECT_EQ(model.Text(500, 11), QStringLiteral("kept too"));
    }
    // Column 0 holds 1-based row numbers, so grid row 999 must show "1000". Four rows stand in for
    // all 1000.
    void ExpectRowNumbers()
    {
        for (int row : {0, 1, 499, 999})
            EXPECT_EQ(model.Text(row, 0), QString::number(row + 1));
    }

    CGridModel model;
    FakeWorld world;
    FakeAutomation automation{world};
    ScriptedDialogs dialogs;
};

// The marked cell at (500, 11) being empty afterwards shows that the grid was emptied before it
// was filled. Column 11 shows that the last column is carried over.
TEST_F(SheetFlows, LoadExcelEmptiesTheGridThenFillsItFromRowZero)
{
    MarkGrid();
    PutSheetText(1, 1, u"Park");
    PutSheetText(1, 11, u"memo");
    PutSheetText(2, 1, u"Kim");
    dialogs.answer = u"/in.xls";

    ASSERT_EQ(LoadExcel(model, Services()), S_OK);

    EXPECT_FALSE(dialogs.lastWasSave);
    EXPECT_EQ(dialogs.lastTitle, u"주소록 가져오기");
    EXPECT_EQ(dialogs.lastInitialName, u"");
    EXPECT_EQ(model.Text(0, 1), QStringLiteral("Park"));
    EXPECT_EQ(model.Text(0, 11), QStringLiteral("memo"));
    EXPECT_EQ(model.Text(1, 1), QStringLiteral("Kim"));
    EXPECT_EQ(model.Text(500, 11), QString());
    ExpectRowNumbers();
    EXPECT_EQ(world.liveObjects, 0);
}

// Only the apostrophe the export puts in front of a text goes; the ones inside names stay.
TEST_F(SheetFlows, LoadExcelRemovesOnlyALeadingApostrophe)
{
    struct Case {
        std::u16string_view inSheet;
        const char16_t* inGrid;
    };
    const Case cases[] = {
        {u"O'Neil", u"O'Neil"},
        {u"'0123", u"0123"},
        {u"''x", u"'x"},
        {u"'", u""},
        {u"rock'n'roll'", u"rock'n'roll'"},
    };
    // Each row also gets "key" in column 1, because a row whose first column is empty is dropped
    // and the case would be lost.
    long row = 1;
    for (const Case& c : cases) {
        PutSheetText(row, 1, u"key");
        PutSheetText(row++, 2, c.inSheet);
    }
    dialogs.answer = u"/in.xls";

    ASSERT_EQ(LoadExcel(model, Services()), S_OK);

    // Sheet rows 1 to 5 land in grid rows 0 to 4, in the order of `cases`.
    int gridRow = 0;
    for (const Case& c : cases)
        EXPECT_EQ(model.Text(gridRow++, 2), QString::fromUtf16(c.inGrid))
            << QString::fromUtf16(c.inSheet.data(), c.inSheet.size()).toStdString();
}

// What SaveExcel wrote comes back where it was; a first row that only looks like the captions
// is data.
TEST_F(SheetFlows, LoadExcelSkipsAFirstRowThatIsExactlyTheCaptions)
{
    // SaveExcel writes a caption row first, so this round trip passes only if LoadExcel skips that
    // row and Kim comes back at grid row 0.
    model.SetText(0, 1, QStringLiteral("Kim"));
    model.SetText(1, 1, QStringLiteral("Lee"));
    dialogs.answer = u"/saved.xls";
    ASSERT_EQ(SaveExcel(model, Services()), S_OK);
    CGridModel loaded;
    ASSERT_EQ(LoadExcel(loaded, Services()), S_OK);
    EXPECT_EQ(loaded.Text(0, 1), QStringLiteral("Kim"));
    EXPECT_EQ(loaded.Text(1, 1), QStringLiteral("Lee"));
    EXPECT_EQ(loaded.Text(2, 1), QString());

    struct Case {
        long changedColumn; // 0: none
        std::u16string_view changedTo;
        bool skipped;
    };
    // With no column changed, the row is exactly the captions and is skipped, so Park is at row 0.
    // With "메모 " (trailing space) in column 11, or column 5 empty, the row counts as data and grid
    // row 0 column 1 holds the caption "이름".
    for (Case c : {Case{0, {}, true}, Case{11, u"메모 ", false}, Case{5, u"", false}}) {
        // Erasing the file starts each case from an empty sheet.
        world.files.erase(u"/in.xls");
        for (long column = 1; column <= 11; ++column)
            PutSheetText(
                1, column,
                column == c.changedColumn
                    ? c.changedTo
                    : CGridModel::Captions().at(static_cast<int>(column)).toStdU16String());
        PutSheetText(2, 1, u"Park");
        dialogs.answer = u"/in.xls";
        ASSERT_EQ(LoadExcel(loaded, Services()), S_OK);
        EXPECT_EQ(loaded.Text(0, 1), c.skipped ? QStringLiteral("Park") : QStringLiteral("이름"))
            << "column " << c.changedColumn;
    }
}

TEST_F(SheetFlows, LoadExcelFailuresLeaveTheGridAlone)
{
    MarkGrid();
    // Cancelled: no application is even made.
    EXPECT_EQ(LoadExcel(model, Services()), E_FAIL);
    EXPECT_EQ(world.applications, 0);
    // A file the application cannot open.
    dialogs.answer = u"/missing.xls";
    EXPECT_EQ(LoadExcel(model, Services()), E_FAIL);
    // A name longer than the file-name buffer.
    dialogs.answer = u"/" + std::u16string(259, u'a');
    EXPECT_EQ(LoadExcel(model, Services()), E_FAIL);
    ExpectGridUntouched();
    EXPECT_EQ(world.liveObjects, 0);
}

// Rows 1 to 10 are empty, so the read stops at the tenth and never reaches row 12. Unlike the
// failures above, the grid has already been emptied and renumbered when E_FAIL comes back.
TEST_F(SheetFlows, LoadExcelOfASheetWithoutRowsFailsWithTheGridEmptied)
{
    MarkGrid();
    PutSheetText(12, 1, u"after ten empty rows");
    dialogs.answer = u"/in.xls";

    EXPECT_EQ(LoadExcel(model, Services()), E_FAIL);

    EXPECT_EQ(model.Text(0, 1), QString());
    EXPECT_EQ(model.Text(500, 11), QString());
    ExpectRowNumbers();
}

TEST_F(SheetFlows, EveryFailingCallOfLoadExcelGivesEFailWithTheGridUntouched)
{
    PutSheetText(1, 1, u"a");
    PutSheetText(3, 1, u"b");
    dialogs.answer = u"/in.xls";
    MarkGrid();
    // Fails call n for n = 0, 1, 2 and so on. When the run makes no more than n calls, the failure
    // was never reached, so the run must succeed and the loop ends.
    for (int n = 0;; ++n) {
        world.calls = 0;
        world.failAt = n;
        // These counters are reset on every run so that quits are compared with the applications
        // made in that run alone.
        world.quits = world.applications = 0;
        HRESULT hr = LoadExcel(model, Services());
        if (world.calls <= n) {
            EXPECT_EQ(hr, S_OK);
            break;
        }
        EXPECT_EQ(hr, E_FAIL) << "call " << n;
        ExpectGridUntouched();
        EXPECT_EQ(world.liveObjects, 0) << "call " << n;
        EXPECT_EQ(world.quits, world.applications) << "call " << n;
    }
}

TEST_F(SheetFlows, SaveExcelWritesTheCaptionsAndAllThousandRows)
{
    model.SetText(0, 1, QStringLiteral("Kim"));
    model.SetText(0, 2, QStringLiteral("0123"));
    model.SetText(0, 5, QStringLiteral("0456")); // not a number column: no apostrophe
    model.SetText(999, 4, QStringLiteral("0212345678"));
    dialogs.answer = u"/out.xls";

    ASSERT_EQ(SaveExcel(model, Services()), S_OK);

    EXPECT_TRUE(dialogs.lastWasSave);
    EXPECT_EQ(dialogs.lastTitle, u"주소록 저장");
    EXPECT_EQ(dialogs.lastInitialName, u"");
    const FakeCells& saved = world.files.at(u"/out.xls");
    // 1001 rows (the caption row plus all 1000 grid rows) times 11 columns gives 11011 cells.
    // Empty cells are put as well, as (2, 3) shows.
    EXPECT_EQ(saved.size(), 1001u * 11u);
    EXPECT_EQ(CellText(saved, 1, 1), u"이름");
    EXPECT_EQ(CellText(saved, 1, 11), u"메모");
    EXPECT_EQ(CellText(saved, 2, 1), u"Kim");
    // The number columns 2 and 4 get a leading apostrophe. Grid row 999 lands at sheet row 1001,
    // after the caption row.
    EXPECT_EQ(CellText(saved, 2, 2), u"'0123");
    EXPECT_EQ(CellText(saved, 2, 3), u"");
    EXPECT_EQ(CellText(saved, 2, 5), u"0456");
    EXPECT_EQ(CellText(saved, 1001, 4), u"'0212345678");
    EXPECT_EQ(world.liveObjects, 0);
}

TEST_F(SheetFlows, SaveExcel2ProposesTheGivenNameCutToTheBuffer)
{
    dialogs.answer = u"/out.xlsx";
    // Passing a name selects the SaveExcel2 form. The name is proposed in the dialog.
    ASSERT_EQ(SaveExcel(model, Services(), u"주소록.xls"), S_OK);
    EXPECT_EQ(dialogs.lastInitialName, u"주소록.xls");

    const std::u16string tooLong(300, u'n');
    ASSERT_EQ(SaveExcel(model, Services(), tooLong), S_OK);
    // A name of 300 characters is proposed as its first 259.
    EXPECT_EQ(dialogs.lastInitialName, tooLong.substr(0, 259));
}

TEST_F(SheetFlows, SaveExcelFailures)
{
    // Cancelled: nothing is written and no application is made.
    EXPECT_EQ(SaveExcel(model, Services()), E_FAIL);
    EXPECT_EQ(world.applications, 0);
    dialogs.answer = u"/out.xls";
    ASSERT_EQ(SaveExcel(model, Services()), S_OK);
    // `total` is the call count of one full successful save, and the failing indices below are
    // taken from it.
    const int total = world.calls;
    // The calls before the first put, a put in the middle, and the calls after the last put
    // (the no-prompt switch, SaveAs, Quit); failing each of the 11011 puts proves no more.
    for (int n : {0, 1, 2, 3, 4, 5, 6, total / 2, total - 3, total - 2, total - 1}) {
        world.calls = 0;
        world.failAt = n;
        world.files.clear();
        EXPECT_EQ(SaveExcel(model, Services()), E_FAIL) << "call " << n;
        EXPECT_EQ(world.liveObjects, 0) << "call " << n;
        // Only when the last call (Quit) fails has SaveAs already written the file.
        EXPECT_EQ(world.files.count(u"/out.xls"), n == total - 1 ? 1u : 0u) << "call " << n;
    }
}

TEST_F(SheetFlows, ADroppedFileKeepsTheRowNumbersAndSkipsItsHeaderRow)
{
    MarkGrid();
    // Sheet row 1 is the dropped file's header and is skipped. In row 2, column c holds "v"
    // followed by 'a' + c, so column 1 holds "vb" and column 7 holds "vh".
    for (long column = 1; column <= 11; ++column) {
        PutSheetText(1, column, u"header");
        PutSheetText(2, column, u"v" + std::u16string(1, static_cast<char16_t>(u'a' + column)));
    }
    PutSheetText(3, 1, u"Lee");

    ASSERT_EQ(DropFile(model, u"/in.xls", automation), S_OK);

    EXPECT_EQ(model.Text(0, 1), QStringLiteral("vb"));
    EXPECT_EQ(model.Text(0, 7), QStringLiteral("vh"));
    EXPECT_EQ(model.Text(0, 8), QString()); // only 7 columns are read
    EXPECT_EQ(model.Text(1, 1), QStringLiteral("Lee"));
    EXPECT_EQ(model.Text(500, 11), QString());
    ExpectRowNumbers();
    // The drop fills the grid but keeps its 1000 rows.
    EXPECT_EQ(model.rowCount(), 1000);
}

TEST_F(SheetFlows, ADropThatCannotBeReadLeavesTheGridAlone)
{
    MarkGrid();
    EXPECT_EQ(DropFile(model, u"/missing.xls", automation), E_FAIL);
    EXPECT_EQ(DropFile(model, u"", automation), E_FAIL);
    // An empty name and one of 260 characters fail just as a missing file does.
    EXPECT_EQ(DropFile(model, std::u16string(260, u'a'), automation), E_FAIL);
    ExpectGridUntouched();
    ExpectRowNumbers();
}

} // namespace
} // namespace PellorList
