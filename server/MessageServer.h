// The local message server, in process: what tests and the orvmsg-server executable drive.
//
// 1. It speaks the client's protocol (zero-terminated <MAS method="..."> documents over TCP)
//    on a loopback port, and answers the recommendation request over HTTP on another. Both
//    ports may be 0 in the options: the kernel picks a free one, read it back after Start.
// 2. It never binds outside loopback: a bind address that is not 127.0.0.0/8 or ::1 makes
//    Start fail with E_INVALIDARG.
// 3. Threads: the protocol side runs its own io_context on its own workers (ServerOptions::
//    threads), independent of the client library's pool, so a test can stop the server while
//    clients in the same process keep running. The HTTP side runs cpp-httplib's own threads.
// 4. Every control call below is thread-safe and returns without waiting for the network:
//    actions on a session are queued to that session and happen in order. Use WaitUntil (or
//    the transcript) to see their effect.
// 5. Results the server puts into Result fields are in ResultCode (server/ServerTypes.h);
//    HRESULTs of this API are S_OK, E_INVALIDARG (bad argument), HR_NO_SESSION (no open
//    session with that id) and E_UNEXPECTED (not running), plus the store's and the socket
//    layer's own codes from Start.
// 6. Stop is quick: it closes the listeners and every session, cancels pending delays, joins
//    all threads and returns; the object may be started again (same store, same accounts,
//    session numbers continue).
#pragma once

