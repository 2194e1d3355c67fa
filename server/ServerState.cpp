/*
 * Holds the server's shared state: per-session records with their counters and a size-bounded
 * transcript, the registry of those records, a change feed with arrivals and reported fees, and
 * the response directives, silences, held responses and forced results that response code
 * consumes. NewSession builds a record, but the record only becomes findable once Publish adds it.
 * Each record calls back into the state whenever it changes (Notify) and for each document
 * (OnDocument), and OnDocument turns selected documents into change events. WaitUntil sleeps on a
 * counter that Notify bumps, so any record change, change event or new recommendation answer wakes
 * it. The feed has its own mutex, feedMutex_, separate from mutex_, which guards the registry and
 * the fault state.
 */
#include "server/ServerState.h"

#include "platform/text/CodePage.h"
#include "server/protocol/DocumentText.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <utility>

namespace OrvServer {

namespace {

// What an entry costs the transcript: its texts and the record that holds them.
std::size_t Footprint(const TranscriptEntry& entry)
{
    // Counts string lengths, not capacities: an entry with method "req_ping" and 100 bytes of text
    // costs sizeof(TranscriptEntry) + 108.
    return sizeof entry + entry.method.size() + entry.text.size();
}

} // namespace

CSessionRecord::CSessionRecord(std::uint64_t id, std::string peer, std::function<void()> onChange,
                               DocumentObserver onDocument, std::size_t transcriptBytes)
    : id_(id), onChange_(std::move(onChange)), onDocument_(std::move(onDocument)),
      transcriptBytes_(transcriptBytes)
{
    // The id is also kept in info_ so that Info() snapshots carry it.
    info_.id = id;
    info_.peer = std::move(peer);
}

SessionInfo CSessionRecord::Info() const
{
    // Returns a copy taken under the record's lock, so a caller never sees a half-applied
    // SetRegistered.
    std::lock_guard<std::mutex> lock(mutex_);
    return info_;
}

std::chrono::system_clock::time_point CSessionRecord::LastPing() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastPing_;
}

std::vector<TranscriptEntry> CSessionRecord::Transcript() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<TranscriptEntry>(transcript_.begin(), transcript_.end());
}

void CSessionRecord::SetState(SessionState state)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        info_.state = state;
    }
    // Called after the lock is released, because the callback may read this record back through
    // Info, and that would deadlock on its non-recursive mutex.
    onChange_();
}

void CSessionRecord::SetRegistered(const Account& account, std::string sessionId,
                                   std::string version, std::string userVersion)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        info_.state = SessionState::Registered;
        info_.serviceProviderId = account.serviceProviderId;
        info_.endUserId = account.endUserId;
        info_.sessionId = std::move(sessionId);
        info_.version = std::move(version);
        info_.userVersion = std::move(userVersion);
    }
    onChange_();
}

void CSessionRecord::SetSendReport(std::int32_t sendReport)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        info_.sendReport = sendReport;
    }
    onChange_();
}

// Counts the document, appends it to the transcript and trims that to the byte budget. Then,
// outside the lock, it hands the document to the observer and signals a change.
void CSessionRecord::Add(TranscriptDirection direction, std::string method, std::string text)
{
    // The observer needs only the documents it reads; copy those before the entry takes them.
    const std::string observed = method;
    // Only these two methods have their text copied, because OnDocument parses only sent
    // req_report and req_arrive_message. Any other method reaches the observer with empty text.
    const std::string observedText =
        onDocument_ && (method == "req_report" || method == "req_arrive_message") ? text
                                                                                  : std::string();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (direction == TranscriptDirection::Received) {
            ++info_.received;
            // lastPing_ moves only for a received req_ping; pings the server sends do not count.
            if (method == "req_ping") {
                lastPing_ = std::chrono::system_clock::now();
            }
        } else if (direction == TranscriptDirection::Sent) {
            ++info_.sent;
        }
        transcript_.push_back(TranscriptEntry{direction, std::move(method), std::move(text)});
        transcriptSize_ += Footprint(transcript_.back());
        // Drops the oldest entries until the total fits, but always keeps the newest one. With
        // transcriptBytes 0, a single entry remains, however large it is.
        while (transcriptSize_ > transcriptBytes_ && transcript_.size() > 1) {
            transcriptSize_ -= Footprint(transcript_.front());
            transcript_.pop_front();
        }
    }
    if (onDocument_) {
        onDocument_(*this, direction, observed, observedText);
    }
    onChange_();
}

