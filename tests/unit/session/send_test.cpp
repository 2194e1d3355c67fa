// The connection-free parts of sending: record validation, receiver and path splitting, the
// acknowledgement's item text and the pending-send table's registration rule.
#include "sdk/session/SendFlow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Session::CPendingSendTable;
using Session::PendingSend;

// Builds a record that passes validation: type and subtype 1 plus the given receiver list and
// text. Value-initialisation leaves FileCount at 0 and FilePaths null unless a test sets them.
ORV_MESSAGE Record(char* receivers, char* content)
{
    ORV_MESSAGE m{};
    m.MessageType = 1;
    m.MessageSubType = 1;
    m.ReceiveNumber = receivers;
    m.Content = content;
    return m;
}

TEST(SendValidation, RewritesOutOfRangeTypesInTheCallersRecord)
{
    struct Case {
        int type, subType, wantType, wantSubType;
    };
    // Each row gives the input type and subtype, then what validation must leave in the record.
    // Type 9 becomes 1 while its subtype 6 survives, so the two are checked separately. Types 0
    // and -1 become 1, as do subtypes 7 and 0. The pairs 4/3 and 2/6 pass unchanged. None of these
    // rewrites is an error.
    const Case cases[] = {{9, 6, 1, 6}, {0, 7, 1, 1}, {-1, 0, 1, 1}, {4, 3, 4, 3}, {2, 6, 2, 6}};
    char to[] = "0101";
    char text[] = "hi";
    for (const Case& c : cases) {
        ORV_MESSAGE m = Record(to, text);
        m.MessageType = c.type;
        m.MessageSubType = c.subType;
        // The record is passed by reference and read back below. The streamed original value names
        // the failing row.
        EXPECT_EQ(Session::ValidateMessageRecord(m), ORV_OK);
        EXPECT_EQ(m.MessageType, c.wantType) << c.type;
        EXPECT_EQ(m.MessageSubType, c.wantSubType) << c.subType;
    }
}

TEST(SendValidation, NeedsReceiversAndContentOrFiles)
{
    char to[] = "0101";
    char empty[] = "";
    char text[] = "hi";
    // The explicit \0 plus the literal's own terminator end the single path with two NUL bytes.
    char paths[] = "/tmp/a.wav\0";
    ORV_MESSAGE noReceivers = Record(empty, text);
    ORV_MESSAGE nullReceivers = Record(nullptr, text);
    ORV_MESSAGE nothing = Record(to, empty);
    // A file count with no path list, and below a path list with count 0: validation must see both
    // before files stand in for content.
    ORV_MESSAGE countWithoutPaths = Record(to, nullptr);
    countWithoutPaths.FileCount = 1;
    ORV_MESSAGE pathsWithoutCount = Record(to, nullptr);
    pathsWithoutCount.FilePaths = paths;
    ORV_MESSAGE filesOnly = Record(to, nullptr);
    filesOnly.FileCount = 1;
    filesOnly.FilePaths = paths;

    // An empty receiver string is refused just like a null one. Empty content with no files is
    // refused. Null content is accepted only in the last record, where count and paths are both
    // set.
    EXPECT_EQ(Session::ValidateMessageRecord(noReceivers), ORV_ERR_BAD_MESSAGE);
    EXPECT_EQ(Session::ValidateMessageRecord(nullReceivers), ORV_ERR_BAD_MESSAGE);
    EXPECT_EQ(Session::ValidateMessageRecord(nothing), ORV_ERR_BAD_MESSAGE);
    EXPECT_EQ(Session::ValidateMessageRecord(countWithoutPaths), ORV_ERR_BAD_MESSAGE);
    EXPECT_EQ(Session::ValidateMessageRecord(pathsWithoutCount), ORV_ERR_BAD_MESSAGE);
    EXPECT_EQ(Session::ValidateMessageRecord(filesOnly), ORV_OK);
}

TEST(SendSplit, ReceiversSkipEmptyPieces)
{
    // Separators at either end and doubled separators produce no empty receiver, so "||" and ""
    // both split to nothing. Order of the remaining pieces is kept.
    const std::map<std::string, std::vector<std::string>> cases = {
        {"0101|0102||0103", {"0101", "0102", "0103"}},
        {"0101", {"0101"}},
        {"|0101|", {"0101"}},
        {"||", {}},
        {"", {}},
    };
    for (const auto& [list, want] : cases)
        EXPECT_EQ(Session::SplitReceivers(list), want) << list;
}

TEST(SendSplit, FilePathsStopAtTheEndOfAShortList)
{
    // Two NUL-terminated paths back to back; the array's own terminator adds one more NUL after
    // "/b/c".
    const char two[] = "/a\0/b/c\0";
    EXPECT_EQ(Session::SplitFilePaths(two, 2), (std::vector<std::string>{"/a", "/b/c"}));
    // FileCount says 5, the list holds two: reading on would leave the buffer.
    EXPECT_EQ(Session::SplitFilePaths(two, 5), (std::vector<std::string>{"/a", "/b/c"}));
    // A null list yields nothing whatever the count claims.
    EXPECT_TRUE(Session::SplitFilePaths(nullptr, 3).empty());
}

