// A misbehaving server, case by case from tests/data/faults/server_faults.txt: each line names a
// flow, the step at which the server misbehaves and how, and what the call returns, which
// callbacks fire and whether the handle still works. Every case also checks that the call
// returns within its bound, that the handle closes and that nothing is called after ORVClose.
#include "tests/e2e/SessionFixture.h"
#include "tests/support/store/SentHistory.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace e2e {
namespace {

using OrvServer::TranscriptDirection;

// Request time-out installed in SetUp for every case. The "late" fault delays the answer by this
// plus 300 ms, so that answer always arrives after the call has timed out.
constexpr std::uint32_t kRequestMs = 500;
// Longer than a fault's effects take to show, shorter than anything the library times.
constexpr auto kQuiet = 500ms;
// Reason the server gives when the "kick" fault kicks a session, so a row expecting that kick
// names it as "kick:5".
constexpr int kKickReason = 5;
// CustomMessageID of every send the test makes. A result callback naming any ID other than this or
// kSecondId marks the case as failed.
constexpr const char* kSendId = "cm-fault";
constexpr const char* kSecondId = "cm-fault-2"; // the second record of a pair
// Acknowledgement ID that matches no send, pushed by the "unknown_ack" fault. It must produce no
// result callback.
constexpr const char* kGhostId = "nobody-sent-this";

// One parsed table line: six whitespace-separated columns, where the callbacks column is
// comma-separated or "none". The checks in Case also accept "closed" as a handle value.
struct Row {
    // One-based line number in the file, kept so that failures can point back to the table.
    int line = 0;
    std::string flow, step, fault, code;
    std::vector<std::string> callbacks; // "kick:14", "result:0", "report"
    std::string handle;                 // works, dead, none

    // Joins flow, step and fault, e.g. "sync_send_request_late". It serves as the gtest parameter
    // name and as the uniqueness key in EveryLineIsACase, so two lines may not share all three.
    std::string Name() const { return flow + "_" + step + "_" + fault; }
};

// gtest finds this overload through argument-dependent lookup and prints a Row by its name rather
// than as raw bytes.
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.Name();
}

// Splits text on the separator with getline: "kick:14,result:0" gives two parts. Empty text gives
// no parts, a trailing separator adds no empty part, and ",," keeps an empty part between the two
// separators.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        parts.push_back(part);
    return parts;
}

struct Table {
    std::vector<Row> rows;
    std::vector<std::string> errors;
};

// Parses the table once, inside a function-local static that is initialised thread-safely. The
// instantiation and EveryLineIsACase share it. Bad lines go to errors instead of failing here, so
// the table test can report them. If the file cannot be opened, the read loop runs zero times and
// there are no rows.
const Table& LoadTable()
{
    static const Table table = [] {
        Table t;
        const std::string path = ORVMSG_TEST_DATA_DIR "/faults/server_faults.txt";
        std::ifstream in(path);
        if (!in) {
            t.errors.push_back("cannot open " + path);
        }
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            // Blank lines and '#' lines are skipped but still counted, so Row::line matches the
            // file.
            if (line.empty() || line[0] == '#') {
                continue;
            }
            std::istringstream fields(line);
            Row row;
            std::string callbacks, extra;
            row.line = number;
            // Fewer than six fields makes the extraction fail, and a seventh field makes the extra
            // read succeed. Both cases reject the line.
            if (!(fields >> row.flow >> row.step >> row.fault >> row.code >> callbacks >>
                  row.handle) ||
                (fields >> extra)) {
                t.errors.push_back("line " + std::to_string(number) + ": not six columns");
                continue;
            }
            // "none" leaves callbacks empty, so WaitFor(0) in Case returns at once.
            if (callbacks != "none") {
                row.callbacks = Split(callbacks, ',');
            }
            t.rows.push_back(std::move(row));
        }
        return t;
    }();
    return table;
}

// Maps a name back to one of three result codes by comparing it with ORVResultCodeName. Any other
// name gives -1, which the table test reports as an unknown code.
int CodeValue(const std::string& name)
{
    for (int code : {ORV_OK, ORV_ERR_NETWORK, ORV_ERR_TIMEOUT}) {
        if (name == ORVResultCodeName(code)) {
            return code;
        }
    }
    return -1;
}

