/*
 * Sends one message per usable row of a workbook's first worksheet. The expansion is done by
 * ExpandSheet. SendWorkbook records each record's sheet row and receivers in the client's
 * CSendFlow before calling Send. SetWorkbookRows and WorkbookRows share that list under
 * workbookMutex_, so another thread can read it while a send runs.
 */
#include "sdk/session/WorkbookExpansion.h"

#include "platform/text/CodePage.h"
#include "sdk/session/CMASClient.h"
#include "sdk/session/SheetExpansion.h"
#include "xlsbiff/BiffBook.h"

#include <new>

namespace Session {

int SendWorkbook(CMASClient& client, const ORV_MESSAGE& templ, const wchar_t* path, bool perRow,
                 ORV_SEND_RESULT* result)
{
    try {
        // Cleared first, so a load or expansion failure leaves no rows from an earlier send.
        client.Sending().SetWorkbookRows({});
        XlsBiff::BiffBook book;
        if (FAILED(book.Load(Platform::WideToUtf16(path))) || book.Sheets().empty())
            return ORV_ERR_WORKBOOK;
        ExpandedMessages messages;
        // Only the first sheet is expanded; any later sheets are ignored.
        const int code = ExpandSheet(book.Sheets().front(), templ, perRow, &messages);
        if (code != ORV_OK)
            return code;
        std::vector<CSendFlow::WorkbookRow> rows;
        rows.reserve(messages.records.size());
        // Pairs each record with its sheet row by index, so rows[i] describes records[i].
        for (std::size_t i = 0; i < messages.records.size(); ++i)
            rows.push_back({messages.rows[i], messages.records[i].ReceiveNumber});
        client.Sending().SetWorkbookRows(std::move(rows));
        // Send answers 23 when no row was usable.
        return client.Sending().Send(messages.records.empty() ? nullptr : messages.records.data(),
                                     static_cast<unsigned>(messages.records.size()), result);
    } catch (const std::bad_alloc&) {
        return ORV_ERR_INTERNAL;
    }
}

void CSendFlow::SetWorkbookRows(std::vector<WorkbookRow> rows)
{
    std::lock_guard<std::mutex> lock(workbookMutex_);
    workbookRows_ = std::move(rows);
}

std::vector<CSendFlow::WorkbookRow> CSendFlow::WorkbookRows() const
{
    // Returns a copy taken under the lock, so the caller never sees a list being replaced.
    std::lock_guard<std::mutex> lock(workbookMutex_);
    return workbookRows_;
}

} // namespace Session
