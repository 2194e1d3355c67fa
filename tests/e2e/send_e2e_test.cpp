// Sending through the C interface against the local server: synchronous and asynchronous
// sends, the result record, the server's answers, connection loss with sends pending, and
// callbacks that call back into the library.
#include "tests/e2e/SessionFixture.h"

#include "sdk/protocol/FieldCipher.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace e2e {
namespace {

using OrvServer::TranscriptDirection;

// One ORV_MESSAGE with the strings it points to.
struct Message {
    // The record's pointers point into these strings. Bind must run again after any of them
    // changes. A copy of a Message keeps pointing into the original's strings.
    std::string to = "0101";
    std::string content = "hello";
    // FilePaths reads this as a list of NUL-terminated paths. FileCount is set separately.
    std::string paths; // NUL after each path
    ORV_MESSAGE record{};

    // The id is written with snprintf, so a long id is cut to the array and always terminated.
    explicit Message(std::string receivers = "0101", std::string id = "") : to(std::move(receivers))
    {
        // Type 1, subtype 1 are the defaults; tests that need another kind overwrite them.
        record.MessageType = 1;
        record.MessageSubType = 1;
        std::snprintf(record.CustomMessageID, sizeof record.CustomMessageID, "%s", id.c_str());
        Bind();
    }
    // Empty strings become null pointers, not empty texts. FailuresAndTheirCodes relies on this
    // for a message with neither content nor files.
    void Bind()
    {
        record.ReceiveNumber = to.data();
        record.Content = content.empty() ? nullptr : content.data();
        record.FilePaths = paths.empty() ? nullptr : paths.data();
    }
};

// A result record with its own item buffer.
struct Result {
    // The buffer is filled with 'x' and has no terminator, so a terminated ItemText must come from
    // the library, within ItemTextSize bytes.
    std::vector<char> items;
    ORV_SEND_RESULT record{};
    explicit Result(int size = 1024) : items(static_cast<std::size_t>(size), 'x')
    {
        record.ItemText = items.data();
        record.ItemTextSize = size;
    }
    // Splits ItemText on '|'. "a|b" gives {"a","b"}, empty text gives no jobs, and a trailing bar
    // gives a final empty entry ("a|" gives {"a",""}).
    std::vector<std::string> Jobs() const
    {
        std::vector<std::string> jobs;
        std::string text(record.ItemText);
        std::size_t start = 0;
        while (!text.empty() && start <= text.size()) {
            std::size_t bar = text.find('|', start);
            if (bar == std::string::npos)
                bar = text.size();
            jobs.push_back(text.substr(start, bar - start));
            start = bar + 1;
        }
        return jobs;
    }
};

// What the result callback saw.
struct Outcomes {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ORV_SEND_RESULT> records;
    std::vector<std::string> items;

    // ItemText is copied into items while the callback runs, so later checks do not depend on the
    // library's buffer.
    static void Callback(int, ORV_SEND_RESULT* result, void* user)
    {
        auto* self = static_cast<Outcomes*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->records.push_back(*result);
        self->items.emplace_back(result->ItemText ? result->ItemText : "");
        self->changed.notify_all();
    }
    bool WaitFor(std::size_t n, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return records.size() >= n; });
    }
    std::size_t Size()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return records.size();
    }
};

// The options are passed through so that a subclass can start the server with another job
// numbering.
class SendE2E : public SessionE2E {
protected:
    explicit SendE2E(OrvServer::ServerOptions options = {}) : SessionE2E(std::move(options)) {}

    // Starts from the fixture's short timers and raises only the request time-out.
    void SetUp() override
    {
        SessionE2E::SetUp();
        // Conversions are real work on the server side; a loaded machine needs more than
        // the fixture's 400 ms for them.
        Session::SessionTimers timers = ShortTimers();
        timers.requestMs = 5000;
        Session::SetTimersForTesting(timers);
    }
    int Open()
    {
        int handle = 0;
        EXPECT_EQ(Connect(&handle), ORV_OK);
        return handle;
    }
    // The last req_send_message the server read.
    std::string LastRequest(std::uint64_t session)
    {
        std::string last;
        for (const auto& entry : server.Transcript(session))
            if (entry.direction == TranscriptDirection::Received &&
                entry.method == "req_send_message")
                last = entry.text;
        return last;
    }
};

