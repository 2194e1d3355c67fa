// The connection-free parts of sending: record validation, receiver and path splitting, the
// acknowledgement's item text and the pending-send table's registration, completion and
// expiry rules.
#include "sdk/session/SendFlow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Session::CPendingSendTable;
using Session::PendingSend;
using namespace std::chrono_literals;

// Value-initialises the record, so FileCount is 0 and FilePaths is null unless a test sets them,
// then sets both types to 1. The two pointers are stored as given, so the caller's arrays must
// outlive the record.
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
    // Each case is {type, subType, wantType, wantSubType}. For example, {9, 6} becomes {1, 6}:
    // type 9 is rewritten and subtype 6 kept. {0, 7} and {-1, 0} fall back to {1, 1}. {4, 3} and
    // {2, 6} pass unchanged.
    const Case cases[] = {{9, 6, 1, 6}, {0, 7, 1, 1}, {-1, 0, 1, 1}, {4, 3, 4, 3}, {2, 6, 2, 6}};
    char to[] = "0101";
    char text[] = "hi";
    for (const Case& c : cases) {
        ORV_MESSAGE m = Record(to, text);
        m.MessageType = c.type;
        m.MessageSubType = c.subType;
        // Out-of-range types are corrected rather than rejected: the call still returns ORV_OK and
        // writes the fixes into the record it was handed.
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
    // The list is NUL-separated: the explicit \0 plus the literal's own terminator give the double
    // NUL that ends it.
    char paths[] = "/tmp/a.wav\0";
    ORV_MESSAGE noReceivers = Record(empty, text);
    ORV_MESSAGE nullReceivers = Record(nullptr, text);
    // An empty Content with no files counts as nothing to send.
    ORV_MESSAGE nothing = Record(to, empty);
    // FileCount and FilePaths must come together; either one alone is refused. With both present,
    // a null Content is accepted.
    ORV_MESSAGE countWithoutPaths = Record(to, nullptr);
    countWithoutPaths.FileCount = 1;
    ORV_MESSAGE pathsWithoutCount = Record(to, nullptr);
    pathsWithoutCount.FilePaths = paths;
    ORV_MESSAGE filesOnly = Record(to, nullptr);
    filesOnly.FileCount = 1;
    filesOnly.FilePaths = paths;

    EXPECT_EQ(Session::ValidateMessageRecord(noReceivers), ORV_ERR_BAD_MESSAGE);
    EXPECT_EQ(Session::ValidateMessageRecord(nullReceivers), ORV_ERR_BAD_MESSAGE);
    EXPECT_EQ(Session::ValidateMessageRecord(nothing), ORV_ERR_BAD_MESSAGE);
    EXPECT_EQ(Session::ValidateMessageRecord(countWithoutPaths), ORV_ERR_BAD_MESSAGE);
    EXPECT_EQ(Session::ValidateMessageRecord(pathsWithoutCount), ORV_ERR_BAD_MESSAGE);
    EXPECT_EQ(Session::ValidateMessageRecord(filesOnly), ORV_OK);
}

TEST(SendSplit, FilePathsStopAtTheEndOfAShortList)
{
    // Two paths, each followed by a NUL, with the literal's terminator closing the list.
    const char two[] = "/a\0/b/c\0";
    EXPECT_EQ(Session::SplitFilePaths(two, 2), (std::vector<std::string>{"/a", "/b/c"}));
    // FileCount says 5, the list holds two: reading on would leave the buffer.
    EXPECT_EQ(Session::SplitFilePaths(two, 5), (std::vector<std::string>{"/a", "/b/c"}));
    // A null list yields no paths whatever the count.
    EXPECT_TRUE(Session::SplitFilePaths(nullptr, 3).empty());
}

