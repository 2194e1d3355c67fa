/*
 * Tests the conversion between CGridModel and RowTable, which holds rows of std::u16string cells.
 * ToTable writes a row of captions and then each grid row, leaving out the number column. In the
 * cases shown, columns 2 and 4 get an apostrophe added in front while column 5 does not. FromTable
 * puts table column j into grid column j + 1, removes one leading apostrophe, and drops rows past
 * 999 and columns past 11. It returns the table's row count.
 */
#include "gridcontrol/model/RowTable.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace PellorList {
namespace {

TEST(RowTable, ExportHasCaptionsThenEveryGridRow)
{
    CGridModel model;
    model.SetText(0, 1, QStringLiteral("홍길동"));
    model.SetText(0, 2, QStringLiteral("0101234567"));
    model.SetText(0, 4, QStringLiteral("'021"));
    model.SetText(0, 5, QStringLiteral("0123"));
    model.SetText(999, 11, QStringLiteral("last"));

    const RowTable table = ToTable(model);
    // 1001 rows are one caption row plus 1000 grid rows; 11 columns are the grid's columns without
    // column 0.
    ASSERT_EQ(table.size(), 1001u);
    for (const auto& row : table)
        ASSERT_EQ(row.size(), 11u);
    EXPECT_EQ(table[0][0], u"이름");
    EXPECT_EQ(table[0][1], u"문자보낼번호"); // captions get no apostrophe
    EXPECT_EQ(table[0][10], u"메모");

    const std::vector<std::u16string> first = {
        u"홍길동", u"'0101234567", u"", u"''021", u"0123", u"", u"", u"", u"", u"", u""};
    EXPECT_EQ(table[1], first);
    EXPECT_EQ(table[1000][10], u"last");
    // A row nobody wrote becomes 11 empty strings.
    EXPECT_EQ(table[500], std::vector<std::u16string>(11));
}

TEST(RowTable, ImportDropsLeadingApostrophesAndWhatTheGridCannotHold)
{
    CGridModel model;
    model.SetText(0, 9, QStringLiteral("kept"));
    // 1005 rows, so five of them fall beyond the grid.
    RowTable table(1005, std::vector<std::u16string>(11));
    table[0] = {u"O'Neil", u"'0123", u"0'1'2'", u"", u"e"};
    table[999][10] = u"row 999";
    table[1000][0] = u"beyond";
    table[2] = std::vector<std::u16string>(14, u"wide");

    // The count is the table's size, including rows that were dropped.
    EXPECT_EQ(FromTable(model, table), 1005u);
    // Only a leading apostrophe goes (the one the export adds).
    EXPECT_EQ(model.Text(0, 1), "O'Neil");
    EXPECT_EQ(model.Text(0, 2), "0123");
    EXPECT_EQ(model.Text(0, 3), "0'1'2'");
    EXPECT_EQ(model.Text(0, 5), "e");
    // A short row leaves the cells it does not have.
    EXPECT_EQ(model.Text(0, 9), "kept");
    // Of the 14 cells in row 2, only the first 11 have a grid column.
    EXPECT_EQ(model.Text(2, 11), "wide");
    EXPECT_EQ(model.Text(999, 11), "row 999");
    EXPECT_EQ(model.Text(999, 0), "1000");
    EXPECT_EQ(FromTable(model, {}), 0u);
}

TEST(RowTable, ExportThenImportPutsCaptionsInRowZeroAndKeepsLeadingZeros)
{
    CGridModel source;
    source.SetText(0, 2, QStringLiteral("0123"));
    source.SetText(1, 1, QStringLiteral("O'Neil"));
    CGridModel target;
    // The caption row lands in grid row 0, so each source row moves down by one: source row 1
    // becomes target row 2.
    FromTable(target, ToTable(source));
    EXPECT_EQ(target.Text(0, 1), "이름");
    EXPECT_EQ(target.Text(1, 2), "0123");
    EXPECT_EQ(target.Text(2, 1), "O'Neil");
    EXPECT_EQ(target.Text(0, 0), "1");
}

TEST(RowTable, TextPropertyRange)
{
    struct Case {
        std::int32_t item;
        std::int32_t column;
        bool inRange;
    };
    const std::vector<Case> cases = {
        {0, 0, true},   {999, 11, true},     {1000, 0, false},    {0, 12, false}, {-1, 0, false},
        {0, -1, false}, {INT_MIN, 0, false}, {0, INT_MAX, false}, {500, 5, true},
    };
    // Both values are int32, and the extremes INT_MIN and INT_MAX are rejected like any other
    // out-of-range value.
    for (const Case& c : cases)
        EXPECT_EQ(TextPropertyInRange(c.item, c.column), c.inRange) << c.item << "," << c.column;
}

} // namespace
} // namespace PellorList
