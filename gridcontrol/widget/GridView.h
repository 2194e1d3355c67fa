// The receiver grid's face: a table view over CGridModel that draws the cells itself and
// leaves every selection and edit decision to CGridSelection.
//
// Qt's own selection model is not used for cells: what is drawn selected is the selection's
// m_selected flags. Mouse: click, Ctrl-click, Shift-click, double click and header clicks
// (the number column's header selects all) go to CGridSelection; when it asks for an editor,
// a QLineEdit is pinned over the cell (losing focus stores). Keys: Delete empties the selected
// cells; Ctrl+C, Ctrl+V and Ctrl+X use the application clipboard; every other key, in the grid
// or in its editor, goes to CGridSelection (typing, F2, arrows, Tab, Enter, Escape), and what
// it does not take goes on to the table view or the editor; text from an input method types as
// a key's text does. Ctrl and Shift of clicks and the
// clipboard keys mean the left-hand keys: where key events carry X keysyms (the xcb platform)
// a modifier held only on the right-hand side does not count; where they do not, either side
// counts.
//
// The view borrows the model and the selection: both must outlive it. Files dropped on the
// view go to the drop handler; without one, drops are refused.
#pragma once

#include "gridcontrol/model/GridModel.h"
#include "gridcontrol/model/GridSelection.h"

#include <QFont>
#include <QLineEdit>
#include <QPointer>
#include <QStringList>
#include <QTableView>

#include <functional>
#include <optional>

namespace PellorList {

// Colours of the face.
inline constexpr QRgb kHeaderColour = qRgb(222, 240, 255);   // header and number cells
inline constexpr QRgb kSelectedColour = qRgb(51, 153, 255);  // selected cells (white text)
inline constexpr QRgb kGridLineColour = qRgb(192, 192, 192); // lines between cells

// The 10-point face font "돋움", falling back to another Korean font where it is missing.
QFont GridFont();

class CModifierSides;

class CGridView final : public QTableView {
    Q_OBJECT

public:
    using DropHandler = std::function<void(const QStringList& localFiles)>;

    CGridView(CGridModel& model, CGridSelection& selection, QWidget* parent = nullptr);
    ~CGridView() override;

    // Called with the local paths of files dropped on the grid.
    void SetDropHandler(DropHandler handler);
    // Fills the parent widget and follows its size from now on (in-place activation).
    void FillParent();

    // The in-place editor while a cell is edited, else null.
    QLineEdit* Editor() const { return m_editor; }
    // Ends an edit in progress: store true keeps the editor's text, false drops it.
    void FinishEdit(bool store);

    // Pixel rectangle of a cell in viewport coordinates (as visualRect).
    QRect CellRect(int row, int column) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnHeaderClicked(int column);
    void Apply(const Outcome& outcome);
    // Gives a key pressed on the view (no editor open) to the selection; true when it took it.
    bool TakeKey(QKeyEvent* event);
    // Opens the editor over `cell` with `text` (else the cell's text), the caret at its end or
    // all of it selected.
    void OpenEditor(Cell cell, const std::optional<QString>& text, bool caretAtEnd);
    // Hides and drops the open editor without storing; the focus comes back to the view.
    void CloseEditor();
    VisibleRows Visible() const;
    Modifiers ModifiersOf(Qt::KeyboardModifiers mods) const;

    CGridModel& m_model;
    CGridSelection& m_selection;
    QPointer<QLineEdit> m_editor;
    Cell m_editCell;
    QRect m_editRect; // the cell the editor is pinned to, in viewport coordinates
    DropHandler m_dropHandler;
    CModifierSides* m_sides = nullptr; // which side's Ctrl and Shift are down (a child)
};

} // namespace PellorList
