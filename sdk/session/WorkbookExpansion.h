// Sending to the receivers of a workbook: the caller's one record is a template, the first
// worksheet gives the receivers (column 0) and, per row, the contents (column 1). The records
// built here go to CMASClient::Send, which does everything else.
#pragma once

#include "ORVMSG_VAVU.h"
#include "sdk/xlsbiff/SheetGrid.h"

#include <deque>
#include <string>
#include <vector>

namespace Session {

class CMASClient;

// A cell as text: integers in decimal, doubles as "%.15G" writes them but always with "."
// (42 -> "42", 12.5 -> "12.5", 1e20 -> "1E+20"), 8-bit text from Latin-1 and wide text
// narrowed; empty for an Undefined cell.
std::string CellText(const XlsBiff::CellValue& cell);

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

// Loads the workbook at `path`, expands its first worksheet and sends: 21 for a workbook
// that cannot be used, else what Send returns. `expanded` (optional) receives the records
// that were sent, for callers that report per message.
int SendWorkbook(CMASClient& client, const ORV_MESSAGE& templ, const wchar_t* path, bool perRow,
                 ORV_SEND_RESULT* result, ExpandedMessages* expanded = nullptr);

} // namespace Session
