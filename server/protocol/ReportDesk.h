// What happens to sent messages after their acknowledgement: reservations released when their
// time comes, delivery reports, and delivery to local users.
//
//   desk thread (one per server object, ticks every kTick)
//     ReleaseDueReservations(now)              reserved_messages.released := 1
//     PendingJobs  -- first seen + policy.delay --> outcome (policy.outcomes in turn)
//       receiver number names a local account  --> req_arrive_message to its open sessions
//       RecordReport (jobs.status 2, reports row)
//       sender's open sessions with SendReport on --> req_report
//
// Every enciphered field goes out under the receiving session's field cipher (its account's key
// text, derived once per session): the desk hands the plain document to the session, which
// enciphers and writes it on its own strand, where its requests use the same cipher. The desk
// reads the store and the session book and pushes through the host; it never holds its own
// lock while calling out.
#pragma once

#include "platform/comlite/hresult.h"
#include "sdk/protocol/MASMessages.h"
#include "server/ServerTypes.h"
#include "server/protocol/ServerSession.h"
#include "server/store/ServerStore.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace OrvServer {

class CServerState;

class CReportDesk {
public:
    struct Host {
        // The store while the server runs, else null (nothing is done then).
        std::function<CServerStore*()> store;
        // Writes a document to an open session with its field cipher (see
        // CServerSession::PushEnciphered): S_OK or HR_NO_SESSION.
        std::function<HRESULT(std::uint64_t session, std::string method, EncipheredWriter write)>
            push;
    };
    static constexpr std::chrono::milliseconds kTick{25};

    CReportDesk(CServerState& state, Host host);
    // Stops and joins the desk thread.
    ~CReportDesk();
    CReportDesk(const CReportDesk&) = delete;
    CReportDesk& operator=(const CReportDesk&) = delete;

    void SetPolicy(ReportPolicy policy);
    ReportPolicy Policy() const;
    HRESULT SetNumber(const std::string& serviceProviderId, const std::string& endUserId,
                      const std::string& number);

    HRESULT PushReport(std::uint64_t session, Protocol::CMASRequestReport report);
    HRESULT PushArrival(std::uint64_t session, std::vector<Protocol::CMASArrivalMessage> messages);

private:
    using AccountKey = std::pair<std::string, std::string>; // ServiceProviderID, EndUserID

    void Run();
    void Tick();
    void Settle(CServerStore& store, const CServerStore::JobRecord& job, std::int32_t outcome,
                const std::vector<SessionInfo>& sessions);
    // S_OK for a registered session, else HR_NO_SESSION.
    HRESULT Registered(std::uint64_t session) const;
    std::string NumberOf(const AccountKey& account) const;

    CServerState& state_;
    const Host host_;

    // State below is protected by mutex_.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    ReportPolicy policy_;
    std::size_t nextOutcome_ = 0;
    std::map<std::string, AccountKey> accountByNumber_;

    // Touched only on the desk thread.
    std::map<std::string, std::chrono::steady_clock::time_point> firstSeen_;

    std::thread thread_; // last: starts after everything above is built
};

} // namespace OrvServer