TEST(SendItems, JoinInAscendingSequenceWhateverTheBase)
{
    // The maps are keyed by sequence number, so the order of the literals is irrelevant. Starting
    // at 0 or at 1 gives the same text.
    std::map<int, std::string> fromZero = {{2, "J3"}, {0, "J1"}, {1, "J2"}};
    std::map<int, std::string> fromOne = {{3, "J3"}, {1, "J1"}, {2, "J2"}};
    std::map<int, std::string> withEmpty = {{0, ""}, {1, "J2"}, {2, ""}, {3, "J4"}};
    EXPECT_EQ(Session::JoinItems(fromZero), "J1|J2|J3");
    EXPECT_EQ(Session::JoinItems(fromOne), "J1|J2|J3");
    // Empty items are dropped without leaving a doubled separator: {"", "J2", "", "J4"} joins to
    // "J2|J4", not "|J2||J4".
    EXPECT_EQ(Session::JoinItems(withEmpty), "J2|J4");
    EXPECT_EQ(Session::JoinItems(std::map<int, std::string>{}), "");
}

TEST(SendItems, CopyCutLeavesRoomForTheTerminator)
{
    // The buffer is prefilled with 'x', so a missing terminator would let EXPECT_STREQ run into
    // stray bytes.
    char buffer[10];
    std::memset(buffer, 'x', sizeof buffer);
    // For a 10-byte buffer at most 9 characters are copied, and the terminator goes in the tenth
    // byte. The return value is that count, not the source length.
    EXPECT_EQ(Session::CopyCut(buffer, sizeof buffer, "J0001|J0002|J0003"), 9u);
    EXPECT_STREQ(buffer, "J0001|J00");
    EXPECT_EQ(Session::CopyCut(buffer, sizeof buffer, "short"), 5u);
    EXPECT_STREQ(buffer, "short");
    // A one-byte buffer has room only for the terminator: 0 characters copied, byte 0 set to '\0'.
    char one[1] = {'x'};
    EXPECT_EQ(Session::CopyCut(one, 1, "abc"), 0u);
    EXPECT_EQ(one[0], '\0');
}

// Each id starts with 0 in ids and is listed in awaited. The acknowledge test shows the entry in
// ids reaching 1 once acknowledged.
std::shared_ptr<PendingSend> Send(std::initializer_list<const char*> ids)
{
    auto send = std::make_shared<PendingSend>();
    for (const char* id : ids) {
        send->ids.emplace(id, 0);
        send->awaited.insert(id);
    }
    return send;
}

TEST(PendingSendTable, SharedIdsAreSerialisedOthersRunInParallel)
{
    CPendingSendTable table;
    auto first = Send({"A", "B"});
    auto sameId = Send({"C", "B"});
    auto other = Send({"C", "D"});
    // first holds "A" and "B". sameId shares "B" and is refused as a whole. other shares nothing
    // with first and registers, giving 4 keys: A, B, C, D.
    ASSERT_TRUE(table.TryRegister(first));
    EXPECT_FALSE(table.TryRegister(sameId));
    EXPECT_EQ(table.Find("C"), nullptr) << "a refused registration leaves no key behind";
    EXPECT_TRUE(table.TryRegister(other));
    EXPECT_EQ(table.Size(), 4u);
    EXPECT_EQ(table.Find("B"), first);
}

TEST(PendingSendTable, CompletesWhenEveryIdIsAcknowledged)
{
    CPendingSendTable table;
    // The empty id is an ordinary key here. Acknowledging it first must neither complete the send
    // nor keep the key reserved.
    auto send = Send({"A", ""});
    ASSERT_TRUE(table.TryRegister(send));
    EXPECT_FALSE(table.Acknowledge(send, ""));
    EXPECT_FALSE(send->completed);
    // The acknowledged id is free again while the other is still awaited.
    auto next = Send({""});
    EXPECT_TRUE(table.TryRegister(next));
    // The last awaited id completes the send: Acknowledge returns true, the key "A" is released,
    // and "" now belongs to next.
    EXPECT_TRUE(table.Acknowledge(send, "A"));
    EXPECT_TRUE(send->completed);
    EXPECT_EQ(table.Find("A"), nullptr);
    EXPECT_EQ(table.Find(""), next);
    EXPECT_EQ(send->ids.at("A"), 1u);
}

TEST(PendingSendTable, CompleteAllHandsBackEachSendOnce)
{
    CPendingSendTable table;
    auto a = Send({"A", "B", "C"});
    auto b = Send({"D"});
    ASSERT_TRUE(table.TryRegister(a));
    ASSERT_TRUE(table.TryRegister(b));
    // a holds three keys yet is returned once: 2 sends, both completed with ORV_ERR_TIMEOUT. The
    // table is left empty, so a second call returns nothing.
    const auto all = table.CompleteAll();
    EXPECT_EQ(all.size(), 2u);
    EXPECT_TRUE(a->completed && b->completed);
    EXPECT_EQ(a->outcome.result, ORV_ERR_TIMEOUT);
    EXPECT_EQ(table.Size(), 0u);
    EXPECT_TRUE(table.CompleteAll().empty());
}

TEST(PendingSendTable, CompleteOnlyReleasesKeysStillItsOwn)
{
    CPendingSendTable table;
    auto a = Send({"A"});
    ASSERT_TRUE(table.TryRegister(a));
    // After this, a is complete and "A" is free for b to register.
    table.Acknowledge(a, "A"); // completes a, frees "A"
    auto b = Send({"A"});
    ASSERT_TRUE(table.TryRegister(b));
    table.Complete(a); // a second completion of a must not free b's key
    EXPECT_EQ(table.Find("A"), b);
}

} // namespace
