// Workbooks made by real writers (LibreOffice and python3-xlwt, see make_fixtures.py) read
// cell by cell as LibreOffice's own CSV export of the same files shows them, within the types
// the reader delivers: formula cells stay Undefined, error cells too.
#include "xlsbiff/BiffBook.h"

#include "tests/unit/xlsbiff/XlsTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace XlsTest;
using XlsBiff::BiffBook;
using XlsBiff::CellType;
using XlsBiff::CellValue;

struct CsvField {
    std::string text;
    bool quoted = false; // the export quotes text cells only
};

// Splits the export into rows of fields. The first row already exists so the first field has a row
// to join. Inside quotes, a doubled quote yields one quote and a newline stays in the field.
// Outside quotes, CR is dropped. For example, "a""b",1 followed by a newline gives one row of the
// quoted field a"b and the unquoted field 1.
std::vector<std::vector<CsvField>> ReadCsv(const std::string& path)
{
    const Bytes bytes = ReadFile(path);
    const std::string text(bytes.begin(), bytes.end());
    std::vector<std::vector<CsvField>> rows(1);
    CsvField field;
    bool inQuotes = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inQuotes) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field.text += '"';
                ++i;
            } else if (c == '"') {
                inQuotes = false;
            } else {
                field.text += c;
            }
        } else if (c == '"') {
            inQuotes = true;
            field.quoted = true;
        } else if (c == ',') {
            rows.back().push_back(std::move(field));
            field = {};
        } else if (c == '\n') {
            rows.back().push_back(std::move(field));
            field = {};
            rows.emplace_back();
        } else if (c != '\r') {
            field.text += c;
        }
    }
    // A last line without a newline still keeps its field. Otherwise the empty row opened by the
    // final newline is removed, so an empty file yields no rows at all.
    if (!field.text.empty() || field.quoted || !rows.back().empty()) {
        rows.back().push_back(std::move(field));
    } else {
        rows.pop_back();
    }
    return rows;
}

// Reads sheet,row,column triples from the fixture's .formulas file. Each separator is read into a
// single char, so any one non-space character separates the numbers. Reading stops at the first
// triple that does not parse.
std::set<std::tuple<std::size_t, std::uint32_t, std::uint32_t>>
ReadFormulas(const std::string& name)
{
    std::set<std::tuple<std::size_t, std::uint32_t, std::uint32_t>> cells;
    const Bytes bytes = ReadFile(DataPath(name + ".formulas"));
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::size_t sheet = 0;
    std::uint32_t row = 0;
    std::uint32_t column = 0;
    char comma = 0;
    while (in >> sheet >> comma >> row >> comma >> column) {
        cells.emplace(sheet, row, column);
    }
    return cells;
}

// Empty when the cell reads as the export shows it, else what differs.
std::string Mismatch(const CellValue& cell, const CsvField& field)
{
    switch (cell.Type()) {
    case CellType::Undefined:
        // Error constants (#DIV/0!, #N/A) show as text; the reader delivers no value for them.
        if (field.text.empty() || (field.quoted && field.text[0] == '#')) {
            return {};
        }
        return "Undefined, export shows [" + field.text + "]";
    case CellType::Integer:
        // An Integer must come unquoted and spelled exactly as std::to_string writes it, so a
        // quoted "42" or an unquoted 42.0 counts as a mismatch.
        if (!field.quoted && field.text == std::to_string(cell.GetInteger())) {
            return {};
        }
        return "Integer " + std::to_string(cell.GetInteger()) + ", export shows [" + field.text +
               "]";
    case CellType::Double: {
        // The export writes at most 15 significant digits.
        char* end = nullptr;
        // The whole field must parse as a number (end reaches the terminator). The match is
        // relative: 0.1+0.2 read back from 0.3 differs by about 5.6e-17, well under 1e-14 times
        // 0.3. A cell holding 0 must be shown as exactly 0.
        const double shown = std::strtod(field.text.c_str(), &end);
        const double value = cell.GetDouble();
        if (!field.quoted && !field.text.empty() && *end == '\0' &&
            std::fabs(shown - value) <= 1e-14 * std::fabs(value)) {
            return {};
        }
        return "Double " + std::to_string(value) + ", export shows [" + field.text + "]";
    }
    case CellType::String:
    case CellType::WString:
        // Both string widths are compared through their UTF-8 form and need a quoted field.
        if (field.quoted && Utf8(cell) == field.text) {
            return {};
        }
        return "text [" + Utf8(cell) + "], export shows [" + field.text + "]";
    }
    // Reached only when the cell's type is none of the enumerators handled above.
    return "unknown type";
}

struct Fixture {
    const char* name;
    std::size_t sheets;
    bool splitStrings; // the string table has strings split by CONTINUE records
};

class FixtureTest : public ::testing::TestWithParam<Fixture> {};

