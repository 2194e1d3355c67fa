// A worksheet turned into message records: the caller's one record is a template, column 0
// gives the receivers and, per row, column 1 the contents. No session and no I/O here: the
// workbook send (WorkbookExpansion.h) expands with it and keeps each message's row, which the
// development aids hand the command line for its labels.
#pragma once

#include "ORVMSG_VAVU.h"
#include "xlsbiff/SheetGrid.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace Session {

// Records built from one sheet. The records point into `texts`; a deque never moves them.
struct ExpandedMessages {
    std::vector<ORV_MESSAGE> records;
    std::vector<std::uint32_t> rows; // the sheet row of each record (perRow), else the first
    std::deque<std::string> texts;
};

// Builds the records: 0, or ORV_ERR_WORKBOOK when the sheet has no rows or too few columns
// for the mode. A sheet without a usable row gives no records (Send then answers 23).
int ExpandSheet(XlsBiff::SheetGrid& sheet, const ORV_MESSAGE& templ, bool perRow,
                ExpandedMessages* out);

} // namespace Session