// Every callback of one handle, in arrival order, and whether one came after ORVClose.
class Callbacks {
public:
    // The user pointer is the Callbacks object given in Attach. It must therefore outlive every
    // callback the handle can still make.
    static void Kickout(int, int reason, void* user)
    {
        static_cast<Callbacks*>(user)->Add("kick:" + std::to_string(reason));
    }
    // Checks the record's ID before recording it, so a result for a send the test never made is
    // flagged even when the count of results is right.
    static void Result(int, ORV_SEND_RESULT* result, void* user)
    {
        auto* self = static_cast<Callbacks*>(user);
        const std::string id = result->CustomMessageID;
        if (id != kSendId && id != kSecondId) {
            self->foreign_.store(true);
        }
        self->Add("result:" + std::to_string(result->Result));
    }
    static void Report(int, ORV_REPORT, void* user)
    {
        static_cast<Callbacks*>(user)->Add("report");
    }

    // Registers all three callbacks with this object as user data. A failed registration is
    // recorded but does not stop the case.
    void Attach(int handle)
    {
        EXPECT_EQ(ORVSetKickoutCallbackFunc(handle, &Kickout, this), ORV_OK);
        EXPECT_EQ(ORVSetResultCallbackFunc(handle, &Result, this), ORV_OK);
        EXPECT_EQ(ORVSetReportCallbackFunc(handle, &Report, this), ORV_OK);
    }
    // Returns false on timeout. Case ignores the result and lets the per-kind comparison report
    // what is missing.
    bool WaitFor(std::size_t count, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
    }
    bool WaitFor(const std::string& event, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            return std::find(events_.begin(), events_.end(), event) != events_.end();
        });
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    // Must be called right after ORVClose returns, so that any later Add counts as a callback
    // after close.
    void MarkClosed() { closed_.store(true); }
    bool CalledAfterClose() const { return afterClose_.load(); }
    bool NamedAnotherSend() const { return foreign_.load(); }

private:
    // The event is still recorded after close. afterClose_ is set first, outside the lock, because
    // it is atomic.
    void Add(std::string event)
    {
        if (closed_.load()) {
            afterClose_.store(true);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(event));
        // Notified while the lock is held, so a waiter cannot miss the change between its check
        // and its wait.
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> afterClose_{false};
    // Set once any result names an unknown CustomMessageID. It is never cleared.
    std::atomic<bool> foreign_{false};
};

// The events of one kind ("kick", "result", "report"), in order: callbacks of different
// kinds run on different pool threads, so only the order within a kind is promised.
std::vector<std::string> OfKind(const std::vector<std::string>& events, const std::string& kind)
{
    // rfind(kind, 0) == 0 is a prefix test: "result" matches "result:0", and "report" and "result"
    // do not match each other.
    std::vector<std::string> selected;
    for (const std::string& e : events) {
        if (e.rfind(kind, 0) == 0) {
            selected.push_back(e);
        }
    }
    return selected;
}

