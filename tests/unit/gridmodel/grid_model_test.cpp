/*
 * Checks that a new model has a fixed 1000 by 12 shape and that column 0 holds one-based row
 * numbers, so row 999 reads 1000.
 */
#include "gridcontrol/model/GridModel.h"

#include <gtest/gtest.h>

namespace PellorList {
namespace {

TEST(GridModel, FixedShapeWithNumbers)
{
    CGridModel model;
    EXPECT_EQ(model.rowCount(), 1000);
    EXPECT_EQ(model.columnCount(), 12);
    EXPECT_EQ(model.Text(0, 0), "1");
    EXPECT_EQ(model.Text(999, 0), "1000");
}

} // namespace
} // namespace PellorList
