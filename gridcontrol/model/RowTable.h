// The table the spreadsheet routines exchange with the grid, and its conversions.
#pragma once

#include "gridcontrol/model/GridModel.h"

#include <cstdint>
#include <string>
#include <vector>

namespace PellorList {

// Rows in sheet order, each a list of cell texts in column order. Owns its strings.
using RowTable = std::vector<std::vector<std::u16string>>;

// The captions of columns 1..11, as the export's first row holds them.
std::vector<std::u16string> CaptionRow();

// The export table: row 0 the captions of columns 1..11, then one row of columns 1..11 for each
// grid row 0..999 (1001 rows of 11 cells). A non-empty text of columns 2, 3 and 4 (the numbers)
// gets a leading apostrophe so the spreadsheet keeps it as text and leading zeros survive.
RowTable ToTable(const CGridModel& model);

// Writes an imported table into the grid: cell j of table row k goes to grid cell (k, j + 1)
// with a leading apostrophe removed (the one the export puts before a number column's text);
// apostrophes inside a text stay. Rows past grid row 999 and cells past column 11 are dropped;
// cells the table does not have are left as they are (the caller clears first). Returns the
// number of table rows (the import succeeded when it is above 0).
std::size_t FromTable(CGridModel& model, const RowTable& table);

// The range rule of the `text` property: the row, taken unsigned, is below 1000 and the column,
// taken unsigned, is at most 11 (so negative numbers fail).
inline bool TextPropertyInRange(std::int32_t item, std::int32_t column)
{
    return static_cast<std::uint32_t>(item) < static_cast<std::uint32_t>(CGridModel::kRows) &&
           static_cast<std::uint32_t>(column) < static_cast<std::uint32_t>(CGridModel::kColumns);
}

} // namespace PellorList