// The search resumes one character after each hit, so overlapping hits count: "aa" occurs 3 times
// in "aaaa".
std::size_t Occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

OrvServer::ServerOptions NumberingJobsFrom(std::int32_t base)
{
    OrvServer::ServerOptions options;
    options.jobSequenceBase = base;
    return options;
}

// The same send against a server numbering its jobs from each base: one numbering from 0 must
// not lose its first job.
class SendToServerNumberingFrom : public SendE2E, public ::testing::WithParamInterface<int> {
protected:
    // GetParam is read in the constructor because the server options must be fixed before SetUp.
    SendToServerNumberingFrom() : SendE2E(NumberingJobsFrom(GetParam())) {}
};

// Base 0 checks that the first job, numbered 0, is kept.
INSTANTIATE_TEST_SUITE_P(JobBase, SendToServerNumberingFrom, ::testing::Values(0, 1));

TEST_P(SendToServerNumberingFrom, SyncSendToThreeFillsTheResult)
{
    const int handle = Open();
    const std::uint64_t session = OnlySession();
    const int base = GetParam();
    // The empty entry between two bars is skipped, so three receivers remain.
    Message m("0101|0102||0103", "cid-" + std::to_string(base));
    m.record.MessageType = 9;
    Result r;
    ASSERT_EQ(ORVSendMessage(handle, &m.record, 1, nullptr, false, &r.record), ORV_OK);
    EXPECT_EQ(m.record.MessageType, 1) << "rewritten in the caller's record";
    EXPECT_EQ(r.record.Result, 0);
    EXPECT_EQ(r.record.Count, 3);
    const std::vector<std::string> jobs = r.Jobs();
    EXPECT_EQ(jobs.size(), 3u) << r.record.ItemText;
    EXPECT_EQ(std::set<std::string>(jobs.begin(), jobs.end()).size(), 3u);
    EXPECT_STRNE(r.record.GroupID, "");
    EXPECT_EQ(std::string(r.record.CustomMessageID), "cid-" + std::to_string(base));
    // The answer really counted from this server's base, and only from it.
    std::string answer;
    for (const auto& entry : server.Transcript(session))
        if (entry.direction == TranscriptDirection::Sent && entry.method == "res_send_message_all")
            answer = entry.text;
    // Only base to base+2 may appear. For base 0, seqNo 0, 1 and 2 are present, and 3 and -1 are
    // absent.
    for (int seq = base; seq < base + 3; ++seq)
        EXPECT_NE(answer.find("seqNo=\"" + std::to_string(seq) + "\""), std::string::npos)
            << answer;
    EXPECT_EQ(answer.find("seqNo=\"" + std::to_string(base + 3) + "\""), std::string::npos);
    EXPECT_EQ(answer.find("seqNo=\"" + std::to_string(base - 1) + "\""), std::string::npos);

    // Numbers and content travel enciphered only.
    const std::string request = LastRequest(session);
    EXPECT_EQ(Occurrences(request, "<ReceiveNumber>"), 3u);
    EXPECT_EQ(request.find("0102"), std::string::npos);
    EXPECT_EQ(request.find("hello"), std::string::npos);
    std::string plain;
    // Content deciphers with the demo account's key back to the plain text.
    ASSERT_EQ(Protocol::DecryptField(OrvServer::DemoAccount().keyText,
                                     sessiontest::FieldOf(request, "Content"), plain),
              S_OK);
    EXPECT_EQ(plain, "hello");
}

TEST_F(SendE2E, ItemTextIsCutToTheCallersBuffer)
{
    const int handle = Open();
    Message m("0101|0102|0103|0104");
    Result small(10);
    ASSERT_EQ(ORVSendMessage(handle, &m.record, 1, nullptr, false, &small.record), ORV_OK);
    // A 10-byte buffer holds 9 characters plus the terminator. Count still reports all 4 jobs.
    EXPECT_EQ(std::strlen(small.record.ItemText), 9u);
    EXPECT_EQ(small.record.Count, 4);
}