#include "platform/comlite/Win32Errors.h"
#include "sdk/protocol/MASMessages.h"
#include "server/ServerTypes.h"
#include "server/storage/StorageService.h" // storage

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OrvServer {

class CServerStore;

class CMessageServer {
public:
    static constexpr std::uint64_t kAnySession = OrvServer::kAnySession;

    explicit CMessageServer(ServerOptions options = {});
    // Stops the server if it runs.
    ~CMessageServer();
    CMessageServer(const CMessageServer&) = delete;
    CMessageServer& operator=(const CMessageServer&) = delete;

    // Opens the store, adds the configured accounts and starts both listeners. E_UNEXPECTED
    // when already running; E_INVALIDARG for a bind address outside loopback; a bind or store
    // failure as its HRESULT (nothing is left running then).
    HRESULT Start();
    // What the last Start that failed could not do (None after one that succeeded).
    enum class StartStep { None, Address, Store, Protocol, Http, Storage };
    StartStep FailedStep() const;
    // Closes everything and joins every thread; a no-op when not running.
    void Stop();
    bool Running() const;

    // 0 while not running (and for the HTTP side when it is disabled).
    std::uint16_t ProtocolPort() const;
    std::uint16_t RecommendPort() const;
    // "127.0.0.1:port" as ORVMSG_RECOMMEND takes it; empty while not running.
    std::string RecommendHostPort() const;

    // Adds or replaces an account (also while running). E_UNEXPECTED before the first Start
    // has opened the store.
    HRESULT AddAccount(const Account& account);
    HRESULT Accounts(std::vector<Account>* accounts) const;

    // Open sessions, in id order.
    std::vector<SessionInfo> Sessions() const;
    // An open session, or a closed one whose transcript is still kept.
    std::optional<SessionInfo> Session(std::uint64_t id) const;
    // Everything the session read and wrote so far, in order; empty for an unknown id.
    std::vector<TranscriptEntry> Transcript(std::uint64_t id) const;
    // The method names of one direction, in order.
    std::vector<std::string> TranscriptMethods(std::uint64_t id,
                                               TranscriptDirection direction) const;

    // Calls `done` whenever something happened (a session came or went, a document was read
    // or written) until it answers true or `timeout` passes; returns its last answer. `done`
    // runs on the calling thread and may call any const member.
    bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) const;

    // Faults for the client's tests. Directives queue up: each response (a res_... answering a
    // request) takes the first directive aimed at its session or at any session.
    void DelayNextResponse(std::chrono::milliseconds delay, std::uint64_t session = kAnySession);
    void DropNextResponse(std::uint64_t session = kAnySession);
    // The next response to a request of this method carries `result` instead of its own.
    void ForceNextResult(std::string requestMethod, std::int32_t result);
    // The next response is replaced by a well-formed response of another method (res_set, or
    // res_delete_message in place of res_set): the client reads it and finds nobody waiting.
    void AnswerNextWithWrongKind(std::uint64_t session = kAnySession);
    // The next response carrying `responseMethod` (empty: any) is written twice, as a server
    // that acknowledges one send twice does.
    void DuplicateNextResponse(std::string responseMethod = {},
                               std::uint64_t session = kAnySession);
    // When the next response carrying `responseMethod` is due, the request has been handled
    // (a send is stored) but instead of the answer req_unregist with `reason` goes out and the
    // session closes gracefully: a kickout in the middle of that exchange.
    void KickAtNextResponse(std::int32_t reason, std::string responseMethod = {},
                            std::uint64_t session = kAnySession);
    // A late answer. A server can write only on a live connection, so "late" means: after
    // the connection it was meant for is gone. The next response (carrying `responseMethod`;
    // empty: any) of a registered session is not written; once that session has closed, the
    // next session that registers with the same account gets it right after its res_regist,
    // as a server that lost track of which connection a delayed acknowledgement belongs to.
    // On an unregistered session the directive is used up and the response goes out as usual.
    void HoldNextResponseForNextLogin(std::string responseMethod = {},
                                      std::uint64_t session = kAnySession);
    // true: every response of the session (pings included) is recorded as dropped, until
    // false; requests are still read and handled. kAnySession: all sessions, also later ones
    // (false for kAnySession lifts every silence).
    void SetSilent(std::uint64_t session, bool silent);
    bool Silent(std::uint64_t session) const;
    // Pushes an unsolicited res_send_message_all with `result` for `customMessageId`, the
    // current time and no jobs: the acknowledgement of a send the client may never have made.
    HRESULT PushAcknowledgement(std::uint64_t session, std::string customMessageId,
                                std::int32_t result = 0);
    // false: req_ping is read and recorded but never answered.
    void SetAnswerPings(bool answer);
    bool AnswerPings() const;

    // Pushes req_unregist with `reason`; with closeAfter the server then closes the session
    // gracefully, as a real server does after a forced log-out.
    HRESULT Kick(std::uint64_t session, std::int32_t reason, bool closeAfter = true);
    HRESULT CloseSession(std::uint64_t session, CloseMode mode = CloseMode::Graceful);
    // A zero-terminated block that is not XML: the client's parse fails.
    HRESULT SendGarbage(std::uint64_t session);
    // More than 1 MiB without a zero byte: the client's framing limit trips.
    HRESULT SendOversize(std::uint64_t session);
    // Any bytes, written as they are (add the zero terminator yourself).
    HRESULT SendRaw(std::uint64_t session, std::string bytes);
    // Any server-to-client message, unsolicited (no directive applies). Later flows use it
    // for reports and arrivals; tests use it for late or unexpected responses.
    template <Protocol::MASMessage R> HRESULT Push(std::uint64_t session, R& record);

    void SetRecommendAnswer(RecommendAnswer answer);
    RecommendAnswer CurrentRecommendAnswer() const;

    // --- storage (server/storage, StorageHandlers.cpp)
    // The WebDAV endpoint that storage tickets point at runs beside the protocol side, on
    // the same bind address and a free port (0 while stopped). Its files live under a fresh
    // temporary directory (removed with the server object) when the database is in memory,
    // else under $XDG_STATE_HOME/orvmsg/storage (~/.local/state/orvmsg/storage), unless
    // ServerOptions::storageRoot names a folder (kept).
    std::uint16_t StoragePort() const;
    std::string StorageRoot() const;
    void SetStorageFaults(const StorageFaults& faults);
    // The size limit written into tickets issued from now on (256 MiB by default).
    void SetStorageSizeLimit(std::uint32_t bytes);
    // Files announced with req_finish_upload that were found whole in storage, in order.
    std::vector<StoredUpload> StoredUploads() const;
    // MKCOL requests the endpoint has answered since the server object was made.
    std::uint64_t StorageMkcolCount() const;
    // --- end storage

    // --- reports, arrivals and queries (ReportHandlers.cpp, ReportDesk.cpp)
    // How stored jobs are reported (see ReportPolicy). Takes effect at the next tick.
    void SetReportPolicy(ReportPolicy policy);
    ReportPolicy CurrentReportPolicy() const;
    // Gives an account a receiver number: a message sent to that number is delivered as
    // req_arrive_message to the account's open sessions. An empty number removes it.
    // E_INVALIDARG for an empty ServiceProviderID or EndUserID.
    HRESULT SetAccountNumber(const std::string& serviceProviderId, const std::string& endUserId,
                             const std::string& number);
    // Sends req_report now. The number fields and RelpyInfo are taken as plain text and
    // enciphered on the session's strand with its field cipher, under the key text of the
    // account it registered (HR_NO_SESSION also for a session that has not registered).
    HRESULT PushReport(std::uint64_t session, Protocol::CMASRequestReport report);
    // Sends one req_arrive_message with these messages now, their enciphered fields (numbers,
    // Content, CallbackUrl, REPLY_INFO, attachments) taken as plain text.
    HRESULT PushArrival(std::uint64_t session, std::vector<Protocol::CMASArrivalMessage> messages);
    // --- end reports, arrivals and queries

    // The store the first Start opened (null before it), for tools and tests that read or
    // write its rows themselves; every member of the store is thread-safe. The server owns it
    // and keeps it, across Stop and Start, until the server object is destroyed.
    CServerStore* Store() const;

private:
    HRESULT PushDocument(std::uint64_t session, std::string method, std::string bytes);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

template <Protocol::MASMessage R> HRESULT CMessageServer::Push(std::uint64_t session, R& record)
{
    std::string bytes;
    const HRESULT hr = Protocol::MessageBytes(record, &bytes);
    return FAILED(hr) ? hr : PushDocument(session, R::kMethod, std::move(bytes));
}

} // namespace OrvServer
