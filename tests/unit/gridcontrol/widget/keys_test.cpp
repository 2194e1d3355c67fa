// Keys as a user presses them on the face: typing into a selected cell, F2, arrows and Tab.
#include "GridWidgetTestKit.h"

#include <QInputMethodEvent>
#include <QLineEdit>

namespace {

using namespace gridwidgettest;

TEST_F(GridFace, TypingEditsTheSelectedCellAndEnterMovesDown)
{
    ASSERT_TRUE(model.SetText(4, 2, QStringLiteral("old")));
    Click(4, 2);
    QTest::keyClicks(&view, QStringLiteral("0"));
    QLineEdit* editor = view.Editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->geometry(), view.CellRect(4, 2));
    // The typed character stays: the next ones follow it instead of replacing it.
    QTest::keyClicks(editor, QStringLiteral("10"));
    EXPECT_EQ(editor->text(), QStringLiteral("010"));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(view.Editor(), nullptr);
    EXPECT_EQ(model.Text(4, 2), QStringLiteral("010"));
    EXPECT_TRUE(selection.IsSelected(5, 2));
    EXPECT_EQ(SelectedCount(), 1);

    // The next row takes typing in turn; Escape leaves it as it was.
    QTest::keyClicks(&view, QStringLiteral("x"));
    ASSERT_NE(view.Editor(), nullptr);
    EXPECT_EQ(view.Editor()->geometry(), view.CellRect(5, 2));
    QTest::keyClick(view.Editor(), Qt::Key_Escape);
    EXPECT_EQ(view.Editor(), nullptr);
    EXPECT_TRUE(model.Text(5, 2).isEmpty());
}

TEST_F(GridFace, ArrowsAndTabMoveTheSelectionIntoViewAndF2Edits)
{
    Click(0, 1);
    Key(Qt::Key_Tab);
    Key(Qt::Key_Tab);
    Key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(selection.IsSelected(0, 2));
    Key(Qt::Key_Left);
    Key(Qt::Key_Left); // column 0 is no stop
    EXPECT_TRUE(selection.IsSelected(0, 1));
    EXPECT_EQ(SelectedCount(), 1);

    for (int i = 0; i < 60; ++i)
        Key(Qt::Key_Down);
    Key(Qt::Key_Right);
    EXPECT_TRUE(selection.IsSelected(60, 2));
    EXPECT_EQ(SelectedCount(), 1);
    EXPECT_TRUE(Surface()->rect().contains(view.CellRect(60, 2)));

    ASSERT_TRUE(model.SetText(60, 2, QStringLiteral("01012345678")));
    Key(Qt::Key_F2);
    QLineEdit* editor = view.Editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), QStringLiteral("01012345678"));
    EXPECT_FALSE(editor->hasSelectedText());
    EXPECT_EQ(editor->cursorPosition(), editor->text().size());
    QTest::keyClick(editor, Qt::Key_Escape);
}

// Hangul comes from an input method: a syllable is composed (preedit) and then committed.
TEST_F(GridFace, InputMethodTextEditsTheSelectedCell)
{
    Click(2, 1);
    QInputMethodEvent composing(QStringLiteral("ㅎ"), {});
    QCoreApplication::sendEvent(&view, &composing);
    QLineEdit* editor = view.Editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->geometry(), view.CellRect(2, 1));
    EXPECT_TRUE(editor->text().isEmpty()); // the composition is shown, it is not text yet
    QInputMethodEvent committed;
    committed.setCommitString(QStringLiteral("홍"));
    QCoreApplication::sendEvent(editor, &committed);
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(model.Text(2, 1), QStringLiteral("홍"));

    // A commit that comes with the next composition is typed once.
    Click(7, 3);
    QInputMethodEvent next(QStringLiteral("ㄷ"), {});
    next.setCommitString(QStringLiteral("길"));
    QCoreApplication::sendEvent(&view, &next);
    ASSERT_NE(view.Editor(), nullptr);
    EXPECT_EQ(view.Editor()->text(), QStringLiteral("길"));
    QTest::keyClick(view.Editor(), Qt::Key_Escape);
}

} // namespace