// Bumps the sent counter and wakes waiters without adding a transcript entry or calling the
// document observer.
void CSessionRecord::CountSent()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++info_.sent;
    }
    onChange_();
}

CServerState::CServerState(ServerOptions options) : options_(std::move(options)) {}

void CServerState::Log(const char* format, ...) const
{
    if (!options_.log) {
        return;
    }
    char line[1024];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the full length the message would have had. For a 1500-character message,
    // n is 1500, and the view below is clipped to the 1023 bytes that fit before the terminator.
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // A negative n means formatting failed; the line is dropped rather than logged partially.
    if (n < 0) {
        return;
    }
    options_.log(std::string_view(
        line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1)));
}

HRESULT CServerState::OpenStore()
{
    // S_FALSE when the store is already open: a second Start reuses the same store and keeps the
    // group counter it already has.
    if (store_) {
        return S_FALSE;
    }
    HRESULT hr = CServerStore::Open(options_.databasePath, &store_);
    std::int64_t highestGroup = 0;
    if (SUCCEEDED(hr)) {
        hr = store_->HighestGroupNumber(&highestGroup);
        if (FAILED(hr)) {
            // Without the highest group number, the store is released so that the next call opens
            // it afresh instead of running with an unseeded counter.
            store_.reset();
        }
    }
    if (FAILED(hr)) {
        Log("store: cannot open %s (hr=0x%08X)", options_.databasePath.c_str(),
            static_cast<unsigned>(hr));
        return hr;
    }
    // New group numbers continue after the highest one already stored.
    groupNumber_ = static_cast<unsigned long long>(highestGroup);
    return hr;
}

void CServerState::Notify() const
{
    {
        std::lock_guard<std::mutex> lock(activityMutex_);
        ++activitySeq_;
    }
    // Notifies after releasing activityMutex_, so woken waiters do not immediately block on it.
    activity_.notify_all();
}

bool CServerState::WaitUntil(const std::function<bool()>& done,
                             std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(activityMutex_);
    for (;;) {
        // Read the counter before asking, so activity during `done` is not missed.
        const std::uint64_t seen = activitySeq_;
        lock.unlock();
        if (done()) {
            return true;
        }
        lock.lock();
        // With the predicate, this returns false only when the deadline passes with no new
        // activity. One last done() call then decides the result, so a condition that became true
        // just before timing out still counts.
        if (!activity_.wait_until(lock, deadline, [&] { return activitySeq_ != seen; })) {
            lock.unlock();
            return done();
        }
    }
}

std::shared_ptr<CSessionRecord> CServerState::NewSession(std::string peer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Ids start at 1 and never repeat while this state exists, which is why session numbers
    // continue across Stop and Start.
    const std::uint64_t id = ++lastSessionId_;
    // Both callbacks capture this, so each record depends on this state still existing whenever it
    // changes.
    return std::make_shared<CSessionRecord>(
        id, std::move(peer), [this] { Notify(); },
        [this](const CSessionRecord& record, TranscriptDirection direction,
               const std::string& method,
               const std::string& text) { OnDocument(record, direction, method, text); },
        options_.transcriptBytes);
}

