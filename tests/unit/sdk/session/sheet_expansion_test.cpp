// A sheet expanded into message records: the template copy, the receivers joined or one
// message per row, and each record's sheet row.
#include "sdk/session/SheetExpansion.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace {

using XlsBiff::CellValue;

TEST(WorkbookExpansion, TemplateCopyLeavesStoreLevelAndPerRowContent)
{
    // A 2x2 grid: column 0 holds receivers and column 1 per-row content, mixing integer, narrow
    // and wide cells. It is sealed before expansion.
    XlsBiff::SheetGrid sheet;
    sheet.SetDimensions(2, 2);
    sheet.Put(0, 0, CellValue::MakeInteger(101));
    sheet.Put(0, 1, CellValue::MakeString("caf\xe9"));
    sheet.Put(1, 0, CellValue::MakeWString(u"0102"));
    sheet.Put(1, 1, CellValue::MakeWString(u"row two"));
    sheet.Seal();
    char content[] = "template";
    ORV_MESSAGE t{};
    t.Priority = 3;
    t.MessageType = 2;
    t.StoreLevel = 2;
    t.Content = content;
    std::snprintf(t.CustomMessageID, sizeof t.CustomMessageID, "cid");

    Session::ExpandedMessages all;
    // false gives a single record. Its receivers are joined with '|' in row order, and its Content
    // is the template's own pointer. StoreLevel is reset to 0, while Priority and CustomMessageID
    // are kept.
    ASSERT_EQ(Session::ExpandSheet(sheet, t, false, &all), ORV_OK);
    ASSERT_EQ(all.records.size(), 1u);
    EXPECT_STREQ(all.records[0].ReceiveNumber, "101|0102");
    EXPECT_EQ(all.records[0].Content, content);
    EXPECT_EQ(all.records[0].StoreLevel, 0);
    EXPECT_EQ(all.records[0].Priority, 3);
    EXPECT_STREQ(all.records[0].CustomMessageID, "cid");

    Session::ExpandedMessages rows;
    // true gives one record per row, each taking its receiver and content from that row. rows
    // lists each record's sheet row index.
    ASSERT_EQ(Session::ExpandSheet(sheet, t, true, &rows), ORV_OK);
    ASSERT_EQ(rows.records.size(), 2u);
    // The single-byte narrow cell comes out re-encoded as two UTF-8 bytes.
    EXPECT_STREQ(rows.records[0].Content, "caf\xc3\xa9") << "Latin-1 text arrives narrowed";
    EXPECT_STREQ(rows.records[1].ReceiveNumber, "0102");
    EXPECT_STREQ(rows.records[1].Content, "row two");
    EXPECT_EQ(rows.rows, (std::vector<std::uint32_t>{0, 1}));
}

} // namespace
