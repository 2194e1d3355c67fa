// Reports, arrivals and queries end to end: notifications pushed by the local server reach the
// callbacks deciphered and cut to their fields, acknowledgements go back in the right order,
// and the queries, deletion and arrival settings work against the server's store.
#include "tests/e2e/SessionFixture.h"
#include "tests/support/store/SentHistory.h"

#include "sdk/protocol/FieldCipher.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace e2e {
namespace {

using OrvServer::TranscriptDirection;
using Protocol::CMASArrivalMessage;
using Protocol::CMASRequestReport;

// What a callback saw, copied while the pointers were valid.
struct SeenReport {
    // The struct is copied by value, so only what its pointer members point to, such as RelpyInfo,
    // needs a copy of its own in reply.
    ORV_REPORT record;
    std::string reply;       // RelpyInfo, "(null)" for a null pointer
    std::size_t ackedBefore; // res_report the server had received when the callback ran
};
// ackedBefore is a flag here rather than a count, because an arrival's acknowledgement is expected
// to reach the server before its callbacks run, and OnArrival waits for it.
struct SeenArrival {
    ORV_ARRIVAL_MESSAGE record;
    std::string content;
    std::string reply;
    bool ackedBefore;
};

// The callbacks are static and get the fixture through the user pointer. They run on library
// threads and append to reports and arrivals, which the test thread then waits on. The callbacks
// also read the session member, which Open sets and a test may later switch.
class ReportsE2E : public SessionE2E {
protected:
    // An append-only list shared between the callback threads that add and the test thread that
    // waits for a given size.
    template <class T> struct Log {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<T> seen;

        void Add(T item)
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(std::move(item));
            // Notifying while the lock is held means a waiter wakes, re-takes the mutex and
            // re-checks the size.
            changed.notify_all();
        }
        // Returns false if fewer than n items arrived within 5 s. The predicate form returns at
        // once when n items are already there and survives spurious wakeups.
        bool WaitFor(std::size_t n)
        {
            std::unique_lock<std::mutex> lock(mutex);
            return changed.wait_for(lock, 5s, [&] { return seen.size() >= n; });
        }
    };

    // The res_report count is taken inside the callback. Because the library writes the
    // acknowledgement only after the callback returns, the first report is expected to see 0.
    static void OnReport(int, ORV_REPORT report, void* user)
    {
        auto* self = static_cast<ReportsE2E*>(user);
        self->reports.Add(
            SeenReport{report, report.RelpyInfo ? report.RelpyInfo : "(null)",
                       self->Count(self->session, TranscriptDirection::Received, "res_report")});
    }
    // The callback thread blocks here until the server has the res_arrive_message. The wait's
    // outcome, not a fixed true, goes into ackedBefore, so a missing acknowledgement shows up as
    // false.
    static void OnArrival(int, ORV_ARRIVAL_MESSAGE message, void* user)
    {
        auto* self = static_cast<ReportsE2E*>(user);
        // The acknowledgement was written before the first callback: it must reach the server.
        const bool acked = self->WaitReceived(self->session, "res_arrive_message");
        // A null pointer becomes "(null)", so a field that came out null can be told apart from
        // one that came out as an empty string.
        self->arrivals.Add(SeenArrival{message, message.Content ? message.Content : "(null)",
                                       message.REPLY_INFO ? message.REPLY_INFO : "(null)", acked});
    }

    // Connects the demo account with both callbacks set.
    int Open()
    {
        int handle = 0;
        EXPECT_EQ(Connect(&handle), ORV_OK);
        // The session is stored before the callbacks are installed, because both callbacks read
        // it.
        session = OnlySession();
        EXPECT_EQ(ORVSetReportCallbackFunc(handle, &OnReport, this), ORV_OK);
        EXPECT_EQ(ORVSetArrivalMessageCallbackFunc(handle, &OnArrival, this), ORV_OK);
        return handle;
    }

    // Scans the whole transcript and keeps the last received entry with that method. It returns an
    // empty string when there is none.
    std::string LastReceived(const std::string& method)
    {
        std::string text;
        for (const auto& entry : server.Transcript(session))
            if (entry.direction == TranscriptDirection::Received && entry.method == method)
                text = entry.text;
        return text;
    }

