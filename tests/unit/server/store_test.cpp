// The SQLite store: schema, accounts, the report setting, persistence, damaged files.
#include "sdk/protocol/FieldCipher.h"
#include "server/MessageServer.h"
#include "server/store/ServerStore.h"
#include "tests/support/TempFolder.h"
#include "tests/unit/server/RawClient.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>

namespace orvtest {
namespace {

using OrvServer::Account;
using OrvServer::CServerStore;

TEST(StoreTest, SchemaHasEveryTable)
{
    std::unique_ptr<CServerStore> store;
    ASSERT_EQ(CServerStore::Open(":memory:", &store), S_OK);
    std::vector<std::string> tables;
    ASSERT_EQ(store->TableNames(&tables), S_OK);
    // The names are compared as one sorted list, so an extra or a missing table fails the test.
    EXPECT_EQ(tables, (std::vector<std::string>{"accounts", "arrival_settings", "jobs", "messages",
                                                "reports", "reserved_messages"}));
}

TEST(StoreTest, AccountsAndReportSetting)
{
    std::unique_ptr<CServerStore> store;
    ASSERT_EQ(CServerStore::Open(":memory:", &store), S_OK);
    // The fields follow the accounts columns: provider, user, ticket, key number and key text.
    Account alice{"sp", "alice", "t1", 1, "k1"};
    ASSERT_EQ(store->PutAccount(alice), S_OK);
    ASSERT_EQ(store->PutAccount({"sp", "bob", "t2", 0, "k2"}), S_OK);

    Account found;
    EXPECT_EQ(store->FindAccount("sp", "alice", &found), S_OK);
    EXPECT_EQ(found, alice);
    // An unknown user answers S_FALSE, not an error, and leaves the output as it was.
    EXPECT_EQ(store->FindAccount("sp", "carol", &found), S_FALSE);
    EXPECT_EQ(found, alice);                                       // untouched
    EXPECT_EQ(store->FindAccount("SP", "alice", &found), S_FALSE); // exact match only

    // Putting the same user again replaces ticket, key and key text.
    alice.authTicket = "t9";
    alice.keyText = "k9 with spaces";
    ASSERT_EQ(store->PutAccount(alice), S_OK);
    std::vector<Account> all;
    ASSERT_EQ(store->ListAccounts(&all), S_OK);
    ASSERT_EQ(all.size(), 2u);
    // Still two accounts after the second put of alice: the put replaced her row instead of adding
    // one, and she is listed first.
    EXPECT_EQ(all[0], alice);

    std::int32_t report = -1;
    EXPECT_EQ(store->GetSendReport("sp", "alice", &report), S_OK);
    // An account that was never given a report setting reads 0.
    EXPECT_EQ(report, 0);
    EXPECT_EQ(store->SetSendReport("sp", "alice", 1), S_OK);
    EXPECT_EQ(store->GetSendReport("sp", "alice", &report), S_OK);
    EXPECT_EQ(report, 1);
    // Setting the report for a user without an account answers S_FALSE.
    EXPECT_EQ(store->SetSendReport("sp", "nobody", 1), S_FALSE);
}

// The seam for rows no member writes: a write's rows stay only when it answers SQLITE_DONE, its
// failure is reported as the members report theirs, and the store takes the next write after a
// rolled-back one.
TEST(StoreTest, TransactKeepsAWriteWholeOrNotAtAll)
{
    std::unique_ptr<CServerStore> store;
    ASSERT_EQ(CServerStore::Open(":memory:", &store), S_OK);
    // Each case adds one account inside Transact and then makes the write answer c.answer; only
    // SQLITE_DONE keeps the account, so FindAccount must answer S_OK for "kept" and "after" and
    // S_FALSE for the others.
    struct Case {
        const char* user;
        int answer; // what the write answers after adding the user's account
        HRESULT hr;
    };
    const Case cases[] = {
        {"kept", SQLITE_DONE, S_OK},
        {"failed", SQLITE_IOERR, E_FAIL},
        {"busy", SQLITE_BUSY, OrvServer::HR_STORE_BUSY},
        {"rows", SQLITE_ROW, E_FAIL}, // rows where none were expected
        {"after", SQLITE_DONE, S_OK},
    };
    for (const Case& c : cases) {
        // The callback gets the statement cache and the raw handle, and what it returns decides
        // whether the transaction is kept.
        const HRESULT hr = store->Transact([&](OrvServer::CStatementCache&, sqlite3* db) {
            const std::string sql = std::string("INSERT INTO accounts (service_provider_id,"
                                                " end_user_id, auth_ticket, auth_key, key_text)"
                                                " VALUES ('sp', '") +
                                    c.user + "', 't', 0, 'k')";
            // If the insert itself fails, SQLITE_ERROR is returned, so a broken statement cannot
            // pass for the case's answer.
            return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK
                       ? c.answer
                       : SQLITE_ERROR;
        });
        EXPECT_EQ(hr, c.hr) << c.user;
        Account found;
        // For "busy": the write answers SQLITE_BUSY, Transact gives HR_STORE_BUSY, and alice-like
        // user "busy" is not found because the insert was rolled back.
        EXPECT_EQ(store->FindAccount("sp", c.user, &found),
                  c.answer == SQLITE_DONE ? S_OK : S_FALSE)
            << c.user;
    }
}

// A send of several messages is one entry of the inbox, placed by its newest message, even when
// another send's messages were stored between its own (two sessions sending at once).
TEST(StoreTest, InboxPagesCountSendsNotMessages)
{
    std::unique_ptr<CServerStore> store;
    ASSERT_EQ(CServerStore::Open(":memory:", &store), S_OK);
    // Stored in this order; A's newest message is the last row, C's the one before it.
    for (const char* group : {"A", "B", "C", "A", "B", "C", "D", "C", "A"}) {
        CServerStore::SentMessage message;
        message.groupId = group;
        message.serviceProviderId = "sp";
        message.endUserId = "alice";
        message.content = std::string("text of ") + group;
        message.submitTime = "20261214120000";
        message.receivers = {"01011112222"};
        // Each store gives one job id for the single receiver; the ids are not checked here.
        std::vector<std::string> jobs;
        ASSERT_EQ(store->StoreSentMessage(message, 1, &jobs), S_OK);
    }
    const struct {
        std::size_t limit, offset;
        std::string search;
        std::vector<std::string> groups;
        std::int64_t total;
    } cases[] = {
        {50, 0, "", {"A", "C", "D", "B"}, 4},
        {2, 0, "", {"A", "C"}, 4},
        {2, 2, "", {"D", "B"}, 4},
        {2, 3, "", {"B"}, 4},
        {2, 4, "", {}, 4},
        {0, 0, "", {}, 4},
        {50, 0, "of B", {"B"}, 1},
        {1, 1, "of", {"C"}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.limit << "/" << c.offset << "/" << c.search);
        CServerStore::InboxFilter filter;
        filter.limit = c.limit;
        filter.offset = c.offset;
        filter.search = c.search;
        std::vector<CServerStore::InboxSend> sends;
        std::int64_t total = -1;
        ASSERT_EQ(store->ListInbox(filter, &sends, &total), S_OK);
        std::vector<std::string> groups;
        for (const auto& send : sends) {
            groups.push_back(send.groupId);
        }
        EXPECT_EQ(groups, c.groups);
        EXPECT_EQ(total, c.total);
    }
    CServerStore::InboxFilter first;
    first.limit = 1;
    std::vector<CServerStore::InboxSend> sends;
    std::int64_t total = 0;
    ASSERT_EQ(store->ListInbox(first, &sends, &total), S_OK);
    ASSERT_EQ(sends.size(), 1u);
    // The first page holds A, whose three messages all come back with the send.
    EXPECT_EQ(sends[0].messages.size(), 3u) << "every message of the send, oldest first";
}

TEST(StoreTest, AFileKeepsItsContentAcrossOpens)
{
    orvtest::CTempFolder folder;
    // The store is on a real file in the temporary folder, so its content can outlive the first
    // CServerStore.
    const std::string path = (folder / "server.db");
    {
        std::unique_ptr<CServerStore> store;
        ASSERT_EQ(CServerStore::Open(path, &store), S_OK);
        ASSERT_EQ(store->PutAccount({"sp", "alice", "t1", 1, "k1"}), S_OK);
        ASSERT_EQ(store->SetSendReport("sp", "alice", 1), S_OK);
    }
    std::unique_ptr<CServerStore> store;
    ASSERT_EQ(CServerStore::Open(path, &store), S_OK);
    Account found;
    EXPECT_EQ(store->FindAccount("sp", "alice", &found), S_OK);
    std::int32_t report = 0;
    EXPECT_EQ(store->GetSendReport("sp", "alice", &report), S_OK);
    // Both the account and the report setting of 1 are read back from the reopened file.
    EXPECT_EQ(report, 1);
}

TEST(StoreTest, UnusableFilesAreRefused)
{
    orvtest::CTempFolder folder;
    const std::string junk = (folder / "junk.db");
    // 4096 bytes of 'x' give a file that exists but is not a SQLite database.
    std::ofstream(junk) << std::string(4096, 'x');
    const std::string newer = (folder / "newer.db");
    {
        std::unique_ptr<CServerStore> store;
        // Opening once creates a valid store file, so only the user_version change below makes it
        // unusable.
        ASSERT_EQ(CServerStore::Open(newer, &store), S_OK);
    }
    {
        // A schema from a later server: this one must not write into it.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(newer.c_str(), &db), SQLITE_OK);
        // A user_version of 99 marks the file as written by a schema this store does not accept.
        EXPECT_EQ(sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {"not a database", junk},
        {"missing folder", (folder / "no/such/folder/x.db")},
        {"newer schema", newer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CServerStore> store;
        // Every refusal answers HR_STORE_OPEN and leaves the output pointer empty, so no
        // half-opened store escapes.
        EXPECT_EQ(CServerStore::Open(c.path, &store), OrvServer::HR_STORE_OPEN);
        EXPECT_FALSE(store);
    }
}

// The standalone server's history survives a restart: accounts given once stay.
TEST(StoreTest, ServerOnAFileRemembersAccountsAfterRestart)
{
    orvtest::CTempFolder folder;
    OrvServer::ServerOptions options;
    options.databasePath = (folder / "server.db");
    // With the demo account off, alice is the only account, given only to the first server.
    options.demoAccount = false;
    options.accounts = {{"sp", "alice", "t1", 0, "k1"}};
    {
        OrvServer::CMessageServer server(options);
        ASSERT_EQ(server.Start(), S_OK);
    }
    // The second server gets no accounts, so alice can register only if the first server's store
    // kept her.
    options.accounts.clear();
    OrvServer::CMessageServer server(options);
    ASSERT_EQ(server.Start(), S_OK);
    RawClient client(server.ProtocolPort());
    Protocol::CMASRequestRegist regist;
    regist.ServiceProviderID = "sp";
    regist.EndUserID = "alice";
    regist.AuthTicket = "t1";
    ASSERT_TRUE(client.Send(regist));
    auto answer = client.NextAs<Protocol::CMASResponseRegist>();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Result, OrvServer::ResultCode::kOk);
}

// A server reopening its store goes on numbering sends: the session ids and the group counter
// start again, and a GroupID its history already holds named two sends.
TEST(StoreTest, GroupIdsStayUniqueAcrossRestartsOnAKeptStore)
{
    orvtest::CTempFolder folder;
    OrvServer::ServerOptions options;
    options.databasePath = (folder / "server.db");
    // The recommendation endpoint is not needed here, so it stays off.
    options.recommendEnabled = false;
    const auto sendOne = [&](std::vector<std::u16string>* groups) {
        OrvServer::CMessageServer server(options);
        ASSERT_EQ(server.Start(), S_OK);
        RawClient client(server.ProtocolPort());
        ASSERT_EQ(client.RegisterDemo(), OrvServer::ResultCode::kOk);
        for (int i = 0; i < 2; ++i) {
            Protocol::CMASRequestSendMessage send;
            send.Message.resize(1);
            // Receiver and content are sent encrypted with the demo account's key, which the
            // server decrypts with the same key.
            const std::string& key = OrvServer::DemoAccount().keyText;
            std::string receiver, content;
            ASSERT_EQ(Protocol::EncryptField(key, "01011112222", receiver), S_OK);
            ASSERT_EQ(Protocol::EncryptField(key, "hello", content), S_OK);
            send.Message[0].ReceiveNumber = {receiver};
            send.Message[0].Content = content;
            ASSERT_TRUE(client.Send(send));
            auto answer = client.NextAs<Protocol::CMASResponseSendMessageAll>();
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->Result, OrvServer::ResultCode::kOk);
            groups->push_back(answer->GroupID);
        }
    };
    std::vector<std::u16string> groups;
    // Two server lifetimes on the same file, each sending twice, give four GroupIDs that must all
    // differ even though each server starts counting anew.
    sendOne(&groups);
    sendOne(&groups);
    ASSERT_EQ(groups.size(), 4u);
    const std::set<std::u16string> distinct(groups.begin(), groups.end());
    EXPECT_EQ(distinct.size(), groups.size());
}

TEST(StoreTest, ServerStartFailsOnAnUnusableStore)
{
    orvtest::CTempFolder folder;
    OrvServer::ServerOptions options;
    options.databasePath = (folder / "missing/x.db");
    OrvServer::CMessageServer server(options);
    // A store folder that does not exist makes Start fail with HR_STORE_OPEN and leaves the server
    // not running.
    EXPECT_EQ(server.Start(), OrvServer::HR_STORE_OPEN);
    EXPECT_FALSE(server.Running());
    // Adding an account to a server that never started answers E_UNEXPECTED.
    EXPECT_EQ(server.AddAccount(OrvServer::DemoAccount()), E_UNEXPECTED);
}

} // namespace
} // namespace orvtest
