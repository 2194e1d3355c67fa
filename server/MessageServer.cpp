/*
 * Runs the local message server. It owns a CServerState, which holds the store, sessions,
 * directives and options. While running it also owns a protocol side and an optional HTTP port;
 * the storage service and report desk live for the whole object. Start brings the pieces up in
 * order, and Stop takes them down, each under the lifecycle mutex. Control calls either forward to
 * state and the desk or reach a session through Impl::Find. Find keeps Stop from destroying the
 * protocol side while such a call still holds the session.
 */
#include "server/MessageServer.h"

#include "platform/text/CodePage.h"
#include "server/ServerState.h"
#include "server/control/AdminRoutes.h"
#include "server/http/HttpFace.h"
#include "server/http/LoopbackGuard.h"
#include "server/inbox/InboxService.h"
#include "server/protocol/ProtocolServer.h"
#include "server/protocol/ReportDesk.h"
#include "server/recommend/RecommendService.h"
#include "server/storage/StorageService.h"

#include <atomic>
#include <cstdlib>

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace OrvServer {

namespace {

// Enough for the oversize fault: one byte past the client's 1 MiB framing limit, and more.
constexpr std::size_t kOversizeBytes = 0x100000 + 4096;

// The HTTP port and its rooms: the recommendation and the admin commands are made with the
// port; the inbox's room is the server's for its whole life (the constructor makes it).
struct HttpPort {
    HttpPort(CServerState& state, const std::string& address, std::uint16_t protocolPort,
             IHttpRoutes* inbox)
        : recommend(state, address, protocolPort), admin(state),
          face(state, {&recommend, &admin, inbox})
    {
    }
    // Declared before face, so both exist when face is given their addresses and are destroyed
    // after it.
    CRecommendService recommend;
    CAdminRoutes admin;
    CHttpFace face;
};

} // namespace

struct CMessageServer::Impl {
    explicit Impl(ServerOptions options) : state(std::move(options)) {}

    CServerState state;

    // Start, Stop and the two sides are changed under lifecycle; control calls read the
    // protocol side under it too, so it cannot be destroyed under them.
    mutable std::mutex lifecycle;
    // Non-null exactly while the server runs; Running and the port getters test this pointer.
    std::unique_ptr<CProtocolServer> protocol;
    std::unique_ptr<HttpPort> http;
    // --- storage: made by the first Start, kept (root, tokens, uploads) across restarts.
    std::shared_ptr<CStorageService> storage;
    // Set to each step just before it runs, so a failing return leaves it naming that step. A
    // successful Start resets it to None, and a Start refused because the server already runs
    // leaves it as it was.
    StartStep failedStep = StartStep::None; // of the last Start

    // A session lives on the protocol side's io_context: its socket and strand must go before
    // that context does. A caller outside the protocol threads (a control call, the report
    // desk) therefore holds a session only as a FoundSession, and Stop waits for every one to
    // be let go before it destroys the protocol side.
    mutable std::shared_mutex sessionUse;
    class FoundSession {
    public:
        FoundSession(std::shared_lock<std::shared_mutex> use, std::shared_ptr<CServerSession> s)
            : use_(std::move(use)), session_(std::move(s))
        {
        }
        // False when no session has that id, or when the server was stopped; the shared lock is
        // still held until the object goes.
        explicit operator bool() const { return session_ != nullptr; }
        CServerSession* operator->() const { return session_.get(); }

    private:
        // Declared first, released last: the session goes while the context still stands.
        std::shared_lock<std::shared_mutex> use_;
        std::shared_ptr<CServerSession> session_;
    };
    FoundSession Find(std::uint64_t id) const
    {
        // sessionUse is taken before lifecycle. Stop releases lifecycle before it waits on
        // sessionUse, so the two are never awaited in the opposite order.
        std::shared_lock<std::shared_mutex> use(sessionUse);
        std::lock_guard<std::mutex> lock(lifecycle);
        // While stopped, protocol is null and the result holds no session.
        return {std::move(use), protocol ? protocol->Find(id) : nullptr};
    }
    // After the protocol side has been taken out of reach: no new use can start.
    void WaitForSessionUses() const { std::unique_lock<std::shared_mutex> drained(sessionUse); }

    // The store is opened under lifecycle by the first Start and never replaced.
    CServerStore* Store() const
    {
        std::lock_guard<std::mutex> lock(lifecycle);
        return state.Store();
    }

    // --- reports, arrivals and queries: the desk thread lives as long as this object and
    // works only while the server runs. Last member: it stops before anything it uses goes.
    CServerStore* RunningStore() const
    {
        std::lock_guard<std::mutex> lock(lifecycle);
        // Null while stopped, so the desk finds no store and does no work between runs.
        return protocol ? state.Store() : nullptr;
    }
    HRESULT PushTo(std::uint64_t id, std::string method, EncipheredWriter write) const
    {
        auto session = Find(id);
        if (!session) {
            // An unknown id, or a stopped server, gives HR_NO_SESSION without pushing anything.
            return HR_NO_SESSION;
        }
        // The FoundSession keeps the protocol side alive until this push returns.
        session->PushEnciphered(std::move(method), std::move(write));
        return S_OK;
    }
    // The inbox page's routes on the HTTP port; made by the constructor, whose control calls
    // its buttons use.
    std::unique_ptr<CInboxService> inbox;
    // Both callbacks capture this. They go through RunningStore and PushTo, so the desk sees the
    // same running checks and session pinning as control calls.
    CReportDesk reports{state,
                        {[this] { return RunningStore(); },
                         [this](std::uint64_t id, std::string method, EncipheredWriter write) {
                             return PushTo(id, std::move(method), std::move(write));
                         }}};
    // --- end reports, arrivals and queries
};

CMessageServer::CMessageServer(ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options)))
{
    // The inbox page's buttons are bound to this server's own control methods, so a button does
    // exactly what the matching API call does.
    InboxActions actions;
    actions.kick = [this](std::uint64_t session, std::int32_t reason) {
        return Kick(session, reason);
    };
    // Applies to the next send-message request from any session, through ForceNextResult.
    actions.failNextAcknowledgement = [this](std::int32_t result) {
        ForceNextResult(Protocol::CMASRequestSendMessage::kMethod, result);
    };
    // Reads the whole current policy and writes it back with only the delay changed.
    actions.delayReports = [this](std::chrono::milliseconds delay) {
        ReportPolicy policy = CurrentReportPolicy();
        policy.delay = delay;
        SetReportPolicy(std::move(policy));
    };
    actions.deliverArrival = [this](const std::string& serviceProviderId,
                                    const std::string& endUserId,
                                    Protocol::CMASArrivalMessage message) {
        // One counter for the whole process, so job ids run INBOX-1, INBOX-2, and so on, across
        // every server instance.
        static std::atomic<std::uint64_t> delivered{0};
        const std::string now = Protocol::CurrentProtocolTime();
        message.JobID = "INBOX-" + std::to_string(++delivered);
        message.StartSubmitTime = now;
        message.SuccessTime = now;
        // S_FALSE means no registered session of that account was found. Any success makes the
        // result S_OK; otherwise the first failure is kept. For example, a first push failing with
        // hr1 and a second succeeding gives S_OK, while two failures give hr1.
        HRESULT result = S_FALSE;
        for (const SessionInfo& session : Sessions()) {
            if (session.state == SessionState::Registered &&
                session.serviceProviderId == serviceProviderId && session.endUserId == endUserId) {
                const HRESULT hr = PushArrival(session.id, {message});
                if (SUCCEEDED(hr)) {
                    result = S_OK;
                } else if (result == S_FALSE) {
                    result = hr;
                }
            }
        }
        return result;
    };
    // Made last, after every action is set, and kept until destruction, so the HTTP port of each
    // Start can be given the same inbox.
    impl_->inbox = std::make_unique<CInboxService>(impl_->state, std::move(actions));
}

