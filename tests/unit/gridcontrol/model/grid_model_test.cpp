/*
 * Tests CGridModel as a fixed table of 1000 rows by 12 columns, whose column 0 shows each row's
 * number. The tests check that the model passes QAbstractItemModelTester, its shape and headers,
 * that column 0 is closed to in-place edits, and that cells outside the grid are refused. Signal
 * tests check that SetText emits dataChanged only when the text really changes. Inside a Batch the
 * text is stored at once, but a single dataChanged covering the bounding rectangle comes only when
 * the outermost Batch ends. Clear empties the data columns and leaves column 0 alone.
 */
#include "gridcontrol/model/GridModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QSize>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace PellorList {
namespace {

// Collects the model checker's complaints (it reports through qWarning in Warning mode).
class ModelCheckerLog {
public:
    // The previous handler is stored before the body sets active_, so the destructor can put it
    // back.
    ModelCheckerLog() : previous_(qInstallMessageHandler(&ModelCheckerLog::Handle))
    {
        active_ = this;
    }
    ~ModelCheckerLog()
    {
        // Putting the old handler back first and then clearing active_ means no later message
        // reaches a log that has been destroyed. active_ is a single static pointer, so only one
        // log may be alive at a time.
        qInstallMessageHandler(previous_);
        active_ = nullptr;
    }
    // Copies are not allowed because active_ points at this one object and the destructor restores
    // its handler.
    ModelCheckerLog(const ModelCheckerLog&) = delete;
    ModelCheckerLog& operator=(const ModelCheckerLog&) = delete;

    const std::vector<std::string>& messages() const { return messages_; }

private:
    static void Handle(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        // Debug and info messages are skipped. Only warnings and more severe messages count as
        // checker complaints.
        if (active_ != nullptr && type != QtDebugMsg && type != QtInfoMsg)
            active_->messages_.push_back(text.toStdString());
    }

    // A Qt message handler is a bare function pointer with no user data, so the live instance is
    // reached through this static.
    static inline ModelCheckerLog* active_ = nullptr;
    QtMessageHandler previous_;
    std::vector<std::string> messages_;
};

TEST(GridModel, PassesTheModelCheckerThroughEveryChange)
{
    ModelCheckerLog log;
    CGridModel model;
    // In Warning mode the tester reports problems through qWarning, which ModelCheckerLog
    // collects. The tester checks the model again after each change signal it sees.
    QAbstractItemModelTester tester(&model,
                                    QAbstractItemModelTester::FailureReportingMode::Warning);
    model.SetText(0, 1, QStringLiteral("홍길동"));
    // Writes the far corner: the last row and the last column.
    model.SetText(999, 11, QStringLiteral("memo"));
    // Writes the number column, which is allowed through SetText.
    model.SetText(5, 0, QStringLiteral("x"));
    EXPECT_TRUE(model.setData(model.index(3, 4), QStringLiteral("021234567")));
    {
        // Both writes inside this scope are announced together when the batch ends.
        CGridModel::Batch batch(model);
        model.SetText(900, 3, QStringLiteral("a"));
        model.SetText(10, 9, QStringLiteral("b"));
    }
    model.Clear();
    // front() runs only when the expectation fails, so it is never called on an empty vector.
    EXPECT_TRUE(log.messages().empty()) << log.messages().front();
}

TEST(GridModel, FixedShapeNumbersAndCaptions)
{
    CGridModel model;
    // With no parent given, the counts describe the top level of the table.
    EXPECT_EQ(model.rowCount(), 1000);
    EXPECT_EQ(model.columnCount(), 12);
    // A table has no children: no rows or columns below a cell.
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
    EXPECT_EQ(model.columnCount(model.index(0, 0)), 0);
    // Each row number is row + 1; for example, row 999 shows "1000".
    for (int row : {0, 1, 9, 99, 998, 999})
        EXPECT_EQ(model.Text(row, 0), QString::number(row + 1));
    for (int column = 1; column < 12; ++column)
        EXPECT_TRUE(model.Text(500, column).isEmpty());

    const QStringList expected = {
        "",          "이름",      "문자보낼번호", "음성보낼번호", "팩스보낼번호", "이메일",
        "개별정보1", "개별정보2", "회사",         "부서",         "주소",         "메모"};
    EXPECT_EQ(CGridModel::Captions(), expected);
    for (int column = 0; column < 12; ++column) {
        EXPECT_EQ(model.headerData(column, Qt::Horizontal).toString(), expected.at(column));
        const QSize size = model.headerData(column, Qt::Horizontal, Qt::SizeHintRole).toSize();
        // The number column is 40 by 20; each other column is 100 by 20.
        EXPECT_EQ(size, QSize(column == 0 ? 40 : 100, 20)) << column;
    }
    // Column 12 is past the last column, and vertical headers have no data.
    EXPECT_FALSE(model.headerData(12, Qt::Horizontal).isValid());
    EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());
}

