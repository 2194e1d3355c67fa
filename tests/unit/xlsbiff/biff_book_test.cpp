// The workbook stream: cell records into typed cells, the shared string table across CONTINUE
// records, the substream walk, and one damaged field per case ending in its own code.
#include "xlsbiff/BiffBook.h"

#include "tests/unit/xlsbiff/XlsTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace {

using namespace XlsTest;
using XlsBiff::BiffBook;
using XlsBiff::CellType;
using XlsBiff::CellValue;
using XlsBiff::SheetGrid;

// Substream types of a BOF record.
constexpr std::uint16_t kGlobals = 0x0005;
constexpr std::uint16_t kSheet = 0x0010;
constexpr std::uint16_t kChart = 0x0020;

// Builds an integer RK: the value shifted left two bits, with bit 1 set (integer) and bit 0 clear
// (not divided by 100). 42 gives 0xAA and -5 gives 0xFFFFFFEE.
std::uint32_t RkInt(std::int32_t v)
{
    return static_cast<std::uint32_t>(v) << 2 | 2;
}

// A non-integer RK holds the high 30 bits of a double, so 0x3FF00000 is 1.0. Bit 0 divides by 100,
// so 0x3FF00001 is 0.01 and RkInt(1234) | 1 is 12.34. An integer RK holds a signed 30-bit value,
// from -536870912 (0x80000002) to 536870911.
TEST(BiffRecordsTest, RkNumbersDecodeToTheirTypeAndValue)
{
    const struct {
        std::uint32_t rk;
        CellType type;
        double value;
        // integer is what GetInteger returns; for Double cells this is the value cut toward zero,
        // so 12.34 gives 12 and -12.34 gives -12.
        std::int32_t integer;
    } cases[] = {
        {0x3FF00000u, CellType::Double, 1.0, 1},
        {0xC0240000u, CellType::Double, -10.0, -10},
        {0x3FF00001u, CellType::Double, 0.01, 0},
        {RkInt(42), CellType::Integer, 42, 42},
        {RkInt(-5), CellType::Integer, -5, -5},
        {RkInt(536870911), CellType::Integer, 536870911, 536870911},
        {0x80000002u, CellType::Integer, -536870912, -536870912},
        {RkInt(1234) | 1, CellType::Double, 12.34, 12},
        {RkInt(-1234) | 1, CellType::Double, -12.34, -12},
        {RkInt(35) | 1, CellType::Double, 0.35, 0}, // exactly 0.35, as a reader shows it
    };
    for (const auto& c : cases) {
        const CellValue cell = XlsBiff::DecodeRK(c.rk);
        // Streaming in hex puts the failing RK into the message.
        EXPECT_EQ(cell.Type(), c.type) << std::hex << c.rk;
        EXPECT_EQ(cell.GetDouble(), c.value) << std::hex << c.rk;
        EXPECT_EQ(cell.GetInteger(), c.integer) << std::hex << c.rk;
    }
}

// GetInteger cuts toward zero (-2.9 gives -2), saturates at the int32 limits, and gives 0 for NaN
// and text. Text also gives 0.0 from GetDouble, and an empty string produces no string at all but
// an Undefined cell.
TEST(BiffRecordsTest, GettersAnswerOnlyForTheirType)
{
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    const struct {
        CellValue cell;
        CellType type;
        std::int32_t integer;
        double real;
    } cases[] = {
        {CellValue::MakeInteger(-7), CellType::Integer, -7, -7.0},
        {CellValue::MakeDouble(-2.9), CellType::Double, -2, -2.9},
        {CellValue::MakeDouble(1e20), CellType::Double, kMax, 1e20},
        {CellValue::MakeDouble(-1e20), CellType::Double, kMin, -1e20},
        {CellValue::MakeDouble(std::nan("")), CellType::Double, 0, std::nan("")},
        {CellValue::MakeString("12"), CellType::String, 0, 0.0},
        {CellValue::MakeWString(u"12"), CellType::WString, 0, 0.0},
        {CellValue::MakeString(""), CellType::Undefined, 0, 0.0},
        {CellValue::MakeWString(u""), CellType::Undefined, 0, 0.0},
        {CellValue(), CellType::Undefined, 0, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.cell.Type(), c.type);
        EXPECT_EQ(c.cell.GetInteger(), c.integer);
        // NaN never equals itself, so it is checked with isnan.
        if (std::isnan(c.real)) {
            EXPECT_TRUE(std::isnan(c.cell.GetDouble()));
        } else {
            EXPECT_EQ(c.cell.GetDouble(), c.real);
        }
        // Each string getter returns a non-null pointer only for its own type.
        EXPECT_EQ(c.cell.GetString() != nullptr, c.type == CellType::String);
        EXPECT_EQ(c.cell.GetWString() != nullptr, c.type == CellType::WString);
    }
}