TEST_F(SendE2E, ReservedMessageAndAttachmentsTravelAsTheServerExpects)
{
    const int handle = Open();
    const std::uint64_t session = OnlySession();
    Message m;
    std::snprintf(m.record.ReserveTime, sizeof m.record.ReserveTime, "20301231235959");
    std::snprintf(m.record.CallbackNumber, sizeof m.record.CallbackNumber, "0999");
    // The explicit length 22 keeps both embedded NULs: 10 characters and a NUL per path. A literal
    // alone would stop at the first NUL.
    m.paths = std::string("/srv/a.wav\0/srv/b.tif\0", 22);
    m.record.FileCount = 2;
    m.Bind();
    Result r;
    ASSERT_EQ(ORVSendMessage(handle, &m.record, 1, nullptr, false, &r.record), ORV_OK);
    const std::string request = LastRequest(session);
    // Setting ReserveTime makes the request carry ReserveType "2".
    EXPECT_EQ(sessiontest::FieldOf(request, "ReserveType"), "2");
    EXPECT_EQ(sessiontest::FieldOf(request, "ReserveTime"), "20301231235959");
    EXPECT_NE(request.find("attachID=\"1\""), std::string::npos);
    EXPECT_NE(request.find("attachID=\"2\""), std::string::npos);
    EXPECT_EQ(request.find("/srv/a.wav"), std::string::npos);
    EXPECT_EQ(request.find("0999"), std::string::npos);
}

TEST_F(SendE2E, VoiceAndFaxTextIsConvertedIntoOneMoreAttachment)
{
    const int handle = Open();
    const std::uint64_t session = OnlySession();
    struct Case {
        int type, subType;
        bool converted;
    };
    // Voice with subtype 6 carries its text as text; other voice and fax go through the
    // server's conversion and travel as a file.
    for (const Case& c : {Case{2, 1, true}, Case{3, 1, true}, Case{2, 6, false}}) {
        // Counted before each case, so each case checks only its own conversion request.
        const std::size_t conversions =
            Count(session, TranscriptDirection::Received, "req_convert_data");
        Message m;
        m.record.MessageType = c.type;
        m.record.MessageSubType = c.subType;
        m.paths = std::string("/srv/given.wav\0", 15);
        m.record.FileCount = 1;
        m.Bind();
        Result r;
        ASSERT_EQ(ORVSendMessage(handle, &m.record, 1, nullptr, false, &r.record), ORV_OK)
            << c.type << "/" << c.subType;
        const std::string request = LastRequest(session);
        EXPECT_EQ(Count(session, TranscriptDirection::Received, "req_convert_data"),
                  conversions + (c.converted ? 1 : 0));
        // The converted text travels as attachment 2, after the given file, and Content is then
        // empty.
        EXPECT_EQ(request.find("attachID=\"2\"") != std::string::npos, c.converted);
        EXPECT_EQ(sessiontest::FieldOf(request, "Content").empty(), c.converted);
    }

    // A failed conversion ends the send with its code, before anything is sent.
    const std::size_t sends = Count(session, TranscriptDirection::Received, "req_send_message");
    // The default subtype 1 makes this a voice message that needs conversion. Its forced failure
    // code becomes the send's result.
    server.ForceNextResult("req_convert_data", 555);
    Message voice;
    voice.record.MessageType = 2;
    Result r;
    EXPECT_EQ(ORVSendMessage(handle, &voice.record, 1, nullptr, false, &r.record), 555);
    EXPECT_EQ(Count(session, TranscriptDirection::Received, "req_send_message"), sends);
}

TEST_F(SendE2E, FailuresAndTheirCodes)
{
    const int handle = Open();
    const std::uint64_t session = OnlySession();
    Message good;
    // An empty receiver string still yields a non-null ReceiveNumber, unlike the null Content that
    // nothing gets from Bind.
    Message noReceivers("");
    Message nothing;
    nothing.content.clear();
    nothing.Bind();
    Result r;
    // A zeroed result has no ItemText buffer, so it is refused as an invalid argument.
    ORV_SEND_RESULT noBuffer{};

    EXPECT_EQ(ORVSendMessage(handle, nullptr, 1, nullptr, false, &r.record), ORV_ERR_INVALID_ARG);
    EXPECT_EQ(ORVSendMessage(handle, &good.record, 0, nullptr, false, &r.record),
              ORV_ERR_INVALID_ARG);
    EXPECT_EQ(ORVSendMessage(handle + 1000, &good.record, 1, nullptr, false, &r.record),
              ORV_ERR_INVALID_HANDLE);
    EXPECT_EQ(ORVSendMessage(handle, &good.record, 1, nullptr, false, &noBuffer),
              ORV_ERR_INVALID_ARG);
    EXPECT_EQ(ORVSendMessage(handle, &noReceivers.record, 1, nullptr, false, &r.record),
              ORV_ERR_BAD_MESSAGE);
    EXPECT_EQ(ORVSendMessage(handle, &nothing.record, 1, nullptr, false, &r.record),
              ORV_ERR_BAD_MESSAGE);
    EXPECT_EQ(Count(session, TranscriptDirection::Received, "req_send_message"), 0u)
        << "a refused send leaves no trace on the server";

    // A failure code from the server is both returned and stored in the result record.
    server.ForceNextResult("req_send_message", 777);
    EXPECT_EQ(ORVSendMessage(handle, &good.record, 1, nullptr, false, &r.record), 777);
    EXPECT_EQ(r.record.Result, 777);

    // After Close the same handle is no longer known.
    Close(handle);
    EXPECT_EQ(ORVSendMessage(handle, &good.record, 1, nullptr, false, &r.record),
              ORV_ERR_INVALID_HANDLE);
}