CMessageServer::~CMessageServer()
{
    // Stop before the Impl members go; the report desk, declared last, is then destroyed first.
    Stop();
}

HRESULT CMessageServer::Start()
{
    std::lock_guard<std::mutex> lock(impl_->lifecycle);
    if (impl_->protocol) {
        return E_UNEXPECTED;
    }
    CServerState& state = impl_->state;
    const ServerOptions& options = state.Options();
    StartStep& failed = impl_->failedStep;
    failed = StartStep::Address;
    // Refused before anything is opened, leaving failedStep at Address.
    if (!IsLoopbackAddress(options.bindAddress)) {
        state.Log("refusing to bind %s: only loopback addresses are served",
                  options.bindAddress.c_str());
        return E_INVALIDARG;
    }
    failed = StartStep::Store;
    HRESULT hr = state.OpenStore();
    if (FAILED(hr)) {
        return hr;
    }
    // A copy, so the demo account can be put first without changing the options. Every account is
    // written again on each Start.
    std::vector<Account> accounts = options.accounts;
    if (options.demoAccount) {
        accounts.insert(accounts.begin(), DemoAccount());
    }
    for (const Account& account : accounts) {
        hr = state.Store()->PutAccount(account);
        if (FAILED(hr)) {
            state.Log("store: cannot add account %s/%s: %s", account.serviceProviderId.c_str(),
                      account.endUserId.c_str(), state.Store()->LastError().c_str());
            return hr;
        }
    }

    failed = StartStep::Protocol;
    // Kept local until everything has started, so a failed Start never leaves Running true or a
    // half-started side reachable through Find.
    auto protocol = std::make_unique<CProtocolServer>(state);
    hr = protocol->Start(options.bindAddress, options.protocolPort, options.threads);
    if (FAILED(hr)) {
        return hr;
    }
    std::unique_ptr<HttpPort> http;
    if (options.recommendEnabled) {
        failed = StartStep::Http;
        // Given the port the protocol side actually reports, which the recommendation service
        // advertises.
        http = std::make_unique<HttpPort>(state, options.bindAddress, protocol->Port(),
                                          impl_->inbox.get());
        hr = http->face.Start(options.bindAddress, options.recommendPort);
        if (FAILED(hr)) {
            // Unwinds the protocol side already started, since it was never stored in impl_.
            protocol->Stop();
            return hr;
        }
    }
    // The temporary host:port string lives until the end of this full expression, so its c_str
    // stays valid for the whole Log call.
    state.Log("listening: protocol %s:%u, recommendation %s", options.bindAddress.c_str(),
              static_cast<unsigned>(protocol->Port()),
              http ? (options.bindAddress + ":" + std::to_string(http->face.Port())).c_str()
                   : "off");
    // --- storage
    if (!impl_->storage) {
        std::string root = options.storageRoot;
        // The default root is $XDG_STATE_HOME/orvmsg/storage when that is set and non-empty.
        // Otherwise it is $HOME/.local/state/orvmsg/storage, e.g.
        // "/home/u/.local/state/orvmsg/storage". With neither set, or with an in-memory database,
        // it is empty.
        if (root.empty() && options.databasePath != ":memory:") {
            const char* xdg = std::getenv("XDG_STATE_HOME");
            const char* home = std::getenv("HOME");
            root = xdg != nullptr && *xdg != '\0' ? std::string(xdg) + "/orvmsg/storage"
                   : home != nullptr && *home != '\0'
                       ? std::string(home) + "/.local/state/orvmsg/storage"
                       : std::string();
        }
        // Made once; a later Start reuses the same object, so its root, tokens and uploads carry
        // over. Its log callback writes through the server's state.
        impl_->storage = std::make_shared<CStorageService>(
            root, [&state](const std::string& line) { state.Log("%s", line.c_str()); });
    }
    failed = StartStep::Storage;
    hr = impl_->storage->Start(options.bindAddress, 0);
    // Unwinds in reverse order of starting: the HTTP face first, then the protocol side.
    if (FAILED(hr)) {
        if (http) {
            http->face.Stop();
        }
        protocol->Stop();
        return hr;
    }
    PublishStorage(state, impl_->storage);
    state.Log("storage: %s under %s", impl_->storage->BaseUrl().c_str(),
              impl_->storage->Root().c_str());
    // --- end storage
    impl_->protocol = std::move(protocol);
    impl_->http = std::move(http);
    failed = StartStep::None;
    return S_OK;
}

