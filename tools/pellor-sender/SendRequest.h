// What Send hands to the scripting object: the receivers read from the grid and SendMsg's
// arguments, and how the answer reads to a person. No COM and no Qt here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace PellorSender {

// Grid columns holding the numbers to send to, by message type.
constexpr int kTextNumberColumn = 2;  // "문자보낼번호"
constexpr int kVoiceNumberColumn = 3; // "음성보낼번호"
constexpr int kFaxNumberColumn = 4;   // "팩스보낼번호"

// The column the receivers of a message type are read from: "2" (voice) column 3, "3" (fax)
// column 4, every other type column 2. The type is compared as typed, as the object reads it.
int ReceiverColumn(std::u16string_view messageType);

// The caption of a grid column ("문자보낼번호" for 2, ...); empty for the others.
std::u16string_view ReceiverCaption(int column);

// The receivers as the library expects them: each cell trimmed of white space, empty cells
// skipped, the rest joined by "|". A cell that repeats the column's caption is skipped too: a
// loaded spreadsheet brings its caption row into the grid's first row, and it names no one.
std::u16string JoinReceivers(const std::vector<std::u16string>& cells,
                             std::u16string_view caption = {});

// The window's fields, as typed.
struct MessageFields {
    std::u16string spid, enid, enpass, authstring, authindex;
    std::u16string messageType, messageSubType, subject, messageData, callbackNo, reserveTime;
};

constexpr std::size_t kSendMsgArgumentCount = 28;

// SendMsg's 28 arguments in the interface's order: the credentials, the fields, the receivers,
// MessageCount "1"; the members the window does not offer (priority, class, store level,
// custom id, callback URL, attachments, workbook, arrival information, ...) empty.
std::vector<std::u16string> SendMsgArguments(const MessageFields& fields,
                                             const std::u16string& receivers);

// A sentence for orvresult: the library's common codes by name, other values as the server's.
std::string ResultMeaning(std::u16string_view orvresult);

} // namespace PellorSender