    // The server-side id whose transcript the callbacks and helpers inspect. A test may point it
    // at another connection.
    std::uint64_t session = 0;
    Log<SeenReport> reports;
    Log<SeenArrival> arrivals;
};

// With no report callback set, the library must still acknowledge the report. The acknowledgement
// echoes the JobID but carries Result "0", not the report's own 5.
TEST_F(ReportsE2E, ReportWithoutCallbackIsStillAcknowledged)
{
    int handle = 0;
    ASSERT_EQ(Connect(&handle), ORV_OK);
    session = OnlySession();
    CMASRequestReport report;
    report.JobID = u"J-77";
    report.Result = 5;
    ASSERT_EQ(server.PushReport(session, report), S_OK);
    ASSERT_TRUE(WaitReceived(session, "res_report"));
    const std::string ack = LastReceived("res_report");
    EXPECT_EQ(sessiontest::FieldOf(ack, "JobID"), "J-77");
    EXPECT_EQ(sessiontest::FieldOf(ack, "Result"), "0");
}

TEST_F(ReportsE2E, ReportReachesTheCallbackDecipheredAndCutBeforeItsAcknowledgement)
{
    Open();
    CMASRequestReport report;
    report.Result = 3;
    report.Time = u"20261212101500";
    report.CustomMessageID = u"CM-1";
    report.JobID = u"J-1";
    report.GroupID = u"G-1";
    report.SequenceNumber = 2;
    report.MessageType = 4;
    report.Fee = 12;
    report.TelcoInfo = 9;
    report.SendNumber = "0101112222";
    report.ReceiveNumber = std::string(40, '7'); // into char[32]
    report.CallbackNumber = "";
    report.RelpyInfo = "reply text";
    ASSERT_EQ(server.PushReport(session, report), S_OK);
    ASSERT_TRUE(reports.WaitFor(1));
    ASSERT_TRUE(WaitReceived(session, "res_report"));

    const SeenReport& seen = reports.seen.front();
    EXPECT_EQ(seen.ackedBefore, 0u) << "res_report goes out after the callback returned";
    EXPECT_EQ(seen.record.Result, 3);
    EXPECT_STREQ(seen.record.Time, "20261212101500");
    EXPECT_STREQ(seen.record.CustomMessageID, "CM-1");
    EXPECT_STREQ(seen.record.JobID, "J-1");
    EXPECT_STREQ(seen.record.GroupID, "G-1");
    EXPECT_STREQ(seen.record.SendNumber, "0101112222");
    // 40 characters pushed into a 32-byte array come back as 31 characters plus the terminator.
    EXPECT_EQ(std::string(seen.record.ReceiveNumber), std::string(31, '7'));
    EXPECT_STREQ(seen.record.CallbackNumber, "");
    EXPECT_EQ(seen.reply, "reply text");
    EXPECT_EQ(seen.record.SequenceNumber, 2);
    EXPECT_EQ(seen.record.MessageType, 4);
    EXPECT_EQ(seen.record.Fee, 12);
    EXPECT_EQ(seen.record.TelcoInfo, 9);
    // Every Reserved byte is expected to come out zero.
    EXPECT_EQ(std::string(seen.record.Reserved, sizeof seen.record.Reserved),
              std::string(sizeof seen.record.Reserved, '\0'));
}

TEST_F(ReportsE2E, FieldsThatDoNotDecipherAreLeftEmpty)
{
    Open();
    // Pushed as raw records: nothing is enciphered, so every marked field fails to decipher
    // (or, for the key of another user, deciphers to garbage rejected by its padding).
    std::string otherKey;
    // otherKey is a valid cipher text, but under another user's key, so it is wrong for this
    // session.
    ASSERT_EQ(Protocol::EncryptField("someone-else", "0105556666", otherKey), S_OK);
    CMASRequestReport report;
    report.JobID = u"J-2";
    report.SendNumber = "not-base64-cipher!";
    report.ReceiveNumber = otherKey;
    report.RelpyInfo = "AAAA";
    // Push sends the record as given, whereas PushReport is what the other cases use.
    ASSERT_EQ(server.Push(session, report), S_OK);
    Protocol::CMASRequestArrivalMessage arrival;
    arrival.Message.resize(1);
    arrival.Message[0].JobID = "A-2";
    arrival.Message[0].Content = "plain text, not cipher text";
    arrival.Message[0].CallbackUrl = otherKey;
    ASSERT_EQ(server.Push(session, arrival), S_OK);

    ASSERT_TRUE(reports.WaitFor(1));
    ASSERT_TRUE(arrivals.WaitFor(1));
    EXPECT_STREQ(reports.seen[0].record.SendNumber, "");
    EXPECT_STREQ(reports.seen[0].record.ReceiveNumber, "");
    EXPECT_EQ(reports.seen[0].reply, "(null)");
    EXPECT_EQ(arrivals.seen[0].content, "");
    EXPECT_STREQ(arrivals.seen[0].record.CallbackUrl, "");
    EXPECT_STREQ(arrivals.seen[0].record.JobID, "A-2") << "plain fields pass through";
}

