/*
 * Tests CGridSelection. It keeps a selected flag per cell in m_selected, indexed by column first
 * and then row, along with an anchor cell and an edit position. Mouse and key input become Outcome
 * values that tell a view what to repaint and where to scroll, and whether to open or close an
 * editor. Table-driven cases replay a list of actions on a fresh selection and compare the flags,
 * anchor, edit position and last outcome. The keys namespace adds Face, which plays the view: it
 * holds the editor text and stores finished edits into a CGridModel, so key sequences can be
 * checked through to the model.
 */
#include "gridcontrol/model/GridSelection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace PellorList {
namespace {

// kCtrl sets the first Modifiers field and kShift the second.
constexpr Modifiers kNone{};
constexpr Modifiers kCtrl{true, false};
constexpr Modifiers kShift{false, true};

using CellSet = std::set<std::pair<int, int>>;

// Reads m_selected column by column and returns (row, column) pairs, so the result compares
// directly with Rect, Row and Column.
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

// Both corners are inclusive. For example, Rect(2, 1, 4, 3) holds 3 rows by 3 columns, which is 9
// cells.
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
    // A full row includes the number column 0; Column(c) spans rows 0 to 999.
    return Rect(row, 0, row, 11);
}

CellSet Column(int column)
{
    return Rect(0, column, 999, column);
}

// a is taken by value, so the union is built in a copy and returned.
CellSet Join(CellSet a, const CellSet& b)
{
    a.insert(b.begin(), b.end());
    return a;
}

// A Header action uses only column and mods; its row is set to 0 and never read.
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
    return {Kind::Header, 0, c, m};
}

struct SelectionCase {
    std::string name;
    std::vector<Action> actions;
    CellSet selected;
    Cell anchor;
    Cell edit;
    // What the last action asked of the face.
    bool editRequested;
    // The cell the last outcome asked the view to edit. It stays empty when an edit was requested
    // over a number cell.
    std::optional<Cell> editor;
};

// DoubleClick takes no modifiers. The final return is reached only for a Kind value outside the
// enum.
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
    return {};
}

TEST(GridSelection, MouseActions)
{
    // {-1, -1} stands for no anchor or no edit position.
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
        // Labels any failure with the case's name.
        SCOPED_TRACE(c.name);
        // Each case starts from a new selection, so no state carries over from the case before.
        CGridSelection selection;
        Outcome last;
        // Only the last action's outcome is kept for the checks.
        for (const Action& action : c.actions)
            last = Apply(selection, action);
        EXPECT_EQ(Selected(selection), c.selected);
        EXPECT_EQ((Cell{selection.m_anchorItem, selection.m_anchorSubItem}), c.anchor);
        EXPECT_EQ((Cell{selection.m_editItem, selection.m_editSubItem}), c.edit);
        // editRequested and edit are checked apart: a number cell sets editRequested while edit
        // stays empty.
        EXPECT_EQ(last.editRequested, c.editRequested);
        EXPECT_EQ(last.edit, c.editor);
    }
}

// A range covers a cell when both its row and column fall within the range's inclusive bounds.
bool Covers(const std::vector<CellRange>& ranges, int row, int column)
{
    return std::any_of(ranges.begin(), ranges.end(), [&](const CellRange& r) {
        return row >= r.top && row <= r.bottom && column >= r.left && column <= r.right;
    });
}

TEST(GridSelection, RepaintCoversOldAndNewSelection)
{
    CGridSelection selection;
    selection.Click(3, 2, kNone);
    Outcome out = selection.Click(8, 5, kNone);
    // A plain click elsewhere must repaint both the cell it deselects and the cell it selects.
    EXPECT_TRUE(Covers(out.repaint, 3, 2));
    EXPECT_TRUE(Covers(out.repaint, 8, 5));

    // Ctrl on a number cell toggles the whole row, so all 12 columns of row 8 need a repaint.
    out = selection.Click(8, 0, kCtrl);
    for (int column = 0; column < 12; ++column)
        EXPECT_TRUE(Covers(out.repaint, 8, column)) << column;

    // A plain header click replaces the selection: the old cell (8,1) and the whole of column 7,
    // from row 0 to row 999, are repainted.
    out = selection.HeaderClick(7, kNone);
    EXPECT_TRUE(Covers(out.repaint, 8, 1));
    EXPECT_TRUE(Covers(out.repaint, 0, 7));
    EXPECT_TRUE(Covers(out.repaint, 999, 7));

    // Selecting everything reports repaintAll rather than listing ranges.
    out = selection.SelectAll();
    EXPECT_TRUE(out.repaintAll);
}

