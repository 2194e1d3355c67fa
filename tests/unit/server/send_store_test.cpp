// What the server keeps of a req_send_message: the message, one job per receiver, and the
// reserved row, all or nothing.
#include "server/store/ServerStore.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using OrvServer::CServerStore;

// Builds a send from group G1 by user "user" with the given receivers; a reserved one also gets
// reserveType 2 and a reserve time, which the test expects to become one row of reserved_messages.
CServerStore::SentMessage Message(std::vector<std::string> receivers, bool reserved)
{
    CServerStore::SentMessage m;
    m.groupId = "G1";
    m.serviceProviderId = "sp";
    m.endUserId = "user";
    m.messageType = 1;
    m.content = "hello";
    m.submitTime = "20260101120000";
    m.receivers = std::move(receivers);
    if (reserved) {
        m.reserveType = 2;
        m.reserveTime = "20301231235959";
    }
    return m;
}

std::int64_t Rows(CServerStore& store, const char* table)
{
    // Starts at -1 so that a failed count shows as -1 instead of a plausible number; EXPECT rather
    // than ASSERT lets the test go on and report every table.
    std::int64_t n = -1;
    EXPECT_EQ(store.CountRows(table, &n), S_OK);
    return n;
}

TEST(SendStore, JobsPerReceiverAndReservedRows)
{
    std::unique_ptr<CServerStore> store;
    ASSERT_EQ(CServerStore::Open(":memory:", &store), S_OK);
    std::vector<std::string> first, second;
    // Three receivers yield three job ids in first, one receiver yields one in second: in all 2
    // messages, 4 jobs and 1 reserved row.
    ASSERT_EQ(store->StoreSentMessage(Message({"0101", "0102", "0103"}, true), 0, &first), S_OK);
    ASSERT_EQ(store->StoreSentMessage(Message({"0201"}, false), 1, &second), S_OK);
    EXPECT_EQ(first.size(), 3u);
    EXPECT_EQ(second.size(), 1u);
    std::set<std::string> ids(first.begin(), first.end());
    ids.insert(second.begin(), second.end());
    EXPECT_EQ(ids.size(), 4u) << "job ids are unique across messages";
    EXPECT_EQ(Rows(*store, "messages"), 2);
    EXPECT_EQ(Rows(*store, "jobs"), 4);
    EXPECT_EQ(Rows(*store, "reserved_messages"), 1);
    std::int64_t n = 0;
    // A table name carrying SQL is refused with E_INVALIDARG.
    EXPECT_EQ(store->CountRows("accounts; DROP TABLE jobs", &n), E_INVALIDARG);
}

} // namespace
