/*
 * Drives the selection object directly, without a widget, and checks both its results and its
 * internal fields. A table of mouse sequences is replayed through Apply, each on a fresh
 * selection, comparing the selected set, anchor, edit position and what the last Outcome asked of
 * the face. Further tests cover repaint ranges, clearing limited to visible rows, storing an edit
 * into the model, and the first selected cell used as a paste anchor. The helpers index m_selected
 * by column and then row, the reverse of the (row, column) pairs they build.
 */
#include "gridcontrol/model/GridSelection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace PellorList {
namespace {

constexpr Modifiers kNone{};
constexpr Modifiers kCtrl{true, false};
constexpr Modifiers kShift{false, true};

using CellSet = std::set<std::pair<int, int>>;

// Scans m_selected as [column][row] over the whole grid and turns every nonzero flag into a (row,
// column) pair, so flags written straight into the array are seen too.
CellSet Selected(const CGridSelection& selection)
{
    CellSet cells;
    for (int column = 0; column < CGridModel::kColumns; ++column) {
        for (int row = 0; row < CGridModel::kRows; ++row) {
            if (selection.m_selected[column][row] != 0)
                cells.insert({row, column});
        }
    }
    return cells;
}

// All four bounds are inclusive: Rect(2, 1, 4, 3) is rows 2 to 4 by columns 1 to 3, nine cells.
CellSet Rect(int top, int left, int bottom, int right)
{
    CellSet cells;
    for (int row = top; row <= bottom; ++row) {
        for (int column = left; column <= right; ++column)
            cells.insert({row, column});
    }
    return cells;
}

CellSet Row(int row)
{
    // A whole row includes its number cell in column 0, through column 11.
    return Rect(row, 0, row, 11);
}

CellSet Column(int column)
{
    return Rect(0, column, 999, column);
}

CellSet Join(CellSet a, const CellSet& b)
{
    // The first set is taken by value, so the union is built on a copy.
    a.insert(b.begin(), b.end());
    return a;
}

enum class Kind { Click, DoubleClick, Header };
struct Action {
    Kind kind;
    int row;
    int column;
    Modifiers mods = {};
};
Action Click(int r, int c, Modifiers m = {})
{
    return {Kind::Click, r, c, m};
}
Action Double(int r, int c)
{
    return {Kind::DoubleClick, r, c};
}
Action Header(int c, Modifiers m = {})
{
    // Row is 0 here; Apply passes only the column to HeaderClick.
    return {Kind::Header, 0, c, m};
}

struct SelectionCase {
    std::string name;
    std::vector<Action> actions;
    CellSet selected;
    // Anchor and edit are compared with the selection's fields; {-1, -1} means unset.
    Cell anchor;
    Cell edit;
    // What the last action asked of the face.
    bool editRequested;
    // Empty when no editor should open, even if an edit was requested, as on a number cell.
    std::optional<Cell> editor;
};

Outcome Apply(CGridSelection& selection, const Action& action)
{
    switch (action.kind) {
    case Kind::Click:
        return selection.Click(action.row, action.column, action.mods);
    case Kind::DoubleClick:
        return selection.DoubleClick(action.row, action.column);
    case Kind::Header:
        return selection.HeaderClick(action.column, action.mods);
    }
    // Reached only for a kind outside the switch, giving a default Outcome.
    return {};
}

TEST(GridSelection, MouseActions)
{
    // The unset value, as the cases with only header clicks or with no second click show.
    const Cell none{-1, -1};
    // Columns: name, actions, selected cells afterwards, anchor, edit position, and whether the
    // last action asked for an editor and over which cell.
    // clang-format off
    const std::vector<SelectionCase> cases = {
        {"first click selects only",
         {Click(3, 2)}, {{3, 2}}, {3, 2}, none, false, {}},
        {"second click on the selected cell edits it",
         {Click(3, 2), Click(3, 2)}, {{3, 2}}, {3, 2}, {3, 2}, true, Cell{3, 2}},
        {"a click elsewhere moves the selection",
         {Click(3, 2), Click(8, 5)}, {{8, 5}}, {8, 5}, none, false, {}},
        {"ctrl-click adds, keeps the anchor and ends the edit position",
         {Click(3, 2), Click(3, 2), Click(6, 4, kCtrl)}, {{3, 2}, {6, 4}}, {3, 2}, none, false, {}},
        {"ctrl-click on a selected cell takes it away",
         {Click(3, 2), Click(6, 4, kCtrl), Click(3, 2, kCtrl)}, {{6, 4}}, {3, 2}, none, false, {}},
        {"shift-click selects the rectangle from the anchor, dropping the rest",
         {Click(2, 3), Click(50, 9, kCtrl), Click(4, 1, kShift)}, Rect(2, 1, 4, 3), {2, 3}, none,
         false, {}},
        {"shift-click keeps an edit position",
         {Click(2, 3), Click(2, 3), Click(5, 5, kShift)}, Rect(2, 3, 5, 5), {2, 3}, {2, 3}, false,
         {}},
        {"shift without an anchor is a plain click",
         {Click(7, 7, kShift)}, {{7, 7}}, {7, 7}, none, false, {}},
        {"a number cell selects its row",
         {Click(2, 3), Click(4, 0)}, Row(4), {4, 0}, none, false, {}},
        {"ctrl on number cells toggles rows",
         {Click(1, 1), Click(4, 0, kCtrl), Click(6, 0, kCtrl), Click(4, 0, kCtrl)},
         Join({{1, 1}}, Row(6)), {1, 1}, none, false, {}},
        {"shift on a number cell toggles its row and keeps the rest",
         {Click(1, 1), Click(9, 0, kShift)}, Join({{1, 1}}, Row(9)), {1, 1}, none, false, {}},
        {"a second click on a selected row's number edits nothing",
         {Click(4, 0), Click(4, 0)}, {{4, 0}}, {4, 0}, {4, 0}, true, {}},
        {"double click on a data cell edits it",
         {Click(1, 1), Click(2, 2, kCtrl), Double(9, 4)}, {{9, 4}}, {9, 4}, {9, 4}, true,
         Cell{9, 4}},
        {"double click on a number cell edits nothing",
         {Double(9, 0)}, {{9, 0}}, {9, 0}, {9, 0}, true, {}},
        {"header click selects that column alone",
         {Click(1, 1), Header(3)}, Column(3), {1, 1}, none, false, {}},
        {"ctrl on a header adds the column",
         {Click(1, 1), Header(3, kCtrl)}, Join({{1, 1}}, Column(3)), {1, 1}, none, false, {}},
        {"shift on a selected column's header takes it away",
         {Header(3), Header(5, kCtrl), Header(3, kShift)}, Column(5), none, none, false, {}},
        {"modified header click decides by row 0 alone",
         {Click(0, 3), Header(3, kCtrl)}, {}, {0, 3}, none, false, {}},
        {"number header selects every data cell and leaves the rest",
         {Click(4, 0), Click(4, 0), Header(0)}, Join({{4, 0}}, Rect(0, 1, 999, 11)), {4, 0},
         {4, 0}, false, {}},
        {"clicks outside the grid change nothing",
         {Click(3, 2), Click(-1, 2), Click(1000, 1), Click(3, 12), Double(0, -1), Header(12)},
         {{3, 2}}, {3, 2}, none, false, {}},
    };
    // clang-format on
    for (const SelectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new selection per case keeps anchors and flags from one sequence out of the next.
        CGridSelection selection;
        Outcome last;
        for (const Action& action : c.actions)
            last = Apply(selection, action);
        EXPECT_EQ(Selected(selection), c.selected);
        // Item is the row and SubItem the column: Click(3, 2) leaves an anchor of {3, 2}.
        EXPECT_EQ((Cell{selection.m_anchorItem, selection.m_anchorSubItem}), c.anchor);
        EXPECT_EQ((Cell{selection.m_editItem, selection.m_editSubItem}), c.edit);
        EXPECT_EQ(last.editRequested, c.editRequested);
        EXPECT_EQ(last.edit, c.editor);
    }
}

bool Covers(const std::vector<CellRange>& ranges, int row, int column)
{
    return std::any_of(ranges.begin(), ranges.end(), [&](const CellRange& r) {
        // Every range is inclusive on all four sides.
        return row >= r.top && row <= r.bottom && column >= r.left && column <= r.right;
    });
}

TEST(GridSelection, RepaintCoversOldAndNewSelection)
{
    CGridSelection selection;
    selection.Click(3, 2, kNone);
    // Moving a plain click from (3, 2) to (8, 5) repaints both the cell losing its flag and the
    // one gaining it.
    Outcome out = selection.Click(8, 5, kNone);
    EXPECT_TRUE(Covers(out.repaint, 3, 2));
    EXPECT_TRUE(Covers(out.repaint, 8, 5));

    // Ctrl on the number cell toggles row 8, so all 12 of its columns are repainted.
    out = selection.Click(8, 0, kCtrl);
    for (int column = 0; column < 12; ++column)
        EXPECT_TRUE(Covers(out.repaint, 8, column)) << column;

    // The plain header click drops the earlier row, so (8, 1) is repainted, along with column 7
    // from row 0 to row 999.
    out = selection.HeaderClick(7, kNone);
    EXPECT_TRUE(Covers(out.repaint, 8, 1));
    EXPECT_TRUE(Covers(out.repaint, 0, 7));
    EXPECT_TRUE(Covers(out.repaint, 999, 7));

    // Selecting everything reports a full repaint through repaintAll instead of ranges.
    out = selection.SelectAll();
    EXPECT_TRUE(out.repaintAll);
}

TEST(GridSelection, ClearReportsSelectedDataCellsOfVisibleRowsAsRuns)
{
    CGridSelection selection;
    selection.SelectRectangle({1, 1}, {1, 11});
    selection.SelectRectangle({50, 2}, {50, 4});
    // Written as [column][row]: column 7 of row 50, with columns 5 and 6 of that row left unset.
    selection.m_selected[7][50] = 1;
    selection.ToggleRow(52);
    selection.SelectRectangle({60, 1}, {60, 1});

    // With visible rows 40 to 55, rows 1 and 60 are cleared but not reported; row 50 gives two
    // runs because of the gap at columns 5 and 6, and the toggled row 52 is reported from column
    // 1, without its number cell.
    const std::vector<CellRange> repaint = selection.ClearSelection({40, 55});
    const std::vector<CellRange> expected = {{50, 2, 50, 4}, {50, 7, 50, 7}, {52, 1, 52, 11}};
    EXPECT_EQ(repaint, expected);
    // Flags outside the visible rows are cleared as well.
    EXPECT_TRUE(Selected(selection).empty());
    EXPECT_FALSE(selection.AnySelected());
}

TEST(GridSelection, ClickUsesTheVisibleRowsForWhatItClears)
{
    CGridSelection selection;
    selection.Click(900, 3, kNone);
    // The visible rows 0 to 30 leave the old cell at row 900 out of the repaint list, though its
    // flag is still cleared.
    const Outcome out = selection.Click(10, 3, kNone, {0, 30});
    EXPECT_FALSE(Covers(out.repaint, 900, 3));
    EXPECT_TRUE(Covers(out.repaint, 10, 3));
    EXPECT_FALSE(selection.IsSelected(900, 3));
}

TEST(GridSelection, EndEditStoresOnlyIntoTheEditedDataCell)
{
    CGridModel model;
    CGridSelection selection;
    selection.Click(4, 2, kNone);
    EXPECT_FALSE(selection.BeginEdit()); // a first click opens no editor
    // With no edit position, EndEdit stores nothing and returns false.
    EXPECT_FALSE(selection.EndEdit(model, QStringLiteral("ignored")));
    EXPECT_TRUE(model.Text(4, 2).isEmpty());

    selection.Click(4, 2, kNone);
    ASSERT_EQ(selection.BeginEdit(), (Cell{4, 2}));
    EXPECT_FALSE(selection.EndEdit(model, std::nullopt)); // cancelled
    EXPECT_TRUE(model.Text(4, 2).isEmpty());
    // The cancel left the edit position in place, so a later EndEdit with text still stores it.
    EXPECT_TRUE(selection.EndEdit(model, QStringLiteral("홍길동")));
    EXPECT_EQ(model.Text(4, 2), "홍길동");
    // Storing into column 2 leaves the number cell of row 4 reading 5.
    EXPECT_EQ(model.Text(4, 0), "5");

    // An edit position on the number column never reaches the model.
    selection.m_editItem = 4;
    selection.m_editSubItem = 0;
    EXPECT_FALSE(selection.BeginEdit());
    EXPECT_FALSE(selection.EndEdit(model, QStringLiteral("x")));
    EXPECT_EQ(model.Text(4, 0), "5");
}

TEST(GridSelection, FirstSelectedIsRowMajorOverDataColumns)
{
    CGridSelection selection;
    EXPECT_FALSE(selection.FirstSelected());
    selection.m_selected[0][0] = 1; // a number flag alone is no paste anchor
    EXPECT_FALSE(selection.FirstSelected());
    selection.m_selected[9][5] = 1;
    selection.m_selected[3][7] = 1;
    selection.m_selected[11][5] = 1;
    selection.m_selected[4][5] = 1;
    // As [column][row], the flags sit at rows 5, 7, 5 and 5; the lowest row is 5, and among its
    // columns 9, 11 and 4 the lowest is 4, so row 7's smaller column 3 does not win.
    EXPECT_EQ(selection.FirstSelected(), (Cell{5, 4}));
}

} // namespace
} // namespace PellorList
