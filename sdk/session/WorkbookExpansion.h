// Sending to the receivers of a workbook: the first worksheet, expanded by the workbook
// reader (SheetExpansion.h), becomes the records CMASClient::Send takes.
#pragma once

#include "ORVMSG_VAVU.h"
#include "sdk/xlsbiff/SheetExpansion.h"

namespace Session {

class CMASClient;

// Loads the workbook at `path`, expands its first worksheet and sends: 21 for a workbook
// that cannot be used, else what Send returns.
int SendWorkbook(CMASClient& client, const ORV_MESSAGE& templ, const wchar_t* path, bool perRow,
                 ORV_SEND_RESULT* result);

} // namespace Session