TEST_P(FixtureTest, EveryCellReadsAsLibreOfficeExportsIt)
{
    const Fixture& fixture = GetParam();
    BiffBook book;
    ASSERT_EQ(Code(book.Load(Platform::Utf8ToUtf16(DataPath(std::string(fixture.name) + ".xls")))),
              Code(S_OK));
    ASSERT_EQ(book.Sheets().size(), fixture.sheets);
    // The flag is checked both ways: a fixture marked false must have no split strings at all.
    EXPECT_EQ(book.Strings().SplitCount() > 0, fixture.splitStrings);
    const auto formulas = ReadFormulas(fixture.name);

    std::size_t compared = 0;
    std::set<CellType> seen;
    for (std::size_t s = 0; s < book.Sheets().size(); ++s) {
        XlsBiff::SheetGrid& sheet = book.Sheets()[s];
        const std::string sheetName = Platform::Utf16ToUtf8(sheet.Name());
        const auto rows = ReadCsv(DataPath(std::string(fixture.name) + "-" + sheetName + ".csv"));
        // Cells are walked over the larger of the grid's extent and the export's. A cell missing
        // on either side is compared with an empty field, so Cell must return a value even outside
        // what the sheet stored.
        std::size_t columns = sheet.ColumnCount();
        for (const auto& row : rows) {
            columns = std::max(columns, row.size());
        }
        const std::size_t rowCount = std::max<std::size_t>(rows.size(), sheet.RowCount());
        for (std::uint32_t r = 0; r < rowCount; ++r) {
            for (std::uint32_t c = 0; c < columns; ++c) {
                const CsvField field =
                    r < rows.size() && c < rows[r].size() ? rows[r][c] : CsvField{};
                const CellValue* cell = sheet.Cell(r, c);
                ASSERT_NE(cell, nullptr);
                seen.insert(cell->Type());
                // Formula cells must read as Undefined, are not compared with the export, and do
                // not count toward compared.
                if (formulas.count({s, r, c})) {
                    EXPECT_EQ(cell->Type(), CellType::Undefined)
                        << sheetName << " " << r << "," << c << " holds a formula";
                    continue;
                }
                EXPECT_EQ(Mismatch(*cell, field), "") << sheetName << " " << r << "," << c;
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 0u);
    // The fixtures are there to show every kind of value.
    if (std::string(fixture.name) != "long_string") {
        // The five kinds are Undefined, Integer, Double, String and WString. seen also gathers
        // formula cells, and long_string is exempt from this check.
        EXPECT_EQ(seen.size(), 5u) << "a fixture lost a kind of cell";
    }
}

// The last argument names each instance after its fixture, such as
// RealWriters/FixtureTest.EveryCellReadsAsLibreOfficeExportsIt/lo_mixed.
INSTANTIATE_TEST_SUITE_P(RealWriters, FixtureTest,
                         ::testing::Values(Fixture{"lo_mixed", 2, true},
                                           Fixture{"xlwt_mixed", 2, false},
                                           Fixture{"long_string", 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A reader that caps strings near 16 KB (as some do) opens this file as empty; every character
// must come through, in both widths.
TEST(FixtureTest, StringsLongerThan16KilobytesReadWhole)
{
    BiffBook book;
    ASSERT_EQ(book.Load(Platform::Utf8ToUtf16(DataPath("long_string.xls"))), S_OK);
    XlsBiff::SheetGrid& sheet = book.Sheets().at(0);
    const CellValue* latin = sheet.Cell(1, 0);
    const CellValue* hangul = sheet.Cell(2, 0);
    ASSERT_EQ(latin->Type(), CellType::String);
    ASSERT_EQ(hangul->Type(), CellType::WString);
    const std::string narrow = latin->GetString();
    ASSERT_EQ(narrow.size(), 20000u);
    ASSERT_EQ(std::u16string(hangul->GetWString()).size(), 9000u);
    for (std::size_t i = 0; i < narrow.size(); ++i) {
        // Every fifth byte is a high Latin-1 byte from 0xC0 up, and the others are printable ASCII
        // from 0x21 to 0x7E. For example, i=0 gives 0xC0, i=1 gives 0x28 and i=5 gives 0xC5.
        const int expected = i % 5 == 0 ? 0xC0 + static_cast<int>(i % 0x40)
                                        : 0x21 + static_cast<int>((i * 7) % 0x5E);
        ASSERT_EQ(static_cast<unsigned char>(narrow[i]), expected) << i;
    }
    const std::u16string wide = hangul->GetWString();
    for (std::size_t i = 0; i < wide.size(); ++i) {
        // Steps through the 11172 Hangul syllables from U+AC00 by 31, so i=1 expects U+AC1F.
        ASSERT_EQ(wide[i], 0xAC00 + (i * 31) % 11172) << i;
    }
    // Row 3 checks that the records after the long strings are read in their right places.
    EXPECT_EQ(Utf8(*sheet.Cell(3, 0)), "after");
    EXPECT_EQ(sheet.Cell(3, 1)->GetInteger(), 17);
}

} // namespace