// All three arrivals travel in one push. The server gets one acknowledgement, naming the first
// JobID, and the callbacks then run in message order.
TEST_F(ReportsE2E, ThreeArrivalsGiveOneAcknowledgementThenThreeCallbacksInOrder)
{
    Open();
    std::vector<CMASArrivalMessage> messages(3);
    for (int i = 0; i < 3; ++i) {
        messages[i].JobID = "A-" + std::to_string(i + 1);
        messages[i].Content = "text " + std::to_string(i + 1);
        messages[i].SendNumber = std::string(40, static_cast<char>('1' + i));
        messages[i].Duration = 0x100000005ull; // low 32 bits: 5
        messages[i].FileSize = 7;
        messages[i].PageCount = 2;
    }
    // The keys are inserted out of order. The expected "/store/a.pcm" shows that the attachment
    // under key "1" replaces Content, not the one added first.
    messages[1].Attachment["2"] = "/store/b.pcm";
    messages[1].Attachment["1"] = "/store/a.pcm";
    messages[2].REPLY_INFO = "r3";
    ASSERT_EQ(server.PushArrival(session, messages), S_OK);
    ASSERT_TRUE(arrivals.WaitFor(3));

    EXPECT_EQ(Count(session, TranscriptDirection::Received, "res_arrive_message"), 1u);
    EXPECT_EQ(sessiontest::FieldOf(LastReceived("res_arrive_message"), "JobID"), "A-1");
    const char* expectedContent[] = {"text 1", "/store/a.pcm", "text 3"};
    for (int i = 0; i < 3; ++i) {
        const SeenArrival& seen = arrivals.seen[i];
        // Every callback, not only the first, sees the single acknowledgement already at the
        // server.
        EXPECT_TRUE(seen.ackedBefore) << i;
        EXPECT_EQ(std::string(seen.record.JobID), "A-" + std::to_string(i + 1));
        EXPECT_EQ(seen.content, expectedContent[i]) << "the first attachment replaces Content";
        // Each 40-character SendNumber is cut to 31 characters of its own digit.
        EXPECT_EQ(std::string(seen.record.SendNumber), std::string(31, '1' + i));
        // Only the low 32 bits of Duration survive.
        EXPECT_EQ(seen.record.Duration, 5);
        EXPECT_EQ(seen.record.FileSize, 7);
        EXPECT_EQ(seen.record.PageCount, 2);
    }
    EXPECT_EQ(arrivals.seen[0].reply, "(null)");
    EXPECT_EQ(arrivals.seen[2].reply, "r3");
}

