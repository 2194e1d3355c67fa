// ReadSheet and WriteSheet against the in-memory application: the walk over the sheet, the
// text of each value, and what is released and quit on every path.
#include "gridcontrol/spreadsheet/SheetIo.h"
#include "tests/unit/gridcontrol/spreadsheet/FakeAutomation.h"

#include <gtest/gtest.h>

namespace PellorList {
namespace {

using Testing::FakeAutomation;
using Testing::FakeCells;
using Testing::FakeWorld;

void PutText(FakeCells& cells, long row, long column, std::u16string_view text)
{
    ASSERT_EQ(cells[std::pair(row, column)].SetBstr(text), S_OK);
}

// Column 1 filled with "r<row>" in each listed row, column 2 with "c<row>".
FakeCells RowsAt(std::initializer_list<long> rows)
{
    FakeCells cells;
    for (long row : rows) {
        std::u16string n;
        // Widens each ASCII digit of the row number, so row 5 gives "r5" and "c5".
        for (char c : std::to_string(row))
            n.push_back(static_cast<char16_t>(c));
        PutText(cells, row, 1, u"r" + n);
        PutText(cells, row, 2, u"c" + n);
    }
    return cells;
}

// Takes column 0 of each row read. `at` throws if a row came back with no cells.
std::vector<std::u16string> FirstCells(const RowTable& table)
{
    std::vector<std::u16string> first;
    for (const auto& row : table)
        first.push_back(row.at(0));
    return first;
}

// Row 3 has only column 2 filled and row 4 is empty, so both are dropped and row 5 becomes the
// third entry.
TEST(ReadSheet, RowsWithAnEmptyFirstColumnAreDroppedAndTheRestMoveUp)
{
    FakeWorld world;
    world.files[u"a.xls"] = RowsAt({1, 2, 5});
    PutText(world.files[u"a.xls"], 3, 2, u"no first cell"); // dropped with its row
    FakeAutomation automation(world);
    RowTable table;

    ASSERT_EQ(ReadSheet(automation, u"a.xls", table, 11, 0), S_OK);

    EXPECT_EQ(FirstCells(table), (std::vector<std::u16string>{u"r1", u"r2", u"r5"}));
    // Each row is padded to the 11 columns asked for, even though only two are filled.
    for (const auto& row : table)
        EXPECT_EQ(row.size(), 11u);
    EXPECT_EQ(table[2][1], u"c5");
    EXPECT_EQ(table[2][10], u"");
    EXPECT_EQ(world.quits, 1);
    EXPECT_EQ(world.liveObjects, 0);
}

TEST(ReadSheet, TheTenthEmptyRowInARowEndsTheRead)
{
    struct Case {
        long lastRow; // row 1 and this row are filled, everything between is empty
        std::size_t rowsRead;
    };
    // With row 11, rows 2 to 10 give nine empty rows and row 11 is still read. With row 12, rows 2
    // to 11 give ten empty rows, so the read ends first. Adjacent rows read both.
    for (Case c : {Case{11, 2}, Case{12, 1}, Case{2, 2}}) {
        FakeWorld world;
        world.files[u"a.xls"] = RowsAt({1, c.lastRow});
        FakeAutomation automation(world);
        RowTable table;
        ASSERT_EQ(ReadSheet(automation, u"a.xls", table, 2, 0), S_OK);
        EXPECT_EQ(table.size(), c.rowsRead) << "second row at " << c.lastRow;
    }
}

TEST(ReadSheet, SkippedRowsAreNotReadAndOnlyTheAskedColumnsAre)
{
    FakeWorld world;
    world.files[u"a.xls"] = RowsAt({1, 2, 3});
    PutText(world.files[u"a.xls"], 2, 8, u"beyond column 7");
    FakeAutomation automation(world);
    RowTable table;

    // The last argument 1 skips sheet row 1. Asking for 7 columns leaves the text in column 8
    // unread.
    ASSERT_EQ(ReadSheet(automation, u"a.xls", table, 7, 1), S_OK);

    EXPECT_EQ(FirstCells(table), (std::vector<std::u16string>{u"r2", u"r3"}));
    EXPECT_EQ(table[0].size(), 7u);
}

TEST(ReadSheet, ValuesAreTurnedIntoText)
{
    FakeWorld world;
    FakeCells& cells = world.files[u"a.xls"];
    cells[{1, 1}].SetR8(123);
    cells[{1, 2}].SetR8(1.5);
    cells[{1, 3}].SetBool(true);
    cells[{1, 4}].SetI4(-7);
    PutText(cells, 1, 5, u"0123");
    FakeAutomation automation(world);
    RowTable table;

    ASSERT_EQ(ReadSheet(automation, u"a.xls", table, 6, 0), S_OK);

    ASSERT_EQ(table.size(), 1u);
    // Numbers, the boolean and the integer become their text, "0123" keeps its leading zero, and
    // the unfilled sixth column comes back empty.
    EXPECT_EQ(table[0],
              (std::vector<std::u16string>{u"123", u"1.5", u"True", u"-7", u"0123", u""}));
}

TEST(ReadSheet, AValueWithoutATextFormEndsTheReadWithThatFailure)
{
    FakeWorld world;
    FakeCells& cells = world.files[u"a.xls"];
    PutText(cells, 1, 1, u"name");
    cells[{1, 2}].get()->vt = VT_ERROR;
    cells[{1, 2}].get()->scode = MakeHResult(0x800A07DFu);
    // The expected code is whatever the conversion of an error variant to BSTR gives, found with a
    // probe rather than fixed in the test.
    Platform::CVariant probe;
    probe.get()->vt = VT_ERROR;
    const HRESULT conversionFailure = probe.ChangeType(VT_BSTR);
    ASSERT_TRUE(FAILED(conversionFailure));
    FakeAutomation automation(world);
    RowTable table;

    EXPECT_EQ(ReadSheet(automation, u"a.xls", table, 3, 0), conversionFailure);
    EXPECT_EQ(world.quits, 1);
    EXPECT_EQ(world.liveObjects, 0);
}

TEST(WriteSheet, EveryCellIsPutAsTextAndTheFileSavedWithoutPrompts)
{
    FakeWorld world;
    FakeAutomation automation(world);
    // Rows of different lengths give 3 + 1 = 4 cells, and the empty text is one of them.
    const RowTable table{{u"a", u"", u"'0123"}, {u"b"}};

    ASSERT_EQ(WriteSheet(automation, u"out.xls", table), S_OK);

    ASSERT_EQ(world.files.count(u"out.xls"), 1u);
    const FakeCells& saved = world.files[u"out.xls"];
    EXPECT_EQ(saved.size(), 4u); // the empty text is put too
    for (const auto& [place, value] : saved)
        EXPECT_EQ(value.vt(), VT_BSTR) << place.first << "," << place.second;
    EXPECT_EQ(std::u16string(saved.at({1, 3}).value().bstrVal), u"'0123");
    EXPECT_EQ(std::u16string(saved.at({2, 1}).value().bstrVal), u"b");
    // Alerts were off when SaveAs ran, so saving did not prompt.
    EXPECT_FALSE(world.alertsAtSave);
    EXPECT_EQ(world.quits, 1);
    EXPECT_EQ(world.liveObjects, 0);
}

// Fails the n-th member call for n = 0, 1, 2 ... until the routine gets through: each run ends
// with that call's code, has released every object, quit the application it made, and called
// nothing on it afterwards.
template <typename Routine> void FailEachCallInTurn(FakeWorld seed, Routine routine)
{
    // A failure code of its own, so the test sees that the routine returns the failing call's code
    // unchanged.
    const HRESULT code = MakeHResult(0x80041234u);
    for (int n = 0;; ++n) {
        // The world is copied from `seed` on each run, so files and counters start fresh.
        FakeWorld world = seed;
        world.failAt = n;
        world.failCode = code;
        FakeAutomation automation(world);
        HRESULT hr = routine(automation);
        if (world.calls <= n) {
            EXPECT_EQ(hr, S_OK);
            // A success only after more than five calls shows that the member calls were actually
            // counted and failed in turn.
            EXPECT_GT(n, 5);
            break;
        }
        EXPECT_EQ(hr, code) << "call " << n;
        EXPECT_EQ(world.liveObjects, 0) << "call " << n;
        EXPECT_EQ(world.quits, world.applications) << "call " << n;
        EXPECT_FALSE(world.calledAfterQuit) << "call " << n;
    }
}

TEST(SheetRoutines, EveryFailingCallIsReturnedAndEverythingReleased)
{
    FakeWorld withFile;
    // Rows 1 and 3, with one empty row between them, make the read go over an empty row.
    withFile.files[u"a.xls"] = RowsAt({1, 3});
    FailEachCallInTurn(withFile, [](FakeAutomation& automation) {
        RowTable table;
        return ReadSheet(automation, u"a.xls", table, 2, 0);
    });
    FailEachCallInTurn(FakeWorld{}, [](FakeAutomation& automation) {
        return WriteSheet(automation, u"out.xlsx", RowTable{{u"a", u"b"}, {u"c"}});
    });
}

TEST(ReadSheet, AFileThatDoesNotOpenReturnsTheOpenFailure)
{
    FakeWorld world;
    FakeAutomation automation(world);
    RowTable table;
    // The open fails in the fake with DISP_E_EXCEPTION. The table stays empty, but the application
    // that was made is still quit and everything is released.
    EXPECT_EQ(ReadSheet(automation, u"missing.xls", table, 11, 0), DISP_E_EXCEPTION);
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(world.quits, 1);
    EXPECT_EQ(world.liveObjects, 0);
}

} // namespace
} // namespace PellorList
