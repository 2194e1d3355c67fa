// One worksheet as a table of typed cells: what the sender's workbook expansion reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace XlsBiff {

enum class CellType : std::uint32_t {
    Undefined = 0,
    Integer = 1,
    Double = 2,
    String = 3,  // 8-bit text: Latin-1 bytes, see GetString
    WString = 4, // UTF-16 text
};

// One cell. Only the getter that matches Type() gives the stored value; the others give the
// documented conversion or nothing.
class CellValue {
public:
    CellValue() = default;

    // Makers for the reader and for tests. A string maker keeps the pointer, not a copy: the
    // text must outlive the cell. An empty or null text gives an Undefined cell.
    static CellValue MakeInteger(std::int32_t value);
    static CellValue MakeDouble(double value);
    static CellValue MakeString(const char* latin1);
    static CellValue MakeWString(const char16_t* text);

    CellType Type() const { return type_; }

    // Integer: the value. Double: the value truncated toward zero, clamped to the int32 range
    // (NaN gives 0). Any other type: 0.
    std::int32_t GetInteger() const;

    // Double: the value. Integer: the value as a double. Any other type: 0.0.
    double GetDouble() const;

    // String: the NUL-terminated text; any other type: nullptr. The bytes are Latin-1 (each one
    // the code point U+0000..U+00FF of its character, as BIFF8 stores 8-bit text), not text in
    // the locale's codeset: convert with Platform::Latin1ToUtf16 before narrowing or showing it.
    // Owned by the book: valid until it is closed or loads again.
    const char* GetString() const;

    // WString: the NUL-terminated UTF-16 text; any other type: nullptr. Lifetime as GetString.
    const char16_t* GetWString() const;

private:
    friend class SheetGrid;

    union {
        std::int32_t integer;
        double real;
        const char* narrow;
        const char16_t* wide;
    } value_{};
    CellType type_ = CellType::Undefined;
    std::uint32_t key_ = 0; // row << 16 | column, the grid's sort key
};

// A cell as text: integers in decimal, doubles as "%.15G" writes them but always with "."
// (42 -> "42", 12.5 -> "12.5", 1e20 -> "1E+20"), 8-bit text from Latin-1 and wide text
// narrowed; empty for an Undefined cell.
std::string CellText(const CellValue& cell);

// A worksheet's cells. Only the cells that hold a value are stored, in row-major order, so a
// grid costs memory in proportion to its values, never to the size its DIMENSIONS record claims.
class SheetGrid {
public:
    static constexpr std::uint32_t kMaxIndex = 65535; // BIFF8 rows and columns are 16-bit

    // The last used row + 1 and the last used column + 1, from DIMENSIONS, grown to cover every
    // cell the sheet holds and every place Cell was asked for.
    std::uint32_t RowCount() const { return rowCount_; }
    std::uint32_t ColumnCount() const { return columnCount_; }

    // The cell at (row, column), or nullptr when either is above 65535. A place at or beyond the
    // counts enlarges them first, so asking is never out of range; a place without a value
    // gives an Undefined cell. The book owns the cell; it stays valid (also across later calls
    // that enlarge the grid) until the book is closed or loads again.
    const CellValue* Cell(std::uint32_t row, std::uint32_t column);

    // Calls visit(row, column, cell) for each stored cell, in row-then-column order: the cells
    // that hold a value, never the empty places between them, so a sheet whose one value sits
    // at (65535, 65535) costs one call. Every cell visited lies inside the counts and is not
    // Undefined. For a sealed grid; `visit` must not call Cell or Put on this grid.
    template <class Visit> void ForEachStored(Visit&& visit) const
    {
        for (const CellValue& cell : cells_) {
            visit(cell.key_ >> 16, cell.key_ & 0xFFFFu, cell);
        }
    }

    // The sheet's name from the workbook's sheet list; empty when the list has none for it.
    const std::u16string& Name() const { return name_; }

    // Building, for the reader.
    void SetName(std::u16string name) { name_ = std::move(name); }
    void SetDimensions(std::uint32_t rows, std::uint32_t columns);
    // Room for `cells` values, so a large sheet is not copied as it grows.
    void Reserve(std::size_t cells) { cells_.reserve(cells); }
    // Stores a value; a later value at the same place replaces an earlier one. Undefined values
    // are not stored. Enlarges the counts to cover the place.
    void Put(std::uint16_t row, std::uint16_t column, const CellValue& value);
    // Orders the values after the last Put; Cell must not be called before.
    void Seal();

    std::size_t StoredCells() const { return cells_.size(); }

private:
    std::vector<CellValue> cells_;
    std::uint32_t rowCount_ = 0;
    std::uint32_t columnCount_ = 0;
    std::size_t hint_ = 0; // where the last lookup ended: expansion walks in row-major order
    std::u16string name_;
};

} // namespace XlsBiff
