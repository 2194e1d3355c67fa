// Sending to the receivers of a workbook, end to end: workbooks built in memory with the
// reader's test kit, written to a file, sent through ORVSendMessage against the local server.
#include "tests/e2e/SessionFixture.h"
// The kit's fixture look-up is not used here; the end-to-end target defines no data folder.
#ifndef ORVMSG_TEST_DATA_DIR
#define ORVMSG_TEST_DATA_DIR ""
#endif
#include "tests/unit/xlsbiff/XlsTestKit.h"

#include "sdk/protocol/FieldCipher.h"
#include "tests/support/TempFolder.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace e2e {
namespace {

using OrvServer::TranscriptDirection;
using XlsTest::Biff;

// Handed to Bof as the substream type each test workbook opens its one worksheet with.
constexpr std::uint16_t kSheet = 0x0010;

// Packs a whole number as a BIFF RK value: the number sits in the upper 30 bits and flag 2 marks
// it integral and unscaled. For 42 that is 42 << 2 = 168, then 168 | 2 = 170. Bits above the 30
// that fit are lost.
std::uint32_t RkInt(std::int32_t v)
{
    return static_cast<std::uint32_t>(v) << 2 | 2;
}

// A workbook file that lives as long as the object.
struct WorkbookFile {
    std::string path;
    explicit WorkbookFile(Biff& biff)
    {
        // The descriptor is closed at once because WriteWorkbook opens the file again by its path.
        // When creation fails, nothing is written and the later send sees an unusable path.
        const int fd = orvtest::MakeTempFile("orv-workbook", path);
        if (fd >= 0) {
            ::close(fd);
            EXPECT_TRUE(XlsTest::WriteWorkbook(path, biff));
        }
    }
    ~WorkbookFile() { std::remove(path.c_str()); }
    // Widens byte by byte: each char of the path becomes one wchar_t.
    std::wstring Wide() const { return std::wstring(path.begin(), path.end()); }
};

// Rows: ("0101", "first"), (empty, "orphan"), (42, ""), (formula, "x"), ("0105", "last").
Biff ThreeReceiverSheet()
{
    Biff b;
    // Shared strings by index: 0 "0101", 1 "first", 2 "orphan", 3 "0105", 4 "last", 5 "x".
    // LabelSst's third argument picks from this list.
    b.Globals({u"0101", u"first", u"orphan", u"0105", u"last", u"x"});
    b.Bof(kSheet).Dims(5, 2);
    b.LabelSst(0, 0, 0).LabelSst(0, 1, 1);
    // Row 1 has content in column 1 but no receiver in column 0.
    b.LabelSst(1, 1, 2);
    // Row 2 has a numeric receiver and no content.
    b.Rk(2, 0, RkInt(42));
    b.Formula(3, 0).LabelSst(3, 1, 5);
    b.LabelSst(4, 0, 3).LabelSst(4, 1, 4);
    b.Eof();
    return b;
}

class WorkbookE2E : public SessionE2E {
protected:
    // EXPECT rather than ASSERT: a failed connect still returns, with handle 0, and the test goes
    // on to fail at its first call.
    int Open()
    {
        int handle = 0;
        EXPECT_EQ(Connect(&handle), ORV_OK);
        return handle;
    }
    // The deciphered receivers and contents of each <Message> of the last req_send_message.
    std::vector<std::pair<std::vector<std::string>, std::string>> LastMessages(std::uint64_t s)
    {
        // Only the last matching request is kept. With none, request stays empty and the result is
        // empty.
        std::string request;
        for (const auto& entry : server.Transcript(s))
            if (entry.direction == TranscriptDirection::Received &&
                entry.method == "req_send_message")
                request = entry.text;
        // Both fields are ciphered with the demo account's key.
        const std::string key = OrvServer::DemoAccount().keyText;
        std::vector<std::pair<std::vector<std::string>, std::string>> out;
        for (std::size_t at = request.find("<Message>"); at != std::string::npos;
             at = request.find("<Message>", at + 1)) {
            // A missing closing tag makes the length npos - at, so the rest of the request is
            // taken.
            const std::string one = request.substr(at, request.find("</Message>", at) - at);
            std::pair<std::vector<std::string>, std::string> message;
            for (std::size_t r = one.find("<ReceiveNumber>"); r != std::string::npos;
                 r = one.find("<ReceiveNumber>", r + 1)) {
                std::string plain;
                // Searching from r makes FieldOf read this ReceiveNumber, not the first one in the
                // message.
                EXPECT_EQ(Protocol::DecryptField(
                              key, sessiontest::FieldOf(one.substr(r), "ReceiveNumber"), plain),
                          S_OK);
                message.first.push_back(plain);
            }
            Protocol::DecryptField(key, sessiontest::FieldOf(one, "Content"), message.second);
            out.push_back(message);
        }
        return out;
    }
};

ORV_MESSAGE Template(char* content)
{
    ORV_MESSAGE t{};
    t.MessageType = 1;
    t.MessageSubType = 1;
    t.StoreLevel = 2;
    // Content points into the caller's buffer, which must live until the send is made.
    t.Content = content;
    std::snprintf(t.Subject, sizeof t.Subject, "subject");
    return t;
}

TEST_F(WorkbookE2E, OneMessageToEveryUsableRow)
{
    const int handle = Open();
    const std::uint64_t session = OnlySession();
    Biff sheet = ThreeReceiverSheet();
    WorkbookFile file(sheet);
    char text[] = "to all";
    ORV_MESSAGE t = Template(text);
    std::vector<char> items(256);
    ORV_SEND_RESULT r{};
    r.ItemText = items.data();
    r.ItemTextSize = static_cast<int>(items.size());
    // With false, one message with the template's content goes to every row that has a usable
    // receiver in column 0.
    ASSERT_EQ(ORVSendMessage(handle, &t, 1, file.Wide().c_str(), false, &r), ORV_OK);
    EXPECT_EQ(r.Count, 3);
    const auto messages = LastMessages(session);
    ASSERT_EQ(messages.size(), 1u);
    // Row 2's RK number arrives as the text "42". The orphan row and the formula row give no
    // receiver.
    EXPECT_EQ(messages[0].first, (std::vector<std::string>{"0101", "42", "0105"}));
    EXPECT_EQ(messages[0].second, "to all");
}

TEST_F(WorkbookE2E, OneMessagePerRowWithItsOwnContent)
{
    const int handle = Open();
    const std::uint64_t session = OnlySession();
    Biff sheet = ThreeReceiverSheet();
    WorkbookFile file(sheet);
    char text[] = "template text is not used";
    ORV_MESSAGE t = Template(text);
    std::vector<char> items(256);
    ORV_SEND_RESULT r{};
    r.ItemText = items.data();
    r.ItemTextSize = static_cast<int>(items.size());
    // With true, each row's column 1 becomes its own message's content.
    ASSERT_EQ(ORVSendMessage(handle, &t, 1, file.Wide().c_str(), true, &r), ORV_OK);
    EXPECT_EQ(r.Count, 2);
    const auto messages = LastMessages(session);
    ASSERT_EQ(messages.size(), 2u) << "the row without content and the formula row are skipped";
    EXPECT_EQ(messages[0].first, std::vector<std::string>{"0101"});
    EXPECT_EQ(messages[0].second, "first");
    EXPECT_EQ(messages[1].first, std::vector<std::string>{"0105"});
    EXPECT_EQ(messages[1].second, "last");
}

TEST_F(WorkbookE2E, UnusableWorkbooksAndTheirCodes)
{
    const int handle = Open();
    const std::uint64_t session = OnlySession();
    char text[] = "hi";
    ORV_MESSAGE t = Template(text);
    ORV_MESSAGE two[2] = {t, t};

    Biff oneColumn;
    oneColumn.Globals({u"0101"}).Bof(kSheet).Dims(1, 1).LabelSst(0, 0, 0).Eof();
    WorkbookFile narrow(oneColumn);
    Biff blank;
    blank.Globals({u"x"}).Bof(kSheet).Dims(2, 1).Formula(0, 0).Eof();
    WorkbookFile noUsableRow(blank);

    // Two templates together with a workbook are refused before the file is read.
    EXPECT_EQ(ORVSendMessageAsync(handle, two, 2, narrow.Wide().c_str(), false),
              ORV_ERR_INVALID_ARG);
    EXPECT_EQ(ORVSendMessageAsync(handle, &t, 1, L"/nonexistent/book.xls", false),
              ORV_ERR_WORKBOOK);
    // Per-row content needs a second column, which this book lacks.
    EXPECT_EQ(ORVSendMessageAsync(handle, &t, 1, narrow.Wide().c_str(), true), ORV_ERR_WORKBOOK);
    // A book whose only cell is a formula yields no receiver at all.
    EXPECT_EQ(ORVSendMessageAsync(handle, &t, 1, noUsableRow.Wide().c_str(), false),
              ORV_ERR_INVALID_ARG);
    // None of the refused calls reached the server.
    EXPECT_EQ(Count(session, TranscriptDirection::Received, "req_send_message"), 0u);
    // The one-column book is fine for one message to all.
    EXPECT_EQ(ORVSendMessageAsync(handle, &t, 1, narrow.Wide().c_str(), false), ORV_OK);
}

} // namespace
} // namespace e2e