// An account with more history than one document can carry: the answer holds the newest
// entries that fit in what the client receives (1 MiB), in submit order, rather than one
// document the client must refuse, which ended the session and failed the query.
TEST_F(ReportsE2E, AHistoryLargerThanADocumentAnswersWithItsNewestEntries)
{
    // A document of 1 MiB is built, enciphered and read back within the request time-out; under
    // the race detector that takes longer than the short timer the other cases use.
    auto timers = ShortTimers();
    timers.requestMs = 10000;
    Session::SetTimersForTesting(timers);
    const int handle = Open();
    const auto user = OrvServer::DemoAccount();
    // Reports are turned off so that storing jobs pushes no reports while the history is queried.
    server.SetReportPolicy({.enabled = false});
    std::vector<std::string> receivers;
    // 1200 entries with 2000 bytes of content each come to about 2.4 MB of text alone, beyond 1
    // MiB. The answer must therefore be cut, and the bounds 100 to 1000 leave room for the
    // per-entry overhead.
    for (int i = 0; i < 1200; ++i)
        receivers.push_back("010" + std::to_string(10000000 + i));
    std::vector<std::string> sent;
    const std::string content(2000, 'x');
    ASSERT_EQ(orvtest::AddSentJobs(server, user.serviceProviderId, user.endUserId, receivers,
                                   content, "", &sent),
              S_OK);

    int count = -1;
    ORV_MESSAGE_HISTORY* history = ORVGetMessageHistory(handle, "", "", 0, 0, 0, &count);
    ASSERT_NE(history, nullptr);
    ASSERT_GT(count, 100);
    ASSERT_LT(count, 1000);
    // The answer keeps the newest entries in order. For example, with count 400, history[399] is
    // sent[1199] and history[0] is sent[800].
    EXPECT_STREQ(history[count - 1].JobID, sent.back().c_str());
    EXPECT_STREQ(history[0].JobID, sent[sent.size() - static_cast<std::size_t>(count)].c_str());
    EXPECT_STREQ(history[count - 1].ReceiveNumber, receivers.back().c_str());
    EXPECT_EQ(std::string(history[0].Content), content);
    // The session goes on.
    EXPECT_NE(ORVGetMessageHistory(handle, "", "", 0, 0, 0, &count), nullptr);
}