// A send to more receivers than one answer can name (a whole workbook): the answer the client
// receives holds Result, Count and GroupID whole and the first JobIDs, and the session goes on.
// An answer naming every job was over what a client receives, so the stored send was never
// acknowledged and the connection was closed.
TEST_F(SendE2E, ASendToMoreReceiversThanAnAnswerCanNameIsAcknowledged)
{
    Session::SessionTimers timers = ShortTimers();
    timers.requestMs = 20000; // tens of thousands of receivers to encipher, store and answer
    Session::SetTimersForTesting(timers);
    const int handle = Open();
    const std::uint64_t session = OnlySession();
    constexpr int kReceivers = 30000;
    std::string receivers;
    for (int i = 0; i < kReceivers; ++i)
        receivers += (i ? "|" : "") + std::to_string(1010000000 + i);
    Message m(receivers, "all");
    // A 1 MiB item buffer makes sure that any cutting of the jobs comes from the server's answer,
    // not from the caller's buffer.
    Result r(1 << 20);
    ASSERT_EQ(ORVSendMessage(handle, &m.record, 1, nullptr, false, &r.record), ORV_OK);
    EXPECT_EQ(r.record.Result, 0);
    EXPECT_EQ(r.record.Count, kReceivers);
    const std::vector<std::string> jobs = r.Jobs();
    EXPECT_GT(jobs.size(), 10000u);
    EXPECT_LT(jobs.size(), static_cast<std::size_t>(kReceivers));
    for (const auto& entry : server.Transcript(session)) {
        if (entry.direction == TranscriptDirection::Sent &&
            entry.method == "res_send_message_all") {
            // 0x100000 is 1 MiB; every answer of this kind stays under it.
            EXPECT_LT(entry.text.size(), 0x100000u);
        }
    }
    // A further send on the same handle is answered, so the session survived.
    Message next("0101", "next");
    EXPECT_EQ(ORVSendMessage(handle, &next.record, 1, nullptr, false, &r.record), ORV_OK);
    EXPECT_EQ(r.record.Count, 1);
}