class ServerFaults : public SessionE2E, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override
    {
        // Timers are set before the case connects. Bound reads them back through CurrentTimers.
        SessionE2E::SetUp();
        Session::SessionTimers timers = ShortTimers();
        timers.requestMs = kRequestMs;
        Session::SetTimersForTesting(timers);
        // The process id in the file name keeps parallel test processes from writing the same
        // file. The content is 4096 bytes of 'u'.
        upload = std::filesystem::temp_directory_path() /
                 ("orvmsg-fault-" + std::to_string(::getpid()) + ".bin");
        std::ofstream(upload) << std::string(4096, 'u');
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove(upload, ignored);
        SessionE2E::TearDown();
    }

    const Row& row() const { return GetParam(); }
    bool IsSend() const
    {
        return row().flow == "sync_send" || row().flow == "async_send" ||
               row().flow == "async_send_pair";
    }

    // Request method the server's transcript records for the flow. Every send flow, and any other
    // flow, falls to req_send_message.
    const char* RequestMethod() const
    {
        const std::string& f = row().flow;
        return f == "connect"         ? "req_regist"
               : f == "set_config"    ? "req_set"
               : f == "history"       ? "req_messagehitory"
               : f == "delete"        ? "req_delete_message"
               : f == "upload_ticket" ? "req_storage"
                                      : "req_send_message";
    }
    // Answer method for the flow. The duplicate, kick and late_login directives are tied to it.
    const char* ResponseMethod() const
    {
        const std::string& f = row().flow;
        return f == "connect"         ? "res_regist"
               : f == "set_config"    ? "res_set"
               : f == "history"       ? "res_messagehitory"
               : f == "delete"        ? "res_delete_message"
               : f == "upload_ticket" ? "res_storage"
                                      : "res_send_message_all";
    }
    // How long the call may take: the request time-out and a margin for a loaded machine;
    // an asynchronous send only writes.
    std::chrono::milliseconds Bound() const
    {
        // A connect runs the recommendation, the connection and registration in turn, so its bound
        // adds all three timers and a margin.
        const auto timers = Session::CurrentTimers();
        if (row().flow == "connect") {
            return std::chrono::milliseconds(timers.recommendTotalMs + timers.connectMs +
                                             timers.requestMs) +
                   1500ms;
        }
        if (row().flow == "upload_ticket") {
            return std::chrono::milliseconds(timers.requestMs) + 3s; // and the transfer
        }
        return std::chrono::milliseconds(timers.requestMs) + 1500ms;
    }

    // The flow's call; its outcome as the table writes it.
    std::string Call()
    {
        // Runs on the async thread in TimedCall. It returns the code's name, or the bare number
        // when ORVResultCodeName gives none, so it can be compared with the table's code column.
        const std::string& f = row().flow;
        if (f == "connect") {
            // Sentinel value: a failed connect must not write the handle.
            int out = -7;
            const int code = Connect(&out);
            if (code == ORV_OK) {
                handle = out;
            } else {
                EXPECT_EQ(out, -7) << "a failed connect leaves the handle untouched";
            }
            return ORVResultCodeName(code) ? ORVResultCodeName(code) : std::to_string(code);
        }
        int code = 0;
        if (f == "set_config") {
            code = ORVSetConfig(handle, 0); // 1 would start reports of the stored job
        } else if (f == "history") {
            int count = -1;
            // Empty filters and zeros ask for the history of the stored job. The result is either
            // NULL with a count of 0, or at least one record.
            ORV_MESSAGE_HISTORY* records = ORVGetMessageHistory(handle, "", "", 0, 0, 0, &count);
            if (records == nullptr) {
                EXPECT_EQ(count, 0);
                return "NULL";
            }
            EXPECT_GE(count, 1);
            return "records";
        } else if (f == "delete") {
            // jobId is the stored job that Case adds before each non-connect flow.
            code = ORVDeleteMessage(handle, jobId.c_str());
        } else if (f == "upload_ticket") {
            ORV_FILE_INFO info{};
            code = ORVUpload(handle, 4, 4, upload.c_str(), nullptr, &info);
        } else if (IsSend()) {
            // The message holds pointers from data() into these strings, so they must outlive the
            // send call.
            std::string to = "0101";
            std::string content = "hello";
            ORV_MESSAGE message{};
            message.MessageType = 1;
            message.MessageSubType = 1;
            message.ReceiveNumber = to.data();
            message.Content = content.data();
            std::snprintf(message.CustomMessageID, sizeof message.CustomMessageID, "%s", kSendId);
            // Both entries share the same receiver and content pointers. Only the second entry's
            // ID is changed.
            ORV_MESSAGE pair[2] = {message, message};
            std::snprintf(pair[1].CustomMessageID, sizeof pair[1].CustomMessageID, "%s", kSecondId);
            if (f == "sync_send") {
                // A 512-byte buffer passed to the library through ItemText and ItemTextSize.
                std::vector<char> items(512, 'x');
                ORV_SEND_RESULT result{};
                result.ItemText = items.data();
                result.ItemTextSize = static_cast<int>(items.size());
                code = ORVSendMessage(handle, &message, 1, nullptr, false, &result);
                if (code == ORV_ERR_TIMEOUT) {
                    EXPECT_EQ(result.Result, ORV_ERR_TIMEOUT) << "the record says it too";
                }
            } else if (f == "async_send_pair") {
                code = ORVSendMessageAsync(handle, pair, 2, nullptr, false);
            } else {
                code = ORVSendMessageAsync(handle, &message, 1, nullptr, false);
            }
        } else {
            ADD_FAILURE() << "unknown flow " << f;
        }
        return ORVResultCodeName(code) ? ORVResultCodeName(code) : std::to_string(code);
    }

    // The newest session (connect makes it while the call runs).
    std::uint64_t NewestSession()
    {
        // Takes the highest live session id and then steps forward through ids that still have a
        // record. It waits until that session has received the flow's request. If nothing arrives
        // within 5 s it returns whatever id it reached, possibly 0.
        std::uint64_t newest = 0;
        server.WaitUntil(
            [&] {
                for (const auto& s : server.Sessions())
                    newest = std::max(newest, s.id);
                // A kicked session may be gone already: closed ones keep their record, and
                // ids count up one by one.
                while (server.Session(newest + 1))
                    ++newest;
                return newest != 0 &&
                       Count(newest, TranscriptDirection::Received, RequestMethod()) >= 1;
            },
            5s);
        return newest;
    }

    // Faults that the session suffers while idle, or right after an answer.
    void Strike(std::uint64_t id)
    {
        // Applies the row's fault at once to a session that is idle or has just answered.
        const std::string& fault = row().fault;
        if (fault == "close") {
            EXPECT_EQ(server.CloseSession(id, OrvServer::CloseMode::Graceful), S_OK);
        } else if (fault == "reset") {
            EXPECT_EQ(server.CloseSession(id, OrvServer::CloseMode::Reset), S_OK);
        } else if (fault == "garbage") {
            EXPECT_EQ(server.SendGarbage(id), S_OK);
        } else if (fault == "oversize") {
            EXPECT_EQ(server.SendOversize(id), S_OK);
        } else if (fault == "kick") {
            EXPECT_EQ(server.Kick(id, kKickReason, true), S_OK);
        } else if (fault == "unknown_ack") {
            EXPECT_EQ(server.PushAcknowledgement(id, kGhostId), S_OK);
        } else if (fault == "duplicate") {
            // For a pair: the other record's ID, which must not answer the send again.
            EXPECT_EQ(server.PushAcknowledgement(id, row().flow == "async_send_pair" ? kSecondId
                                                                                     : kSendId),
                      S_OK);
        } else if (fault == "silence") {
            // Silences only this session. Case clears the silence for all sessions before checking
            // the handle.
            server.SetSilent(id, true);
        } else {
            ADD_FAILURE() << "no such fault for this step: " << fault;
        }
    }

    // Directives placed before the call (some faults act once the request is read: OnRequest).
    void Arm()
    {
        // Directives are set before the call. The four connection faults suppress the next answer,
        // and OnRequest then breaks the session once the request has been read.
        const std::string& fault = row().fault;
        if (fault == "close" || fault == "reset" || fault == "garbage" || fault == "oversize") {
            server.DropNextResponse();
        } else if (fault == "silence") {
            // Any session, because for connect the session does not exist until the call runs.
            server.SetSilent(CMessageServer::kAnySession, true);
        } else if (fault == "wrong_kind") {
            server.AnswerNextWithWrongKind();
        } else if (fault == "duplicate") {
            server.DuplicateNextResponse(ResponseMethod());
        } else if (fault == "kick") {
            server.KickAtNextResponse(kKickReason, ResponseMethod());
        } else if (fault == "late") {
            // 300 ms past the request time-out, so the call must time out before the answer
            // arrives.
            server.DelayNextResponse(std::chrono::milliseconds(kRequestMs) + 300ms);
        } else if (fault == "late_login") {
            // The held answer is released to the next login. OnRequest closes this session, and
            // LoginAgain checks where the answer went.
            server.HoldNextResponseForNextLogin(ResponseMethod());
        } else if (fault == "unknown_ack") {
            server.DelayNextResponse(200ms); // the stray acknowledgement goes first
        } else {
            ADD_FAILURE() << "no such fault on the request: " << fault;
        }
    }
    // After the request was read, for the faults that act then.
    void OnRequest(std::uint64_t id)
    {
        // Runs once the server has read the request, while Call is still blocked on the answer.
        const std::string& fault = row().fault;
        if (fault == "close" || fault == "reset" || fault == "garbage" || fault == "oversize") {
            Strike(id);
        } else if (fault == "late_login") {
            EXPECT_EQ(server.CloseSession(id), S_OK);
        } else if (fault == "unknown_ack") {
            EXPECT_EQ(server.PushAcknowledgement(id, kGhostId), S_OK);
        }
    }

    // Runs Call on another thread so this thread can inject faults mid-call. The deadline is
    // measured from the moment before the call started.
    std::string TimedCall()
    {
        const auto start = Clock::now();
        auto call = std::async(std::launch::async, [this] { return Call(); });
        if (row().step == "request" && row().flow != "report") {
            // Connect has no session until the call creates one, so NewestSession finds it. Other
            // flows use the fixture's session.
            const std::uint64_t id = row().flow == "connect" ? NewestSession() : session;
            EXPECT_TRUE(WaitReceived(id, RequestMethod())) << "the request never came";
            OnRequest(id);
        } else if (row().step == "behind") {
            // Posted behind the handler's answer: both leave in one burst.
            EXPECT_TRUE(WaitReceived(session, RequestMethod())) << "the request never came";
            Strike(session);
        } else if (row().step == "closing") {
            EXPECT_TRUE(WaitReceived(session, RequestMethod())) << "the request never came";
            const auto closing = Clock::now();
            // Closes the handle while the call waits for its answer. ORVClose must return in under
            // 2 s instead of waiting for the exchange.
            EXPECT_EQ(ORVClose(handle), ORV_OK);
            EXPECT_LT(Clock::now() - closing, 2s) << "ORVClose waited for the exchange";
            seen.MarkClosed();
            // Dropped from open, just as the close at the end of Case drops its handle.
            open.erase(handle);
        }
        // An overrun is reported as a failure, but the future is still drained through get().
        if (call.wait_until(start + Bound()) != std::future_status::ready) {
            ADD_FAILURE() << "the call did not return within " << Bound().count() << " ms";
            return call.get(); // still collected, so the case ends cleanly
        }
        return call.get();
    }

    // Pushes a report whose CustomMessageID matches kSendId and then strikes. The outcome stays
    // "-".
    void ReportFlow()
    {
        Protocol::CMASRequestReport report;
        report.JobID = u"J-1";
        report.CustomMessageID = u"cm-fault";
        ASSERT_EQ(server.PushReport(session, report), S_OK);
        Strike(session);
    }

    // The account logs in again on a new handle: the held answer reaches that session and
    // nothing of it reaches a callback of either handle.
    void LoginAgain()
    {
        // Has its own Callbacks, so anything from the held answer that reached this handle would
        // show up here.
        Callbacks second;
        int other = 0;
        ASSERT_EQ(Connect(&other), ORV_OK);
        second.Attach(other);
        // Read after Connect, so the highest id is taken as the new handle's session.
        std::uint64_t newest = 0;
        for (const auto& s : server.Sessions())
            newest = std::max(newest, s.id);
        EXPECT_TRUE(server.WaitUntil(
            [&] { return Count(newest, TranscriptDirection::Sent, ResponseMethod()) >= 1; }, 5s))
            << "the held answer was not delivered to the next session";
        // The held answer must cause no callback on the new handle within the quiet time. The
        // first handle's events were already checked in Case.
        std::this_thread::sleep_for(kQuiet);
        EXPECT_TRUE(second.Events().empty()) << ::testing::PrintToString(second.Events());
        EXPECT_EQ(ORVSetConfig(other, 0), ORV_OK);
        Close(other);
    }

    // 0 means no handle. The connect flow sets it only on ORV_OK, and the "closed" outcome resets
    // it.
    int handle = 0;
    std::uint64_t session = 0;
    std::string jobId;
    std::filesystem::path upload;
    // Events of the handle under test. It is attached before the call, except in the connect flow.
    Callbacks seen;
};

