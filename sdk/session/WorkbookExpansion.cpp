#include "sdk/session/WorkbookExpansion.h"

#include "platform/text/CodePage.h"
#include "sdk/session/CMASClient.h"
#include "sdk/xlsbiff/BiffBook.h"

#include <new>

namespace Session {

int SendWorkbook(CMASClient& client, const ORV_MESSAGE& templ, const wchar_t* path, bool perRow,
                 ORV_SEND_RESULT* result)
{
    try {
        XlsBiff::BiffBook book;
        if (FAILED(book.Load(Platform::WideToUtf16(path))) || book.Sheets().empty())
            return ORV_ERR_WORKBOOK;
        XlsBiff::ExpandedMessages messages;
        const int code = XlsBiff::ExpandSheet(book.Sheets().front(), templ, perRow, &messages);
        if (code != ORV_OK)
            return code;
        // Send answers 23 when no row was usable.
        return client.Send(messages.records.empty() ? nullptr : messages.records.data(),
                           static_cast<unsigned>(messages.records.size()), result);
    } catch (const std::bad_alloc&) {
        return ORV_ERR_INTERNAL;
    }
}

} // namespace Session