TEST_F(SendE2E, NotConnectedIsFourteen)
{
    const int handle = Open();
    const std::uint64_t session = OnlySession();
    ASSERT_EQ(server.CloseSession(session, OrvServer::CloseMode::Reset), S_OK);
    Message m;
    Result r;
    int code = 0;
    // The client learns of the reset on its own pool thread.
    for (int i = 0; i < 100 && code != ORV_ERR_NETWORK; ++i) {
        // The asynchronous send is retried up to 100 times, 20 ms apart (about 2 s), until the
        // client has noticed the reset. The synchronous send then fails the same way.
        code = ORVSendMessageAsync(handle, &m.record, 1, nullptr, false);
        if (code != ORV_ERR_NETWORK)
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(code, ORV_ERR_NETWORK);
    EXPECT_EQ(ORVSendMessage(handle, &m.record, 1, nullptr, false, &r.record), ORV_ERR_NETWORK);
}

TEST_F(SendE2E, AsynchronousSendsReachTheResultCallback)
{
    const int handle = Open();
    Outcomes outcomes;
    ASSERT_EQ(ORVSetResultCallbackFunc(handle, &Outcomes::Callback, &outcomes), ORV_OK);
    Message a("0101|0102", "A");
    Message b("0201", "B");
    ASSERT_EQ(ORVSendMessageAsync(handle, &a.record, 1, nullptr, false), ORV_OK);
    // The callback order of the two sends is not fixed, so each record is identified by its
    // CustomMessageID below.
    ASSERT_EQ(ORVSendMessage(handle, &b.record, 1, nullptr, false, nullptr), ORV_OK)
        << "no result record means asynchronous";
    ASSERT_TRUE(outcomes.WaitFor(2));
    std::lock_guard<std::mutex> lock(outcomes.mutex);
    for (std::size_t i = 0; i < 2; ++i) {
        const ORV_SEND_RESULT& got = outcomes.records[i];
        const bool isA = std::string(got.CustomMessageID) == "A";
        EXPECT_EQ(got.Result, 0);
        EXPECT_EQ(got.Count, isA ? 2 : 1);
        EXPECT_STRNE(got.GroupID, "");
        // Two jobs are joined by one bar; a single job has none.
        EXPECT_EQ(Occurrences(outcomes.items[i], "|"), isA ? 1u : 0u) << outcomes.items[i];
    }
}

// The server answers a request once, under its first record's id, with every record's jobs;
// the send is complete with that one answer, synchronous or not.
TEST_F(SendE2E, OneSendWithSeveralIdsIsAnsweredOnce)
{
    const int handle = Open();
    const std::uint64_t session = OnlySession();
    Outcomes outcomes;
    ASSERT_EQ(ORVSetResultCallbackFunc(handle, &Outcomes::Callback, &outcomes), ORV_OK);
    Message m[3] = {Message("0101", "X"), Message("0102|0103", "Y"), Message("0104", "Z")};
    ORV_MESSAGE records[3] = {m[0].record, m[1].record, m[2].record};
    Result r;
    // The three records name 1, 2 and 1 receivers, so the send holds 4 jobs.
    ASSERT_EQ(ORVSendMessage(handle, records, 3, nullptr, false, &r.record), ORV_OK);
    EXPECT_EQ(r.record.Count, 4);
    EXPECT_EQ(r.Jobs().size(), 4u) << r.record.ItemText;
    EXPECT_STREQ(r.record.CustomMessageID, "Z") << "the result record names the last record";
    std::size_t answers = 0;
    for (const auto& entry : server.Transcript(session))
        if (entry.direction == TranscriptDirection::Sent &&
            entry.method == "res_send_message_all") {
            ++answers;
            // The single answer carries the first record's id.
            EXPECT_NE(entry.text.find("<CustomMessageID>X</CustomMessageID>"), std::string::npos)
                << entry.text;
        }
    EXPECT_EQ(answers, 1u);

    // Every id is free again; asynchronously the one answer makes one callback.
    ASSERT_EQ(ORVSendMessageAsync(handle, records, 3, nullptr, false), ORV_OK);
    ASSERT_TRUE(outcomes.WaitFor(1));
    Message after("0105", "Y");
    ASSERT_EQ(ORVSendMessage(handle, &after.record, 1, nullptr, false, &r.record), ORV_OK)
        << "an id of the answered send does not wait";
    std::lock_guard<std::mutex> lock(outcomes.mutex);
    // The synchronous send of "Y" made no callback, so the single callback remains.
    ASSERT_EQ(outcomes.records.size(), 1u);
    EXPECT_EQ(outcomes.records[0].Count, 4);
    EXPECT_STREQ(outcomes.records[0].CustomMessageID, "X");
    // Four jobs are joined by 3 bars.
    EXPECT_EQ(Occurrences(outcomes.items[0], "|"), 3u) << outcomes.items[0];
}

// A lost acknowledgement ends in 16 after the request time-out; the session goes on and the
// sends that shared the lost one's id are not held beyond the time-out.
TEST_F(SendE2E, ALostAcknowledgementExpiresAndTheSessionGoesOn)
{
    constexpr auto kTimeout = 500ms;
    Session::SessionTimers timers = ShortTimers();
    timers.requestMs = static_cast<std::uint32_t>(kTimeout.count());
    Session::SetTimersForTesting(timers);
    const int handle = Open();
    const std::uint64_t session = OnlySession();
    Outcomes outcomes;
    ASSERT_EQ(ORVSetResultCallbackFunc(handle, &Outcomes::Callback, &outcomes), ORV_OK);

    // The server drops its next answer on this session, so the send never sees its
    // acknowledgement.
    server.DropNextResponse(session);
    Message sync("0101");
    Result r;
    auto start = Clock::now();
    EXPECT_EQ(ORVSendMessage(handle, &sync.record, 1, nullptr, false, &r.record), ORV_ERR_TIMEOUT);
    // The send failed after the time-out, 500 ms less a 50 ms margin, and well before 4.5 s.
    EXPECT_GE(Clock::now() - start, kTimeout - 50ms);
    EXPECT_LT(Clock::now() - start, kTimeout + 4s);
    EXPECT_EQ(r.record.Result, ORV_ERR_TIMEOUT);
    // A successful config call shows the connection stayed up.
    EXPECT_EQ(ORVSetConfig(handle, 1), ORV_OK) << "the connection stayed up";
    EXPECT_EQ(ORVSendMessage(handle, &sync.record, 1, nullptr, false, &r.record), ORV_OK);

    // Asynchronous: the lost one gets 16, the one queued behind it (same, empty id) goes out
    // once the first expired and gets its own answer.
    server.DropNextResponse(session);
    Message lost("0201"), behind("0202");
    ASSERT_EQ(ORVSendMessageAsync(handle, &lost.record, 1, nullptr, false), ORV_OK);
    start = Clock::now();
    // The call queued behind the lost send must return without waiting for the lost one's
    // time-out.
    ASSERT_EQ(ORVSendMessageAsync(handle, &behind.record, 1, nullptr, false), ORV_OK);
    EXPECT_LT(Clock::now() - start, kTimeout + 4s);
    ASSERT_TRUE(outcomes.WaitFor(2));
    std::lock_guard<std::mutex> lock(outcomes.mutex);
    // The lost send gets ORV_ERR_TIMEOUT with Count 0, and the send queued behind it is answered
    // with one job.
    EXPECT_EQ(outcomes.records[0].Result, ORV_ERR_TIMEOUT);
    EXPECT_EQ(outcomes.records[0].Count, 0);
    EXPECT_EQ(outcomes.records[1].Result, ORV_OK);
    EXPECT_EQ(outcomes.records[1].Count, 1);
}

TEST_F(SendE2E, ConnectionLostWithManySendsPending)
{
    constexpr int kSync = 100;
    constexpr int kAsync = 1000;
    // Every answer is dropped: the sends must still be pending (not expired) at the loss,
    // however slow the machine is at writing 1100 of them.
    Session::SessionTimers timers = ShortTimers();
    timers.requestMs = 120000;
    Session::SetTimersForTesting(timers);
    const int handle = Open();
    const std::uint64_t session = OnlySession();
    Outcomes outcomes;
    ASSERT_EQ(ORVSetResultCallbackFunc(handle, &Outcomes::Callback, &outcomes), ORV_OK);
    // One drop is queued for each of the 1100 sends.
    for (int i = 0; i < kSync + kAsync; ++i)
        server.DropNextResponse(session);

    // Each Message is heap-allocated so its address stays fixed while the vector grows, because
    // the record's pointers point into its strings.
    std::vector<std::unique_ptr<Message>> async;
    for (int i = 0; i < kAsync; ++i) {
        async.push_back(std::make_unique<Message>("0101", "a" + std::to_string(i)));
        ASSERT_EQ(ORVSendMessageAsync(handle, &async.back()->record, 1, nullptr, false), ORV_OK);
    }
    std::vector<int> codes(kSync, -1);
    std::vector<int> results(kSync, -1);
    std::vector<std::thread> senders;
    for (int i = 0; i < kSync; ++i) {
        senders.emplace_back([&, i] {
            Message m("0101", "s" + std::to_string(i));
            Result r;
            codes[static_cast<std::size_t>(i)] =
                ORVSendMessage(handle, &m.record, 1, nullptr, false, &r.record);
            results[static_cast<std::size_t>(i)] = r.record.Result;
        });
    }
    // Waits up to 20 s until the server has read and dropped the answer to every send, so all of
    // them are pending at the reset.
    ASSERT_TRUE(server.WaitUntil(
        [&] {
            return Count(session, TranscriptDirection::Dropped, "res_send_message_all") >=
                   static_cast<std::size_t>(kSync + kAsync);
        },
        20s));
    ASSERT_EQ(server.CloseSession(session, OrvServer::CloseMode::Reset), S_OK);
    for (std::thread& t : senders)
        t.join();
    for (int i = 0; i < kSync; ++i) {
        // A synchronous send pending at the loss ends with the time-out code, both as its return
        // value and in its result record.
        EXPECT_EQ(codes[static_cast<std::size_t>(i)], ORV_ERR_TIMEOUT) << i;
        EXPECT_EQ(results[static_cast<std::size_t>(i)], ORV_ERR_TIMEOUT) << i;
    }
    // Asynchronous sends die without a callback, now or later.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(outcomes.Size(), 0u);
}

TEST_F(SendE2E, EightThreadsWithOverlappingIdsEachGetTheirOwnOutcome)
{
    // 8 threads with 25 sends each make 200 sends.
    constexpr int kThreads = 8;
    constexpr int kPerThread = 25;
    const int handle = Open();
    const std::uint64_t session = OnlySession();
    std::mutex mutex;
    std::vector<std::string> jobs;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Three ids shared by all threads: sends with one id must take turns.
                Message m("0101", std::string(1, static_cast<char>('A' + (t + i) % 3)));
                Result r;
                // A failure is counted rather than asserted, because it happens on a worker
                // thread.
                if (ORVSendMessage(handle, &m.record, 1, nullptr, false, &r.record) != ORV_OK ||
                    r.record.Count != 1) {
                    ++failures;
                    continue;
                }
                std::lock_guard<std::mutex> lock(mutex);
                // With Count 1, ItemText holds exactly one job id.
                jobs.emplace_back(r.record.ItemText);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    ASSERT_EQ(jobs.size(), static_cast<std::size_t>(kThreads * kPerThread));
    // Each sender got the acknowledgement of its own request, never another's.
    EXPECT_EQ(std::set<std::string>(jobs.begin(), jobs.end()).size(), jobs.size());
    // The server read exactly one request per successful send.
    EXPECT_EQ(Count(session, TranscriptDirection::Received, "req_send_message"), jobs.size());
}

// State for callbacks that call into the library.
struct Reentry {
    // The fields are atomics because the callback thread writes them and the test thread reads
    // them.
    int handle = 0;
    std::atomic<int> calls{0};
    std::atomic<int> syncCode{-1};
    std::atomic<int> asyncCode{-1};
    std::atomic<bool> closed{false};
    Message again{"0101", "R"};
};

TEST_F(SendE2E, ResultCallbackMaySendAgainAndClose)
{
    const int handle = Open();
    Reentry state;
    state.handle = handle;
    // The lambda captures nothing, so it converts to the plain function pointer the library takes.
    ASSERT_EQ(ORVSetResultCallbackFunc(
                  handle,
                  [](int h, ORV_SEND_RESULT*, void* user) {
                      auto* s = static_cast<Reentry*>(user);
                      // fetch_add returns the previous count, so only the first callback sends
                      // again. Any later callback closes the handle from inside the callback.
                      if (s->calls.fetch_add(1) == 0) {
                          // Same id as the send being answered: must not wait for itself.
                          s->asyncCode =
                              ORVSendMessageAsync(h, &s->again.record, 1, nullptr, false);
                          Result r;
                          s->syncCode =
                              ORVSendMessage(h, &s->again.record, 1, nullptr, false, &r.record);
                          return;
                      }
                      ORVClose(h);
                      s->closed = true;
                  },
                  &state),
              ORV_OK);
    Message m("0101", "R");
    ASSERT_EQ(ORVSendMessageAsync(handle, &m.record, 1, nullptr, false), ORV_OK);
    const auto deadline = Clock::now() + 5s;
    // The test polls for up to 5 s for the callback that closes the handle.
    while (!state.closed.load() && Clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(state.closed.load());
    // The handle is taken out of the fixture's open set, because the callback already closed it.
    open.erase(handle);
    EXPECT_EQ(state.asyncCode.load(), ORV_OK);
    // A synchronous send from the callback could never see its acknowledgement.
    EXPECT_EQ(state.syncCode.load(), ORV_ERR_TIMEOUT);
    // A handle closed inside a callback is unknown afterwards.
    EXPECT_EQ(ORVSendMessageAsync(handle, &m.record, 1, nullptr, false), ORV_ERR_INVALID_HANDLE);
}

} // namespace
} // namespace e2e