TEST(BiffBookTest, EachCellRecordGivesItsCell)
{
    Biff b;
    // The SST entries 0, 1 and 2 are an 8-bit Latin-1 string, a 16-bit Hangul string, and a string
    // of digits that must stay text.
    b.Globals({u"Caf\u00e9", u"\ud55c\uae00", u"000123"});
    b.Bof(kSheet).Dims(4, 4).Row(0);
    // Booleans become Integer cells holding 1 and 0.
    b.Rk(0, 0, RkInt(7)).Number(0, 1, 2.5).BoolErr(0, 2, 1, 0).BoolErr(0, 3, 0, 0);
    // A BOOLERR with flag 1 holds an error, which the expected table reads as Undefined.
    b.BoolErr(1, 0, 0x07, 1).LabelSst(1, 1, 0).LabelSst(1, 2, 1).LabelSst(1, 3, 2);
    // Fills columns 1 to 3 of row 2 and leaves (2, 0) unset.
    b.MulRk(2, 1, {RkInt(1), RkInt(2), 0x3FF80000u /* 1.5 */});
    b.Formula(3, 0).Rec(0x0207, {0x01, 0x00, 0x00, 'a'}); // cached "a" in a STRING record
    b.Rec(0x0201, Biff::Cell(3, 1));                      // BLANK
    b.Rec(0x0204, {3, 0, 2, 0, 15, 0, 1, 0, 0, 'x'});     // LABEL: text in the cell record
    b.Eof();

    BiffBook book;
    ASSERT_EQ(Code(book.LoadWorkbookStream(b.bytes)), Code(S_OK));
    ASSERT_EQ(book.Sheets().size(), 1u);
    SheetGrid& sheet = book.Sheets()[0];
    // Places that hold an error, a formula, a BLANK, a LABEL or nothing read as Undefined cells
    // with value 0, not as null pointers.
    const struct {
        std::uint32_t row, column;
        CellType type;
        double value;
        const char* text;
    } expected[] = {
        {0, 0, CellType::Integer, 7, nullptr},   {0, 1, CellType::Double, 2.5, nullptr},
        {0, 2, CellType::Integer, 1, nullptr},   {0, 3, CellType::Integer, 0, nullptr},
        {1, 0, CellType::Undefined, 0, nullptr}, {1, 1, CellType::String, 0, "Café"},
        {1, 2, CellType::WString, 0, "한글"},    {1, 3, CellType::String, 0, "000123"},
        {2, 0, CellType::Undefined, 0, nullptr}, {2, 1, CellType::Integer, 1, nullptr},
        {2, 2, CellType::Integer, 2, nullptr},   {2, 3, CellType::Double, 1.5, nullptr},
        {3, 0, CellType::Undefined, 0, nullptr}, {3, 1, CellType::Undefined, 0, nullptr},
        {3, 2, CellType::Undefined, 0, nullptr},
    };
    for (const auto& e : expected) {
        const CellValue* cell = sheet.Cell(e.row, e.column);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->Type(), e.type) << e.row << "," << e.column;
        // Text and Undefined cells return 0 from GetDouble, as the zeros in the table require.
        EXPECT_EQ(cell->GetDouble(), e.value) << e.row << "," << e.column;
        if (e.text) {
            EXPECT_EQ(Utf8(*cell), e.text) << e.row << "," << e.column;
        }
    }
    // 8-bit text keeps its Latin-1 bytes: é is the one byte 0xE9, not a locale's encoding.
    EXPECT_STREQ(sheet.Cell(1, 1)->GetString(), "Caf\xE9");
}