CMessageServer::StartStep CMessageServer::FailedStep() const
{
    std::lock_guard<std::mutex> lock(impl_->lifecycle);
    return impl_->failedStep;
}

void CMessageServer::Stop()
{
    std::unique_ptr<CProtocolServer> protocol;
    std::unique_ptr<HttpPort> http;
    {
        std::lock_guard<std::mutex> lock(impl_->lifecycle);
        // Moving both sides out makes Running false and every later Find return an empty session.
        // A second Stop finds both null and does nothing.
        protocol = std::move(impl_->protocol);
        http = std::move(impl_->http);
    }
    // Outside the lock: closing sessions may log, and a control call must not wait on us.
    if (protocol) {
        // Blocks until every FoundSession handed out before the move is released, so no session
        // outlives the protocol side's context.
        impl_->WaitForSessionUses();
    }
    if (http) {
        // The HTTP face stops first, while the protocol side it advertises is still up.
        http->face.Stop();
    }
    if (protocol) {
        protocol->Stop();
        // --- storage: after the protocol side, whose handlers issue its tickets.
        WithdrawStorage(impl_->state);
        // Stopped but kept, so the next Start reuses it and the storage getters still answer.
        impl_->storage->Stop();
        impl_->state.Log("stopped");
    }
}

bool CMessageServer::Running() const
{
    std::lock_guard<std::mutex> lock(impl_->lifecycle);
    return impl_->protocol != nullptr;
}

