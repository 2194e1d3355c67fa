// Cells as the workbook send turns them into receiver and content texts.
#include "xlsbiff/SheetGrid.h"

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
    for (const Case& c : cases)
        EXPECT_EQ(XlsBiff::CellText(c.cell), c.text);
    if (decimalComma != nullptr)
        std::setlocale(LC_NUMERIC, "C");
}

} // namespace
