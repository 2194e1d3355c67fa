// A worksheet turned into message records: the caller's one record is a template, column 0
// gives the receivers and, per row, column 1 the contents. No session and no I/O here, so the
// command line and the grid read a sheet exactly as the sender expands it.
#pragma once

#include "ORVMSG_VAVU.h"
#include "sdk/xlsbiff/SheetGrid.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace XlsBiff {

// A cell as text: integers in decimal, doubles as "%.15G" writes them but always with "."
// (42 -> "42", 12.5 -> "12.5", 1e20 -> "1E+20"), 8-bit text from Latin-1 and wide text
// narrowed; empty for an Undefined cell.
std::string CellText(const CellValue& cell);

// Records built from one sheet. The records point into `texts`; a deque never moves them.
struct ExpandedMessages {
    std::vector<ORV_MESSAGE> records;
    std::vector<std::uint32_t> rows; // the sheet row of each record (perRow), else the first
    std::deque<std::string> texts;
};

// Builds the records: 0, or ORV_ERR_WORKBOOK when the sheet has no rows or too few columns
// for the mode. A sheet without a usable row gives no records (Send then answers 23).
int ExpandSheet(SheetGrid& sheet, const ORV_MESSAGE& templ, bool perRow, ExpandedMessages* out);

} // namespace XlsBiff
