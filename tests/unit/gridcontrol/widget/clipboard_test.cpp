// The keys of the face: Delete and Ctrl+C/V/X through the application's real clipboard.
#include "GridWidgetTestKit.h"

#include <QClipboard>
#include <QMimeData>

namespace {

using namespace gridwidgettest;

// Reads only the plain-text flavour; with no mime data it returns an empty array, which never
// equals the non-empty texts the tests expect.
QByteArray ClipboardBytes()
{
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    return mime ? mime->data(QStringLiteral("text/plain")) : QByteArray();
}

TEST_F(GridFace, CopyPacksSelectedCellsAndMarksEmptyOnes)
{
    ASSERT_TRUE(model.SetText(0, 1, QStringLiteral("a")));
    ASSERT_TRUE(model.SetText(0, 2, QStringLiteral("skipped")));
    Click(0, 1);
    Click(0, 3, Qt::ControlModifier);
    Key(Qt::Key_C, Qt::ControlModifier);
    // Only cells 1 and 3 of row 0 are selected, so the text in column 2 is left out, and the empty
    // cell 3 appears as a single space after the tab.
    EXPECT_EQ(ClipboardBytes(), QByteArray("a\t "));

    ASSERT_TRUE(model.SetText(2, 4, QStringLiteral("two")));
    ASSERT_TRUE(model.SetText(5, 4, QStringLiteral("five")));
    Click(2, 4);
    Click(5, 4, Qt::ControlModifier);
    Key(Qt::Key_C, Qt::ControlModifier);
    // Cells of one column on different rows are joined by a newline instead of a tab.
    EXPECT_EQ(ClipboardBytes(), QByteArray("two\nfive"));
}

TEST_F(GridFace, CutEmptiesWhatItCopiedAndDeleteEmptiesTheSelection)
{
    ASSERT_TRUE(model.SetText(1, 1, QStringLiteral("이름")));
    ASSERT_TRUE(model.SetText(1, 2, QStringLiteral("010")));
    Click(1, 1);
    Key(Qt::Key_X, Qt::ControlModifier);
    // Cut puts the cell's text on the clipboard and empties only that cell; its neighbour keeps
    // its text.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("이름"));
    EXPECT_EQ(model.Text(1, 1), QString());
    EXPECT_EQ(model.Text(1, 2), QStringLiteral("010"));

    Click(1, 0); // the whole row, number included
    Key(Qt::Key_Delete);
    EXPECT_EQ(model.Text(1, 2), QString());
    // Delete empties the selected data cells, but column 0 still reads the row number, and the
    // selection survives the delete.
    EXPECT_EQ(model.Text(1, 0), QStringLiteral("2"));
    EXPECT_TRUE(selection.IsSelected(1, 2));
}

TEST_F(GridFace, PasteWritesFromTheFirstSelectedCell)
{
    struct Case {
        const char* name;
        QString format;
        QByteArray data;
        QStringList cells; // written from (3, 2) to the right
    };
    const Case cases[] = {
        {"tab text with a run of separators",
         QStringLiteral("text/plain"),
         "x\t\ty",
         {QStringLiteral("x"), QStringLiteral("y")}},
        {"csv with quoted fields",
         QStringLiteral("csv"),
         "a,\"b,c\",\"d\"\"e\"\r\n",
         {QStringLiteral("a"), QStringLiteral("b,c"), QStringLiteral("d\"e")}},
        {"csv under its MIME name",
         QStringLiteral("text/csv"),
         "p,,q\r\nignored",
         {QStringLiteral("p"), QString(), QStringLiteral("q")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the model each round keeps text from an earlier case from satisfying a later
        // one.
        model.Clear();
        auto* mime = new QMimeData;
        mime->setData(c.format, c.data);
        // The clipboard takes ownership of the mime object, so it is not deleted here.
        QGuiApplication::clipboard()->setMimeData(mime);
        Click(3, 2);
        Click(6, 6, Qt::ControlModifier); // later selected cells do not move the anchor
        Key(Qt::Key_V, Qt::ControlModifier);
        for (int i = 0; i < c.cells.size(); ++i)
            EXPECT_EQ(model.Text(3, 2 + i), c.cells[i]) << i;
        // Row 4 stays empty, so the csv case's second line is not pasted; row 3's number cell
        // still reads 4.
        EXPECT_EQ(model.Text(4, 2), QString());
        EXPECT_EQ(model.Text(3, 0), QStringLiteral("4"));
    }
}

TEST_F(GridFace, PasteIsClippedToTheGrid)
{
    // Two rows of three values pasted at row 999, column 10 keep only 1 and 2: the value 3 would
    // go to column 12, and the second row to row 1000, both outside the 1000 by 12 grid.
    QGuiApplication::clipboard()->setText(QStringLiteral("1\t2\t3\n4\t5\t6"));
    Click(999, 10);
    Key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(model.Text(999, 10), QStringLiteral("1"));
    EXPECT_EQ(model.Text(999, 11), QStringLiteral("2"));
    EXPECT_EQ(model.Text(999, 0), QStringLiteral("1000"));
}

} // namespace