TEST(BiffBookTest, GridGrowsForCellsAndQuestionsButNeverPastRow65535)
{
    Biff b;
    // The second RK lies at (10, 5), outside the 2 x 2 DIMENSIONS.
    b.Globals().Bof(kSheet).Dims(2, 2).Rk(0, 0, RkInt(1)).Rk(10, 5, RkInt(2)).Eof();
    b.Bof(kSheet).Dims(0xFFFFFFFFu, 0xFFFF).Eof(); // a claim of four billion rows
    BiffBook book;
    ASSERT_EQ(book.LoadWorkbookStream(b.bytes), S_OK);
    SheetGrid& sheet = book.Sheets()[0];
    // The cell at (10, 5) lies outside DIMENSIONS: the grid grew to hold it.
    EXPECT_EQ(sheet.RowCount(), 11u);
    EXPECT_EQ(sheet.ColumnCount(), 6u);
    EXPECT_EQ(sheet.Cell(10, 5)->GetInteger(), 2);

    // Asking about a place outside the grid also grows it, here to 21 x 8, and returns an
    // Undefined cell rather than null.
    const CellValue* asked = sheet.Cell(20, 7);
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->Type(), CellType::Undefined);
    EXPECT_EQ(sheet.RowCount(), 21u);
    EXPECT_EQ(sheet.ColumnCount(), 8u);
    // Row 65535 is the last row a sheet has. Asking at row 65536 or column 65536 returns null and
    // changes no count; only the ask at row 65535 raised the row count, to 65536.
    EXPECT_EQ(sheet.Cell(65535, 0)->Type(), CellType::Undefined);
    EXPECT_EQ(sheet.Cell(65536, 0), nullptr);
    EXPECT_EQ(sheet.Cell(0, 65536), nullptr);
    EXPECT_EQ(sheet.Cell(0xFFFFFFFFu, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(sheet.RowCount(), 65536u);
    EXPECT_EQ(sheet.ColumnCount(), 8u);

    // The claim is clipped to the format's 65536 rows and costs no memory.
    SheetGrid& claimed = book.Sheets()[1];
    EXPECT_EQ(claimed.RowCount(), 65536u);
    EXPECT_EQ(claimed.ColumnCount(), 0xFFFFu);
    EXPECT_EQ(claimed.StoredCells(), 0u);
}

TEST(BiffBookTest, SmallGridGrowsWhenAskedOutside)
{
    Biff b;
    b.Globals().Bof(kSheet).Dims(2, 2).Eof();
    BiffBook book;
    ASSERT_EQ(book.LoadWorkbookStream(b.bytes), S_OK);
    SheetGrid& sheet = book.Sheets()[0];
    // Asking at (5, 3) grows the 2 x 2 grid to 6 x 4.
    EXPECT_EQ(sheet.Cell(5, 3)->Type(), CellType::Undefined);
    EXPECT_EQ(sheet.RowCount(), 6u);
    EXPECT_EQ(sheet.ColumnCount(), 4u);
}

TEST(BiffBookTest, LaterValueAtAPlaceWinsInAnyOrder)
{
    Biff b;
    b.Globals().Bof(kSheet).Dims(4, 2);
    // (3, 0) is written twice, and row 0 comes after row 3, so record order is not place order.
    b.Rk(3, 0, RkInt(1)).Rk(1, 1, RkInt(2)).Rk(3, 0, RkInt(3)).Rk(0, 0, RkInt(4));
    b.Rec(0x0201, Biff::Cell(0, 0)); // a BLANK does not clear a value
    b.Eof();
    BiffBook book;
    ASSERT_EQ(book.LoadWorkbookStream(b.bytes), S_OK);
    SheetGrid& sheet = book.Sheets()[0];
    EXPECT_EQ(sheet.Cell(3, 0)->GetInteger(), 3);
    EXPECT_EQ(sheet.Cell(1, 1)->GetInteger(), 2);
    EXPECT_EQ(sheet.Cell(0, 0)->GetInteger(), 4);
    // Three places hold values; the place written twice counts once.
    EXPECT_EQ(sheet.StoredCells(), 3u);
}

// A dump walks the stored cells, not the 65536 x 65536 places a sheet may claim: the walk must
// see each value once, row by row and column by column within a row, whatever order the file
// gave them in, with the last value read at a place, and nothing for places asked about.
TEST(SheetGridTest, WalkVisitsStoredCellsOnlyInRowThenColumnOrder)
{
    SheetGrid sheet;
    sheet.SetDimensions(2, 2);
    // Putting cells outside the 2 x 2 dimensions grows the sheet, up to 65536 x 65536 as the
    // counts below show.
    sheet.Put(65535, 65535, CellValue::MakeInteger(1));
    sheet.Put(7, 300, CellValue::MakeString("far right"));
    sheet.Put(7, 2, CellValue::MakeInteger(2));
    sheet.Put(0, 1, CellValue::MakeDouble(0.5));
    sheet.Put(7, 2, CellValue::MakeInteger(3)); // replaces the 2
    sheet.Put(1, 0, CellValue());               // Undefined: not stored
    // Seal is called before the walk, as it is before every ForEachStored call here.
    sheet.Seal();
    EXPECT_EQ(sheet.Cell(4, 4)->Type(), CellType::Undefined); // asking stores nothing

    struct Visit {
        std::uint32_t row, column;
        double value;
        bool operator==(const Visit&) const = default;
    };
    std::vector<Visit> visits;
    sheet.ForEachStored([&](std::uint32_t row, std::uint32_t column, const CellValue& cell) {
        EXPECT_NE(cell.Type(), CellType::Undefined);
        EXPECT_LT(row, sheet.RowCount());
        EXPECT_LT(column, sheet.ColumnCount());
        // Strings are recorded as -1 so the expected list can tell them apart from numbers.
        visits.push_back({row, column, cell.GetString() ? -1.0 : cell.GetDouble()});
    });
    // Sorted by row, then by column; 3.0 is the value that replaced the 2.
    const std::vector<Visit> expected = {
        {0, 1, 0.5}, {7, 2, 3.0}, {7, 300, -1.0}, {65535, 65535, 1.0}};
    EXPECT_EQ(visits, expected);
    EXPECT_EQ(sheet.RowCount(), 65536u);
    EXPECT_EQ(sheet.ColumnCount(), 65536u);

    SheetGrid empty;
    // A sheet that claims 65536 x 256 places but holds no values never calls the callback.
    empty.SetDimensions(65536, 256);
    empty.Seal();
    empty.ForEachStored([](std::uint32_t, std::uint32_t, const CellValue&) { ADD_FAILURE(); });
}

// Whatever follows a FORMULA (none, some or all of its optional records), the next cell record
// is still read.
TEST(BiffBookTest, FormulaFollowersNeverSwallowTheNextCell)
{
    // Each list gives the records written between the FORMULA and the next cell. 0x0207 bodies are
    // 4 bytes; the other records get 12 zero bytes.
    const std::vector<std::vector<std::uint16_t>> followers = {
        {}, {0x0207}, {0x04BC, 0x0207}, {0x00BC}, {0x0221, 0x0207}, {0x0036}};
    for (const auto& list : followers) {
        Biff b;
        b.Globals().Bof(kSheet).Dims(2, 1).Formula(0, 0);
        for (const std::uint16_t code : list) {
            b.Rec(code, Bytes(code == 0x0207 ? 4 : 12, 0));
        }
        b.Rk(1, 0, RkInt(99)).Eof();
        BiffBook book;
        ASSERT_EQ(book.LoadWorkbookStream(b.bytes), S_OK);
        SheetGrid& sheet = book.Sheets()[0];
        // The formula's place stays Undefined whatever follows it, and the RK after the followers
        // still lands at (1, 0).
        EXPECT_EQ(sheet.Cell(0, 0)->Type(), CellType::Undefined) << list.size();
        EXPECT_EQ(sheet.Cell(1, 0)->GetInteger(), 99) << list.size();
    }
}

// Today's writers close no row block with DBCELL; older ones do, and some put cells before any
// ROW record. Every cell counts, and no sheet's cells leak into the next.
TEST(BiffBookTest, CellsCountWithOrWithoutRowBlocks)
{
    Biff b;
    b.Globals();
    b.Bof(kSheet).Dims(3, 1).Row(0).Row(1).Rk(0, 0, RkInt(1)).Rk(1, 0, RkInt(2));
    // DBCELL (0x00D7) closes the block holding rows 0 and 1. Row 2 starts a block that no DBCELL
    // closes.
    b.Rec(0x00D7, Bytes(8, 0)).Row(2).Rk(2, 0, RkInt(3)).Eof(); // one block closed, one not
    b.Bof(kSheet).Dims(1, 1).Rk(0, 0, RkInt(4)).Eof();          // no ROW at all
    BiffBook book;
    ASSERT_EQ(book.LoadWorkbookStream(b.bytes), S_OK);
    ASSERT_EQ(book.Sheets().size(), 2u);
    SheetGrid& first = book.Sheets()[0];
    EXPECT_EQ(first.Cell(0, 0)->GetInteger(), 1);
    EXPECT_EQ(first.Cell(1, 0)->GetInteger(), 2);
    EXPECT_EQ(first.Cell(2, 0)->GetInteger(), 3);
    // Three cells, none of them taken from the next sheet.
    EXPECT_EQ(first.StoredCells(), 3u);
    EXPECT_EQ(book.Sheets()[1].Cell(0, 0)->GetInteger(), 4);
    EXPECT_EQ(book.Sheets()[1].StoredCells(), 1u);
}

TEST(BiffBookTest, WalkStopsAtTheFirstSheetThatIsNoWorksheet)
{
    Biff b;
    b.Globals();
    b.Bof(kSheet).Dims(1, 1).Rk(0, 0, RkInt(1));
    // A chart's BOF inside the worksheet opens a nested substream, and its EOF returns to the
    // sheet.
    b.Bof(kChart).Rec(0x1002, Bytes(16, 0)).Eof(); // a chart embedded in the worksheet
    // This RK replaces the 1 at (0, 0) of the first sheet.
    b.Rk(0, 0, RkInt(2)).Eof();                    // ... after which the sheet goes on
    b.Bof(kSheet).Dims(1, 1).Rk(0, 0, RkInt(3)).Eof();
    // A chart sheet at the top level ends the walk, so the sheet after it is not loaded and only
    // two sheets remain.
    b.Bof(kChart).Rec(0x1002, Bytes(16, 0)).Eof(); // a chart sheet
    b.Bof(kSheet).Dims(1, 1).Rk(0, 0, RkInt(4)).Eof();
    BiffBook book;
    ASSERT_EQ(book.LoadWorkbookStream(b.bytes), S_OK);
    ASSERT_EQ(book.Sheets().size(), 2u);
    EXPECT_EQ(book.Sheets()[0].Cell(0, 0)->GetInteger(), 2);
    EXPECT_EQ(book.Sheets()[1].Cell(0, 0)->GetInteger(), 3);
}

TEST(BiffBookTest, StreamWithoutBofIsABookWithoutSheets)
{
    // An empty stream, a lone EOF record, a two-byte stub of a BOF code and an RK with no BOF all
    // load without error and without sheets.
    for (const Bytes& stream : {Bytes{}, Bytes{0x0A, 0x00, 0x00, 0x00}, Bytes{0x09, 0x08},
                                Biff().Rk(0, 0, RkInt(1)).bytes}) {
        BiffBook book;
        EXPECT_EQ(book.LoadWorkbookStream(stream), S_OK) << stream.size();
        EXPECT_TRUE(book.Sheets().empty());
    }
}

TEST(BiffBookTest, SheetNamesComeFromTheSheetList)
{
    // Builds a BOUNDSHEET body: stream position of the sheet's BOF, two option bytes, character
    // count, the 8- or 16-bit flag, then the name bytes.
    const auto boundSheet = [](std::uint32_t position, const Bytes& name, bool wide) {
        Bytes body;
        Put32(body, position);
        body.push_back(0);
        body.push_back(0);
        // The count is in characters, so the four bytes of the 16-bit name give 2.
        body.push_back(static_cast<std::uint8_t>(name.size() / (wide ? 2 : 1)));
        body.push_back(wide ? 1 : 0);
        body.insert(body.end(), name.begin(), name.end());
        return body;
    };
    // 0xE4 is ä in Latin-1.
    const Bytes latin = {'E', 'm', 'p', 'f', 0xE4, 'n', 'g', 'e', 'r'};
    const Bytes hangul = {0x18, 0xC2, 0xE0, 0xC2}; // 수신 in UTF-16LE
    Biff globals;
    globals.Bof(kGlobals);
    // Offset of the position field in the first BOUNDSHEET, just past the record's four header
    // bytes.
    const std::size_t first = globals.bytes.size() + 4;
    globals.Rec(0x0085, boundSheet(0, latin, false));
    const std::size_t second = globals.bytes.size() + 4;
    globals.Rec(0x0085, boundSheet(0, hangul, true)).Eof();
    Biff sheets;
    sheets.Bof(kSheet).Dims(1, 1).Eof();
    // In the joined stream, the second sheet's BOF starts where the first sheet's records end.
    const std::size_t secondBof = globals.bytes.size() + sheets.bytes.size();
    sheets.Bof(kSheet).Dims(1, 1).Eof();
    // Positions are patched afterwards because they depend on the globals' final size. The first
    // sheet starts right after the globals.
    Set32(globals.bytes, first, static_cast<std::uint32_t>(globals.bytes.size()));
    Set32(globals.bytes, second, static_cast<std::uint32_t>(secondBof));
    Bytes stream = globals.bytes;
    stream.insert(stream.end(), sheets.bytes.begin(), sheets.bytes.end());

    BiffBook book;
    ASSERT_EQ(book.LoadWorkbookStream(stream), S_OK);
    ASSERT_EQ(book.Sheets().size(), 2u);
    EXPECT_EQ(book.Sheets()[0].Name(), u"Empf\u00e4nger");
    EXPECT_EQ(book.Sheets()[1].Name(), u"\uc218\uc2e0");
}

// ---------------------------------------------------------------- shared strings

// An SST cut into the given record bodies (the first holds the two counts).
Bytes SstBook(const std::vector<Bytes>& pieces, std::uint32_t strings)
{
    Biff b;
    b.Bof(kGlobals);
    // The first piece is the SST body; each later piece becomes a CONTINUE record (0x003C).
    b.Rec(0x00FC, pieces[0]);
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        b.Rec(0x003C, pieces[i]);
    }
    // The sheet has one row per string, and row i points at string i, so a test reads string i at
    // (i, 0).
    b.Eof().Bof(kSheet).Dims(strings, 1);
    for (std::uint32_t i = 0; i < strings; ++i) {
        b.LabelSst(static_cast<std::uint16_t>(i), 0, i);
    }
    return b.Eof().bytes;
}

