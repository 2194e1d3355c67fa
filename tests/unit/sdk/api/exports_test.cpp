// Argument checks and handle rules of the sixteen exports. Checks come before any network
// work: an open handle here has no connection, so a call that gets past its checks answers
// 14 (not connected).
#include "ORVMSG_VAVU.h"

#include "sdk/api/CClientTable.h"
#include "tests/support/LoopbackPeer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

using OrvApi::CClientTable;

namespace {

// A handle number far above the small ones the table hands out from 1 upward, so no Insert in
// these tests reaches it and it always resolves to nothing.
constexpr int kUnknown = 987654;

// Each test gets two fresh handles in the process-wide table: one for a client that is not
// connected, and one whose slot holds no object. Together with kUnknown, these give the three
// handle cases every export is checked against.
class Exports : public ::testing::Test {
protected:
    void SetUp() override
    {
        open_ = CClientTable::Instance().Insert(HVTL::CObject<Session::CMASClient>::New());
        // Inserting an empty ClientRef gives a handle that Find reports as found but with a null
        // client; the exports answer ORV_ERR_INTERNAL for it rather than ORV_ERR_INVALID_HANDLE.
        empty_ = CClientTable::Instance().Insert(OrvApi::ClientRef());
        ASSERT_GT(open_, 0);
        ASSERT_GT(empty_, 0);
    }
    // ORVClose answers ORV_OK for handles already closed, so tests that close open_ themselves
    // still tear down without error.
    void TearDown() override
    {
        ORVClose(open_);
        ORVClose(empty_);
    }