TEST(GridSelection, ClearReportsSelectedDataCellsOfVisibleRowsAsRuns)
{
    CGridSelection selection;
    // Rows 1 and 60 lie outside the visible rows 40 to 55, so they are cleared but not reported.
    selection.SelectRectangle({1, 1}, {1, 11});
    selection.SelectRectangle({50, 2}, {50, 4});
    // Sets row 50, column 7 directly. Row 50 then holds columns 2 to 4 and column 7, which are
    // reported as two runs because columns 5 and 6 sit between them.
    selection.m_selected[7][50] = 1;
    // The toggled row includes column 0, yet its run starts at column 1, because only data cells
    // are reported.
    selection.ToggleRow(52);
    selection.SelectRectangle({60, 1}, {60, 1});

    const std::vector<CellRange> repaint = selection.ClearSelection({40, 55});
    // Each range is {top, left, bottom, right}, listed by row and then by column.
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
    // The last argument gives the visible rows 0 to 30. Row 900 is deselected but left out of the
    // repaint.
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
    // BeginEdit gives no cell while there is no edit position.
    EXPECT_FALSE(selection.BeginEdit()); // a first click opens no editor
    // With no edit position, EndEdit stores nothing and returns false.
    EXPECT_FALSE(selection.EndEdit(model, QStringLiteral("ignored")));
    EXPECT_TRUE(model.Text(4, 2).isEmpty());

    selection.Click(4, 2, kNone);
    ASSERT_EQ(selection.BeginEdit(), (Cell{4, 2}));
    // Cancelling stores nothing, but the edit position remains, so the next EndEdit still stores.
    EXPECT_FALSE(selection.EndEdit(model, std::nullopt)); // cancelled
    EXPECT_TRUE(model.Text(4, 2).isEmpty());
    EXPECT_TRUE(selection.EndEdit(model, QStringLiteral("홍길동")));
    EXPECT_EQ(model.Text(4, 2), "홍길동");
    // The row number in column 0 is left as it was.
    EXPECT_EQ(model.Text(4, 0), "5");

    // An edit position on the number column never reaches the model.
    selection.m_editItem = 4;
    // Sets an edit position on the number column directly, since no click sequence was used to
    // make one here.
    selection.m_editSubItem = 0;
    EXPECT_FALSE(selection.BeginEdit());
    EXPECT_FALSE(selection.EndEdit(model, QStringLiteral("x")));
    EXPECT_EQ(model.Text(4, 0), "5");
}

TEST(GridSelection, FirstSelectedIsRowMajorOverDataColumns)
{
    CGridSelection selection;
    EXPECT_FALSE(selection.FirstSelected());
    // This is column 0, row 0: a flag in the number column.
    selection.m_selected[0][0] = 1; // a number flag alone is no paste anchor
    EXPECT_FALSE(selection.FirstSelected());
    selection.m_selected[9][5] = 1;
    selection.m_selected[3][7] = 1;
    selection.m_selected[11][5] = 1;
    selection.m_selected[4][5] = 1;
    // The flags lie at rows 5, 7, 5 and 5 in columns 9, 3, 11 and 4. The lowest row is 5, and its
    // lowest column is 4, giving Cell{5, 4}. This holds even though column 3 comes first in
    // m_selected.
    EXPECT_EQ(selection.FirstSelected(), (Cell{5, 4}));
}

