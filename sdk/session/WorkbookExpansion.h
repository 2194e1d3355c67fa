// Sending to the receivers of a workbook: the first worksheet, read by the workbook reader and
// expanded (SheetExpansion.h), becomes the records CMASClient::Send takes.
#pragma once

#include "ORVMSG_VAVU.h"

namespace Session {

class CMASClient;

// Loads the workbook at `path`, expands its first worksheet and sends: 21 for a workbook
// that cannot be used, else what Send returns. The client keeps each message's sheet row and
// receivers (CSendFlow::WorkbookRows) from the expansion on, so the caller can name them
// whatever the send answered; a workbook that cannot be used leaves none.
int SendWorkbook(CMASClient& client, const ORV_MESSAGE& templ, const wchar_t* path, bool perRow,
                 ORV_SEND_RESULT* result);

} // namespace Session
