/*
 * Settles sent jobs in the background and pushes their outcomes to clients. The desk thread wakes
 * every kTick, and each Tick releases due reservations. It then lists up to kJobsPerTick pending
 * jobs, holds each one until policy.delay has passed since it was first seen, and settles it with
 * the next outcome from policy.outcomes. Settle sends an arrival to the receiver's sessions when
 * the receive number maps to a local account, records the report, and pushes it to the sender's
 * sessions. PushReport and PushArrival only queue a closure that enciphers and serialises when the
 * host calls it with the session's cipher.
 */
#include "server/protocol/ReportDesk.h"

#include "platform/text/BarList.h"
#include "platform/text/CodePage.h"
#include "sdk/protocol/FieldCipher.h"
#include "server/ServerState.h"

namespace OrvServer {

namespace {

using namespace Protocol;

// Jobs settled per tick: a burst of sends is reported over several ticks instead of holding
// the store for long.
constexpr std::int64_t kJobsPerTick = 256;

// Enciphers `field` in place; an empty value stays empty (the client leaves it empty too).
HRESULT Encipher(CFieldCipher& cipher, std::string& field)
{
    // An empty field never reaches the cipher and returns S_OK unchanged.
    if (field.empty())
        return S_OK;
    std::string encoded;
    const HRESULT hr = cipher.Encrypt(field, encoded);
    // On failure the field keeps its plain value and the error goes back to the caller.
    if (SUCCEEDED(hr))
        field = std::move(encoded);
    return hr;
}

HRESULT EncipherReport(CFieldCipher& cipher, CMASRequestReport& report)
{
    // Stops at the first field that fails, so fields before it are already enciphered and later
    // ones are still plain.
    for (std::string* field :
         {&report.SendNumber, &report.ReceiveNumber, &report.CallbackNumber, &report.RelpyInfo}) {
        const HRESULT hr = Encipher(cipher, *field);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT EncipherArrival(CFieldCipher& cipher, CMASArrivalMessage& message)
{
    for (std::string* field : {&message.SendNumber, &message.ReceiveNumber, &message.CallbackNumber,
                               &message.Content, &message.CallbackUrl, &message.REPLY_INFO}) {
        const HRESULT hr = Encipher(cipher, *field);
        if (FAILED(hr))
            return hr;
    }
    // Only the attachment values are enciphered; their numeric keys stay plain.
    for (auto& entry : message.Attachment) {
        const HRESULT hr = Encipher(cipher, entry.second);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

} // namespace

CReportDesk::CReportDesk(CServerState& state, Host host)
    : state_(state), host_(std::move(host)), thread_([this] { Run(); })
{
}

CReportDesk::~CReportDesk()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // stopping_ is set under mutex_, which Run holds between checking it and waiting, so the
        // notify cannot fall between its check and its wait.
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void CReportDesk::SetPolicy(ReportPolicy policy)
{
    std::lock_guard<std::mutex> lock(mutex_);
    policy_ = std::move(policy);
    // A new policy starts its outcome rotation from the first entry: with outcomes {0, 5}, settled
    // jobs get 0, 5, 0, 5 in turn.
    nextOutcome_ = 0;
}

ReportPolicy CReportDesk::Policy() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return policy_;
}

HRESULT CReportDesk::SetNumber(const std::string& serviceProviderId, const std::string& endUserId,
                               const std::string& number)
{
    if (serviceProviderId.empty() || endUserId.empty())
        return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(mutex_);
    const AccountKey account(serviceProviderId, endUserId);
    // Drops every number this account held, so an account has at most one number. An empty number
    // only clears it, and a number that another account held is taken over by operator[].
    for (auto it = accountByNumber_.begin(); it != accountByNumber_.end();) {
        it = it->second == account ? accountByNumber_.erase(it) : std::next(it);
    }
    if (!number.empty())
        accountByNumber_[number] = account;
    return S_OK;
}

std::string CReportDesk::NumberOf(const AccountKey& account) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Linear scan that returns the first number in map order owned by the account, or an empty
    // string if it owns none.
    for (const auto& [number, owner] : accountByNumber_) {
        if (owner == account)
            return number;
    }
    return {};
}

HRESULT CReportDesk::Registered(std::uint64_t session) const
{
    const auto record = state_.FindRecord(session);
    // An unknown session and one not yet registered both give HR_NO_SESSION.
    return record && record->Info().state == SessionState::Registered ? S_OK : HR_NO_SESSION;
}

HRESULT CReportDesk::PushReport(std::uint64_t session, CMASRequestReport report)
{
    if (host_.store() == nullptr)
        return E_UNEXPECTED;
    const HRESULT hr = Registered(session);
    if (FAILED(hr))
        return hr;
    // The closure owns the moved report and enciphers it only when the host calls it with the
    // target session's cipher.
    return host_.push(
        session, CMASRequestReport::kMethod,
        [report = std::move(report)](CFieldCipher& cipher, std::string* bytes) mutable {
            const HRESULT enciphered = EncipherReport(cipher, report);
            return FAILED(enciphered) ? enciphered : Protocol::MessageBytes(report, bytes);
        });
}

HRESULT CReportDesk::PushArrival(std::uint64_t session, std::vector<CMASArrivalMessage> messages)
{
    if (host_.store() == nullptr)
        return E_UNEXPECTED;
    const HRESULT hr = Registered(session);
    if (FAILED(hr))
        return hr;
    CMASRequestArrivalMessage request;
    request.Message = std::move(messages);
    return host_.push(
        session, CMASRequestArrivalMessage::kMethod,
        [request = std::move(request)](CFieldCipher& cipher, std::string* bytes) mutable {
            // One message that fails to encipher aborts the whole document.
            for (CMASArrivalMessage& message : request.Message) {
                const HRESULT enciphered = EncipherArrival(cipher, message);
                if (FAILED(enciphered))
                    return enciphered;
            }
            return Protocol::MessageBytes(request, bytes);
        });
}

void CReportDesk::Run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        // Wakes on a notify or after kTick (25 ms), so a spurious wakeup only brings a tick
        // forward.
        wake_.wait_for(lock, kTick);
        if (stopping_)
            break;
        // The lock is released around Tick, because Tick and Settle lock mutex_ themselves and
        // std::mutex is not recursive.
        lock.unlock();
        Tick();
        lock.lock();
    }
}

void CReportDesk::Tick()
{
    CServerStore* store = host_.store();
    if (store == nullptr)
        return;
    // Reservations are released even while reports are disabled. A disabled policy or a failed
    // release returns before firstSeen_ is replaced, so earlier first-seen times carry over.
    HRESULT hr = store->ReleaseDueReservations(CurrentProtocolTime(), nullptr);
    const ReportPolicy policy = Policy();
    if (FAILED(hr) || !policy.enabled)
        return;
    std::vector<CServerStore::JobRecord> jobs;
    hr = store->PendingJobs(kJobsPerTick, &jobs);
    if (FAILED(hr)) {
        state_.Log("reports: listing pending jobs failed (hr=0x%08X): %s",
                   static_cast<unsigned>(hr), store->LastError().c_str());
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    std::map<std::string, std::chrono::steady_clock::time_point> seen;
    std::vector<SessionInfo> sessions;
    for (const CServerStore::JobRecord& job : jobs) {
        const auto first = firstSeen_.find(job.jobId);
        // A job not seen before starts its delay now. With a delay of 100 ms and 25 ms ticks, it
        // settles on the first tick at or after 100 ms.
        const auto since = first == firstSeen_.end() ? now : first->second;
        // With a zero delay the difference is never below it, so a job settles on the tick that
        // first lists it.
        if (now - since < policy.delay) {
            seen.emplace(job.jobId, since);
            continue;
        }
        std::int32_t outcome = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Reads the live policy_ under the lock, because SetPolicy may replace it. An empty
            // outcome list settles every job with 0.
            if (!policy_.outcomes.empty())
                outcome = policy_.outcomes[nextOutcome_++ % policy_.outcomes.size()];
        }
        // The session list is fetched at most once per tick, and only when some job is settled.
        if (sessions.empty())
            sessions = state_.OpenSessions();
        Settle(*store, job, outcome, sessions);
    }
    // Jobs that were settled or deleted since the last tick are forgotten here.
    firstSeen_ = std::move(seen);
}

void CReportDesk::Settle(CServerStore& store, const CServerStore::JobRecord& job,
                         std::int32_t outcome, const std::vector<SessionInfo>& sessions)
{
    const std::string time = CurrentProtocolTime();
    const AccountKey sender(job.serviceProviderId, job.endUserId);
    // NumberOf takes mutex_ itself, so it runs before the locked lookup below.
    const std::string senderNumber = NumberOf(sender);

    // A message to a local user's number arrives in that user's open sessions.
    AccountKey recipient;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = accountByNumber_.find(job.receiveNumber);
        if (found != accountByNumber_.end())
            recipient = found->second;
    }
    // An empty ServiceProviderID means the receive number has no local account, since SetNumber
    // refuses empty ids.
    if (outcome == 0 && !recipient.first.empty()) {
        CMASArrivalMessage message;
        message.ServiceProviderID = job.serviceProviderId;
        message.EndUserID = job.endUserId;
        message.JobID = job.jobId;
        message.MessageType = static_cast<std::uint32_t>(job.messageType);
        message.MessageSubType = static_cast<std::uint32_t>(job.messageSubType);
        message.SendNumber = senderNumber;
        message.ReceiveNumber = job.receiveNumber;
        message.CallbackNumber = job.callbackNumber;
        message.Subject = job.subject;
        message.Content = job.content;
        message.CallbackUrl = job.callbackUrl;
        int key = 0;
        for (std::string& path :
             Platform::SplitBarList(job.attachments, Platform::EmptyPieces::Keep))
            message.Attachment[std::to_string(++key)] = std::move(path);
        message.StartSubmitTime = job.submitTime;
        message.SuccessTime = time;
        message.Duration = static_cast<std::uint64_t>(job.duration);
        for (const SessionInfo& session : sessions) {
            if (session.state == SessionState::Registered &&
                session.serviceProviderId == recipient.first &&
                session.endUserId == recipient.second) {
                // Every registered session of the recipient account gets its own push; a failure
                // is only logged.
                const HRESULT hr = PushArrival(session.id, {message});
                state_.Log("reports: %s arrives in session %llu (hr=0x%08X)", job.jobId.c_str(),
                           static_cast<unsigned long long>(session.id), static_cast<unsigned>(hr));
            }
        }
    }

