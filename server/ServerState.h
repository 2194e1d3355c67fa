// What the server keeps across Stop and Start: options, the store, the log, the session book
// (every session's record and transcript), the fault directives and the activity signal that
// WaitUntil sleeps on. The protocol and HTTP sides are rebuilt on every Start and borrow this.
#pragma once

#include "server/ServerTypes.h"
#include "server/store/ServerStore.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace OrvServer {

// The observable side of one session: its SessionInfo and its transcript. The session writes
// it from its strand; readers copy it out under the record's lock.
class CSessionRecord {
public:
    // `onDocument` (optional) sees every transcript entry as it is added, outside the lock.
    using DocumentObserver =
        std::function<void(const CSessionRecord& record, TranscriptDirection direction,
                           const std::string& method, const std::string& text)>;
    // The transcript keeps its newest entries that come to at most `transcriptBytes` (texts,
    // methods and their records; the newest always whole).
    CSessionRecord(std::uint64_t id, std::string peer, std::function<void()> onChange,
                   DocumentObserver onDocument = {},
                   std::size_t transcriptBytes = std::numeric_limits<std::size_t>::max());

    SessionInfo Info() const;
    // Info().id without copying the rest under the lock: every document asks for it.
    std::uint64_t Id() const { return id_; }
    // Wall-clock times: when the connection was accepted, and the last req_ping read (the
    // epoch while none came).
    std::chrono::system_clock::time_point Since() const { return since_; }
    std::chrono::system_clock::time_point LastPing() const;
    std::vector<TranscriptEntry> Transcript() const;

    void SetState(SessionState state);
    void SetRegistered(const Account& account, std::string sessionId, std::string version,
                       std::string userVersion);
    void SetSendReport(std::int32_t sendReport);
    void Add(TranscriptDirection direction, std::string method, std::string text);
    void CountSent(); // a write that was not recorded as an entry of its own

private:
    const std::uint64_t id_;
    const std::function<void()> onChange_;
    const DocumentObserver onDocument_;
    const std::chrono::system_clock::time_point since_ = std::chrono::system_clock::now();
    const std::size_t transcriptBytes_;

    // State below is protected by mutex_.
    mutable std::mutex mutex_;
    SessionInfo info_;
    std::chrono::system_clock::time_point lastPing_{};
    std::deque<TranscriptEntry> transcript_;
    std::size_t transcriptSize_ = 0; // what transcript_ holds, as the bound counts it
};

// What a directive does to the response it takes.
enum class ResponseAction {
    Send,            // after `delay`
    Drop,            // never written
    WrongKind,       // replaced by a response of another method
    Duplicate,       // written twice
    Kick,            // replaced by req_unregist with `reason`, then a graceful close
    HoldForNextLogin // written to the next session the same account registers, once this one closed
};

// One response directive (DelayNextResponse, DropNextResponse and the other faults).
struct ResponseDirective {
    std::uint64_t session = kAnySession;
    ResponseAction action = ResponseAction::Send;
    std::chrono::milliseconds delay{0};
    std::int32_t reason = 0;
    std::string responseMethod; // empty: any response
};

// A response held back by HoldForNextLogin.
struct HeldResponse {
    std::string serviceProviderId;
    std::string endUserId;
    std::uint64_t origin = 0; // the session it was meant for
    std::string method;
    std::string bytes;
};

// One thing the inbox's live feed tells about: a send read, a report or arrival written, a
// session that came, registered or went. `seq` counts up from 1 for the object's whole life.
struct ChangeEvent {
    enum class Kind { Session, Send, Report, Arrival };
    std::uint64_t seq = 0;
    Kind kind = Kind::Session;
    std::uint64_t session = 0;
};

// An arrival as it went out: the session's account (whose key enciphered it) and the document.
struct ArrivalRecord {
    std::uint64_t seq = 0; // the ChangeEvent that told about it
    std::chrono::system_clock::time_point time;
    std::uint64_t session = 0;
    std::string serviceProviderId, endUserId;
    std::string document;
};

class CServerState {
public:
    // What the change feed and the arrival list keep, oldest dropped first.
    static constexpr std::size_t kChangesKept = 1024;
    static constexpr std::size_t kArrivalsKept = 512;
    static constexpr std::size_t kFeesKept = 8192;

    explicit CServerState(ServerOptions options);
    CServerState(const CServerState&) = delete;
    CServerState& operator=(const CServerState&) = delete;

    const ServerOptions& Options() const { return options_; }