std::uint16_t CMessageServer::ProtocolPort() const
{
    std::lock_guard<std::mutex> lock(impl_->lifecycle);
    // 0 while stopped; likewise RecommendPort when the HTTP port is off or stopped.
    return impl_->protocol ? impl_->protocol->Port() : 0;
}

std::uint16_t CMessageServer::RecommendPort() const
{
    std::lock_guard<std::mutex> lock(impl_->lifecycle);
    return impl_->http ? impl_->http->face.Port() : 0;
}

std::string CMessageServer::RecommendHostPort() const
{
    const std::uint16_t port = RecommendPort();
    return port == 0 ? std::string()
                     : impl_->state.Options().bindAddress + ":" + std::to_string(port);
}

HRESULT CMessageServer::AddAccount(const Account& account)
{
    CServerStore* store = impl_->Store();
    // E_UNEXPECTED only before the first Start has opened the store.
    return store ? store->PutAccount(account) : E_UNEXPECTED;
}

HRESULT CMessageServer::Accounts(std::vector<Account>* accounts) const
{
    CServerStore* store = impl_->Store();
    return store ? store->ListAccounts(accounts) : E_UNEXPECTED;
}

std::vector<SessionInfo> CMessageServer::Sessions() const
{
    // Read from state directly, without the lifecycle mutex.
    return impl_->state.OpenSessions();
}

std::optional<SessionInfo> CMessageServer::Session(std::uint64_t id) const
{
    auto record = impl_->state.FindRecord(id);
    return record ? std::optional<SessionInfo>(record->Info()) : std::nullopt;
}

std::vector<TranscriptEntry> CMessageServer::Transcript(std::uint64_t id) const
{
    auto record = impl_->state.FindRecord(id);
    return record ? record->Transcript() : std::vector<TranscriptEntry>();
}

std::vector<std::string> CMessageServer::TranscriptMethods(std::uint64_t id,
                                                           TranscriptDirection direction) const
{
    std::vector<std::string> methods;
    // Keeps only entries of the given direction, in transcript order.
    for (const TranscriptEntry& entry : Transcript(id)) {
        if (entry.direction == direction) {
            methods.push_back(entry.method);
        }
    }
    return methods;
}

bool CMessageServer::WaitUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds timeout) const
{
    return impl_->state.WaitUntil(done, timeout);
}