// Keys: sequences of clicks and key presses, run through a small face that keeps an editor
// text the way a real face does, and the selection, editor and model state they leave.
namespace keys {

enum class Kind { Click, Press, EditorTypes };
struct Action {
    Kind kind;
    int row = 0;
    int column = 0;
    Modifiers mods = {};
    KeyPress key = {};
};

Action Click(int r, int c, Modifiers m = {})
{
    return {Kind::Click, r, c, m};
}
// KeyPress fields, in order: key, text, shift, command.
Action Press(GridKey k, bool shift = false, bool command = false)
{
    return {.kind = Kind::Press, .key = {k, QString(), shift, command}};
}
// A printable key arrives as GridKey::Other carrying its text, with command set for command-key
// presses.
Action Type(const char* text, bool command = false)
{
    return {.kind = Kind::Press, .key = {GridKey::Other, QString::fromUtf8(text), false, command}};
}
// Keys the open editor keeps for itself: they only change its text.
Action EditorTypes(const char* text)
{
    // Face handles this kind itself and never passes it to the selection.
    return {.kind = Kind::EditorTypes, .key = {GridKey::Other, QString::fromUtf8(text)}};
}

// The face's part: an editor that opens and closes as the outcomes say, and a click that
// stores an open edit first.
struct Face {
    // A single Face serves one case: the model, the selection and the open editor's text.
    CGridModel model;
    CGridSelection selection;
    std::optional<QString> editor;
    bool caretAtEnd = false;