    int open_ = 0;  // a client that is not connected
    int empty_ = 0; // a handle that resolves to no object
};

// Each row breaks exactly one argument and keeps the rest valid. No endpoint is set, yet the
// answer is ORV_ERR_INVALID_ARG, which shows the checks run before any network work. An auth key
// of 0 passes while -1 does not.
TEST_F(Exports, ConnectChecksEveryArgumentFirst)
{
    struct Case {
        const char* name;
        const char *sp, *user, *key, *ticket;
        int authKey;
        bool withHandle;
    };
    const Case cases[] = {
        {"null handleOut", "sp", "u", "k", "t", 0, false},
        {"null provider", nullptr, "u", "k", "t", 0, true},
        {"empty provider", "", "u", "k", "t", 0, true},
        {"null user", "sp", nullptr, "k", "t", 0, true},
        {"empty user", "sp", "", "k", "t", 0, true},
        {"empty key text", "sp", "u", "", "t", 0, true},
        {"null key text", "sp", "u", nullptr, "t", 0, true},
        {"empty ticket", "sp", "u", "k", "", 0, true},
        {"null ticket", "sp", "u", "k", nullptr, 0, true},
        {"negative auth key", "sp", "u", "k", "t", -1, true},
    };
    for (const Case& c : cases) {
        int handle = -5;
        EXPECT_EQ(ORVConnect(c.sp, c.user, c.key, c.ticket, c.authKey, nullptr,
                             c.withHandle ? &handle : nullptr),
                  ORV_ERR_INVALID_ARG)
            << c.name;
        // Still -5: a refused connect writes nothing through handleOut.
        EXPECT_EQ(handle, -5) << c.name;
    }
}

// The connect's own handle is never returned, so the test finds the next free number another way.
// It inserts and removes an empty slot, connects, and then checks that the next insert gets that
// same number back.
TEST_F(Exports, FailedConnectLeavesNoHandleBehind)
{
    // Without a reachable server the connect fails with 14 and closes its handle: the next
    // handle handed out is the same one. Both the recommendation and the fallback point at a
    // loopback port that refuses.
    orvtest::RefusingPort refusing;
    const std::string endpoint = "127.0.0.1:" + std::to_string(refusing.Port());
    ::setenv("ORVMSG_RECOMMEND", endpoint.c_str(), 1);
    ::setenv("ORVMSG_FALLBACK", endpoint.c_str(), 1);
    int handle = -5;
    // An empty string and, at 430, null in the sixth argument both get past the checks to the
    // refusing port.
    EXPECT_EQ(ORVConnect("sp", "u", "k", "t", 0, "", &handle), ORV_ERR_NETWORK);
    EXPECT_EQ(handle, -5);
    const int next = CClientTable::Instance().Insert(OrvApi::ClientRef());
    // Remove hands back what the slot held, here nothing. Freeing `next` makes it the number the
    // table hands out next.
    EXPECT_TRUE(CClientTable::Instance().Remove(next).get() == nullptr);
    EXPECT_EQ(ORVConnect("sp", "u", "k", "t", 0, nullptr, &handle), ORV_ERR_NETWORK);
    // Had the failed connect kept its handle, it would hold `next`, and this insert would receive
    // a different number.
    EXPECT_EQ(CClientTable::Instance().Insert(OrvApi::ClientRef()), next);
    ORVClose(next);
    ::unsetenv("ORVMSG_RECOMMEND");
    ::unsetenv("ORVMSG_FALLBACK");
}

// Unknown, zero and already-closed handles all answer ORV_OK. Only a later call on the closed
// handle shows it is gone.
TEST_F(Exports, CloseIsAlwaysZeroAndInvalidatesTheHandle)
{
    EXPECT_EQ(ORVClose(kUnknown), ORV_OK);
    EXPECT_EQ(ORVClose(0), ORV_OK);
    EXPECT_EQ(ORVClose(open_), ORV_OK);
    EXPECT_EQ(ORVClose(open_), ORV_OK);
    EXPECT_EQ(ORVSetConfig(open_, 1), ORV_ERR_INVALID_HANDLE);
}

void Kickout(int, int, void*) {}
void Result(int, ORV_SEND_RESULT*, void*) {}
void Report(int, ORV_REPORT, void*) {}
void Arrival(int, ORV_ARRIVAL_MESSAGE, void*) {}

TEST_F(Exports, SettersStoreOrAnswerTheHandleCodes)
{
    using Setter = std::function<int(int)>;
    // The last setter clears a slot with a null function. Clearing follows the same handle rules
    // as storing.
    const Setter setters[] = {
        [](int h) { return ORVSetKickoutCallbackFunc(h, Kickout, nullptr); },
        [](int h) { return ORVSetResultCallbackFunc(h, Result, nullptr); },
        [](int h) { return ORVSetReportCallbackFunc(h, Report, nullptr); },
        [](int h) { return ORVSetArrivalMessageCallbackFunc(h, Arrival, nullptr); },
        [](int h) { return ORVSetKickoutCallbackFunc(h, nullptr, nullptr); },
    };
    for (const Setter& set : setters) {
        EXPECT_EQ(set(open_), ORV_OK);
        EXPECT_EQ(set(kUnknown), ORV_ERR_INVALID_HANDLE);
        // A found slot without an object is an internal fault, not an unknown handle.
        EXPECT_EQ(set(empty_), ORV_ERR_INTERNAL);
    }
    // The client is fetched first, so the slot the setter stores into can be read directly.
    auto client = CClientTable::Instance().Find(open_).client;
    int user = 0;
    ASSERT_EQ(ORVSetReportCallbackFunc(open_, Report, &user), ORV_OK);
    // The slot keeps both the function and the user pointer exactly as passed.
    EXPECT_EQ(client->report.Load().fn, &Report);
    EXPECT_EQ(client->report.Load().user, &user);
    ASSERT_EQ(ORVSetReportCallbackFunc(open_, nullptr, nullptr), ORV_OK);
    // A null function empties the slot, and Load() then tests false.
    EXPECT_FALSE(client->report.Load());
}

TEST_F(Exports, CloseEmptiesTheKickoutSlot)
{
    // This reference keeps the client alive past ORVClose, so its fields can still be read
    // afterwards.
    auto client = CClientTable::Instance().Find(open_).client;
    ASSERT_EQ(ORVSetKickoutCallbackFunc(open_, Kickout, nullptr), ORV_OK);
    ORVClose(open_);
    EXPECT_FALSE(client->kickout.Load());
    // Close also resets the client's own handle to 0.
    EXPECT_EQ(client->Handle(), 0);
}

// One row per call: its code for an unknown handle, a handle without an object, and an
// open handle with arguments that fail or pass the checks.
struct CallCase {
    const char* name;
    std::function<int(int handle)> call;
    // Only the open-handle result is listed. The unknown and empty handle results follow from the
    // loop below.
    int expected; // on the open, unconnected handle
};

TEST_F(Exports, ArgumentCodesOfEveryExport)
{
    // These are static so the captureless lambdas can use them. Being static, they start
    // zero-filled.
    static ORV_MESSAGE message;
    static ORV_FILE_INFO info;
    const std::string dir = ::testing::TempDir();
    // Rows expecting ORV_ERR_NETWORK passed every check on the unconnected client. Among them are
    // a two-record send with an empty workbook path, a text arrival with neither file nor content,
    // a bar-separated list for a fax upload, a leading bar, and a null job to delete.
    const CallCase cases[] = {
        {"send: null records",
         [](int h) { return ORVSendMessage(h, nullptr, 1, nullptr, false, nullptr); },
         ORV_ERR_INVALID_ARG},
        {"send: zero count",
         [](int h) { return ORVSendMessage(h, &message, 0, nullptr, false, nullptr); },
         ORV_ERR_INVALID_ARG},
        {"send: workbook with two records",
         [](int h) { return ORVSendMessage(h, &message, 2, L"x.xls", true, nullptr); },
         ORV_ERR_INVALID_ARG},
        {"send: valid",
         [](int h) { return ORVSendMessage(h, &message, 1, nullptr, false, nullptr); },
         ORV_ERR_NETWORK},
        {"send: empty workbook path is no workbook",
         [](int h) { return ORVSendMessage(h, &message, 2, L"", false, nullptr); },
         ORV_ERR_NETWORK},
        {"async: zero count",
         [](int h) { return ORVSendMessageAsync(h, &message, 0, nullptr, false); },
         ORV_ERR_INVALID_ARG},
        {"async: valid", [](int h) { return ORVSendMessageAsync(h, &message, 1, nullptr, false); },
         ORV_ERR_NETWORK},
        {"upload data: file type 0", [](int h) { return ORVUploadData(h, 0, 1, "t", 0, &info); },
         ORV_ERR_INVALID_ARG},
        {"upload data: file type 5", [](int h) { return ORVUploadData(h, 5, 1, "t", 0, &info); },
         ORV_ERR_INVALID_ARG},
        {"upload data: conversion 0", [](int h) { return ORVUploadData(h, 1, 0, "t", 0, &info); },
         ORV_ERR_INVALID_ARG},
        {"upload data: conversion 4", [](int h) { return ORVUploadData(h, 1, 4, "t", 0, &info); },
         ORV_ERR_INVALID_ARG},
        {"upload data: empty text", [](int h) { return ORVUploadData(h, 1, 1, "", 0, &info); },
         ORV_ERR_INVALID_ARG},
        {"upload data: null out", [](int h) { return ORVUploadData(h, 1, 1, "t", 0, nullptr); },
         ORV_ERR_INVALID_ARG},
        {"upload data: voice as fax", [](int h) { return ORVUploadData(h, 2, 1, "t", 0, &info); },
         ORV_ERR_INVALID_ARG},
        {"upload data: fax as speech", [](int h) { return ORVUploadData(h, 3, 3, "t", 0, &info); },
         ORV_ERR_INVALID_ARG},
        {"upload data: valid", [](int h) { return ORVUploadData(h, 2, 2, "t", 0, &info); },
         ORV_ERR_NETWORK},
        {"upload: kind 5", [](int h) { return ORVUpload(h, 1, 5, "a.txt", nullptr, &info); },
         ORV_ERR_INVALID_ARG},
        {"upload: kind -1", [](int h) { return ORVUpload(h, 1, -1, "a.txt", nullptr, &info); },
         ORV_ERR_INVALID_ARG},
        {"upload: empty paths", [](int h) { return ORVUpload(h, 1, 0, "", nullptr, &info); },
         ORV_ERR_INVALID_ARG},
        {"upload: null out", [](int h) { return ORVUpload(h, 1, 0, "a", nullptr, nullptr); },
         ORV_ERR_INVALID_ARG},
        {"upload: voice as fax", [](int h) { return ORVUpload(h, 2, 1, "a.wav", nullptr, &info); },
         ORV_ERR_INVALID_ARG},
        {"upload: list for voice",
         [](int h) { return ORVUpload(h, 2, 4, "a.wav|b.wav", nullptr, &info); },
         ORV_ERR_INVALID_ARG},
        {"upload: list for fax",
         [](int h) { return ORVUpload(h, 3, 1, "a.tif|b.tif", nullptr, &info); }, ORV_ERR_NETWORK},
        {"upload: leading bar is no list",
         [](int h) { return ORVUpload(h, 1, 4, "|a", nullptr, &info); }, ORV_ERR_NETWORK},
        {"download: empty remote", [&](int h) { return ORVDownload(h, "", dir.c_str(), 1, &info); },
         ORV_ERR_INVALID_ARG},
        {"download: missing dir",
         [](int h) { return ORVDownload(h, "/a/b.wav", "/nonexistent/dir", 1, &info); },
         ORV_ERR_INVALID_ARG},
        {"download: kind 0",
         [&](int h) { return ORVDownload(h, "/a/b.wav", dir.c_str(), 0, &info); },
         ORV_ERR_INVALID_ARG},
        {"download: kind 4",
         [&](int h) { return ORVDownload(h, "/a/b.wav", dir.c_str(), 4, &info); },
         ORV_ERR_INVALID_ARG},
        {"download: null out",
         [&](int h) { return ORVDownload(h, "/a/b.wav", dir.c_str(), 1, nullptr); },
         ORV_ERR_INVALID_ARG},
        {"download: valid",
         [&](int h) { return ORVDownload(h, "/a/b.wav", dir.c_str(), 2, &info); }, ORV_ERR_NETWORK},
        {"arrival: type 0", [](int h) { return ORVModifyArrivalInfo(h, 0, "f", "c", nullptr); },
         ORV_ERR_INVALID_ARG},
        {"arrival: type 5", [](int h) { return ORVModifyArrivalInfo(h, 5, "f", "c", nullptr); },
         ORV_ERR_INVALID_ARG},
        {"arrival: voice without file or content",
         [](int h) { return ORVModifyArrivalInfo(h, 2, "", nullptr, nullptr); },
         ORV_ERR_INVALID_ARG},
        {"arrival: text without either is sent",
         [](int h) { return ORVModifyArrivalInfo(h, 1, nullptr, nullptr, nullptr); },
         ORV_ERR_NETWORK},
        {"set config", [](int h) { return ORVSetConfig(h, 1); }, ORV_ERR_NETWORK},
        {"delete", [](int h) { return ORVDeleteMessage(h, "job"); }, ORV_ERR_NETWORK},
        {"delete: null job", [](int h) { return ORVDeleteMessage(h, nullptr); }, ORV_ERR_NETWORK},
    };
    // Each row is run up to three times, against the open, unknown and empty handles.
    for (const CallCase& c : cases) {
        EXPECT_EQ(c.call(open_), c.expected) << c.name;
        // Argument errors answer before the handle is looked up; otherwise the handle rules.
        const bool argumentError =
            c.expected == ORV_ERR_INVALID_ARG && c.call(kUnknown) == ORV_ERR_INVALID_ARG;
        // A row that answers ORV_ERR_INVALID_ARG even for an unknown handle checks its arguments
        // before the lookup, so the handle codes cannot be seen through it. Every other row must
        // give the handle codes.
        if (!argumentError) {
            EXPECT_EQ(c.call(kUnknown), ORV_ERR_INVALID_HANDLE) << c.name;
            EXPECT_EQ(c.call(empty_), ORV_ERR_INTERNAL) << c.name;
        }
    }
}

TEST_F(Exports, UploadAndDownloadZeroTheirOutputAfterTheChecks)
{
    ORV_FILE_INFO info;
    // The 0x5A fill marks every byte, so bytes left untouched can be told from bytes set to zero.
    std::memset(&info, 0x5A, sizeof info);
    EXPECT_EQ(ORVUpload(kUnknown, 1, 0, "a", nullptr, &info), ORV_ERR_INVALID_HANDLE);
    EXPECT_EQ(info.FileSize, 0x5A5A5A5A); // untouched for an unknown handle
    // Kind 4 with a single name passes the checks. The output is zeroed before the network failure
    // comes back.
    EXPECT_EQ(ORVUpload(open_, 1, 4, "a", nullptr, &info), ORV_ERR_NETWORK);
    EXPECT_EQ(info.FileSize, 0);
    EXPECT_EQ(info.Path[0], '\0');
}

// Both queries return a pointer and report a count through their last argument. Each runs against
// all three handles.
TEST_F(Exports, QueriesAnswerNullAndFollowTheCountRules)
{
    for (bool reserve : {false, true}) {
        auto query = [reserve](int h, int* count) {
            return reserve ? ORVGetReserveMessage(h, "", "", 1, 1, count)
                           : ORVGetMessageHistory(h, "", "", 1, 1, 0, count);
        };
        // 42 marks a count the call left alone. Unknown and empty handles both leave it, while the
        // open handle's failed query sets it to 0.
        int count = 42;
        EXPECT_EQ(query(kUnknown, &count), nullptr);
        EXPECT_EQ(count, 42) << "unknown handle leaves the count untouched";
        EXPECT_EQ(query(empty_, &count), nullptr);
        EXPECT_EQ(count, 42);
        EXPECT_EQ(query(open_, &count), nullptr);
        EXPECT_EQ(count, 0) << "a failed query sets the count to 0";
        EXPECT_EQ(query(open_, nullptr), nullptr) << "countOut may be null";
    }
}

} // namespace
