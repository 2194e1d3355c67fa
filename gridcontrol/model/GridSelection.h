// The grid's cell selection, anchor and in-place edit position, and the mouse and key state
// machine that changes them. No widget code: every operation answers which cells to repaint and
// whether an in-place editor is to be opened, and the face does the drawing and the editing.
// Every face reports its keys here in the terms of KeyPress, so the keys mean the same in each.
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

// A key as the face reports it. Keys without a meaning of their own in the grid are Other,
// with the text they type (none for a key that types nothing).
enum class GridKey { Other, Left, Right, Up, Down, Tab, F2, Enter, Escape };

struct KeyPress {
    GridKey key = GridKey::Other;
    QString text;         // what the key types; only an Other key's text is typed
    bool shift = false;   // Shift+Tab goes back; Shift with an arrow is no move
    bool command = false; // Ctrl, Alt or Meta held (either side): the key neither types nor moves
};

// What a mouse or key action asks of the face.
struct Outcome {
    std::vector<CellRange> repaint; // cells whose look may have changed
    bool repaintAll = false;        // the whole list (select-all)
    bool editRequested = false;     // the action asks to start in-place editing
    // The cell to open the editor over: set when editing was requested and BeginEdit() allows
    // it (never for the number column).
    std::optional<Cell> edit;
    // How the editor starts: with this text and the caret after it when set (typing), else with
    // the cell's text, all of it selected unless caretAtEnd.
    std::optional<QString> editText;
    bool caretAtEnd = false;

    // Keys only. handled: the key is the grid's, the face passes it on to nothing else.
    // editEnded: the open editor's edit was stored or cancelled here; the face closes its editor
    // without storing again. scrollTo: the face scrolls this cell into view.
    bool handled = false;
    bool editEnded = false;
    std::optional<Cell> scrollTo;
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

    // A key pressed while no editor is open. The current cell is the anchor when it is a
    // selected data cell.
    // - Text (an Other key without command): on a current cell, that cell becomes the only
    //   selection, the anchor and the edit position, and the editor opens with the text.
    //   Without a current cell nothing happens; the key is handled either way.
    // - F2 (without command): as a second click on the current cell, the editor starting with
    //   the cell's text and the caret at its end.
    // - Arrows (without Shift or command), Tab (Right) and Shift+Tab (Left), without command:
    //   the cell next to the anchor becomes the only selection and the anchor, with no edit
    //   position. Moves stop at the grid's edges and never reach column 0 (from a number cell
    //   they land in column 1); without an anchor they select cell (0, 1).
    // Other keys are not handled.
    Outcome Key(const KeyPress& key, VisibleRows visible = {});
    // A key pressed in the open editor, whose text is `text`.
    // - Enter stores the text (EndEdit) and moves the selection one row down; Tab and Shift+Tab
    //   (without command) store it and move right or left, as Key() moves.
    // - Escape cancels the edit; the selection and edit position stay.
    // Other keys are not handled: they are the editor's.
    Outcome EditorKey(const KeyPress& key, CGridModel& model, const QString& text,
                      VisibleRows visible = {});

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
    std::optional<Cell> Current() const;
    // Moves a one-cell selection by (rows, columns) from `from`, clamped to the data cells.
    void MoveFrom(Cell from, int rows, int columns, Outcome& out, VisibleRows visible);
};

} // namespace PellorList