TEST_F(ReportsE2E, HistoryAndReservationQueries)
{
    const int handle = Open();
    const auto user = OrvServer::DemoAccount();
    server.SetReportPolicy({.enabled = false});
    std::vector<std::string> sent, held;
    // The 40-character receiver comes back cut to 31 characters.
    ASSERT_EQ(orvtest::AddSentJobs(server, user.serviceProviderId, user.endUserId,
                                   {"0101234567", std::string(40, '9')}, "hello", "", &sent),
              S_OK);
    // A reservation time far ahead keeps this job held. It shows in the reserve query but not in
    // the history, which is why the history count is 2.
    ASSERT_EQ(orvtest::AddSentJobs(server, user.serviceProviderId, user.endUserId, {"0107654321"},
                                   "later", "29991231235959", &held),
              S_OK);

    int count = -1;
    ORV_MESSAGE_HISTORY* history = ORVGetMessageHistory(handle, "", "", 0, 0, 0, &count);
    ASSERT_NE(history, nullptr);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(history[0].JobID, sent[0].c_str());
    EXPECT_STREQ(history[0].ReceiveNumber, "0101234567");
    EXPECT_EQ(std::string(history[1].ReceiveNumber), std::string(31, '9'));
    ASSERT_NE(history[0].Content, nullptr);
    EXPECT_STREQ(history[0].Content, "hello");
    // The two records point to different buffers, not to one shared text.
    EXPECT_NE(history[0].Content, history[1].Content) << "each record owns its text";

    ORV_MESSAGE_HISTORY* reserved = ORVGetReserveMessage(handle, "", "", 0, 0, &count);
    ASSERT_NE(reserved, nullptr);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(reserved[0].JobID, held[0].c_str());
    EXPECT_STREQ(reserved[0].ReserveTime, "29991231235959");
    // Only the fields this call fixes and the message type argument 3 are checked in the request
    // it sends.
    ORVGetReserveMessage(handle, "20260101000000", "20270101000000", 3, 4, &count);
    const std::string request = LastReceived("req_messagehitory");
    EXPECT_EQ(sessiontest::FieldOf(request, "ServiceType"), "1");
    EXPECT_EQ(sessiontest::FieldOf(request, "ScheduleType"), "2");
    EXPECT_EQ(sessiontest::FieldOf(request, "Reserve"), "1");
    EXPECT_EQ(sessiontest::FieldOf(request, "MessageType"), "3");

    // A refused query: null, count 0, and the store of the last one is gone (ASan would
    // catch a read of it).
    server.ForceNextResult("req_messagehitory", 503);
    count = -1;
    EXPECT_EQ(ORVGetMessageHistory(handle, "", "", 0, 0, 0, &count), nullptr);
    EXPECT_EQ(count, 0);

    // An empty answer is a success, not a failure.
    count = -1;
    // A start time in 2999 matches nothing. The call still returns a non-null pointer, with count
    // 0.
    ORV_MESSAGE_HISTORY* none = ORVGetMessageHistory(handle, "29990101000000", "", 0, 0, 0, &count);
    EXPECT_NE(none, nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(ReportsE2E, DeleteRemovesAStoredOrReservedJobAndRefusesUnknownOnes)
{
    const int handle = Open();
    const auto user = OrvServer::DemoAccount();
    server.SetReportPolicy({.enabled = false});
    std::vector<std::string> sent, held;
    ASSERT_EQ(orvtest::AddSentJobs(server, user.serviceProviderId, user.endUserId, {"0101"}, "a",
                                   "", &sent),
              S_OK);
    ASSERT_EQ(orvtest::AddSentJobs(server, user.serviceProviderId, user.endUserId, {"0102"}, "b",
                                   "29991231235959", &held),
              S_OK);
    // A held reservation can be deleted as well as a stored job.
    EXPECT_EQ(ORVDeleteMessage(handle, held[0].c_str()), ORV_OK);
    EXPECT_EQ(ORVDeleteMessage(handle, sent[0].c_str()), ORV_OK);
    // A second delete of the same job, and a null id, return the server's ResultCode values rather
    // than ORV_ERR codes.
    EXPECT_EQ(ORVDeleteMessage(handle, sent[0].c_str()), OrvServer::ResultCode::kNoSuchJob);
    EXPECT_EQ(ORVDeleteMessage(handle, nullptr), OrvServer::ResultCode::kBadRequest);
    int count = -1;
    // After both deletes, neither list has an entry left.
    EXPECT_NE(ORVGetMessageHistory(handle, "", "", 0, 0, 0, &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_NE(ORVGetReserveMessage(handle, "", "", 0, 0, &count), nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(ReportsE2E, ModifyArrivalInfo)
{
    const int handle = Open();
    // Type 2 with an empty file is refused, and so is type 5 even with a file.
    EXPECT_EQ(ORVModifyArrivalInfo(handle, 2, "", nullptr, nullptr), ORV_ERR_INVALID_ARG);
    EXPECT_EQ(ORVModifyArrivalInfo(handle, 5, "f", nullptr, nullptr), ORV_ERR_INVALID_ARG);
    // The refusals happen in the client, so no request reached the server.
    EXPECT_EQ(Count(session, TranscriptDirection::Received, "req_modify_arrival_info"), 0u);

    EXPECT_EQ(ORVModifyArrivalInfo(handle, 1, nullptr, nullptr, nullptr), ORV_OK);
    // The path and the last argument travel only enciphered. Because a file is given, the content
    // "ignored" is left out and Content is sent empty.
    EXPECT_EQ(ORVModifyArrivalInfo(handle, 2, "/store/greeting.pcm", "ignored", "ums-1"), ORV_OK);
    const std::string request = LastReceived("req_modify_arrival_info");
    EXPECT_NE(request.find("attachID=\"1\""), std::string::npos);
    EXPECT_EQ(request.find("greeting"), std::string::npos) << "the path travels enciphered";
    EXPECT_EQ(request.find("ums-1"), std::string::npos);
    EXPECT_EQ(sessiontest::FieldOf(request, "Content"), "") << "a file wins over content";

    server.ForceNextResult("req_modify_arrival_info", 42);
    // The server's result code, 42 here, comes back unchanged.
    EXPECT_EQ(ORVModifyArrivalInfo(handle, 3, nullptr, "text", nullptr), 42);
}

TEST_F(ReportsE2E, TheServerReportsSentJobsWhenReportsAreOnAndDeliversToLocalUsers)
{
    const auto sender = OrvServer::DemoAccount();
    // A second account of the same service provider, with its own key.
    const OrvServer::Account receiver{"demo-sp", "other-user", "t2", 0, "other-key"};
    ASSERT_EQ(server.AddAccount(receiver), S_OK);
    // Giving the receiver a number makes jobs sent to 0109990000 go to that local user as
    // arrivals.
    ASSERT_EQ(server.SetAccountNumber(receiver.serviceProviderId, receiver.endUserId, "0109990000"),
              S_OK);
    // The test expects the first job's report to carry result 0 with fee 3, and the second's
    // result 7.
    server.SetReportPolicy({.enabled = true, .delay = 50ms, .outcomes = {0, 7}, .fee = 3});

    const int handle = Open();
    const std::uint64_t senderSession = session;
    // ORVSetConfig with 1 turns reports on for the sender, and with 0 turns them off again.
    ASSERT_EQ(ORVSetConfig(handle, 1), ORV_OK);

    int other = 0;
    ASSERT_EQ(Connect(&other, receiver), ORV_OK);
    EXPECT_TRUE(server.WaitUntil([&] { return server.Sessions().size() == 2; }, 5s));
    // session now names the receiver, so OnArrival waits on its transcript. The report checks use
    // senderSession instead.
    session = server.Sessions().back().id; // OnArrival waits on the receiver's transcript
    ASSERT_EQ(ORVSetArrivalMessageCallbackFunc(other, &OnArrival, this), ORV_OK);

    std::vector<std::string> jobs;
    ASSERT_EQ(orvtest::AddSentJobs(server, sender.serviceProviderId, sender.endUserId,
                                   {"0109990000", "0101110000"}, "for you", "", &jobs),
              S_OK);
    // Two reports arrive, one per receiver, but only one arrival, because only 0109990000 belongs
    // to a local user.
    ASSERT_TRUE(reports.WaitFor(2));
    ASSERT_TRUE(arrivals.WaitFor(1));
    EXPECT_STREQ(reports.seen[0].record.JobID, jobs[0].c_str());
    EXPECT_EQ(reports.seen[0].record.Result, 0);
    EXPECT_EQ(reports.seen[0].record.Fee, 3);
    EXPECT_STREQ(reports.seen[0].record.ReceiveNumber, "0109990000");
    EXPECT_EQ(reports.seen[1].record.Result, 7);
    // The sender acknowledged both reports.
    EXPECT_TRUE(WaitReceived(senderSession, "res_report", 2));

    EXPECT_STREQ(arrivals.seen[0].record.JobID, jobs[0].c_str());
    EXPECT_EQ(arrivals.seen[0].content, "for you") << "deciphered under the receiver's key";
    EXPECT_STREQ(arrivals.seen[0].record.ReceiveNumber, "0109990000");

    // Off: the job is settled but no report is sent.
    ASSERT_EQ(ORVSetConfig(handle, 0), ORV_OK);
    ASSERT_EQ(orvtest::AddSentJobs(server, sender.serviceProviderId, sender.endUserId, {"0102"},
                                   "x", "", nullptr),
              S_OK);
    int count = 0;
    // The history is polled until the third job reaches Status 2, so the check below runs after
    // that job was settled.
    ASSERT_TRUE(server.WaitUntil(
        [&] {
            ORV_MESSAGE_HISTORY* h = ORVGetMessageHistory(handle, "", "", 0, 0, 0, &count);
            return h != nullptr && count == 3 && h[2].Status == 2;
        },
        5s));
    // Still only the two earlier reports went out, so the job sent with reports off produced none.
    EXPECT_EQ(Count(senderSession, TranscriptDirection::Sent, "req_report"), 2u);
}

TEST_F(ReportsE2E, ReservedJobsAreHeldUntilTheirTime)
{
    const int handle = Open();
    ASSERT_EQ(ORVSetConfig(handle, 1), ORV_OK);
    server.SetReportPolicy({.enabled = true, .delay = 0ms});
    const auto user = OrvServer::DemoAccount();
    // A reservation time in the past is released at once and, with delay 0, reported.
    ASSERT_EQ(orvtest::AddSentJobs(server, user.serviceProviderId, user.endUserId, {"0101"}, "soon",
                                   "20000101000000", nullptr),
              S_OK);
    ASSERT_EQ(orvtest::AddSentJobs(server, user.serviceProviderId, user.endUserId, {"0102"},
                                   "later", "29991231235959", nullptr),
              S_OK);
    ASSERT_TRUE(reports.WaitFor(1)) << "a reservation whose time has passed is released";
    int count = -1;
    ASSERT_NE(ORVGetReserveMessage(handle, "", "", 0, 0, &count), nullptr);
    EXPECT_EQ(count, 1);
    // The job held until 2999 stays in the reserve list and has produced no report.
    EXPECT_EQ(reports.seen.size(), 1u) << "the held one is not reported";
}

} // namespace
} // namespace e2e
