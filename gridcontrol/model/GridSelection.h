// The grid's cell selection, anchor and in-place edit position, and the mouse state machine
// that changes them. No widget code: every operation answers which cells to repaint and whether
// an in-place editor is to be opened, and the face does the drawing and the editing.
//
// "Ctrl" and "Shift" in Modifiers are the left-hand keys where the platform can tell the two
// sides apart; the face decides that, this class only sees the two flags.
#pragma once

#include "gridcontrol/model/GridModel.h"

#include <QString>

#include <optional>
#include <vector>

namespace PellorList {

struct Modifiers {
    bool ctrl = false;
    bool shift = false;
};

struct Cell {
    int row = -1;
    int column = -1;
    friend bool operator==(const Cell&, const Cell&) = default;
};

// An inclusive rectangle of cells.
struct CellRange {
    int top = 0;
    int left = 0;
    int bottom = 0;
    int right = 0;
    friend bool operator==(const CellRange&, const CellRange&) = default;
};

// Rows currently on screen, inclusive. ClearSelection() repaints only selected cells in them;
// the whole grid when the face cannot tell.
struct VisibleRows {
    int first = 0;
    int last = CGridModel::kRows - 1;
};

// What a mouse action asks of the face.
struct Outcome {
    std::vector<CellRange> repaint; // cells whose look may have changed
    bool repaintAll = false;        // the whole list (select-all)
    bool editRequested = false;     // the action asks to start in-place editing
    // The cell to open the editor over: set when editing was requested and BeginEdit() allows
    // it (never for the number column).
    std::optional<Cell> edit;
};

class CGridSelection {
public:
    CGridSelection();

    bool IsSelected(int row, int column) const;
    bool AnySelected() const;

    // A single click on (row, column); nothing happens outside the grid. A number cell (column
    // 0) stands for its whole row, whose 12 flags it toggles.
    // - Ctrl: toggles the cell (or row) within the selection; the anchor stays, the edit position
    //   is dropped.
    // - Shift with an anchor: the rectangle from the anchor to the cell becomes the selection
    //   (on a number cell: the row is toggled); anchor and edit position stay.
    // - Otherwise a selected cell becomes the only selection, the anchor and the edit position,
    //   and the editor is asked for (a second click edits); an unselected cell (or row) becomes
    //   the only selection and the anchor, with no edit position.
    Outcome Click(int row, int column, Modifiers mods, VisibleRows visible = {});
    // A double click: selects just that cell and asks to edit it.
    Outcome DoubleClick(int row, int column, VisibleRows visible = {});
    // A click on the header of `column`: column 0 selects all data cells; a data column selects
    // the whole column (a fresh selection without modifiers, a toggle added to it with Ctrl or
    // Shift, decided by the column's cell in row 0).
    Outcome HeaderClick(int column, Modifiers mods, VisibleRows visible = {});
    // Selects columns 1..11 of every row; the number-column flags, anchor and edit position stay.
    Outcome SelectAll();

    // Clears every flag. Returns the selected data cells (columns 1..11) inside `visible` that
    // were selected and so need repainting, as runs within each row.
    std::vector<CellRange> ClearSelection(VisibleRows visible = {});
    // Selects every cell of the rectangle spanned by two corners (either order), adding to the
    // selection; clipped to the grid.
    CellRange SelectRectangle(Cell a, Cell b);
    // Sets all 12 flags of `row` to the opposite of its number-column flag.
    void ToggleRow(int row);

    // The check made when the editor is about to open: the edit position if there is one and it
    // is a data cell, otherwise nothing (editing refused).
    std::optional<Cell> BeginEdit() const;
    // Ends in-place editing. `text` is the editor's text, or nothing when editing was cancelled.
    // A stored text goes into the edit position's cell, never into column 0. True when a text
    // was stored.
    bool EndEdit(CGridModel& model, const std::optional<QString>& text);

    // The first selected data cell in row-major order (rows 0..999, columns 1..11): where a
    // paste starts. Nothing when no data cell is selected.
    std::optional<Cell> FirstSelected() const;

    // State, as the control keeps it. Flags are indexed [column][row]; non-zero is selected.
    int m_selected[CGridModel::kColumns][CGridModel::kRows];
    int m_anchorItem = -1;
    int m_anchorSubItem = -1;
    int m_editItem = -1;
    int m_editSubItem = -1;

private:
    void SelectOnly(int row, int column, Outcome& out, VisibleRows visible);
};

} // namespace PellorList