TEST(SendItems, JoinInAscendingSequenceWhateverTheBase)
{
    // Keys are sequence numbers, and std::map walks them in ascending order, so insertion order
    // and a base of 0 or 1 give the same text. Empty items are skipped rather than joined as empty
    // fields: withEmpty gives "J2|J4", not "|J2||J4".
    std::map<int, std::string> fromZero = {{2, "J3"}, {0, "J1"}, {1, "J2"}};
    std::map<int, std::string> fromOne = {{3, "J3"}, {1, "J1"}, {2, "J2"}};
    std::map<int, std::string> withEmpty = {{0, ""}, {1, "J2"}, {2, ""}, {3, "J4"}};
    EXPECT_EQ(Session::JoinItems(fromZero), "J1|J2|J3");
    EXPECT_EQ(Session::JoinItems(fromOne), "J1|J2|J3");
    EXPECT_EQ(Session::JoinItems(withEmpty), "J2|J4");
    EXPECT_EQ(Session::JoinItems(std::map<int, std::string>{}), "");
}

TEST(SendItems, CopyCutLeavesRoomForTheTerminator)
{
    // The buffer is pre-filled with 'x', so a result left without a terminator would make the
    // string checks fail.
    char buffer[10];
    std::memset(buffer, 'x', sizeof buffer);
    // A size of 10 leaves 9 characters plus the terminator. The 17-character text is cut to
    // "J0001|J00", and the return value is the count of characters copied.
    EXPECT_EQ(Session::CopyCut(buffer, sizeof buffer, "J0001|J0002|J0003"), 9u);
    EXPECT_STREQ(buffer, "J0001|J00");
    EXPECT_EQ(Session::CopyCut(buffer, sizeof buffer, "short"), 5u);
    EXPECT_STREQ(buffer, "short");
    // A size of 1 holds only the terminator: nothing is copied and the buffer becomes "".
    char one[1] = {'x'};
    EXPECT_EQ(Session::CopyCut(one, 1, "abc"), 0u);
    EXPECT_EQ(one[0], '\0');
}

using Clock = Session::CPendingSendTable::Clock;

// Builds an unregistered pending send carrying the given ids. The table keys each of these ids to
// the same send.
std::shared_ptr<PendingSend> Send(std::initializer_list<const char*> ids)
{
    auto send = std::make_shared<PendingSend>();
    for (const char* id : ids)
        send->ids.insert(id);
    return send;
}

// One base time for every table test. The tables take times as arguments, so deadlines are plain
// offsets from t0 and no test sleeps.
const Clock::time_point t0 = Clock::now();

TEST(PendingSendTable, SharedIdsAreSerialisedOthersRunInParallel)
{
    CPendingSendTable table;
    auto first = Send({"A", "B"});
    auto sameId = Send({"C", "B"});
    auto other = Send({"C", "D"});
    // Registration is all-or-nothing. sameId collides with first on "B", so it is refused, and its
    // "C" must not stay behind, or other would be refused too. Size counts keys (A, B, C, D gives
    // 4), while PendingCount counts sends.
    ASSERT_TRUE(table.TryRegister(first, t0));
    EXPECT_FALSE(table.TryRegister(sameId, t0));
    EXPECT_EQ(table.Find("C"), nullptr) << "a refused registration leaves no key behind";
    EXPECT_EQ(table.PendingCount(), 1u);
    EXPECT_TRUE(table.TryRegister(other, t0));
    EXPECT_EQ(table.Size(), 4u);
    EXPECT_EQ(table.Find("B"), first);
}

TEST(PendingSendTable, EveryIdFindsTheSendAndCompletingReleasesThemAll)
{
    CPendingSendTable table;
    // The empty id is an ordinary key, so every send without a CustomMessageID collides on it and
    // must wait for the previous one.
    auto send = Send({"A", ""});
    ASSERT_TRUE(table.TryRegister(send, t0));
    EXPECT_EQ(table.Find("A"), send);
    EXPECT_EQ(table.Find(""), send);
    // Completion marks the send and releases every one of its keys at once. That is why the empty
    // id can be registered again below.
    table.Complete(send); // the first answer, for either id, completes the whole send
    EXPECT_TRUE(send->completed);
    EXPECT_EQ(table.Find("A"), nullptr) << "a later answer for the other id finds nothing";
    EXPECT_EQ(table.Find(""), nullptr);
    EXPECT_EQ(table.PendingCount(), 0u);
    auto next = Send({""});
    EXPECT_TRUE(table.TryRegister(next, t0));
}

