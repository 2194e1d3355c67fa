// The pure parts of pellor-sender: its command line and what Send hands to SendMsg.
#include "tools/pellor-sender/SendRequest.h"
#include "tools/pellor-sender/SenderOptions.h"

#include <gtest/gtest.h>

#include <vector>

namespace PellorSender {
namespace {

TEST(SenderOptions, CommandLines)
{
    const struct {
        std::vector<const char*> args;
        ParseResult result;
    } cases[] = {
        {{}, ParseResult::Run},
        {{"--help"}, ParseResult::Help},
        {{"--fill", "a|b", "--version"}, ParseResult::Version},
        {{"--recommend", "127.0.0.1:8080"}, ParseResult::Run},
        {{"--recommend", "127.0.0.1"}, ParseResult::Bad}, // no port
        {{"--recommend", ":8080"}, ParseResult::Bad},     // no host
        {{"--recommend"}, ParseResult::Bad},              // no value
        {{"--screenshot", ""}, ParseResult::Bad},         // no file
        {{"--fill", ""}, ParseResult::Run},               // nothing to fill is fine
        {{"--screenshot", "a.png", "--send-and-exit"}, ParseResult::Run},
        {{"--frobnicate"}, ParseResult::Bad},
        {{"--type", "3"}, ParseResult::Run},
        {{"--type", "5"}, ParseResult::Bad},
        {{"--type", "12"}, ParseResult::Bad},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv{"pellor-sender"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SenderOptions options;
        std::string message;
        const ParseResult result =
            ParseOptions(static_cast<int>(argv.size()), argv.data(), &options, &message);
        std::string line;
        for (const char* a : c.args)
            line += std::string(a) + " ";
        EXPECT_EQ(result, c.result) << line;
        EXPECT_EQ(result == ParseResult::Bad, !message.empty()) << line;
    }
}

TEST(SenderOptions, ValuesLand)
{
    const char* argv[] = {"pellor-sender", "--recommend", "127.0.0.1:9",
                          "--fill",        "1|2",         "--send-and-exit"};
    SenderOptions options;
    std::string message;
    ASSERT_EQ(ParseOptions(6, argv, &options, &message), ParseResult::Run);
    EXPECT_EQ(options.recommend, "127.0.0.1:9");
    EXPECT_EQ(options.fill, "1|2");
    EXPECT_TRUE(options.sendAndExit);
    EXPECT_TRUE(options.screenshot.empty());
}

TEST(SendRequest, ReceiverColumnByType)
{
    EXPECT_EQ(ReceiverColumn(u"1"), 2);
    EXPECT_EQ(ReceiverColumn(u"2"), 3);
    EXPECT_EQ(ReceiverColumn(u"3"), 4);
    EXPECT_EQ(ReceiverColumn(u"4"), 2);
    // As the object reads it: "02" is not the voice type's text.
    EXPECT_EQ(ReceiverColumn(u"02"), 2);
    EXPECT_EQ(ReceiverColumn(u""), 2);
}

TEST(SendRequest, JoinReceiversSkipsEmptyAndBlankCells)
{
    // A pasted empty cell arrives as one space; row numbers in between are not receivers.
    EXPECT_EQ(JoinReceivers({u"01012345678", u"", u" ", u" 0101 ", u"\t0102\t", u""}),
              u"01012345678|0101|0102");
    EXPECT_EQ(JoinReceivers({u"", u" "}), u"");
    // A loaded spreadsheet's caption row in the first grid row is not a receiver; the caption
    // of another column is just text.
    EXPECT_EQ(JoinReceivers({u"문자보낼번호", u"0101", u"음성보낼번호"}, ReceiverCaption(2)),
              u"0101|음성보낼번호");
    EXPECT_EQ(ReceiverCaption(3), u"음성보낼번호");
    EXPECT_EQ(ReceiverCaption(4), u"팩스보낼번호");
    EXPECT_TRUE(ReceiverCaption(1).empty());
    EXPECT_EQ(JoinReceivers({}), u"");
}

TEST(SendRequest, SendMsgArgumentsInInterfaceOrder)
{
    MessageFields f;
    f.spid = u"sp";
    f.enid = u"en";
    f.enpass = u"pw";
    f.authstring = u"ticket";
    f.authindex = u"7";
    f.messageType = u"2";
    f.messageSubType = u"1";
    f.reserveTime = u"20261213120000";
    f.callbackNo = u"0212345678";
    f.subject = u"제목";
    f.messageData = u"본문";
    const auto args = SendMsgArguments(f, u"a|b|c");
    ASSERT_EQ(args.size(), kSendMsgArgumentCount);
    const std::vector<std::pair<std::size_t, std::u16string>> expected = {
        {0, u"sp"},
        {1, u"en"},
        {2, u"pw"},
        {3, u"ticket"},
        {4, u"7"},
        {6, u"2"},               // MessageType
        {7, u"1"},               // MessageSubType
        {10, u"20261213120000"}, // ReserveTime
        {11, u"a|b|c"},          // Receiver
        {12, u"0212345678"},     // CallbackNo
        {15, u"제목"},           // Subject
        {16, u"본문"},           // MessageData
        {19, u"1"},              // MessageCount
    };
    std::vector<bool> seen(args.size(), false);
    for (const auto& [index, text] : expected) {
        EXPECT_EQ(args[index], text) << "argument " << index;
        seen[index] = true;
    }
    // Everything else is empty: no workbook, no arrival information (MSGplus is not "true").
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!seen[i]) {
            EXPECT_TRUE(args[i].empty()) << "argument " << i;
        }
    }
}

TEST(SendRequest, ResultMeaningNamesSuccessAndCommonCodes)
{
    EXPECT_NE(ResultMeaning(u"0").find("Sent"), std::string::npos);
    EXPECT_NE(ResultMeaning(u"14").find("connection"), std::string::npos);
    EXPECT_NE(ResultMeaning(u"23").find("missing"), std::string::npos);
    // A server's own code is not mistaken for a library code.
    EXPECT_NE(ResultMeaning(u"140").find("server"), std::string::npos);
    EXPECT_NE(ResultMeaning(u"").find("nothing was sent"), std::string::npos);
}

} // namespace
} // namespace PellorSender