    // The report is recorded before anything goes to the sender. When recording fails no report is
    // pushed, although an arrival may already have gone out.
    HRESULT hr = store.RecordReport(job.jobId, outcome, time);
    if (FAILED(hr)) {
        state_.Log("reports: recording %s failed (hr=0x%08X): %s", job.jobId.c_str(),
                   static_cast<unsigned>(hr), store.LastError().c_str());
        return;
    }

    CMASRequestReport report;
    report.ServiceProviderID = Platform::Utf8ToUtf16(job.serviceProviderId);
    report.EndUserID = Platform::Utf8ToUtf16(job.endUserId);
    report.Result = outcome;
    report.Time = Platform::Utf8ToUtf16(time);
    report.CustomMessageID = Platform::Utf8ToUtf16(job.customMessageId);
    report.JobID = Platform::Utf8ToUtf16(job.jobId);
    report.GroupID = Platform::Utf8ToUtf16(job.groupId);
    report.SequenceNumber = static_cast<std::int32_t>(job.sequenceNumber);
    report.MessageType = static_cast<std::int32_t>(job.messageType);
    report.SendNumber = senderNumber;
    report.ReceiveNumber = job.receiveNumber;
    report.CallbackNumber = job.callbackNumber;
    // The fee applies only to a successful outcome and comes from the policy current at this
    // moment.
    report.Fee = outcome == 0 ? Policy().fee : 0;
    report.STime = Platform::Utf8ToUtf16(job.submitTime);
    report.RTime = report.Time;
    for (const SessionInfo& session : sessions) {
        if (session.state == SessionState::Registered &&
            session.serviceProviderId == sender.first && session.endUserId == sender.second &&
            session.sendReport.value_or(0) != 0) {
            hr = PushReport(session.id, report);
            state_.Log("reports: %s Result %d to session %llu (hr=0x%08X)", job.jobId.c_str(),
                       static_cast<int>(outcome), static_cast<unsigned long long>(session.id),
                       static_cast<unsigned>(hr));
        }
    }
}

} // namespace OrvServer