void CServerState::OnDocument(const CSessionRecord& record, TranscriptDirection direction,
                              const std::string& method, const std::string& text)
{
    const std::uint64_t session = record.Id();
    // Maps documents to feed events: a received send, a sent res_regist (a session registered), a
    // sent report (whose fee is remembered by job id) and a sent arrival (whose whole document is
    // kept).
    if (direction == TranscriptDirection::Received && method == "req_send_message") {
        AddChange(ChangeEvent::Kind::Send, session);
    } else if (direction == TranscriptDirection::Sent && method == "res_regist") {
        AddChange(ChangeEvent::Kind::Session, session);
    } else if (direction == TranscriptDirection::Sent && method == "req_report") {
        Protocol::CMASRequestReport report;
        if (SUCCEEDED(ReadDocumentText(text, report))) {
            const std::string jobId = Platform::Utf16ToUtf8(report.JobID);
            std::lock_guard<std::mutex> lock(feedMutex_);
            // insert_or_assign reports true only for a new job id. A second report for the same
            // job updates its fee without moving the job within the eviction order, so once more
            // than kFeesKept jobs exist, the oldest-first-seen jobs go.
            if (fees_.insert_or_assign(jobId, report.Fee).second) {
                feeOrder_.push_back(jobId);
                while (feeOrder_.size() > kFeesKept) {
                    fees_.erase(feeOrder_.front());
                    feeOrder_.pop_front();
                }
            }
        }
        AddChange(ChangeEvent::Kind::Report, session);
    } else if (direction == TranscriptDirection::Sent && method == "req_arrive_message") {
        const SessionInfo info = record.Info();
        ArrivalRecord arrival;
        arrival.time = std::chrono::system_clock::now();
        arrival.session = session;
        arrival.serviceProviderId = info.serviceProviderId;
        arrival.endUserId = info.endUserId;
        arrival.document = text;
        {
            std::lock_guard<std::mutex> lock(feedMutex_);
            // Takes the sequence number that the AddChange call below assigns, unless another
            // change is added between the two locks.
            arrival.seq = lastChange_ + 1;
            arrivals_.push_back(std::move(arrival));
            if (arrivals_.size() > kArrivalsKept) {
                arrivals_.pop_front();
            }
        }
        AddChange(ChangeEvent::Kind::Arrival, session);
    }
}

void CServerState::AddChange(ChangeEvent::Kind kind, std::uint64_t session)
{
    {
        std::lock_guard<std::mutex> lock(feedMutex_);
        // Sequence numbers start at 1 and increase by one per event; only the newest kChangesKept
        // events stay.
        changes_.push_back(ChangeEvent{++lastChange_, kind, session});
        if (changes_.size() > kChangesKept) {
            changes_.pop_front();
        }
    }
    Notify();
}

// Linear scan. A reader that falls more than kChangesKept events behind silently misses the oldest
// ones. ChangesAfter(LastChange()) returns nothing until the next change arrives.
std::vector<ChangeEvent> CServerState::ChangesAfter(std::uint64_t afterSeq) const
{
    std::lock_guard<std::mutex> lock(feedMutex_);
    std::vector<ChangeEvent> changes;
    for (const ChangeEvent& change : changes_) {
        if (change.seq > afterSeq) {
            changes.push_back(change);
        }
    }
    return changes;
}

std::uint64_t CServerState::LastChange() const
{
    std::lock_guard<std::mutex> lock(feedMutex_);
    return lastChange_;
}

std::vector<ArrivalRecord> CServerState::Arrivals() const
{
    std::lock_guard<std::mutex> lock(feedMutex_);
    return {arrivals_.begin(), arrivals_.end()};
}

std::optional<std::int32_t> CServerState::ReportedFee(const std::string& jobId) const
{
    std::lock_guard<std::mutex> lock(feedMutex_);
    const auto found = fees_.find(jobId);
    return found == fees_.end() ? std::nullopt : std::optional(found->second);
}

void CServerState::Publish(const std::shared_ptr<CSessionRecord>& record)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.emplace(record->Info().id, record);
    }
    AddChange(ChangeEvent::Kind::Session, record->Info().id);
}

// Does not change the record's state; it only queues the id for eviction. With transcriptRetention
// 2, closing sessions 1, 2 and 3 erases record 1, while 2 and 3 stay findable. With retention 0, a
// record is erased as soon as it closes.
void CServerState::SessionClosed(std::uint64_t id)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closedOrder_.push_back(id);
        while (closedOrder_.size() > options_.transcriptRetention) {
            records_.erase(closedOrder_.front());
            closedOrder_.pop_front();
        }
    }
    AddChange(ChangeEvent::Kind::Session, id);
}