TEST_P(ServerFaults, Case)
{
    const Row& r = row();
    SCOPED_TRACE("server_faults.txt line " + std::to_string(r.line));
    // Every flow except connect starts with a connected, watched handle and one stored sent job,
    // which gives delete a real job ID.
    if (r.flow != "connect") {
        ASSERT_EQ(Connect(&handle), ORV_OK);
        seen.Attach(handle);
        session = OnlySession();
        const auto user = OrvServer::DemoAccount();
        std::vector<std::string> jobs;
        ASSERT_EQ(orvtest::AddSentJobs(server, user.serviceProviderId, user.endUserId, {"0101"},
                                       "stored", "", &jobs),
                  S_OK);
        ASSERT_FALSE(jobs.empty());
        jobId = jobs.front();
    }

    // "-" stays the outcome for the report flow, which makes no call.
    std::string outcome = "-";
    if (r.flow == "report") {
        ReportFlow();
    } else if (r.step == "before") {
        Strike(session);
        // For unknown_ack, Strike pushed the stray acknowledgement; the wait is for the session to
        // send res_send_message_all before the call.
        if (r.fault == "unknown_ack") {
            ASSERT_TRUE(server.WaitUntil(
                [&] {
                    return Count(session, TranscriptDirection::Sent, "res_send_message_all") >= 1;
                },
                5s));
        } else if (r.fault != "silence") {
            // The call comes after the client has seen the connection go.
            ASSERT_TRUE(seen.WaitFor("kick:14")) << "the lost connection was never reported";
        }
        // In the "before" step the call only starts once the fault has taken effect.
        outcome = TimedCall();
    } else if (r.step == "request") {
        Arm();
        outcome = TimedCall();
    } else if (r.step == "behind") {
        outcome = TimedCall();
    } else if (r.step == "closing") {
        Arm();
        outcome = TimedCall();
    } else if (r.step == "after") {
        outcome = TimedCall();
        if (r.flow == "async_send" || r.flow == "async_send_pair") {
            ASSERT_TRUE(seen.WaitFor("result:0")) << "the send was never answered";
        }
        Strike(session);
    } else {
        FAIL() << "unknown step " << r.step;
    }
    // Compared as text, so a numeric code or "NULL" or "records" is matched exactly.
    EXPECT_EQ(outcome, r.code);
    if (r.flow == "connect" && r.handle != "none") {
        ASSERT_NE(handle, 0);
    }
    // In the connect flow callbacks can only be attached once a handle exists, so events during
    // the connect itself are not seen.
    if (handle != 0 && r.flow == "connect") {
        seen.Attach(handle);
    }

    // The callbacks: wait for as many as expected, then for strays.
    seen.WaitFor(r.callbacks.size());
    std::this_thread::sleep_for(kQuiet);
    const auto events = seen.Events();
    for (const char* kind : {"kick", "result", "report"}) {
        EXPECT_EQ(OfKind(events, kind), OfKind(r.callbacks, kind))
            << kind << " callbacks; all: " << ::testing::PrintToString(events);
    }
    EXPECT_FALSE(seen.NamedAnotherSend()) << "a result callback for a send never made";

    // Clears any silence so that the handle checks below reach the server.
    server.SetSilent(CMessageServer::kAnySession, false);
    if (r.fault == "late_login") {
        LoginAgain();
    }
    if (r.handle == "works") {
        EXPECT_EQ(ORVSetConfig(handle, 0), ORV_OK) << "the handle should still work";
    } else if (r.handle == "dead") {
        EXPECT_EQ(ORVSetConfig(handle, 0), ORV_ERR_NETWORK) << "the handle should be unusable";
    } else if (r.handle == "closed") {
        EXPECT_EQ(ORVSetConfig(handle, 0), ORV_ERR_INVALID_HANDLE);
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(seen.CalledAfterClose()) << "a callback ran after ORVClose returned";
        // Zero, so the final close below is skipped for a handle that is already gone.
        handle = 0;
    } else {
        EXPECT_EQ(handle, 0) << "no handle should have been made";
    }

    // Closes the remaining handle and checks that it is refused afterwards. The 100 ms sleep gives
    // a late callback time to run and be caught.
    if (handle != 0) {
        EXPECT_EQ(ORVClose(handle), ORV_OK);
        seen.MarkClosed();
        open.erase(handle);
        EXPECT_EQ(ORVSetConfig(handle, 0), ORV_ERR_INVALID_HANDLE);
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(seen.CalledAfterClose()) << "a callback ran after ORVClose returned";
    }
}

// Each row becomes one case named by Row::Name. This relies on those names being unique, which
// EveryLineIsACase checks.
INSTANTIATE_TEST_SUITE_P(Table, ServerFaults, ::testing::ValuesIn(LoadTable().rows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return info.param.Name();
                         });

// Checks the table itself: it was read without errors, every case name is unique, and every code
// and handle value is one the cases understand.
TEST(ServerFaultTable, EveryLineIsACase)
{
    const Table& table = LoadTable();
    EXPECT_TRUE(table.errors.empty()) << ::testing::PrintToString(table.errors);
    std::set<std::string> names;
    for (const Row& row : table.rows) {
        EXPECT_TRUE(names.insert(row.Name()).second) << "line " << row.line << " repeats a case";
        EXPECT_TRUE(row.code == "NULL" || row.code == "records" || row.code == "-" ||
                    CodeValue(row.code) >= 0)
            << "line " << row.line << ": unknown code " << row.code;
        EXPECT_TRUE(row.handle == "works" || row.handle == "dead" || row.handle == "none" ||
                    row.handle == "closed")
            << "line " << row.line;
    }
}

} // namespace
} // namespace e2e
