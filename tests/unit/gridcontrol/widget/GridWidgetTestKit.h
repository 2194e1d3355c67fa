// The grid face on the offscreen platform: a model, a selection and a shown view over them.
#pragma once

#include "gridcontrol/model/GridModel.h"
#include "gridcontrol/model/GridSelection.h"
#include "gridcontrol/widget/GridView.h"
#include "tests/support/QtApplication.h"

#include <QApplication>
#include <QHeaderView>
#include <QTest>

#include <gtest/gtest.h>

namespace gridwidgettest {

// Each test gets a fresh model, selection and view; members are built in declaration order, so the
// application is obtained before the view is constructed over the fixture's own model and
// selection, which tests then read directly after driving the widget.
class GridFace : public ::testing::Test {
protected:
    GridFace() : app(orvtest::QtApp()), view(model, selection)
    {
        view.resize(800, 400);
        view.show();
        // Waiting for exposure means later clicks and grabs reach a mapped window; a timeout is
        // recorded as a failure but the test goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    QWidget* Surface() { return view.viewport(); }
    // Positions come from the view's own CellRect, in viewport coordinates, so a click lands in
    // the middle of whatever rectangle the view reports for that cell.
    QPoint Centre(int row, int column) { return view.CellRect(row, column).center(); }
    void Click(int row, int column, Qt::KeyboardModifiers mods = {})
    {
        QTest::mouseClick(Surface(), Qt::LeftButton, mods, Centre(row, column));
    }
    void DoubleClick(int row, int column)
    {
        // A double click as the platform delivers it: press, release, double click, release.
        Click(row, column);
        QTest::mouseDClick(Surface(), Qt::LeftButton, {}, Centre(row, column));
    }
    void ClickHeader(int column, Qt::KeyboardModifiers mods = {})
    {
        QHeaderView* header = view.horizontalHeader();
        // The point is the section's viewport position plus half its width: a section at 40 that
        // is 100 wide is clicked at x 90, halfway down the header.
        const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, mods,
                          QPoint(x, header->height() / 2));
    }
    void Key(int key, Qt::KeyboardModifiers mods = {})
    {
        QTest::keyClick(&view, static_cast<Qt::Key>(key), mods);
    }
    int SelectedCount() const
    {
        int count = 0;
        // Counts by asking IsSelected for every cell of the kRows by kColumns grid, so the result
        // reflects the selection object and not what was painted.
        for (int row = 0; row < PellorList::CGridModel::kRows; ++row)
            for (int column = 0; column < PellorList::CGridModel::kColumns; ++column)
                count += selection.IsSelected(row, column) ? 1 : 0;
        return count;
    }

    QApplication& app;
    PellorList::CGridModel model;
    PellorList::CGridSelection selection;
    PellorList::CGridView view;
};

} // namespace gridwidgettest