std::vector<std::shared_ptr<CSessionRecord>> CServerState::AllRecords() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::shared_ptr<CSessionRecord>> records;
    for (const auto& [id, record] : records_) {
        records.push_back(record);
    }
    return records;
}

std::shared_ptr<CSessionRecord> CServerState::FindRecord(std::uint64_t id) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = records_.find(id);
    return it == records_.end() ? nullptr : it->second;
}

std::vector<SessionInfo> CServerState::OpenSessions() const
{
    // Copies the pointers under mutex_, then reads each Info outside it, so the registry lock is
    // never held while a record's lock is taken.
    std::vector<std::shared_ptr<CSessionRecord>> records;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [id, record] : records_) {
            records.push_back(record);
        }
    }
    std::vector<SessionInfo> open;
    for (const auto& record : records) {
        SessionInfo info = record->Info();
        if (info.state != SessionState::Closed) {
            open.push_back(std::move(info));
        }
    }
    return open;
}

void CServerState::AddDirective(const ResponseDirective& directive)
{
    std::lock_guard<std::mutex> lock(mutex_);
    directives_.push_back(directive);
}

std::optional<ResponseDirective> CServerState::TakeDirective(std::uint64_t session,
                                                             std::string_view responseMethod)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Directives are matched in the order they were added: kAnySession matches every session, and
    // an empty responseMethod matches every method. Only the first match is removed and returned.
    for (auto it = directives_.begin(); it != directives_.end(); ++it) {
        if ((it->session == kAnySession || it->session == session) &&
            (it->responseMethod.empty() || it->responseMethod == responseMethod)) {
            ResponseDirective taken = *it;
            directives_.erase(it);
            return taken;
        }
    }
    return std::nullopt;
}

void CServerState::SetSilent(std::uint64_t session, bool silent)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (silent) {
        silent_.insert(session);
    } else if (session == kAnySession) {
        silent_.clear();
    } else {
        silent_.erase(session);
    }
}

bool CServerState::Silent(std::uint64_t session) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return silent_.count(kAnySession) != 0 || silent_.count(session) != 0;
}

void CServerState::Hold(HeldResponse held)
{
    std::lock_guard<std::mutex> lock(mutex_);
    held_.push_back(std::move(held));
}

std::vector<HeldResponse> CServerState::TakeHeld(const std::string& serviceProviderId,
                                                 const std::string& endUserId)
{
    std::vector<HeldResponse> taken;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = held_.begin(); it != held_.end();) {
        // A record no longer kept belongs to a session closed long ago.
        const bool closed =
            records_.count(it->origin) == 0 ||
            std::find(closedOrder_.begin(), closedOrder_.end(), it->origin) != closedOrder_.end();
        if (closed && it->serviceProviderId == serviceProviderId && it->endUserId == endUserId) {
            taken.push_back(std::move(*it));
            it = held_.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

void CServerState::ForceResult(std::string requestMethod, std::int32_t result)
{
    std::lock_guard<std::mutex> lock(mutex_);
    forcedResults_.emplace(std::move(requestMethod), result);
}

std::optional<std::int32_t> CServerState::TakeForcedResult(std::string_view requestMethod)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = forcedResults_.lower_bound(requestMethod); // the earliest of equal keys
    // lower_bound lands on the next larger key when no key equals the method, hence the equality
    // check.
    if (it == forcedResults_.end() || it->first != requestMethod) {
        return std::nullopt;
    }
    const std::int32_t result = it->second;
    forcedResults_.erase(it);
    return result;
}

void CServerState::SetRecommendAnswer(RecommendAnswer answer)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        recommend_ = std::move(answer);
    }
    // Taken under mutex_ and returned as a copy, so readers never see an answer being replaced.
    Notify(); // a silent recommendation request waits for this
}

RecommendAnswer CServerState::CurrentRecommendAnswer() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return recommend_;
}

} // namespace OrvServer