TEST(GridModel, NumberColumnIsNotEditableInPlaceButSetTextWritesIt)
{
    CGridModel model;
    // Column 0 has no ItemIsEditable flag, so setData refuses it. SetText skips that check, and
    // data() then returns the new text.
    EXPECT_FALSE(model.flags(model.index(7, 0)).testFlag(Qt::ItemIsEditable));
    EXPECT_TRUE(model.flags(model.index(7, 1)).testFlag(Qt::ItemIsEditable));
    EXPECT_FALSE(model.setData(model.index(7, 0), QStringLiteral("x")));
    EXPECT_EQ(model.Text(7, 0), "8");
    EXPECT_TRUE(model.SetText(7, 0, QStringLiteral("x")));
    EXPECT_EQ(model.Text(7, 0), "x");
    EXPECT_EQ(model.data(model.index(7, 0)).toString(), "x");
}

TEST(GridModel, OutsideTheGridNothingIsReadOrWritten)
{
    CGridModel model;
    // Each pair sits one step beyond one edge of the grid.
    const std::vector<std::pair<int, int>> outside = {{-1, 1}, {1000, 1}, {0, -1}, {0, 12}};
    for (auto [row, column] : outside) {
        EXPECT_FALSE(model.SetText(row, column, QStringLiteral("x"))) << row << "," << column;
        EXPECT_TRUE(model.Text(row, column).isEmpty());
    }
}

TEST(GridModel, ChangesAreAnnouncedOnceAndOnlyWhenTextDiffers)
{
    CGridModel model;
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    model.SetText(2, 3, QStringLiteral("a"));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex(), model.index(2, 3));
    EXPECT_EQ(changed.at(0).at(1).toModelIndex(), model.index(2, 3));
    // Writing the same text again changes nothing, so no second signal is emitted.
    model.SetText(2, 3, QStringLiteral("a"));
    EXPECT_EQ(changed.count(), 1);

    changed.clear();
    // Clear sends one dataChanged over the data columns only, from (0,1) to (999,11), and no model
    // reset.
    model.Clear();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex(), model.index(0, 1));
    EXPECT_EQ(changed.at(0).at(1).toModelIndex(), model.index(999, 11));
    EXPECT_EQ(reset.count(), 0);
}

TEST(GridModel, BatchAnnouncesTheBoundingRectangleOnceAtTheOutermostEnd)
{
    CGridModel model;
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    {
        CGridModel::Batch outer(model);
        model.SetText(5, 7, QStringLiteral("a"));
        {
            CGridModel::Batch inner(model);
            model.SetText(9, 2, QStringLiteral("b"));
        }
        model.SetText(3, 4, QStringLiteral("c"));
        // The inner batch ended before this point, but signals wait for the outer batch to end.
        EXPECT_EQ(changed.count(), 0);
        EXPECT_EQ(model.Text(9, 2), "b"); // the text itself is there at once
    }
    ASSERT_EQ(changed.count(), 1);
    // The rectangle bounding (5,7), (9,2) and (3,4) runs from row 3 to row 9 and from column 2 to
    // column 7, so the signal covers (3,2) to (9,7).
    EXPECT_EQ(changed.at(0).at(0).toModelIndex(), model.index(3, 2));
    EXPECT_EQ(changed.at(0).at(1).toModelIndex(), model.index(9, 7));

    changed.clear();
    {
        CGridModel::Batch unchanged(model);
        // The text matches what is already there, and the next write is outside the grid, so
        // neither counts as a change.
        model.SetText(5, 7, QStringLiteral("a"));
        model.SetText(-1, 7, QStringLiteral("a"));
    }
    EXPECT_EQ(changed.count(), 0);

    // A later batch starts from an empty rectangle.
    {
        CGridModel::Batch again(model);
        model.SetText(0, 11, QStringLiteral("d"));
    }
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex(), model.index(0, 11));
    EXPECT_EQ(changed.at(0).at(1).toModelIndex(), model.index(0, 11));
}

TEST(GridModel, ClearEmptiesDataAndKeepsNumbers)
{
    CGridModel model;
    model.SetText(0, 1, QStringLiteral("a"));
    model.SetText(999, 11, QStringLiteral("b"));
    // Custom text in the number column is kept by Clear and is not replaced by the row number.
    model.SetText(10, 0, QStringLiteral("own number"));
    model.Clear();
    EXPECT_TRUE(model.Text(0, 1).isEmpty());
    EXPECT_TRUE(model.Text(999, 11).isEmpty());
    EXPECT_EQ(model.Text(10, 0), "own number");
    EXPECT_EQ(model.Text(0, 0), "1");
}

TEST(GridModel, CellTextsHaveNoLengthLimit)
{
    CGridModel model;
    // 100000 characters, far past any usual cell width.
    const QString longText(100000, QChar(u'가'));
    model.SetText(4, 5, longText);
    EXPECT_EQ(model.Text(4, 5), longText);
    EXPECT_EQ(model.data(model.index(4, 5), Qt::EditRole).toString(), longText);
}

} // namespace
} // namespace PellorList