Bytes Counts(std::uint32_t n)
{
    // Writes the total and unique string counts that open an SST body.
    Bytes b;
    Put32(b, n);
    Put32(b, n);
    return b;
}

Bytes Header(std::uint16_t chars, std::uint8_t options)
{
    // Builds a string header: character count, then the option byte. In the option byte, bit 0
    // means 16-bit characters, 0x04 means far-east data follows, and 0x08 means rich-text runs
    // follow.
    Bytes b;
    Put16(b, chars);
    b.push_back(options);
    return b;
}

Bytes operator+(Bytes a, const Bytes& b)
{
    // Joins two byte vectors, so a piece reads as header + characters.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Narrow(const char* s)
{
    // The string's bytes without its terminator.
    return Bytes(s, s + std::strlen(s));
}

Bytes Wide(const std::u16string& s)
{
    // UTF-16LE, two bytes per code unit.
    Bytes b;
    for (const char16_t c : s) {
        Put16(b, c);
    }
    return b;
}

struct SstCase {
    // what names the case, strings holds the expected type and text of each cell, and split is the
    // expected SplitCount.
    const char* what;
    std::vector<Bytes> pieces;
    std::vector<std::pair<CellType, std::u16string>> strings;
    std::uint32_t split;
};

TEST(SharedStringTableTest, StringsSplitByContinueAreJoined)
{
    // Each piece after the first is a CONTINUE body. Where a string's characters continue, the
    // piece opens with its own option byte, so 8-bit and 16-bit parts may alternate; where a
    // string has ended, the next header comes first. In the rich-text case, the first piece holds
    // 3 of the 7 trailing bytes (one 4-byte run and 3 far-east bytes) and the CONTINUE holds the
    // other 4.
    const SstCase cases[] = {
        {"8-bit then 16-bit with Hangul: the whole string widens",
         {Counts(1) + Header(5, 0) + Narrow("abc"), Bytes{1} + Wide(u"\ud55c\uae00")},
         {{CellType::WString, u"abc\ud55c\uae00"}},
         1},
        {"8-bit then 16-bit within Latin-1: stays 8-bit",
         {Counts(1) + Header(3, 0) + Narrow("ab"), Bytes{1} + Wide(u"\u00e9")},
         {{CellType::String, u"ab\u00e9"}},
         1},
        {"16-bit then 8-bit: stays 16-bit",
         {Counts(1) + Header(3, 1) + Wide(u"\ud55c"), Bytes{0} + Narrow("a\xE9")},
         {{CellType::WString, u"\ud55ca\u00e9"}},
         1},
        {"three pieces, 8, 16 and 8 bits",
         {Counts(1) + Header(6, 0) + Narrow("ab"), Bytes{1} + Wide(u"\u4e2d\u6587"),
          Bytes{0} + Narrow("yz")},
         {{CellType::WString, u"ab\u4e2d\u6587yz"}},
         1},
        {"header fills the record: the characters start with their own option byte",
         {Counts(1) + Header(2, 0), Bytes{1} + Wide(u"\ud55c\uae00")},
         {{CellType::WString, u"\ud55c\uae00"}},
         1},
        {"string ends at the boundary: the next one starts without an option byte",
         {Counts(2) + Header(2, 0) + Narrow("ab"), Header(2, 1) + Wide(u"\ud55c\uae00")},
         {{CellType::String, u"ab"}, {CellType::WString, u"\ud55c\uae00"}},
         0},
        {"boundary inside rich-text runs and far-east data is plain data",
         {Counts(2) + Header(1, 0x0C) + Bytes{1, 0, 3, 0, 0, 0} + Narrow("x") + Bytes(3, 0),
          Bytes(1 + 3, 0) + Header(1, 0) + Narrow("y")},
         {{CellType::String, u"x"}, {CellType::String, u"y"}},
         0},
        {"empty string leaves the cell undefined",
         {Counts(2) + Header(0, 0) + Header(1, 0) + Narrow("z")},
         {{CellType::Undefined, u""}, {CellType::String, u"z"}},
         0},
    };
    for (const SstCase& c : cases) {
        BiffBook book;
        const auto n = static_cast<std::uint32_t>(c.strings.size());
        ASSERT_EQ(Code(book.LoadWorkbookStream(SstBook(c.pieces, n))), Code(S_OK)) << c.what;
        // split is 1 where a boundary falls between the characters of a string, and 0 where it
        // falls between strings or inside trailing data.
        EXPECT_EQ(book.Strings().SplitCount(), c.split) << c.what;
        for (std::uint32_t i = 0; i < n; ++i) {
            const CellValue* cell = book.Sheets()[0].Cell(i, 0);
            EXPECT_EQ(cell->Type(), c.strings[i].first) << c.what << " #" << i;
            // Comparing as UTF-16 checks the text whatever the cell's width.
            EXPECT_EQ(Platform::Utf8ToUtf16(Utf8(*cell)), c.strings[i].second)
                << c.what << " #" << i;
        }
    }
}

// ---------------------------------------------------------------- damage

struct StreamDamage {
    // Each case builds a damaged stream and names the code the load must return.
    const char* what;
    std::function<Bytes()> build;
    HRESULT code;
};

Bytes Truncated(Bytes b, std::size_t n)
{
    // Drops the last n bytes, cutting into the final records.
    b.resize(b.size() - n);
    return b;
}

Bytes OneSheet(const std::function<void(Biff&)>& cells,
               const std::vector<std::u16string>& strings = {u"s"})
{
    Biff b;
    // Writes a globals substream with the given SST (by default the one string "s"), then a 2 x 2
    // worksheet holding the cells the callback writes, then its EOF.
    b.Globals(strings).Bof(kSheet).Dims(2, 2);
    cells(b);
    return b.Eof().bytes;
}

// Cutting 6 bytes from the first case removes the 4-byte EOF and the last 2 bytes of the 10-byte
// RK. Each remaining case damages one field or record size against the full bodies: 14 bytes for
// DIMENSIONS and NUMBER, 10 for RK and LABELSST, 8 for BOOLERR.
const StreamDamage kStreamDamages[] = {
    {"record body past the end",
     [] { return Truncated(OneSheet([](Biff& b) { b.Rk(0, 0, 2); }), 6); },
     XlsBiff::XLS_E_TRUNCATED},
    {"worksheet without EOF", [] { return Truncated(OneSheet([](Biff&) {}), 4); },
     XlsBiff::XLS_E_TRUNCATED},
    {"globals without EOF", [] { return Biff().Bof(kGlobals).Sst({u"a"}).bytes; },
     XlsBiff::XLS_E_TRUNCATED},
    {"nested substream without EOF",
     [] { return Biff().Globals().Bof(kSheet).Bof(kChart).Eof().bytes; }, XlsBiff::XLS_E_TRUNCATED},
    {"CONTINUE past the end",
     [] {
         Biff b;
         b.Bof(kGlobals).Sst({u"a"});
         // This CONTINUE header claims 0x64 bytes of body, but only 2 follow.
         b.bytes.insert(b.bytes.end(), {0x3C, 0x00, 0x64, 0x00, 1, 2});
         return b.bytes;
     },
     XlsBiff::XLS_E_TRUNCATED},
    {"BIFF5 book", [] { return Biff().Bof(kGlobals, 0x0500).Eof().bytes; }, XlsBiff::XLS_E_VERSION},
    {"encrypted book", [] { return Biff().Bof(kGlobals).Rec(0x002F, Bytes(6, 0)).Eof().bytes; },
     XlsBiff::XLS_E_ENCRYPTED},
    {"second globals substream", [] { return Biff().Globals().Globals().bytes; },
     XlsBiff::XLS_E_SUBSTREAM},
    {"second string table", [] { return Biff().Bof(kGlobals).Sst({u"a"}).Sst({u"b"}).Eof().bytes; },
     XlsBiff::XLS_E_SST},
    {"BOF too short",
     [] {
         // A BOF body of 2 bytes instead of 16.
         return Biff().Rec(0x0809, {0, 6}).Eof().bytes;
     },
     XlsBiff::XLS_E_RECORD_SIZE},
    {"DIMENSIONS too short", [] { return OneSheet([](Biff& b) { b.Rec(0x0200, Bytes(10, 0)); }); },
     XlsBiff::XLS_E_RECORD_SIZE},
    {"sheet list entry with a name past its body",
     [] {
         // The name claims 9 characters, but the body holds only one.
         return Biff().Bof(kGlobals).Rec(0x0085, {0, 0, 0, 0, 0, 0, 9, 0, 'a'}).Eof().bytes;
     },
     XlsBiff::XLS_E_RECORD_SIZE},
    {"cell record without its column",
     [] { return OneSheet([](Biff& b) {
              // A 4-byte body, short of the 6-byte prefix every cell record starts with.
              b.Rec(0x027E, {0, 0, 0, 0});
          }); },
     XlsBiff::XLS_E_RECORD_SIZE},
    {"RK without its number",
     [] { return OneSheet([](Biff& b) {
              // Only 8 of the RK's 10 bytes.
              b.Rec(0x027E, Biff::Cell(0, 0) + Bytes{1, 2});
          }); },
     XlsBiff::XLS_E_RECORD_SIZE},
    {"NUMBER without its last byte",
     [] { return OneSheet([](Biff& b) { b.Rec(0x0203, Biff::Cell(0, 0) + Bytes(7, 0)); }); },
     XlsBiff::XLS_E_RECORD_SIZE},
    {"BOOLERR without its error flag",
     [] { return OneSheet([](Biff& b) { b.Rec(0x0205, Biff::Cell(0, 0) + Bytes{1}); }); },
     XlsBiff::XLS_E_RECORD_SIZE},
    {"LABELSST without its index",
     [] { return OneSheet([](Biff& b) {
              // Only 8 of the LABELSST's 10 bytes.
              b.Rec(0x00FD, Biff::Cell(0, 0) + Bytes{0, 0});
          }); },
     XlsBiff::XLS_E_RECORD_SIZE},
    {"MULRK whose last column disagrees",
     [] {
         return OneSheet([](Biff& b) {
             b.MulRk(0, 0, {RkInt(1), RkInt(2)});
             // The low byte of the last column is 1 for two values starting at column 0; the patch
             // makes it 5.
             b.bytes[b.bytes.size() - 2] = 5;
         });
     },
     XlsBiff::XLS_E_RECORD_SIZE},
    {"MULRK last column before the first",
     [] {
         return OneSheet([](Biff& b) {
             b.MulRk(0, 3, {RkInt(1)});
             // The last column is 3 for one value starting at column 3; the patch makes it 2.
             b.bytes[b.bytes.size() - 2] = 2;
         });
     },
     XlsBiff::XLS_E_RECORD_SIZE},
    {"MULRK cut inside a column",
     [] {
         return OneSheet([](Biff& b) {
             // Eight bytes lie between the first column and the last-column field, and no whole
             // number of 6-byte pairs fills that.
             b.Rec(0x00BD, Bytes{0, 0, 0, 0, 15, 0, 2, 0, 0, 0, 15, 0, 0, 0});
         });
     },
     XlsBiff::XLS_E_RECORD_SIZE},
    {"LABELSST past the string table",
     [] { return OneSheet([](Biff& b) { b.LabelSst(0, 0, 1); }); }, XlsBiff::XLS_E_SST_INDEX},
    {"LABELSST without a string table",
     [] { return OneSheet([](Biff& b) { b.LabelSst(0, 0, 0); }, {}); }, XlsBiff::XLS_E_SST_INDEX},
    {"SST body without its counts", [] { return SstBook({Bytes(6, 0)}, 0); },
     XlsBiff::XLS_E_RECORD_SIZE},
    {"SST counts more strings than it holds",
     [] { return SstBook({Counts(3) + Header(1, 0) + Narrow("a")}, 1); }, XlsBiff::XLS_E_SST},
    {"SST count in the billions",
     [] { return SstBook({Counts(0xFFFFFFFFu) + Header(1, 0) + Narrow("a")}, 1); },
     XlsBiff::XLS_E_SST},
    {"SST string longer than the body",
     [] { return SstBook({Counts(1) + Header(50, 0) + Narrow("abc")}, 1); }, XlsBiff::XLS_E_SST},
    {"SST boundary splits a 16-bit character",
     [] {
         // The first piece ends one byte into the second 16-bit character, so the boundary splits
         // that character.
         return SstBook({Counts(1) + Header(2, 1) + Bytes{0x5C, 0xD5, 0x00}, Bytes{1, 0xAE, 0}}, 1);
     },
     XlsBiff::XLS_E_SST},
    {"SST rich-text runs past the body",
     [] {
         // A run count of 50 calls for 200 bytes of 4-byte runs, which the body lacks.
         return SstBook({Counts(1) + Header(1, 0x08) + Bytes{50, 0} + Narrow("a")}, 1);
     },
     XlsBiff::XLS_E_SST},
    {"SST far-east data past the body",
     [] {
         // The far-east size field claims 0xFFFFFFFF bytes.
         return SstBook({Counts(1) + Header(1, 0x04) + Bytes{0xFF, 0xFF, 0xFF, 0xFF} + Narrow("a")},
                        1);
     },
     XlsBiff::XLS_E_SST},
};

// A value-parameterized fixture: one Fails test runs for each entry of kStreamDamages.
class BiffStreamDamage : public ::testing::TestWithParam<StreamDamage> {};

// The load fails with the damage's own code.
TEST_P(BiffStreamDamage, Fails)
{
    BiffBook book;
    EXPECT_EQ(Code(book.LoadWorkbookStream(GetParam().build())), Code(GetParam().code));
    // A failed load keeps no partial sheets or strings.
    EXPECT_TRUE(book.Sheets().empty());
    EXPECT_EQ(book.Strings().Count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Each, BiffStreamDamage, ::testing::ValuesIn(kStreamDamages),
                         [](const auto& info) {
                             // gtest parameter names allow only letters, digits and underscores,
                             // so every other character of the description becomes '_'.
                             std::string name = info.param.what;
                             for (char& c : name) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

// ---------------------------------------------------------------- through the container

TEST(BiffBookTest, LoadsTheWorkbookStreamOfAContainer)
{
    Biff b;
    b.Globals({u"x"}).Bof(kSheet).Dims(1, 2).LabelSst(0, 0, 0).Rk(0, 1, RkInt(5)).Eof();
    BiffBook book;
    // The same book loads each container in turn, so each load replaces the previous load's
    // result.
    for (const std::size_t padding : {std::size_t{0}, std::size_t{6000}}) {
        // A short stream lives in the mini stream, a long one in regular sectors.
        Bytes stream = b.bytes;
        if (padding) {
            Biff filler;
            // 0x080A is not a BOF and lies after the sheet's EOF. Its 6000 zero bytes push the
            // stream past the 4096-byte mini stream cutoff.
            filler.Rec(0x0809 + 1, Bytes(padding, 0)); // after the walk's end: ignored
            stream.insert(stream.end(), filler.bytes.begin(), filler.bytes.end());
        }
        CfbBuilder builder;
        builder.AddStream(u"Workbook", stream);
        ASSERT_EQ(book.LoadBytes(builder.Build()), S_OK);
        ASSERT_EQ(book.Sheets().size(), 1u);
        EXPECT_EQ(Utf8(*book.Sheets()[0].Cell(0, 0)), "x");
        EXPECT_EQ(book.Sheets()[0].Cell(0, 1)->GetInteger(), 5);
    }

    // A failed load leaves the book empty, not holding the last one.
    CfbBuilder onlyBook;
    // A container whose only stream is named Book gives STG_E_FILENOTFOUND.
    onlyBook.AddStream(u"Book", b.bytes);
    EXPECT_EQ(Code(book.LoadBytes(onlyBook.Build())), Code(XlsBiff::STG_E_FILENOTFOUND));
    EXPECT_TRUE(book.Sheets().empty());

    CfbBuilder empty;
    // An empty Workbook stream loads as a book with no sheets, not as an error.
    empty.AddStream(u"Workbook", {});
    EXPECT_EQ(book.LoadBytes(empty.Build()), S_OK);
    EXPECT_TRUE(book.Sheets().empty());

    // Raw BIFF bytes lack the compound file signature and are rejected as a bad header.
    Bytes notContainer = b.bytes;
    EXPECT_EQ(Code(book.LoadBytes(notContainer)), Code(XlsBiff::STG_E_INVALIDHEADER));
    // HRESULT_FROM_WIN32(2) wraps the Windows file-not-found code.
    EXPECT_EQ(Code(book.Load(u"/nonexistent/folder/book.xls")), Code(HRESULT_FROM_WIN32(2)));
}

// An SST cut as writers cut it: pieces of at most `limit` bytes, a string's header never split,
// its characters split between two characters, the next piece opening with an option byte.
void SplitSst(Biff& b, const std::vector<std::u16string>& strings, std::size_t limit)
{
    // The first piece opens with the counts; every piece after it becomes a CONTINUE record.
    std::vector<Bytes> pieces(1, Counts(static_cast<std::uint32_t>(strings.size())));
    for (const std::u16string& text : strings) {
        const bool wide =
            std::any_of(text.begin(), text.end(), [](char16_t c) { return c > 0xFF; });
        const std::size_t width = wide ? 2 : 1;
        // The 3-byte header moves whole to a new piece when it would overrun the limit, so it is
        // never split.
        if (pieces.back().size() + 3 > limit) {
            pieces.emplace_back();
        }
        // The bool wide becomes option byte 1 or 0.
        pieces.back() = pieces.back() + Header(static_cast<std::uint16_t>(text.size()), wide);
        for (const char16_t c : text) {
            // A character that would overrun the limit starts a new piece, which opens with the
            // option byte. So a 16-bit character is never cut: with a limit of 8224 and a piece
            // already at 8223 bytes, it moves to the next piece.
            if (pieces.back().size() + width > limit) {
                pieces.emplace_back(1, wide ? 1 : 0);
            }
            if (wide) {
                Put16(pieces.back(), c);
            } else {
                pieces.back().push_back(static_cast<std::uint8_t>(c));
            }
        }
    }
    b.Rec(0x00FC, pieces[0]);
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        b.Rec(0x003C, pieces[i]);
    }
}

std::u16string Nth(int i)
{
    const std::u16string n = Platform::Utf8ToUtf16(std::to_string(i));
    // Every third string is 16-bit Hangul and the others are 8-bit, so the pieces mix both widths.
    return i % 3 == 0 ? u"\ud55c\uae00 " + n : u"receiver " + n;
}

// The same book read whole from memory and read from its container through the reader's
// window gives the same cells wherever the window's edges fall: inside a header, a body, a
// record continued by CONTINUE records (joined), or the string table's pieces.
TEST(BiffBookTest, WindowedReadGivesTheCellsOfTheWholeStream)
{
    // 12000 strings give an SST of many 8224-byte pieces and a stream long enough to cross the
    // window many times.
    constexpr int kRows = 12000;
    std::vector<std::u16string> strings;
    for (int i = 0; i < kRows; ++i) {
        strings.push_back(Nth(i));
    }
    // Shifts of the whole stream move the window's edges to other places of the records; the
    // stream runs on well past each edge, so that a stale view of the window reads bytes the
    // next fill has overwritten.
    for (const std::size_t shift : {0, 1, 2, 3, 5, 8, 13, 4097, 60001}) {
        Biff b;
        // The first record's body length equals the shift, moving every later byte by that much;
        // shift 0 writes an empty body.
        b.Bof(kGlobals).Rec(0x00EB, Pattern(shift));
        // A long record in CONTINUE records, read joined and passed over.
        b.Rec(0x00EB, Pattern(8224));
        // Each CONTINUE body uses a different seed, so the 21 pieces of the joined record differ
        // from one another.
        for (std::uint8_t k = 1; k <= 20; ++k) {
            b.Rec(0x003C, Pattern(8224, k));
        }
        SplitSst(b, strings, 8224);
        b.Eof().Bof(kSheet).Dims(kRows, 2);
        for (int i = 0; i < kRows; ++i) {
            const auto row = static_cast<std::uint16_t>(i);
            // Three of every four labels are LABELSST records whose 10-byte body is cut after 7
            // bytes: the 6-byte prefix plus one index byte, with the other three index bytes in a
            // CONTINUE.
            if (i % 4 != 3) {
                // The cell's body split by a CONTINUE record: only the joined body holds it.
                Bytes body = Biff::Cell(row, 0);
                Put32(body, static_cast<std::uint32_t>(i));
                b.Rec(0x00FD, Bytes(body.begin(), body.begin() + 7));
                b.Rec(0x003C, Bytes(body.begin() + 7, body.end()));
            } else {
                b.LabelSst(row, 0, static_cast<std::uint32_t>(i));
            }
            // Column 1 holds the row number as an integer RK, which is checked below against the
            // row.
            b.Rk(row, 1, RkInt(i));
            // A record the walk passes over, of a size that varies from row to row.
            b.Rec(0x0225, Pattern(static_cast<std::size_t>(i * 7 % 13)));
        }
        b.Eof();
        CfbBuilder container;
        container.AddStream(u"Workbook", b.bytes);
        // The stream is far larger than 4096 bytes, so it lies in consecutive regular sectors.
        const Bytes file = container.Build();

        // Each shift is loaded twice: once from the stream bytes themselves and once through the
        // container.
        for (const bool whole : {true, false}) {
            BiffBook book;
            ASSERT_EQ(Code(whole ? book.LoadWorkbookStream(b.bytes) : book.LoadBytes(file)),
                      Code(S_OK))
                << "shift " << shift << (whole ? ", whole" : ", windowed");
            ASSERT_EQ(book.Sheets().size(), 1u);
            SheetGrid& sheet = book.Sheets()[0];
            // Each row holds one label and one RK.
            ASSERT_EQ(sheet.StoredCells(), 2u * kRows);
            EXPECT_GT(book.Strings().SplitCount(), 0u) << "characters split by a boundary";
            for (int i = 0; i < kRows; ++i) {
                const auto row = static_cast<std::uint32_t>(i);
                // Row i must hold string i, whether or not its label was split by a CONTINUE.
                ASSERT_EQ(Platform::Utf8ToUtf16(Utf8(*sheet.Cell(row, 0))), strings[row])
                    << "row " << i << ", shift " << shift << (whole ? ", whole" : ", windowed");
                ASSERT_EQ(sheet.Cell(row, 1)->GetInteger(), i) << "row " << i;
            }
        }
    }
}

// A stream is read whole even when the walk needs less of it: a file cut inside the stream
// fails the load, inside the records the walk reads and past the last one it takes alike.
TEST(BiffBookTest, StreamCutByTheFilesEndFailsTheLoad)
{
    // With trailing false, a 6000-byte record before the SST puts the cells into the stream's last
    // sector. With trailing true, 6000 bytes follow the last EOF, after the walk has stopped.
    const auto book = [](bool trailing) {
        Biff b;
        b.Bof(kGlobals);
        if (!trailing) {
            b.Rec(0x00EB, Bytes(6000, 0)); // the cells end up in the stream's last sector
        }
        b.Sst({u"x"}).Eof().Bof(kSheet).Dims(1, 1).LabelSst(0, 0, 0).Eof();
        if (trailing) {
            b.Rec(0x080A, Bytes(6000, 0)); // after the walk's end: not a record it reads
        }
        return b.bytes;
    };
    for (const bool trailing : {false, true}) {
        const Bytes stream = book(trailing);
        CfbBuilder container;
        const std::uint32_t entry = container.AddStream(u"Workbook", stream);
        Bytes file = container.Build();
        BiffBook whole;
        // The uncut file loads, so the failure below comes from the cut alone.
        ASSERT_EQ(whole.LoadBytes(file), S_OK) << "the book itself is sound";

        // Cut inside the stream's last sector, which still starts in the file.
        constexpr std::size_t kCut = 3;
        // The stream's tail in its last 512-byte sector must be longer than the cut, so the cut
        // falls inside that sector and the sector still starts within the file.
        ASSERT_GT(stream.size() % 512, kCut);
        // The stream is larger than 4096 bytes, so it sits in consecutive regular sectors starting
        // at Start(entry). The file now ends 3 bytes before the stream does.
        file.resize(container.SectorOffset(container.Start(entry)) + stream.size() - kCut);
        BiffBook cut;
        // STG_E_READFAULT is expected in both cases, whether or not the walk needed the missing
        // bytes.
        EXPECT_EQ(Code(cut.LoadBytes(file)), Code(XlsBiff::STG_E_READFAULT))
            << (trailing ? "cut after the last substream" : "cut inside the sheet");
        EXPECT_TRUE(cut.Sheets().empty());
        EXPECT_EQ(cut.Strings().Count(), 0u);
    }
}

} // namespace
