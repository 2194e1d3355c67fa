// The face as drawn: geometry, colours on a grabbed image, and the Korean font.
#include "GridWidgetTestKit.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>

namespace {

using namespace gridwidgettest;

QColor At(const QImage& image, QPoint p)
{
    return image.pixelColor(p);
}

TEST_F(GridFace, GeometryIsFixed)
{
    EXPECT_EQ(view.columnWidth(0), 40);
    for (int column = 1; column < 12; ++column)
        EXPECT_EQ(view.columnWidth(column), 100) << column;
    EXPECT_EQ(view.rowHeight(0), 20);
    EXPECT_EQ(view.rowHeight(999), 20);
    EXPECT_EQ(view.CellRect(1, 1).topLeft() - view.CellRect(0, 1).topLeft(), QPoint(0, 20));
}

TEST_F(GridFace, ColoursOfHeaderNumberSelectedAndPlainCellsAndGridLines)
{
    ASSERT_TRUE(model.SetText(1, 2, QStringLiteral("선택")));
    Click(1, 2);
    QCoreApplication::processEvents();
    const QImage cells = view.viewport()->grab().toImage();
    ASSERT_FALSE(cells.isNull());
    if (qEnvironmentVariableIsSet("GRID_DUMP"))
        cells.save(qEnvironmentVariable("GRID_DUMP"));

    const QRect number = view.CellRect(3, 0);
    EXPECT_EQ(At(cells, number.topLeft() + QPoint(3, 3)), QColor(222, 240, 255));

    const QRect selected = view.CellRect(1, 2);
    // Inside the inset fill, away from the text.
    EXPECT_EQ(At(cells, QPoint(selected.right() - 4, selected.top() + 3)), QColor(51, 153, 255));
    // The one-pixel white border around the fill.
    EXPECT_EQ(At(cells, selected.topLeft()), QColor(Qt::white));
    // The text is drawn light on the fill (smoothed edges make most of its pixels blends).
    int lightPixels = 0;
    for (int x = selected.left() + 3; x < selected.left() + 40; ++x)
        for (int y = selected.top() + 2; y < selected.bottom() - 2; ++y)
            lightPixels += At(cells, QPoint(x, y)).red() > 200 ? 1 : 0;
    EXPECT_GT(lightPixels, 10);

    const QRect plain = view.CellRect(1, 3);
    EXPECT_EQ(At(cells, plain.center()), QColor(Qt::white));
    // Grid lines: the last row and the last column of each cell.
    EXPECT_EQ(At(cells, QPoint(plain.center().x(), plain.bottom())), QColor(192, 192, 192));
    EXPECT_EQ(At(cells, QPoint(plain.right(), plain.center().y())), QColor(192, 192, 192));
    EXPECT_EQ(At(cells, QPoint(number.right(), number.center().y())), QColor(192, 192, 192));

    QHeaderView* header = view.horizontalHeader();
    const QImage headerImage = header->viewport()->grab().toImage();
    const int x = header->sectionViewportPosition(4) + 3;
    EXPECT_EQ(At(headerImage, QPoint(x, 2)), QColor(222, 240, 255));
    EXPECT_EQ(model.headerData(4, Qt::Horizontal).toString(), QStringLiteral("팩스보낼번호"));
}

TEST_F(GridFace, FontIsTenPointAndDrawsKorean)
{
    const QFont font = PellorList::GridFont();
    EXPECT_EQ(font.pointSize(), 10);
    EXPECT_EQ(font.families().value(0), QStringLiteral("돋움"));
    // Whatever family fontconfig settles on, it has the captions' characters.
    const QFontMetrics metrics(font);
    for (const QChar c : QStringLiteral("이름문자보낼번호"))
        EXPECT_TRUE(metrics.inFont(c)) << QFontInfo(font).family().toStdString();
}

} // namespace