    // Returns the outcome the selection gave for the action, or a default Outcome for EditorTypes.
    Outcome Run(const Action& action)
    {
        Outcome out;
        switch (action.kind) {
        case Kind::Click:
            // An open edit is stored before the click is handled; std::exchange closes the editor
            // in the same step.
            if (editor)
                (void)selection.EndEdit(model, std::exchange(editor, std::nullopt));
            out = selection.Click(action.row, action.column, action.mods);
            break;
        case Kind::Press:
            // While an editor is open, keys go to EditorKey together with its current text;
            // otherwise they go to Key.
            out = editor ? selection.EditorKey(action.key, model, *editor)
                         : selection.Key(action.key);
            if (out.editEnded)
                editor.reset();
            break;
        case Kind::EditorTypes:
            // Text typed while no editor is open is dropped.
            if (editor)
                editor->append(action.key.text);
            return out;
        }
        if (out.edit) {
            // The editor starts with editText when the outcome gives one, else with the cell's
            // stored text. Typing "김" therefore opens an editor holding "김", while F2 opens one
            // holding "old".
            editor = out.editText.value_or(model.Text(out.edit->row, out.edit->column));
            caretAtEnd = out.caretAtEnd;
        }
        return out;
    }
};

struct Expected {
    // The defaults describe an untouched selection: no cells, no anchor, no edit position and no
    // editor.
    CellSet selected = {};
    Cell anchor = {-1, -1};
    Cell edit = {-1, -1};
    std::optional<QString> editor = {}; // the open editor's text, nothing when closed
    bool caretAtEnd = false;            // how the open editor started
    bool handled = true;                // the last key was the grid's
    std::optional<Cell> scrollTo = {};  // what the last action scrolled to
    // Cells to check in the model after the case, as (row, column, text).
    std::vector<std::tuple<int, int, QString>> cells = {};
};

struct KeyCase {
    std::string name;
    std::vector<Action> actions;
    Expected expected;
};

TEST(GridKeys, SequencesLeaveSelectionEditorAndModel)
{
    // For example, Click(3,2), Type("0"), EditorTypes("10") and Enter store "010" in (3,2) and
    // select (4,2).
    const QString old = QStringLiteral("old");
    // Every case starts with "old" in cell (3, 2) and nothing selected.
    // clang-format off
    const std::vector<KeyCase> cases = {
        {"typing on a selected cell opens its editor with the text, caret after it",
         {Click(3, 2), Type("김")},
         {.selected = {{3, 2}}, .anchor = {3, 2}, .edit = {3, 2}, .editor = "김",
          .caretAtEnd = true, .scrollTo = Cell{3, 2}, .cells = {{3, 2, old}}}},
        {"typing goes on in the editor; Enter stores and moves one row down",
         {Click(3, 2), Type("0"), EditorTypes("10"), Press(GridKey::Enter)},
         {.selected = {{4, 2}}, .anchor = {4, 2}, .scrollTo = Cell{4, 2},
          .cells = {{3, 2, "010"}, {4, 2, ""}, {3, 0, "4"}}}},
        {"F2 opens the editor with the cell's text, caret at its end",
         {Click(3, 2), Press(GridKey::F2)},
         {.selected = {{3, 2}}, .anchor = {3, 2}, .edit = {3, 2}, .editor = old,
          .caretAtEnd = true, .scrollTo = Cell{3, 2}}},
        {"a second click still opens the editor with all its text selected",
         {Click(3, 2), Click(3, 2)},
         {.selected = {{3, 2}}, .anchor = {3, 2}, .edit = {3, 2}, .editor = old,
          .handled = false}},
        {"Escape drops what was typed",
         {Click(3, 2), Type("x"), Press(GridKey::Escape)},
         {.selected = {{3, 2}}, .anchor = {3, 2}, .edit = {3, 2}, .cells = {{3, 2, old}}}},
        {"arrow keys in the editor are the editor's",
         {Click(3, 2), Press(GridKey::F2), Press(GridKey::Left), Press(GridKey::Up)},
         {.selected = {{3, 2}}, .anchor = {3, 2}, .edit = {3, 2}, .editor = old,
          .caretAtEnd = true, .handled = false}},
        {"Tab in the editor stores and moves right, Shift+Tab left",
         {Click(3, 2), Press(GridKey::F2), EditorTypes("!"), Press(GridKey::Tab), Type("a"),
          Press(GridKey::Tab, true)},
         {.selected = {{3, 2}}, .anchor = {3, 2}, .scrollTo = Cell{3, 2},
          .cells = {{3, 2, "old!"}, {3, 3, "a"}}}},
        {"arrows move a one-cell selection and its anchor, ending the edit position",
         {Click(3, 2), Click(3, 2), Press(GridKey::Escape), Press(GridKey::Right),
          Press(GridKey::Down),
          Press(GridKey::Down), Press(GridKey::Left)},
         {.selected = {{5, 2}}, .anchor = {5, 2}, .scrollTo = Cell{5, 2}}},
        {"Tab and Shift+Tab move right and left",
         {Click(3, 2), Press(GridKey::Tab), Press(GridKey::Tab), Press(GridKey::Tab, true)},
         {.selected = {{3, 3}}, .anchor = {3, 3}, .scrollTo = Cell{3, 3}}},
        {"a move starts from the anchor and drops the rest of the selection",
         {Click(2, 2), Click(5, 5, kShift), Click(9, 9, kCtrl),
          Press(GridKey::Down)},
         {.selected = {{3, 2}}, .anchor = {3, 2}, .scrollTo = Cell{3, 2}}},
        {"moves stop at the top-left data cell",
         {Click(0, 1), Press(GridKey::Up), Press(GridKey::Left), Press(GridKey::Tab, true)},
         {.selected = {{0, 1}}, .anchor = {0, 1}, .scrollTo = Cell{0, 1}}},
        {"moves stop at the bottom-right cell",
         {Click(999, 11), Press(GridKey::Down), Press(GridKey::Right), Press(GridKey::Tab)},
         {.selected = {{999, 11}}, .anchor = {999, 11}, .scrollTo = Cell{999, 11}}},
        {"Enter on the last row stores and stays there",
         {Click(999, 5), Type("z"), Press(GridKey::Enter)},
         {.selected = {{999, 5}}, .anchor = {999, 5}, .scrollTo = Cell{999, 5},
          .cells = {{999, 5, "z"}}}},
        {"a move from a number cell lands in column 1",
         {Click(4, 0), Press(GridKey::Down)},
         {.selected = {{5, 1}}, .anchor = {5, 1}, .scrollTo = Cell{5, 1}}},
        {"Left from a number cell stays in its row, in column 1",
         {Click(4, 0), Press(GridKey::Left)},
         {.selected = {{4, 1}}, .anchor = {4, 1}, .scrollTo = Cell{4, 1}}},
        {"without an anchor a move selects the first data cell",
         {Press(GridKey::Down)},
         {.selected = {{0, 1}}, .anchor = {0, 1}, .scrollTo = Cell{0, 1}}},
        {"typing on a selected row's number opens nothing",
         {Click(4, 0), Type("a"), Press(GridKey::F2)},
         {.selected = Row(4), .anchor = {4, 0}}},
        {"typing with nothing selected opens nothing",
         {Type("a")},
         {}},
        {"typing after the anchor was toggled out opens nothing",
         {Click(3, 2), Click(6, 4, kCtrl), Click(3, 2, kCtrl), Type("a")},
         {.selected = {{6, 4}}, .anchor = {3, 2}}},
        {"typing over a larger selection edits its anchor alone",
         {Click(3, 2), Click(6, 4, kCtrl), Type(" ")},
         {.selected = {{3, 2}}, .anchor = {3, 2}, .edit = {3, 2}, .editor = " ",
          .caretAtEnd = true, .scrollTo = Cell{3, 2}}},
        {"Shift with an arrow is no move",
         {Click(3, 2), Press(GridKey::Down, true)},
         {.selected = {{3, 2}}, .anchor = {3, 2}, .handled = false}},
        {"Ctrl with an arrow or Tab is no move",
         {Click(3, 2), Press(GridKey::Tab, false, true), Press(GridKey::Right, false, true)},
         {.selected = {{3, 2}}, .anchor = {3, 2}, .handled = false}},
        {"a command key's letter does not type",
         {Click(3, 2), Type("a", true)},
         {.selected = {{3, 2}}, .anchor = {3, 2}, .handled = false}},
        {"control characters do not type",
         {Click(3, 2), Type("\x7f")},
         {.selected = {{3, 2}}, .anchor = {3, 2}, .handled = false}},
    };
    // clang-format on
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Face face;
        // Seeds every case with "old" in cell (3,2).
        ASSERT_TRUE(face.model.SetText(3, 2, old));
        Outcome last;
        for (const Action& action : c.actions)
            last = face.Run(action);
        const Expected& e = c.expected;
        EXPECT_EQ(Selected(face.selection), e.selected);
        EXPECT_EQ((Cell{face.selection.m_anchorItem, face.selection.m_anchorSubItem}), e.anchor);
        EXPECT_EQ((Cell{face.selection.m_editItem, face.selection.m_editSubItem}), e.edit);
        EXPECT_EQ(face.editor, e.editor);
        // caretAtEnd is never reset when the editor closes, so it is compared only while an editor
        // is expected to be open.
        if (e.editor) {
            EXPECT_EQ(face.caretAtEnd, e.caretAtEnd);
        }
        // handled is false when the grid left the key for someone else, such as the open editor or
        // the view.
        EXPECT_EQ(last.handled, e.handled);
        EXPECT_EQ(last.scrollTo, e.scrollTo);
        for (const auto& [row, column, text] : e.cells)
            EXPECT_EQ(face.model.Text(row, column), text) << row << "," << column;
    }
}

} // namespace keys

TEST(GridKeys, MovesRepaintTheCellsTheyLeaveAndReach)
{
    CGridSelection selection;
    selection.Click(3, 2, {});
    // keys::Press is used here only to build a plain Down KeyPress.
    const Outcome out = selection.Key(keys::Press(GridKey::Down).key);
    const auto covers = [&](int row, int column) {
        for (const CellRange& r : out.repaint) {
            if (row >= r.top && row <= r.bottom && column >= r.left && column <= r.right)
                return true;
        }
        return false;
    };
    // A move repaints the cell it leaves as well as the cell it reaches.
    EXPECT_TRUE(covers(3, 2));
    EXPECT_TRUE(covers(4, 2));
}

} // namespace
} // namespace PellorList
