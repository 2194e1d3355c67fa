/*
 * Turns a worksheet into message records built from one template record: FromTemplate copies the
 * shared fields, and ExpandSheet walks the rows, either making one record per usable row or
 * gathering every receiver into a single record. The records' text pointers point at strings held
 * in the output's deque, so they stay valid while that ExpandedMessages lives.
 */
#include "sdk/session/SheetExpansion.h"

#include <cstring>

namespace Session {

namespace {

// Copies the fields a generated record takes from the template. StoreLevel stays 0, which
// Send reads as "the default".
ORV_MESSAGE FromTemplate(const ORV_MESSAGE& t, bool withContent)
{
    // ReceiveNumber is not copied; ExpandSheet sets it from column 0.
    ORV_MESSAGE m{};
    m.Priority = t.Priority;
    m.MessageType = t.MessageType;
    m.MessageSubType = t.MessageSubType;
    m.MessageClass = t.MessageClass;
    std::memcpy(m.ReserveTime, t.ReserveTime, sizeof m.ReserveTime);
    std::memcpy(m.ReserveDTime, t.ReserveDTime, sizeof m.ReserveDTime);
    std::memcpy(m.CallbackNumber, t.CallbackNumber, sizeof m.CallbackNumber);
    std::memcpy(m.CustomMessageID, t.CustomMessageID, sizeof m.CustomMessageID);
    std::memcpy(m.CallbackUrl, t.CallbackUrl, sizeof m.CallbackUrl);
    std::memcpy(m.Subject, t.Subject, sizeof m.Subject);
    std::memcpy(m.CdrTime, t.CdrTime, sizeof m.CdrTime);
    std::memcpy(m.CdrId, t.CdrId, sizeof m.CdrId);
    m.FileCount = t.FileCount;
    m.FilePaths = t.FilePaths;
    m.FileSize = t.FileSize;
    m.PageCount = t.PageCount;
    // Only the single-record mode keeps the template's text; per-row mode takes Content from
    // column 1.
    if (withContent)
        m.Content = t.Content;
    return m;
}

} // namespace

int ExpandSheet(XlsBiff::SheetGrid& sheet, const ORV_MESSAGE& templ, bool perRow,
                ExpandedMessages* out)
{
    const std::uint32_t rows = sheet.RowCount();
    const std::uint32_t columns = sheet.ColumnCount();
    // Per-row mode reads the content from column 1, so it needs two columns; the receiver list
    // needs only column 0.
    if (rows < 1 || columns < (perRow ? 2u : 1u))
        return ORV_ERR_WORKBOOK;
    // Stays null until the first usable row in single-record mode, then points at the bar-joined
    // receiver list inside out->texts.
    std::string* receivers = nullptr;
    for (std::uint32_t row = 0; row < rows; ++row) {
        const XlsBiff::CellValue* first = sheet.Cell(row, 0);
        const XlsBiff::CellValue* second = perRow ? sheet.Cell(row, 1) : nullptr;
        // Rows with a missing cell, or (below) an empty number or content, are skipped and give no
        // record.
        if (first == nullptr || (perRow && second == nullptr))
            continue;
        std::string number = XlsBiff::CellText(*first);
        if (number.empty())
            continue;
        if (perRow) {
            std::string content = XlsBiff::CellText(*second);
            if (content.empty())
                continue;
            ORV_MESSAGE m = FromTemplate(templ, false);
            // data() is taken once the string is in the deque; later emplace_back calls leave it
            // in place, and this string is not changed again.
            m.ReceiveNumber = out->texts.emplace_back(std::move(number)).data();
            m.Content = out->texts.emplace_back(std::move(content)).data();
            out->records.push_back(m);
            out->rows.push_back(row);
        } else if (receivers == nullptr) {
            // Example: numbers "111", "" and "222" give one record with receivers "111|222" and
            // rows {0}.
            receivers = &out->texts.emplace_back(std::move(number));
            out->records.push_back(FromTemplate(templ, true));
            out->rows.push_back(row);
        } else {
            *receivers += '|';
            *receivers += number;
        }
    }
    // The receiver list grew after the record was made: point at its final buffer.
    if (receivers != nullptr)
        out->records.front().ReceiveNumber = receivers->data();
    return ORV_OK;
}

} // namespace Session
