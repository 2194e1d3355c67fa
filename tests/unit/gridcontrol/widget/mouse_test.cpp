// Clicks, modifier clicks, double clicks, header clicks and the in-place editor, as a user
// makes them on the face.
#include "GridWidgetTestKit.h"

#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QUrl>

namespace {

using namespace gridwidgettest;

TEST_F(GridFace, FirstClickSelectsSecondClickEditsEnterStores)
{
    ASSERT_TRUE(model.SetText(4, 2, QStringLiteral("old")));
    Click(4, 2);
    EXPECT_TRUE(selection.IsSelected(4, 2));
    EXPECT_EQ(view.Editor(), nullptr);

    Click(4, 2);
    QLineEdit* editor = view.Editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), QStringLiteral("old"));
    EXPECT_EQ(editor->geometry(), view.CellRect(4, 2));

    editor->setText(QStringLiteral("01098765432"));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(view.Editor(), nullptr);
    EXPECT_EQ(model.Text(4, 2), QStringLiteral("01098765432"));
    EXPECT_EQ(model.Text(4, 0), QStringLiteral("5"));
}

TEST_F(GridFace, EscapeCancelsTheEdit)
{
    ASSERT_TRUE(model.SetText(0, 1, QStringLiteral("keep")));
    DoubleClick(0, 1);
    QLineEdit* editor = view.Editor();
    ASSERT_NE(editor, nullptr);
    editor->setText(QStringLiteral("dropped"));
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_EQ(view.Editor(), nullptr);
    EXPECT_EQ(model.Text(0, 1), QStringLiteral("keep"));
}

TEST_F(GridFace, ClickingElsewhereStoresTheEdit)
{
    DoubleClick(2, 5);
    ASSERT_NE(view.Editor(), nullptr);
    view.Editor()->setText(QStringLiteral("typed"));
    Click(7, 7);
    EXPECT_EQ(view.Editor(), nullptr);
    EXPECT_EQ(model.Text(2, 5), QStringLiteral("typed"));
    EXPECT_TRUE(selection.IsSelected(7, 7));
    EXPECT_FALSE(selection.IsSelected(2, 5));
}

TEST_F(GridFace, TheEditorStaysOnItsCell)
{
    DoubleClick(3, 4);
    QLineEdit* editor = view.Editor();
    ASSERT_NE(editor, nullptr);
    editor->move(0, 0);
    editor->resize(10, 10);
    EXPECT_EQ(editor->geometry(), view.CellRect(3, 4));
    const QRect twoRowsUp = view.CellRect(1, 4);
    view.verticalScrollBar()->setValue(2); // scrolls by two rows
    QCoreApplication::processEvents();
    EXPECT_EQ(editor->geometry(), twoRowsUp);
    QTest::keyClick(editor, Qt::Key_Escape);
}

TEST_F(GridFace, NumberCellsAreNeverEdited)
{
    DoubleClick(3, 0);
    EXPECT_EQ(view.Editor(), nullptr);
    // A click on a number selects the row; a second click does not edit either.
    Click(6, 0);
    Click(6, 0);
    EXPECT_EQ(view.Editor(), nullptr);
    EXPECT_EQ(model.Text(3, 0), QStringLiteral("4"));
}

TEST_F(GridFace, ModifierClicksBuildSelections)
{
    Click(1, 1);
    Click(3, 4, Qt::ShiftModifier); // rectangle from the anchor
    for (int row = 1; row <= 3; ++row)
        for (int column = 1; column <= 4; ++column)
            EXPECT_TRUE(selection.IsSelected(row, column)) << row << "," << column;
    EXPECT_EQ(SelectedCount(), 12);

    Click(2, 2, Qt::ControlModifier); // toggles one cell out
    EXPECT_FALSE(selection.IsSelected(2, 2));
    Click(9, 9, Qt::ControlModifier); // and one in
    EXPECT_TRUE(selection.IsSelected(9, 9));
    EXPECT_EQ(SelectedCount(), 12);
    EXPECT_EQ(view.Editor(), nullptr);

    Click(20, 0, Qt::ControlModifier); // a number toggles its whole row
    for (int column = 0; column < 12; ++column)
        EXPECT_TRUE(selection.IsSelected(20, column)) << column;
    Click(20, 0, Qt::ControlModifier);
    EXPECT_FALSE(selection.IsSelected(20, 5));

    Click(5, 5); // a plain click starts over
    EXPECT_EQ(SelectedCount(), 1);
}

