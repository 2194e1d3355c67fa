// The table of mouse sequences that the page face's test runs too (one table, both faces): each
// sequence on a fresh grid, through the widget's mouse events, leaves the table's selection.
#include "GridWidgetTestKit.h"

#include "tests/support/GridSequences.h"

namespace {

using namespace gridwidgettest;

// Filled while kSequences is initialised at static-initialisation time, before any test runs.
std::vector<std::string> tableErrors;
const std::vector<orvtest::GridSequence> kSequences = orvtest::ReadGridSequences(tableErrors);

TEST(GridSequenceTable, IsRead)
{
    // The streamed message is built only when the expectation fails, so front() is reached only
    // when there is at least one error.
    EXPECT_TRUE(tableErrors.empty()) << tableErrors.front();
    EXPECT_FALSE(kSequences.empty());
}

class GridFaceSequence : public GridFace,
                         public ::testing::WithParamInterface<orvtest::GridSequence> {};

TEST_P(GridFaceSequence, LeavesTheTablesSelection)
{
    for (const auto& step : GetParam().steps) {
        Qt::KeyboardModifiers mods;
        // A ctrl prefix gives Control and a shift prefix gives Shift; an action ending in header
        // clicks the header at the step's column and ignores its row, and anything else clicks the
        // cell.
        if (step.action.starts_with("ctrl"))
            mods = Qt::ControlModifier;
        if (step.action.starts_with("shift"))
            mods = Qt::ShiftModifier;
        if (step.action.ends_with("header"))
            ClickHeader(step.column, mods);
        else
            Click(step.row, step.column, mods);
    }
    std::set<std::pair<int, int>> selected;
    // Only rows below kGridSequenceRows are collected, so cells selected further down are not
    // compared with the table.
    for (int row = 0; row < orvtest::kGridSequenceRows; ++row)
        for (int column = 0; column < PellorList::CGridModel::kColumns; ++column)
            if (selection.IsSelected(row, column))
                selected.insert({row, column});
    EXPECT_EQ(selected, GetParam().selected);
}

INSTANTIATE_TEST_SUITE_P(Table, GridFaceSequence, ::testing::ValuesIn(kSequences),
                         [](const auto& info) {
                             // gtest parameter names may hold only letters, digits and
                             // underscores, so hyphens in sequence names become underscores.
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