    // printf-style; a no-op without a sink.
    void Log(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    // Opened by the first Start, kept until the server object dies.
    HRESULT OpenStore();
    CServerStore* Store() const { return store_.get(); }
    // The number of the next send's group id "G<session>-<N>". The store's opening sets it past
    // every group id already stored: a reopened store must not see a GroupID twice.
    unsigned long long NextGroupNumber() { return ++groupNumber_; }

    // Activity: anything a test might wait for.
    void Notify() const;
    bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) const;

    // The session book. New ids count up from 1 for the server object's whole life. A new
    // record is invisible until published, so that nobody sees a session the acceptor has not
    // yet made reachable.
    std::shared_ptr<CSessionRecord> NewSession(std::string peer);
    void Publish(const std::shared_ptr<CSessionRecord>& record);
    // Called when a session has closed: its record is kept among the last
    // ServerOptions::transcriptRetention closed ones.
    void SessionClosed(std::uint64_t id);
    std::shared_ptr<CSessionRecord> FindRecord(std::uint64_t id) const;
    std::vector<SessionInfo> OpenSessions() const;
    // Every record still kept (open and recently closed), in id order.
    std::vector<std::shared_ptr<CSessionRecord>> AllRecords() const;

    // The change feed: events after `afterSeq`, oldest first (the last kChangesKept at most),
    // and the sequence number of the newest event (0 when there was none).
    std::vector<ChangeEvent> ChangesAfter(std::uint64_t afterSeq) const;
    std::uint64_t LastChange() const;
    void AddChange(ChangeEvent::Kind kind, std::uint64_t session);
    // Arrivals written to sessions, oldest first (the last kArrivalsKept).
    std::vector<ArrivalRecord> Arrivals() const;
    // The Fee of the last req_report written for a job; nullopt when none is known.
    std::optional<std::int32_t> ReportedFee(const std::string& jobId) const;

    // Faults.
    void AddDirective(const ResponseDirective& directive);
    // The first directive aimed at `session` or at any session whose method filter admits
    // `responseMethod`, taken out of the queue.
    std::optional<ResponseDirective> TakeDirective(std::uint64_t session,
                                                   std::string_view responseMethod);
    // Silence: the session's responses are all dropped until it is lifted. kAnySession
    // silences (lifts for) every session, present and future, beside the single ones.
    void SetSilent(std::uint64_t session, bool silent);
    bool Silent(std::uint64_t session) const;
    void Hold(HeldResponse held);
    // The held responses of that account whose session has closed, taken out, in order.
    std::vector<HeldResponse> TakeHeld(const std::string& serviceProviderId,
                                       const std::string& endUserId);
    void ForceResult(std::string requestMethod, std::int32_t result);
    std::optional<std::int32_t> TakeForcedResult(std::string_view requestMethod);
    void SetAnswerPings(bool answer) { answerPings_.store(answer); }
    bool AnswerPings() const { return answerPings_.load(); }
    void SetRecommendAnswer(RecommendAnswer answer);
    RecommendAnswer CurrentRecommendAnswer() const;

private:
    const ServerOptions options_;
    std::unique_ptr<CServerStore> store_; // set once, before any session exists
    std::atomic<bool> answerPings_{true};
    std::atomic<unsigned long long> groupNumber_{0};

    // State below is protected by activityMutex_.
    mutable std::mutex activityMutex_;
    mutable std::condition_variable activity_;
    mutable std::uint64_t activitySeq_ = 0;

    // State below is protected by mutex_.
    mutable std::mutex mutex_;
    std::uint64_t lastSessionId_ = 0;
    std::map<std::uint64_t, std::shared_ptr<CSessionRecord>> records_;
    std::deque<std::uint64_t> closedOrder_; // oldest first
    std::deque<ResponseDirective> directives_;
    std::set<std::uint64_t> silent_; // kAnySession among them: every session
    std::vector<HeldResponse> held_;
    std::multimap<std::string, std::int32_t, std::less<>> forcedResults_;
    RecommendAnswer recommend_;

    // State below is protected by feedMutex_ (never held while calling out).
    mutable std::mutex feedMutex_;
    std::uint64_t lastChange_ = 0;
    std::deque<ChangeEvent> changes_;
    std::deque<ArrivalRecord> arrivals_;
    std::map<std::string, std::int32_t, std::less<>> fees_;
    std::deque<std::string> feeOrder_; // oldest first, for eviction

    void OnDocument(const CSessionRecord& record, TranscriptDirection direction,
                    const std::string& method, const std::string& text);
};

} // namespace OrvServer