void CMessageServer::DelayNextResponse(std::chrono::milliseconds delay, std::uint64_t session)
{
    // Each of these directive methods queues one ResponseDirective in state. They differ only in
    // the action and fields they set.
    ResponseDirective directive;
    directive.session = session;
    directive.delay = delay;
    impl_->state.AddDirective(directive);
}

void CMessageServer::DropNextResponse(std::uint64_t session)
{
    ResponseDirective directive;
    directive.session = session;
    directive.action = ResponseAction::Drop;
    impl_->state.AddDirective(directive);
}

void CMessageServer::AnswerNextWithWrongKind(std::uint64_t session)
{
    ResponseDirective directive;
    directive.session = session;
    directive.action = ResponseAction::WrongKind;
    impl_->state.AddDirective(directive);
}

void CMessageServer::DuplicateNextResponse(std::string responseMethod, std::uint64_t session)
{
    ResponseDirective directive;
    directive.session = session;
    directive.action = ResponseAction::Duplicate;
    directive.responseMethod = std::move(responseMethod);
    impl_->state.AddDirective(directive);
}

void CMessageServer::KickAtNextResponse(std::int32_t reason, std::string responseMethod,
                                        std::uint64_t session)
{
    ResponseDirective directive;
    directive.session = session;
    directive.action = ResponseAction::Kick;
    directive.reason = reason;
    directive.responseMethod = std::move(responseMethod);
    impl_->state.AddDirective(directive);
}

void CMessageServer::HoldNextResponseForNextLogin(std::string responseMethod, std::uint64_t session)
{
    ResponseDirective directive;
    directive.session = session;
    directive.action = ResponseAction::HoldForNextLogin;
    directive.responseMethod = std::move(responseMethod);
    impl_->state.AddDirective(directive);
}

void CMessageServer::SetSilent(std::uint64_t session, bool silent)
{
    impl_->state.SetSilent(session, silent);
}

bool CMessageServer::Silent(std::uint64_t session) const
{
    return impl_->state.Silent(session);
}

HRESULT CMessageServer::PushAcknowledgement(std::uint64_t session, std::string customMessageId,
                                            std::int32_t result)
{
    Protocol::CMASResponseSendMessageAll ack;
    ack.Result = result;
    // Both the time and the custom id are converted from UTF-8 to the UTF-16 the message fields
    // hold.
    ack.Time = Platform::Utf8ToUtf16(Protocol::CurrentProtocolTime());
    ack.CustomMessageID = Platform::Utf8ToUtf16(customMessageId);
    return Push(session, ack);
}

void CMessageServer::ForceNextResult(std::string requestMethod, std::int32_t result)
{
    impl_->state.ForceResult(std::move(requestMethod), result);
}

void CMessageServer::SetAnswerPings(bool answer)
{
    impl_->state.SetAnswerPings(answer);
}

bool CMessageServer::AnswerPings() const
{
    return impl_->state.AnswerPings();
}

HRESULT CMessageServer::Kick(std::uint64_t session, std::int32_t reason, bool closeAfter)
{
    // The session stays pinned by the FoundSession until this call returns.
    auto found = impl_->Find(session);
    if (!found) {
        return HR_NO_SESSION;
    }
    found->Kick(reason, closeAfter);
    return S_OK;
}

HRESULT CMessageServer::CloseSession(std::uint64_t session, CloseMode mode)
{
    auto found = impl_->Find(session);
    if (!found) {
        return HR_NO_SESSION;
    }
    found->Close(mode);
    return S_OK;
}

HRESULT CMessageServer::SendGarbage(std::uint64_t session)
{
    // Terminated, so it arrives as one whole message that is not XML.
    return SendRaw(session, std::string("\x01garbage<<<>>>not xml\xfe") + '\0');
}

HRESULT CMessageServer::SendOversize(std::uint64_t session)
{
    // Starts like a document so that only the length gives it away; never terminated.
    std::string bytes = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><MAS method=\"res_ping\">";
    // Pads with spaces up to kOversizeBytes, which is 1,048,576 + 4,096 = 1,052,672 bytes.
    bytes.resize(kOversizeBytes, ' ');
    return SendRaw(session, std::move(bytes));
}

