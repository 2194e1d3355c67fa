// The two routines that move a RowTable between the grid's flows and a spreadsheet file,
// through the spreadsheet application's object model.
//
// Each call makes its own application, and quits and releases it, together with everything
// obtained from it, before returning, whatever the outcome. A failing member ends the routine
// at once with that member's code.
#pragma once

#include "gridcontrol/model/RowTable.h"
#include "gridcontrol/spreadsheet/Automation.h"

#include <string_view>

namespace PellorList {

// Appends to out the rows of the first sheet of fileName, from sheet row skipRows + 1 on.
// A row whose column 1 is empty is skipped (the rows after it move up); the 10th such row in a
// row ends the read. A kept row has `columns` cells (column 1 .. columns), each cell's value
// turned into text as VariantChangeType does (a number 123 gives "123", 1.5 gives "1.5"); a
// value that cannot be turned into text ends the read with that failure.
// The rows up to ten past the end of the sheet's used range come from block reads (a few
// thousand rows a call), so a sheet costs a handful of calls, not a few per cell; the walk over
// them is the same. Only a walk that runs into the end of the sheet reads past it, cell by cell.
// S_OK, or the failing member's code; on failure out may hold the rows read so far.
HRESULT ReadSheet(IAutomation& automation, std::u16string_view fileName, RowTable& out, int columns,
                  int skipRows);

// Writes table into the first sheet of a new workbook (table row f is sheet row f + 1, cell i
// sheet column i + 1, each put as text, so a leading apostrophe keeps the rest as text; one
// PutRows call for the whole table) and saves it as fileName, replacing an existing file without
// asking. S_OK, or the failing member's code.
HRESULT WriteSheet(IAutomation& automation, std::u16string_view fileName, const RowTable& table);

} // namespace PellorList
