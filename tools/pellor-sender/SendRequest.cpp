/*
 * Turns the window's typed fields and the grid's cells into what SendMsg takes, and turns its
 * orvresult into a sentence. ReceiverColumn picks the grid column from the message type.
 * ReceiverCaption names that column so JoinReceivers can drop a loaded caption row.
 * SendMsgArguments places the joined receivers among the 28 string arguments. All of it is plain
 * string work with no shared state.
 */
#include "tools/pellor-sender/SendRequest.h"

namespace PellorSender {

int ReceiverColumn(std::u16string_view messageType)
{
    // The comparison is exact and untrimmed, so " 2" or "02" falls through to the text-number
    // column.
    if (messageType == u"2")
        return kVoiceNumberColumn;
    if (messageType == u"3")
        return kFaxNumberColumn;
    return kTextNumberColumn;
}

std::u16string_view ReceiverCaption(int column)
{
    switch (column) {
    case kTextNumberColumn:
        return u"문자보낼번호";
    case kVoiceNumberColumn:
        return u"음성보낼번호";
    case kFaxNumberColumn:
        return u"팩스보낼번호";
    // Any other column has no caption, so JoinReceivers given this result skips only empty cells.
    default:
        return {};
    }
}

namespace {

bool IsSpace(char16_t c)
{
    // Besides ASCII white space, the no-break space and the ideographic space count, so cells
    // padded with full-width spaces trim too.
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f' ||
           c == u'\u00A0' || c == u'\u3000';
}

std::u16string_view Trimmed(std::u16string_view text)
{
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::u16string JoinReceivers(const std::vector<std::u16string>& cells, std::u16string_view caption)
{
    std::u16string joined;
    for (const auto& cell : cells) {
        const std::u16string_view receiver = Trimmed(cell);
        // The caption is compared after trimming, so a padded caption cell is dropped too; e.g. {"
        // 010 ", "", "문자보낼번호", "011"} with that caption joins to "010|011".
        if (receiver.empty() || (!caption.empty() && receiver == caption))
            continue;
        if (!joined.empty())
            joined += u'|';
        joined += receiver;
    }
    return joined;
}

std::vector<std::u16string> SendMsgArguments(const MessageFields& f,
                                             const std::u16string& receivers)
{
    // Position is all that matters: the list must keep kSendMsgArgumentCount (28) entries in the
    // interface's order, because one entry added or removed shifts every later argument.
    return {
        f.spid,        f.enid,           f.enpass,     f.authstring, f.authindex,
        u"", // Priority
        f.messageType, f.messageSubType,
        u"", // MessageClass
        u"", // StoreLevel
        f.reserveTime, receivers,        f.callbackNo,
        u"", // CustomMessageID
        u"", // CallbackURL
        f.subject,     f.messageData,
        u"",  // ContentCount
        u"",  // ContentInfo
        u"1", // MessageCount: one record, its receivers in Receiver
        u"",  // ExcelFilePath
        u"",  // BundleExcel
        u"",  // UploadType
        u"",  // VMSMessageData
        u"",  // MSGplus
        u"",  // FaxCoverText
        u"",  // FileSize
        u"",  // PageCount
    };
}

std::string ResultMeaning(std::u16string_view orvresult)
{
    struct Entry {
        std::u16string_view code;
        const char* meaning;
    };
    static constexpr Entry kMeanings[] = {
        {u"0", "Sent: the server accepted the message."},
        {u"2", "The server's answer described an unusable stored or converted file."},
        {u"3", "The message has no receivers, or neither text nor files."},
        {u"14", "No connection to the server (is orvmsg-server running and --recommend right?)."},
        {u"16", "The server did not answer within 20 seconds."},
        {u"21", "The receiver workbook or the file to upload cannot be read."},
        {u"23", "A required field is missing, empty or out of range (credentials, type, count)."},
        {u"24", "The session handle is not open."},
        {u"25", "A path returned by the server is too long."},
        {u"31", "A field could not be enciphered."},
        {u"56", "The file is too large."},
        {u"9999", "Internal error of the messaging library (out of memory?)."},
    };
    // An empty orvresult is checked first, so it never reaches the table and gets its own
    // sentence.
    if (orvresult.empty())
        return "No result: nothing was sent.";
    for (const auto& entry : kMeanings) {
        if (entry.code == orvresult)
            return entry.meaning;
    }
    // Any code not in the table, e.g. "7", gets this generic sentence.
    return "The server refused the message with this result code.";
}

} // namespace PellorSender