TEST(PendingSendTable, ExpiryTakesTheDueSendsOldestFirst)
{
    CPendingSendTable table;
    auto a = Send({"A"});
    auto b = Send({"B"});
    auto c = Send({"C"});
    // The time given to TryRegister acts as the send's deadline: NextDeadline reports t0 + 1s for
    // a.
    ASSERT_TRUE(table.TryRegister(a, t0 + 1s));
    ASSERT_TRUE(table.TryRegister(b, t0 + 2s));
    ASSERT_TRUE(table.TryRegister(c, t0 + 3s));
    // Because b is completed, at t0 + 2500ms only a is due, even though b's deadline has passed.
    table.Complete(b); // answered in time: never expires

    Clock::time_point next;
    ASSERT_TRUE(table.NextDeadline(&next));
    EXPECT_EQ(next, t0 + 1s);
    EXPECT_TRUE(table.ExpireDue(t0 + 500ms).empty());

    const auto expired = table.ExpireDue(t0 + 2500ms);
    ASSERT_EQ(expired.size(), 1u);
    EXPECT_EQ(expired[0], a);
    EXPECT_TRUE(a->completed);
    EXPECT_EQ(a->outcome.result, ORV_ERR_TIMEOUT);
    EXPECT_EQ(table.Find("A"), nullptr) << "an expired send's id is free for the next send";
    ASSERT_TRUE(table.NextDeadline(&next));
    EXPECT_EQ(next, t0 + 3s);

    // c goes at t0 + 10s. With nothing left, NextDeadline returns false and no keys remain.
    EXPECT_EQ(table.ExpireDue(t0 + 10s).size(), 1u);
    EXPECT_FALSE(table.NextDeadline(&next));
    EXPECT_EQ(table.Size(), 0u);
}

TEST(PendingSendTable, CompleteAllHandsBackEachSendOnce)
{
    CPendingSendTable table;
    auto a = Send({"A", "B", "C"});
    auto b = Send({"D"});
    ASSERT_TRUE(table.TryRegister(a, t0));
    ASSERT_TRUE(table.TryRegister(b, t0));
    // a holds three keys but comes back once. Both sends are marked with ORV_ERR_TIMEOUT, and a
    // second call finds nothing.
    const auto all = table.CompleteAll();
    EXPECT_EQ(all.size(), 2u);
    EXPECT_TRUE(a->completed && b->completed);
    EXPECT_EQ(a->outcome.result, ORV_ERR_TIMEOUT);
    EXPECT_EQ(table.Size(), 0u);
    EXPECT_EQ(table.PendingCount(), 0u);
    EXPECT_TRUE(table.CompleteAll().empty());
    EXPECT_TRUE(table.ExpireDue(t0 + 1h).empty()) << "a completed send never expires";
}

TEST(PendingSendTable, CompleteOnlyReleasesKeysStillItsOwn)
{
    CPendingSendTable table;
    auto a = Send({"A"});
    ASSERT_TRUE(table.TryRegister(a, t0));
    table.Complete(a); // answered, frees "A"
    auto b = Send({"A"});
    ASSERT_TRUE(table.TryRegister(b, t0));
    // Complete must check that "A" still maps to a before erasing it. Otherwise b's entry would
    // vanish while b is pending, and another send could register "A" alongside it.
    table.Complete(a); // a second completion of a must not free b's key
    EXPECT_EQ(table.Find("A"), b);
    EXPECT_EQ(table.PendingCount(), 1u);
}

} // namespace
