/*
 * Gives cells a tagged-union value and stores a sheet's cells sparsely in one vector, each stamped
 * with the key row << 16 | column. The reader calls Put for each value in any order, then Seal,
 * which sorts only when the keys are not already strictly increasing and keeps the last value read
 * at each place. Cell tries where the previous lookup ended, and the slot after it, before a
 * binary search that needs Seal's order. CellText renders any cell as narrow text.
 */
#include "xlsbiff/SheetGrid.h"

#include "platform/text/CodePage.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace XlsBiff {

CellValue CellValue::MakeInteger(std::int32_t value)
{
    CellValue cell;
    cell.type_ = CellType::Integer;
    cell.value_.integer = value;
    return cell;
}

CellValue CellValue::MakeDouble(double value)
{
    CellValue cell;
    cell.type_ = CellType::Double;
    cell.value_.real = value;
    return cell;
}

CellValue CellValue::MakeString(const char* latin1)
{
    CellValue cell;
    // An empty text yields an Undefined cell, which Put then drops.
    if (latin1 != nullptr && *latin1 != '\0') {
        cell.type_ = CellType::String;
        cell.value_.narrow = latin1;
    }
    return cell;
}

CellValue CellValue::MakeWString(const char16_t* text)
{
    CellValue cell;
    if (text != nullptr && *text != u'\0') {
        cell.type_ = CellType::WString;
        cell.value_.wide = text;
    }
    return cell;
}

std::int32_t CellValue::GetInteger() const
{
    switch (type_) {
    case CellType::Integer:
        return value_.integer;
    case CellType::Double: {
        // A plain cast of a double outside the int32 range is undefined behaviour.
        const double v = std::trunc(value_.real);
        // Checked before clamping: clamp works by comparison, and every comparison with NaN is
        // false, so NaN would reach the cast.
        if (std::isnan(v)) {
            return 0;
        }
        constexpr double lo = std::numeric_limits<std::int32_t>::min();
        constexpr double hi = std::numeric_limits<std::int32_t>::max();
        // -2.7 truncates to -2, and 3e9 clamps to 2147483647.
        return static_cast<std::int32_t>(std::clamp(v, lo, hi));
    }
    default:
        return 0;
    }
}

double CellValue::GetDouble() const
{
    switch (type_) {
    case CellType::Integer:
        return value_.integer;
    case CellType::Double:
        return value_.real;
    default:
        return 0.0;
    }
}

const char* CellValue::GetString() const
{
    return type_ == CellType::String ? value_.narrow : nullptr;
}

const char16_t* CellValue::GetWString() const
{
    return type_ == CellType::WString ? value_.wide : nullptr;
}

void SheetGrid::SetDimensions(std::uint32_t rows, std::uint32_t columns)
{
    // Capped at 65536 and never lowered, so a DIMENSIONS record read after some Put calls cannot
    // shrink the counts those cells set.
    rowCount_ = std::max(rowCount_, std::min(rows, kMaxIndex + 1));
    columnCount_ = std::max(columnCount_, std::min(columns, kMaxIndex + 1));
}

void SheetGrid::Put(std::uint16_t row, std::uint16_t column, const CellValue& value)
{
    if (value.type_ == CellType::Undefined) {
        return;
    }
    CellValue& cell = cells_.emplace_back(value);
    // Row 2, column 3 gives 0x00020003, so comparing keys orders cells by row, then by column.
    cell.key_ = std::uint32_t{row} << 16 | column;
    rowCount_ = std::max(rowCount_, std::uint32_t{row} + 1);
    columnCount_ = std::max(columnCount_, std::uint32_t{column} + 1);
}

void SheetGrid::Seal()
{
    // Room was reserved from DIMENSIONS, which may claim far more than the sheet holds: give
    // back what is not used, or every sheet of a book could keep a large reservation.
    if (cells_.capacity() - cells_.size() > cells_.size() / 4 + 64) {
        cells_.shrink_to_fit();
    }
    const auto byKey = [](const CellValue& a, const CellValue& b) { return a.key_ < b.key_; };
    // Uses >=, so a duplicate key blocks the early return just as an out-of-order key does; that
    // return requires keys that strictly increase.
    const auto strictly = [](const CellValue& a, const CellValue& b) { return a.key_ >= b.key_; };
    // Writers put cells in row-major order; only a file that does not is sorted.
    if (std::adjacent_find(cells_.begin(), cells_.end(), strictly) == cells_.end()) {
        return;
    }
    // Stable, so equal keys keep their read order, which the pass below relies on to keep the last
    // value read.
    std::stable_sort(cells_.begin(), cells_.end(), byKey);
    // Of the values stored at one place, the last one read wins.
    std::size_t out = 0;
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        // Keys 5, 5, 7 read as A, B, C keep B and C.
        if (i + 1 < cells_.size() && cells_[i + 1].key_ == cells_[i].key_) {
            continue;
        }
        cells_[out++] = cells_[i];
    }
    cells_.resize(out);
}

const CellValue* SheetGrid::Cell(std::uint32_t row, std::uint32_t column)
{
    static const CellValue kUndefined;
    if (row > kMaxIndex || column > kMaxIndex) {
        return nullptr;
    }
    rowCount_ = std::max(rowCount_, row + 1);
    columnCount_ = std::max(columnCount_, column + 1);
    const std::uint32_t key = row << 16 | column;
    std::size_t at = hint_;
    // A walk in stored order asks for the hinted cell or the one after it, so it finds each cell
    // without the search.
    if (!(at < cells_.size() && cells_[at].key_ == key) &&
        !(++at < cells_.size() && cells_[at].key_ == key)) {
        const auto it =
            std::lower_bound(cells_.begin(), cells_.end(), key,
                             [](const CellValue& cell, std::uint32_t k) { return cell.key_ < k; });
        if (it == cells_.end() || it->key_ != key) {
            // One static Undefined cell answers every empty place, so the returned pointer
            // outlives the call.
            return &kUndefined;
        }
        at = static_cast<std::size_t>(it - cells_.begin());
    }
    hint_ = at;
    return &cells_[at];
}

std::string CellText(const CellValue& cell)
{
    switch (cell.Type()) {
    case CellType::Integer:
        return std::to_string(cell.GetInteger());
    case CellType::Double: {
        // to_chars ignores the locale: the decimal mark is always ".".
        char text[64];
        const auto end = std::to_chars(text, text + sizeof text, cell.GetDouble(),
                                       std::chars_format::general, 15);
        std::string out(text, end.ptr);
        // Upper-cases the exponent and the special values: 1e+20 becomes 1E+20, and inf becomes
        // INF.
        for (char& c : out)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return out;
    }
    case CellType::String:
        // Goes through UTF-16, as GetString's contract asks, so bytes above 0x7F are taken as
        // Latin-1.
        return Platform::Utf16ToNarrow(Platform::Latin1ToUtf16(cell.GetString()));
    case CellType::WString:
        return Platform::Utf16ToNarrow(cell.GetWString());
    default:
        return {};
    }
}

} // namespace XlsBiff
