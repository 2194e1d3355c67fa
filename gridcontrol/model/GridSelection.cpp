/*
 * Tracks which cells are selected, the anchor cell and the cell being edited, and turns clicks,
 * header clicks and keys into Outcome values that list ranges to repaint, a cell to scroll to and
 * edit requests. Selection flags live in an array indexed [column][row]; a number-column click
 * sets every flag of its row. ClearSelection zeroes all flags but reports ranges only for the
 * visible rows passed in. An edit cell set by SelectOnly is read by BeginEdit and written through
 * EndEdit into CGridModel::SetText; EditorKey commits the editor text, then moves with MoveFrom.
 */
#include "gridcontrol/model/GridSelection.h"

#include <algorithm>
#include <cstring>

namespace PellorList {
namespace {

constexpr int kRows = CGridModel::kRows;
constexpr int kColumns = CGridModel::kColumns;

CellRange WholeRow(int row)
{
    return {row, 0, row, kColumns - 1};
}

CellRange OneCell(int row, int column)
{
    return {row, column, row, column};
}

struct Step {
    int rows = 0;
    int columns = 0;
};

// The move a key makes in the grid, if it makes one.
std::optional<Step> MoveOf(const KeyPress& key)
{
    // Tab is checked before the shift test because Shift+Tab moves left, while Shift with an arrow
    // moves nothing.
    if (key.command)
        return std::nullopt;
    if (key.key == GridKey::Tab)
        return key.shift ? Step{0, -1} : Step{0, 1};
    if (key.shift)
        return std::nullopt;
    switch (key.key) {
    case GridKey::Left:
        return Step{0, -1};
    case GridKey::Right:
        return Step{0, 1};
    case GridKey::Up:
        return Step{-1, 0};
    case GridKey::Down:
        return Step{1, 0};
    default:
        return std::nullopt;
    }
}

// A key that types: printable text (a space included), no command modifier.
bool Types(const KeyPress& key)
{
    if (key.key != GridKey::Other || key.command || key.text.isEmpty())
        return false;
    // toUcs4 checks a surrogate pair as one code point; a single non-printable code point rejects
    // the whole text.
    const QList<uint> codePoints = key.text.toUcs4();
    return std::all_of(codePoints.begin(), codePoints.end(),
                       [](uint c) { return QChar::isPrint(static_cast<char32_t>(c)); });
}

} // namespace

CGridSelection::CGridSelection()
{
    std::memset(m_selected, 0, sizeof m_selected);
}

bool CGridSelection::IsSelected(int row, int column) const
{
    // InGrid guards the array access, which is column first.
    return CGridModel::InGrid(row, column) && m_selected[column][row] != 0;
}

bool CGridSelection::AnySelected() const
{
    for (const auto& column : m_selected) {
        if (std::any_of(std::begin(column), std::end(column), [](int v) { return v != 0; }))
            return true;
    }
    return false;
}

std::vector<CellRange> CGridSelection::ClearSelection(VisibleRows visible)
{
    std::vector<CellRange> repaint;
    // Rows outside the visible range are still zeroed below but give no repaint range; runs start
    // at column 1, so column 0 is never reported.
    const int first = std::max(visible.first, 0);
    const int last = std::min(visible.last, kRows - 1);
    for (int row = first; row <= last; ++row) {
        int column = 1;
        while (column < kColumns) {
            if (m_selected[column][row] == 0) {
                ++column;
                continue;
            }
            const int start = column;
            // Each maximal run is one range: row 5 with columns 2, 3, 4 and 7 set gives {5,2,5,4}
            // and {5,7,5,7}.
            while (column < kColumns && m_selected[column][row] != 0)
                ++column;
            repaint.push_back({row, start, row, column - 1});
        }
    }
    std::memset(m_selected, 0, sizeof m_selected);
    return repaint;
}

CellRange CGridSelection::SelectRectangle(Cell a, Cell b)
{
    // Corners may come in any order: a = (10,5), b = (3,2) selects rows 3..10, columns 2..5;
    // clamping keeps column 0 when a corner lies there.
    const CellRange r{std::clamp(std::min(a.row, b.row), 0, kRows - 1),
                      std::clamp(std::min(a.column, b.column), 0, kColumns - 1),
                      std::clamp(std::max(a.row, b.row), 0, kRows - 1),
                      std::clamp(std::max(a.column, b.column), 0, kColumns - 1)};
    for (int column = r.left; column <= r.right; ++column) {
        for (int row = r.top; row <= r.bottom; ++row)
            m_selected[column][row] = 1;
    }
    return r;
}

void CGridSelection::ToggleRow(int row)
{
    if (row < 0 || row >= kRows)
        return;
    // Column 0's flag alone decides the toggle, so a row with only some data cells set becomes
    // fully selected.
    const int value = m_selected[0][row] != 0 ? 0 : 1;
    for (auto& column : m_selected)
        column[row] = value;
}

void CGridSelection::SelectOnly(int row, int column, Outcome& out, VisibleRows visible)
{
    out.repaint = ClearSelection(visible);
    m_selected[column][row] = 1;
    out.repaint.push_back(OneCell(row, column));
    m_editItem = m_anchorItem = row;
    m_editSubItem = m_anchorSubItem = column;
    // out.edit comes from BeginEdit, which gives nothing for column 0.
    out.editRequested = true;
    out.edit = BeginEdit();
}

Outcome CGridSelection::Click(int row, int column, Modifiers mods, VisibleRows visible)
{
    Outcome out;
    if (!CGridModel::InGrid(row, column))
        return out;

    if (mods.ctrl) {
        // Toggles add to or take from the selection; the anchor stays where it was.
        if (column > 0) {
            m_selected[column][row] = m_selected[column][row] != 0 ? 0 : 1;
            out.repaint.push_back(OneCell(row, column));
        } else {
            ToggleRow(row);
            out.repaint.push_back(WholeRow(row));
        }
        // Dropping the edit cell makes a later EndEdit write nothing.
        m_editItem = m_editSubItem = -1;
        return out;
    }

    // With no anchor yet (row below 0) a Shift click falls through and acts as a plain click.
    if (mods.shift && m_anchorItem >= 0) {
        if (column > 0) {
            out.repaint = ClearSelection(visible);
            out.repaint.push_back(SelectRectangle({m_anchorItem, m_anchorSubItem}, {row, column}));
        } else {
            ToggleRow(row);
            out.repaint.push_back(WholeRow(row));
        }
        return out;
    }

    if (m_selected[column][row] != 0) {
        // A second click on a selected cell opens its editor.
        SelectOnly(row, column, out, visible);
        return out;
    }

    out.repaint = ClearSelection(visible);
    if (column > 0) {
        m_selected[column][row] = 1;
        out.repaint.push_back(OneCell(row, column));
    } else {
        ToggleRow(row);
        out.repaint.push_back(WholeRow(row));
    }
    // A number-column click leaves the anchor in column 0, which Current() rejects, so typing does
    // nothing until a data cell is the anchor.
    m_anchorItem = row;
    m_anchorSubItem = column;
    m_editItem = m_editSubItem = -1;
    return out;
}

Outcome CGridSelection::DoubleClick(int row, int column, VisibleRows visible)
{
    Outcome out;
    if (!CGridModel::InGrid(row, column))
        return out;
    SelectOnly(row, column, out, visible);
    return out;
}

Outcome CGridSelection::HeaderClick(int column, Modifiers mods, VisibleRows visible)
{
    if (column == 0)
        return SelectAll();
    Outcome out;
    if (column < 0 || column >= kColumns)
        return out;
    int value = 1;
    // With Ctrl or Shift the column toggles, decided by its row 0 flag; without them it replaces
    // the selection.
    if (mods.ctrl || mods.shift)
        value = m_selected[column][0] != 0 ? 0 : 1;
    else
        out.repaint = ClearSelection(visible);
    for (int& flag : m_selected[column])
        flag = value;
    // Repaints every row of the column, not just the visible ones.
    out.repaint.push_back({0, column, kRows - 1, column});
    return out;
}

Outcome CGridSelection::SelectAll()
{
    // Column 0's flags stay as they were; the anchor and edit cell are not touched.
    for (int column = 1; column < kColumns; ++column) {
        for (int& flag : m_selected[column])
            flag = 1;
    }
    Outcome out;
    out.repaintAll = true;
    return out;
}

std::optional<Cell> CGridSelection::Current() const
{
    // Gives the anchor only while it is a selected data cell, so Ctrl-toggling it off leaves no
    // current cell.
    if (m_anchorItem < 0 || m_anchorSubItem <= 0 || !IsSelected(m_anchorItem, m_anchorSubItem))
        return std::nullopt;
    return Cell{m_anchorItem, m_anchorSubItem};
}

void CGridSelection::MoveFrom(Cell from, int rows, int columns, Outcome& out, VisibleRows visible)
{
    // An anchor outside the grid goes to (0,1) whatever the step; otherwise the clamp stops at the
    // edges and never enters column 0: Left from (4,1) stays at (4,1).
    Cell to{0, 1};
    if (CGridModel::InGrid(from.row, from.column)) {
        to = {std::clamp(from.row + rows, 0, kRows - 1),
              std::clamp(from.column + columns, 1, kColumns - 1)};
    }
    out.repaint = ClearSelection(visible);
    m_selected[to.column][to.row] = 1;
    out.repaint.push_back(OneCell(to.row, to.column));
    m_anchorItem = to.row;
    m_anchorSubItem = to.column;
    m_editItem = m_editSubItem = -1;
    out.scrollTo = to;
}

Outcome CGridSelection::Key(const KeyPress& key, VisibleRows visible)
{
    Outcome out;
    // F2 opens the editor without editText; a typing key starts it with the typed text, caret at
    // the end.
    const bool f2 = key.key == GridKey::F2 && !key.command;
    if (Types(key) || f2) {
        out.handled = true;
        const std::optional<Cell> cell = Current();
        if (!cell)
            return out;
        SelectOnly(cell->row, cell->column, out, visible);
        if (!f2)
            out.editText = key.text;
        out.caretAtEnd = true;
        out.scrollTo = cell;
        return out;
    }
    if (const std::optional<Step> step = MoveOf(key)) {
        out.handled = true;
        MoveFrom({m_anchorItem, m_anchorSubItem}, step->rows, step->columns, out, visible);
    }
    return out;
}

Outcome CGridSelection::EditorKey(const KeyPress& key, CGridModel& model, const QString& text,
                                  VisibleRows visible)
{
    Outcome out;
    if (key.key == GridKey::Escape) {
        // The cell shows its text again instead of the editor.
        if (const std::optional<Cell> cell = BeginEdit())
            out.repaint.push_back(OneCell(cell->row, cell->column));
        (void)EndEdit(model, std::nullopt);
        out.handled = out.editEnded = true;
        return out;
    }
    std::optional<Step> step;
    if (key.key == GridKey::Enter)
        step = Step{1, 0};
    else if (key.key == GridKey::Tab)
        step = MoveOf(key);
    if (!step)
        return out;
    // Moves from the edit cell, or from the anchor when no edit cell is valid.
    const Cell from = BeginEdit().value_or(Cell{m_anchorItem, m_anchorSubItem});
    (void)EndEdit(model, text);
    out.handled = out.editEnded = true;
    MoveFrom(from, step->rows, step->columns, out, visible);
    // Pushed after MoveFrom because MoveFrom replaces out.repaint with ClearSelection's ranges.
    out.repaint.push_back(OneCell(from.row, from.column)); // its stored text
    return out;
}

std::optional<Cell> CGridSelection::BeginEdit() const
{
    if (m_editItem < 0 || m_editItem >= kRows || m_editSubItem <= 0 || m_editSubItem >= kColumns)
        return std::nullopt;
    return Cell{m_editItem, m_editSubItem};
}

bool CGridSelection::EndEdit(CGridModel& model, const std::optional<QString>& text)
{
    const std::optional<Cell> cell = BeginEdit();
    if (!cell || !text)
        return false;
    return model.SetText(cell->row, cell->column, *text);
}

std::optional<Cell> CGridSelection::FirstSelected() const
{
    // Scans row by row, skipping column 0: with (2,5) and (3,1) selected it gives (2,5).
    for (int row = 0; row < kRows; ++row) {
        for (int column = 1; column < kColumns; ++column) {
            if (m_selected[column][row] != 0)
                return Cell{row, column};
        }
    }
    return std::nullopt;
}

} // namespace PellorList