TEST_F(GridFace, HeaderClicksSelectColumnsAndEverything)
{
    Click(0, 1);
    ClickHeader(3);
    EXPECT_FALSE(selection.IsSelected(0, 1));
    EXPECT_TRUE(selection.IsSelected(0, 3));
    EXPECT_TRUE(selection.IsSelected(999, 3));
    EXPECT_EQ(SelectedCount(), 1000);

    ClickHeader(5, Qt::ControlModifier); // added to the selection
    EXPECT_TRUE(selection.IsSelected(500, 5));
    EXPECT_TRUE(selection.IsSelected(500, 3));
    ClickHeader(5, Qt::ShiftModifier); // and toggled out again
    EXPECT_FALSE(selection.IsSelected(500, 5));

    ClickHeader(0); // the number column's header selects every data cell
    EXPECT_TRUE(selection.IsSelected(0, 1));
    EXPECT_TRUE(selection.IsSelected(999, 11));
    EXPECT_FALSE(selection.IsSelected(10, 0));
}

TEST_F(GridFace, DroppedFilesGoToTheDropHandler)
{
    QStringList dropped;
    view.SetDropHandler([&](const QStringList& files) { dropped = files; });
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/receivers.xlsx")),
                  QUrl(QStringLiteral("https://example.invalid/x.xls"))});
    const QPointF at = Centre(2, 2);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QCoreApplication::sendEvent(Surface(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
    QCoreApplication::sendEvent(Surface(), &drop);
    EXPECT_EQ(dropped, QStringList{QStringLiteral("/tmp/receivers.xlsx")});
}

// Key events as the xcb platform sends them, with the keysym telling the side.
void SideKey(QWidget* target, QEvent::Type type, Qt::Key key, quint32 keysym,
             Qt::KeyboardModifiers mods)
{
    QKeyEvent event(type, key, mods, 0, keysym, 0);
    QCoreApplication::sendEvent(target, &event);
}

TEST_F(GridFace, OnlyTheLeftCtrlAndShiftCountWhereKeyEventsTellTheSide)
{
    constexpr quint32 kControlL = 0xFFE3, kControlR = 0xFFE4, kShiftR = 0xFFE2;
    Click(1, 1);
    SideKey(&view, QEvent::KeyPress, Qt::Key_Control, kControlR, Qt::ControlModifier);
    Click(2, 2, Qt::ControlModifier); // right Ctrl: a plain click
    EXPECT_FALSE(selection.IsSelected(1, 1));
    EXPECT_TRUE(selection.IsSelected(2, 2));
    ASSERT_TRUE(model.SetText(5, 5, QStringLiteral("kept")));
    Click(5, 5, Qt::ControlModifier);
    EXPECT_EQ(SelectedCount(), 1);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    Key(Qt::Key_C, Qt::ControlModifier); // right Ctrl+C copies nothing
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    SideKey(&view, QEvent::KeyRelease, Qt::Key_Control, kControlR, {});

    SideKey(&view, QEvent::KeyPress, Qt::Key_Control, kControlL, Qt::ControlModifier);
    Click(7, 7, Qt::ControlModifier); // left Ctrl toggles
    EXPECT_TRUE(selection.IsSelected(5, 5));
    EXPECT_TRUE(selection.IsSelected(7, 7));
    SideKey(&view, QEvent::KeyRelease, Qt::Key_Control, kControlL, {});

    SideKey(&view, QEvent::KeyPress, Qt::Key_Shift, kShiftR, Qt::ShiftModifier);
    Click(9, 9, Qt::ShiftModifier); // right Shift: no rectangle
    EXPECT_EQ(SelectedCount(), 1);
    // A mouse event without the modifier clears what was recorded: the next Shift counts.
    Click(3, 3);
    Click(4, 4, Qt::ShiftModifier);
    EXPECT_EQ(SelectedCount(), 4);
}

} // namespace