HRESULT CMessageServer::SendRaw(std::uint64_t session, std::string bytes)
{
    auto found = impl_->Find(session);
    if (!found) {
        return HR_NO_SESSION;
    }
    // Hands the bytes to the session unchanged, with no framing added here.
    found->SendRaw(std::move(bytes));
    return S_OK;
}

HRESULT CMessageServer::PushDocument(std::uint64_t session, std::string method, std::string bytes)
{
    auto found = impl_->Find(session);
    if (!found) {
        return HR_NO_SESSION;
    }
    found->Push(std::move(method), std::move(bytes));
    return S_OK;
}

void CMessageServer::SetRecommendAnswer(RecommendAnswer answer)
{
    impl_->state.SetRecommendAnswer(std::move(answer));
}

RecommendAnswer CMessageServer::CurrentRecommendAnswer() const
{
    return impl_->state.CurrentRecommendAnswer();
}

// --- storage

std::uint16_t CMessageServer::StoragePort() const
{
    std::lock_guard<std::mutex> lock(impl_->lifecycle);
    // 0 before the first Start has made the storage service. After a Stop the kept service still
    // answers.
    return impl_->storage ? impl_->storage->Port() : 0;
}

std::string CMessageServer::StorageRoot() const
{
    std::lock_guard<std::mutex> lock(impl_->lifecycle);
    return impl_->storage ? impl_->storage->Root() : std::string();
}

void CMessageServer::SetStorageFaults(const StorageFaults& faults)
{
    std::lock_guard<std::mutex> lock(impl_->lifecycle);
    // Ignored before the first Start, since there is no storage service yet; the same holds for
    // the size limit below.
    if (impl_->storage) {
        impl_->storage->SetFaults(faults);
    }
}

void CMessageServer::SetStorageSizeLimit(std::uint32_t bytes)
{
    std::lock_guard<std::mutex> lock(impl_->lifecycle);
    if (impl_->storage) {
        impl_->storage->SetTicketSizeLimit(bytes);
    }
}

std::vector<StoredUpload> CMessageServer::StoredUploads() const
{
    std::lock_guard<std::mutex> lock(impl_->lifecycle);
    return impl_->storage ? impl_->storage->Uploads() : std::vector<StoredUpload>();
}

std::uint64_t CMessageServer::StorageMkcolCount() const
{
    std::lock_guard<std::mutex> lock(impl_->lifecycle);
    // Counts come from the one storage service, so they run on across restarts.
    return impl_->storage ? impl_->storage->MkcolCount() : 0;
}

// --- end storage

// --- reports, arrivals and queries

void CMessageServer::SetReportPolicy(ReportPolicy policy)
{
    // Forwarded to the report desk, which lives for the whole object and has its own locking.
    impl_->reports.SetPolicy(std::move(policy));
}

ReportPolicy CMessageServer::CurrentReportPolicy() const
{
    return impl_->reports.Policy();
}

HRESULT CMessageServer::SetAccountNumber(const std::string& serviceProviderId,
                                         const std::string& endUserId, const std::string& number)
{
    return impl_->reports.SetNumber(serviceProviderId, endUserId, number);
}

HRESULT CMessageServer::PushReport(std::uint64_t session, Protocol::CMASRequestReport report)
{
    return impl_->reports.PushReport(session, std::move(report));
}

HRESULT CMessageServer::PushArrival(std::uint64_t session,
                                    std::vector<Protocol::CMASArrivalMessage> messages)
{
    // The desk sends these through PushTo, so a stopped server or an unknown id gives
    // HR_NO_SESSION.
    return impl_->reports.PushArrival(session, std::move(messages));
}

// --- end reports, arrivals and queries

CServerStore* CMessageServer::Store() const
{
    // Goes through Impl::Store, so the result is nullptr only before the first Start.
    return impl_->Store();
}

} // namespace OrvServer
