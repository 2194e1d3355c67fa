// Cells as the sheet expansion turns them into receiver and content texts, and the template
// copy.
#include "sdk/xlsbiff/SheetExpansion.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

using XlsBiff::CellValue;

TEST(WorkbookCellText, NumbersAsTheVariantConversionWritesThem)
{
    struct Case {
        CellValue cell;
        const char* text;
    };
    const Case cases[] = {
        {CellValue::MakeInteger(42), "42"},
        {CellValue::MakeInteger(-17), "-17"},
        {CellValue::MakeDouble(12.5), "12.5"},
        {CellValue::MakeDouble(1e20), "1E+20"},
        {CellValue::MakeDouble(1.5e-10), "1.5E-10"},
        {CellValue::MakeDouble(3.14159265358979), "3.14159265358979"},
        {CellValue::MakeDouble(1073741824.0), "1073741824"},
        {CellValue::MakeDouble(0.1 + 0.2), "0.3"},
        {CellValue(), ""},
    };
    // A locale with a decimal comma must not leak into receiver numbers.
    const char* decimalComma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    // Each case is checked under whatever numeric locale is now set, which is the German one only
    // if setlocale found it.
    for (const Case& c : cases)
        EXPECT_EQ(XlsBiff::CellText(c.cell), c.text);
    // The "C" locale is restored only when the German locale was actually set.
    if (decimalComma != nullptr)
        std::setlocale(LC_NUMERIC, "C");
}

TEST(WorkbookExpansion, TemplateCopyLeavesStoreLevelAndPerRowContent)
{
    XlsBiff::SheetGrid sheet;
    sheet.SetDimensions(2, 2);
    sheet.Put(0, 0, CellValue::MakeInteger(101));
    sheet.Put(0, 1, CellValue::MakeString("caf\xe9"));
    sheet.Put(1, 0, CellValue::MakeWString(u"0102"));
    sheet.Put(1, 1, CellValue::MakeWString(u"row two"));
    // Seal is called after all Puts and before the grid is expanded.
    sheet.Seal();
    char content[] = "template";
    ORV_MESSAGE t{};
    t.Priority = 3;
    t.MessageType = 2;
    t.StoreLevel = 2;
    t.Content = content;
    std::snprintf(t.CustomMessageID, sizeof t.CustomMessageID, "cid");

    XlsBiff::ExpandedMessages all;
    // With false, the sheet yields one record. Its receivers are column 0 of every row joined by
    // '|'. Content keeps the template's own pointer, StoreLevel is reset to 0, and Priority and
    // CustomMessageID are copied.
    ASSERT_EQ(XlsBiff::ExpandSheet(sheet, t, false, &all), ORV_OK);
    ASSERT_EQ(all.records.size(), 1u);
    EXPECT_STREQ(all.records[0].ReceiveNumber, "101|0102");
    EXPECT_EQ(all.records[0].Content, content);
    EXPECT_EQ(all.records[0].StoreLevel, 0);
    EXPECT_EQ(all.records[0].Priority, 3);
    EXPECT_STREQ(all.records[0].CustomMessageID, "cid");

    XlsBiff::ExpandedMessages rows;
    // With true, each row becomes its own record, and column 1 gives the content. The Latin-1 é
    // (0xE9) must arrive as the UTF-8 bytes C3 A9.
    ASSERT_EQ(XlsBiff::ExpandSheet(sheet, t, true, &rows), ORV_OK);
    ASSERT_EQ(rows.records.size(), 2u);
    EXPECT_STREQ(rows.records[0].Content, "caf\xc3\xa9") << "Latin-1 text arrives narrowed";
    EXPECT_STREQ(rows.records[1].ReceiveNumber, "0102");
    EXPECT_STREQ(rows.records[1].Content, "row two");
    // rows holds the sheet row each record came from, in order.
    EXPECT_EQ(rows.rows, (std::vector<std::uint32_t>{0, 1}));
}

} // namespace
