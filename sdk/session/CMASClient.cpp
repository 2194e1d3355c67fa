// Actors and timers of one session; each arrow is one function.
//
//   caller thread (export)          pool threads                          message server
//   ----------------------          ------------                          --------------
//   Connect      --FindServer--------------------------------------------> HTTP recommend
//     [request lock]  --CTcpClient::Connect---------------------------------> TCP (3000 ms)
//     waits <---------------------- OnConnect(hr)  arms the ping timer
//   Exchange     --Write(req_...)--------------------------------------------> req_...
//     [request lock]
//     waits up to 20000 ms <------- Deliver <- Receive<R> <- OnMessage <----- res_...
//     time-out: Close(0x8007274C)
//                                   OnPingTimer (one shot, 180000 ms)
//                                     --Write(req_ping)----------------------> req_ping
//                                     3 unanswered: Close(1)
//                                   Handle(res_ping): unanswered := 0 <------ res_ping
//                                   Handle(req_unregist): kickout(Reason) <-- req_unregist
//   Terminate    --Close(0)-------> OnClose  completes sends, wakes the waiter,
//                                     stops the ping timer, and for a connection that
//                                     was up queues DeliverLostConnectionKickout:
//                                   work item: kickout(14)
//
// Every "CMASClient::..." and "On... :" line goes to the debug-output channel; the
// transport's lines and the XML dumps go to the transport log.
#include "sdk/session/CMASClient.h"

#include "platform/debugout/DebugOutput.h"
#include "platform/fault/FaultPoint.h"
#include "platform/text/CodePage.h"
#include "sdk/hvtl/TransportCodes.h"
#include "sdk/session/Recommendation.h"
#include "sdk/session/TransportLog.h"

#include <new>
#include <string_view>

namespace Session {

using namespace Protocol;

namespace {

// The close code of a connection whose pings went unanswered.
constexpr HRESULT kPingFailure = 1;

bool NonEmpty(const char* s)
{
    return s != nullptr && *s != '\0';
}

unsigned Hex(HRESULT hr)
{
    return static_cast<unsigned>(hr);
}

} // namespace

// The receive dispatch, in the order the methods are compared.
const CMASClient::Route CMASClient::kRoutes[] = {
    {CMASResponsePing::kMethod, &CMASClient::Receive<CMASResponsePing>},
    {CMASResponseRegist::kMethod, &CMASClient::Receive<CMASResponseRegist>},
    {CMASRequestUnregist::kMethod, &CMASClient::Receive<CMASRequestUnregist>},
    {CMASResponseSendMessageAll::kMethod, &CMASClient::Receive<CMASResponseSendMessageAll>},
    {CMASRequestReport::kMethod, &CMASClient::Receive<CMASRequestReport>},
    {CMASResponseMessageHistory::kMethod, &CMASClient::Receive<CMASResponseMessageHistory>},
    {CMASResponseDeleteMessage::kMethod, &CMASClient::Receive<CMASResponseDeleteMessage>},
    {CMASResponseSet::kMethod, &CMASClient::Receive<CMASResponseSet>},
    {CMASResponseStorage::kMethod, &CMASClient::Receive<CMASResponseStorage>},
    {CMASResponseConvert::kMethod, &CMASClient::Receive<CMASResponseConvert>},
    {CMASRequestArrivalMessage::kMethod, &CMASClient::Receive<CMASRequestArrivalMessage>},
    {CMASResponseModifyArrivalInfo::kMethod, &CMASClient::Receive<CMASResponseModifyArrivalInfo>},
};

CMASClient::CMASClient() : CMASClient(SessionConfig::Defaults()) {}

CMASClient::CMASClient(SessionConfig config) : config_(std::move(config))
{
    SetConnectTimeout(config_.timers.connectMs);
    if (!config_.transportLog.empty())
        AttachLogger(MakeTransportLogger(config_.transportLog, "CMASClient"));
}

CMASClient::~CMASClient() = default;

bool CMASClient::RegistrationArgumentsValid(const char* serviceProviderId, const char* endUserId,
                                            const char* keyText, const char* authTicket,
                                            int authKey)
{
    return NonEmpty(serviceProviderId) && NonEmpty(endUserId) && NonEmpty(keyText) &&
           NonEmpty(authTicket) && authKey >= 0;
}

// ---------------------------------------------------------------------------------------
// Connect

Endpoint CMASClient::FindServer()
{
    CRecommendServerRes answer;
    const HRESULT hr = FetchRecommendation(config_.recommend, config_.timers.recommendConnectMs,
                                           config_.timers.recommendTotalMs, &answer);
    Endpoint server = ChooseServer(hr, answer, config_.fallback);
    Platform::DebugPrintf("CMASClient::Recommend(%s, %hu) - hr=0x%x, Result:%d -> %s:%hu\r\n",
                          config_.recommend.host.c_str(), config_.recommend.port, Hex(hr),
                          SUCCEEDED(hr) ? answer.Result : -1, server.host.c_str(), server.port);
    return server;
}

HRESULT CMASClient::Connect()
{
    std::lock_guard<std::mutex> lock(requestMutex_);
    if (connected_.load())
        return S_FALSE;
    if (terminated_.load())
        return E_ABORT;
    CWaiter waiter(WaitKind::Connect);
    if (!waits_.Place(&waiter))
        return E_UNEXPECTED;

    const Endpoint server = FindServer();
    sockaddr_in address{};
    HRESULT hr = IsReservedInvalidName(server.host)
                     ? HVTL::HR_WSAHOST_NOT_FOUND
                     : Resolve(server.host.c_str(), server.port, &address);
    if (SUCCEEDED(hr) && terminated_.load())
        hr = E_ABORT;
    if (SUCCEEDED(hr)) {
        pool_.CreateTimerQueue(); // E_UNEXPECTED when it exists from an earlier connect
        hr = HVTL::CTcpClient<CMASClient, HVTL::CSocketReceiveBufferXml>::Connect(address, pool_);
    }
    if (SUCCEEDED(hr)) {
        // The transport's connect time-out guarantees that OnConnect or OnClose ends this.
        waiter.event.Wait();
        hr = status_.load();
    } else if (!waits_.Withdraw(&waiter)) {
        waiter.event.Wait(); // a close inside the failed connect took the waiter
    }
    {
        std::lock_guard<std::mutex> connection(connectionMutex_);
        server_ = server;
    }
    Platform::DebugPrintf("CMASClient::Connect(%s, %d) - hr=0x%x\r\n", server.host.c_str(),
                          static_cast<int>(server.port), Hex(hr));
    return hr;
}

void CMASClient::OnConnect(HRESULT hr)
{
    Platform::DebugPrintf("CMASClient::OnConnect(0x%x)\r\n", Hex(hr));
    if (SUCCEEDED(hr)) {
        unanswered_.store(0);
        refusing_.store(false);
        connected_.exchange(1);
        {
            std::lock_guard<std::mutex> lock(timerMutex_);
            pingEnabled_ = true;
        }
        ArmPingTimer();
    }
    if (CWaiter* waiter = waits_.Take(WaitKind::Connect)) {
        status_.store(hr);
        waiter->event.Set();
    }
}

void CMASClient::OnClose(HRESULT hr)
{
    Platform::DebugPrintf("CMASClient::OnClose(0x%x)\r\n", Hex(hr));
    sending_.CompleteAll();
    if (CWaiter* waiter = waits_.TakeAny()) {
        status_.store(hr);
        waiter->event.Set();
    }
    if (connected_.exchange(0) == 1) {
        StopPingTimer();
        QueueLostConnectionKickout();
    }
    // No field goes out or comes in any more: the keyed ciphers go now, not with the object.
    ciphers_.Clear();
}

// The kickout for a lost connection runs as a work item of its own: the close may come from
// a caller's thread (a request time-out) or from under a lock, and the callback may call
// ORVClose.
void CMASClient::QueueLostConnectionKickout()
{
    if (!kickout.Load() || gate_.IsShut())
        return;
    using Item = HVTL::CThreadPoolSimpleCallbackORG<CMASClient>;
    HVTL::CRefPtr<Item> item = Platform::Fault::FailHere(Platform::Fault::Kind::Alloc)
                                   ? HVTL::CRefPtr<Item>()
                                   : HVTL::CObject<Item>::New();
    if (!item || FAILED(item->Queue(pool_, this, &CMASClient::DeliverLostConnectionKickout)))
        Platform::DebugPrintf("CMASClient::OnClose - kickout not delivered\r\n");
}

void CMASClient::DeliverLostConnectionKickout()
{
    Notify(kickout, Handle(), static_cast<int>(ORV_ERR_NETWORK));
}

// ---------------------------------------------------------------------------------------
// Synchronous exchange

int CMASClient::AwaitResponse(CWaiter& waiter, HRESULT written, std::unique_lock<std::mutex>& lock)
{
    if (FAILED(written)) {
        if (!waits_.Withdraw(&waiter))
            waiter.event.Wait();
        return ORV_ERR_NETWORK;
    }
    // Whoever ended the wait, the response slot tells whether a response came.
    if (waiter.event.Wait(config_.timers.requestMs))
        return ORV_OK;
    if (!waits_.Withdraw(&waiter)) {
        // Taken in the same instant by a response or a close: its signal is on the way.
        waiter.event.Wait();
        return ORV_OK;
    }
    // The close waits for a running message handler, which may itself be waiting for the
    // request lock (a callback making a call on this handle): close only after releasing
    // it. Requests that get the lock meanwhile are refused as if already closed.
    refusing_.store(true);
    lock.unlock();
    Close(HVTL::HR_WSAETIMEDOUT);
    return ORV_ERR_TIMEOUT;
}

template <class R> HRESULT CMASClient::Deliver(const char* handler, std::unique_ptr<R> response)
{
    Platform::DebugPrintf("%s : Result:%d\r\n", handler, response->Result);
    if (CWaiter* waiter = waits_.Take(KindOf<R>())) {
        status_.store(S_OK);
        SlotOf<R>().Store(std::move(response));
        waiter->event.Set();
    }
    // Nobody waits for it (it came after a time-out, or was never asked for): dropped here.
    return S_OK;
}

// ---------------------------------------------------------------------------------------
// Registration and the services with one request each

int CMASClient::Register(const char* serviceProviderId, const char* endUserId, const char* keyText,
                         const char* authTicket, int authKey, const char* userVersion)
{
    if (!RegistrationArgumentsValid(serviceProviderId, endUserId, keyText, authTicket, authKey))
        return ORV_ERR_INVALID_ARG;
    CMASRequestRegist request;
    request.ServiceProviderID = serviceProviderId;
    request.EndUserID = endUserId;
    request.AuthTicket = authTicket;
    request.AuthKey = authKey;
    request.Version = config_.versionText;
    if (NonEmpty(userVersion))
        request.UserVersion = userVersion;

    std::unique_ptr<CMASResponseRegist> response;
    const int code = Exchange(request, &response);
    if (code != ORV_OK)
        return code;
    if (response->Result == 0) {
        std::lock_guard<std::mutex> lock(connectionMutex_);
        credentials_.serviceProviderId = serviceProviderId;
        credentials_.endUserId = endUserId;
        credentials_.keyText = CSecretText(keyText);
        credentials_.authTicket = CSecretText(authTicket);
        credentials_.authKey = authKey;
        credentials_.serverSessionId = response->SessionID;
        ciphers_.Clear(); // none may keep an earlier key
    }
    return response->Result;
}

int CMASClient::SetConfig(int sendReport)
{
    CMASRequestSet request;
    request.SendReport = sendReport;
    std::unique_ptr<CMASResponseSet> response;
    const int code = Exchange(request, &response);
    return code != ORV_OK ? code : response->Result;
}

int CMASClient::DeleteMessage(const char* jobId)
{
    CMASRequestDeleteMessage request;
    {
        std::lock_guard<std::mutex> lock(connectionMutex_);
        request.ServiceProviderID = Platform::NarrowToUtf16(credentials_.serviceProviderId);
        request.EndUserID = Platform::NarrowToUtf16(credentials_.endUserId);
    }
    if (jobId != nullptr)
        request.JobID = Platform::NarrowToUtf16(jobId);
    std::unique_ptr<CMASResponseDeleteMessage> response;
    const int code = Exchange(request, &response);
    return code != ORV_OK ? code : response->Result;
}

Credentials CMASClient::GetCredentials() const
{
    std::lock_guard<std::mutex> lock(connectionMutex_);
    return credentials_;
}

CSecretText CMASClient::KeyText() const
{
    std::lock_guard<std::mutex> lock(connectionMutex_);
    return credentials_.keyText;
}

HRESULT CMASClient::TakeCipher(CCipherLease* lease)
{
    return ciphers_.Take([this] { return KeyText(); }, lease);
}

Endpoint CMASClient::Server() const
{
    std::lock_guard<std::mutex> lock(connectionMutex_);
    return server_;
}

// ---------------------------------------------------------------------------------------
// Keep-alive

void CMASClient::ArmPingTimer()
{
    std::lock_guard<std::mutex> lock(timerMutex_);
    if (!pingEnabled_ || pingTimer_)
        return;
    HVTL::CRefPtr<PingTimer> timer = Platform::Fault::FailHere(Platform::Fault::Kind::Alloc)
                                         ? HVTL::CRefPtr<PingTimer>()
                                         : HVTL::CObject<PingTimer>::New();
    const HRESULT hr =
        timer ? timer->Create(pool_, this, &CMASClient::OnPingTimer, config_.timers.pingMs)
              : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        Platform::DebugPrintf("CMASClient::ArmPingTimer - hr=0x%x\r\n", Hex(hr));
        return;
    }
    pingTimer_ = timer;
}

void CMASClient::StopPingTimer()
{
    HVTL::CRefPtr<PingTimer> timer;
    {
        std::lock_guard<std::mutex> lock(timerMutex_);
        pingEnabled_ = false;
        timer = std::move(pingTimer_);
    }
    if (timer)
        timer->Close(false); // may run inside the timer's own handler
}

void CMASClient::OnPingTimer(PingTimer& timer)
{
    bool silent = false;
    {
        std::lock_guard<std::mutex> connection(connectionMutex_);
        HVTL::CRefPtr<PingTimer> spent;
        {
            std::lock_guard<std::mutex> lock(timerMutex_);
            if (pingTimer_.get() == &timer)
                spent = std::move(pingTimer_);
        }
        timer.Close(); // from inside its own handler: the closing finishes on another thread
        if (!spent)
            return; // stopped by a close while this handler was on its way
        if (unanswered_.load() > 2) {
            silent = true;
        } else {
            CMASRequestPing ping;
            if (SUCCEEDED(Write(ping)))
                unanswered_.fetch_add(1);
            if (connected_.load())
                ArmPingTimer();
        }
    }
    // Outside the connection lock: the close waits for a running message handler.
    if (silent)
        Close(kPingFailure);
}

// ---------------------------------------------------------------------------------------
// Receive dispatch

HRESULT CMASClient::OnMessage(HVTL::CSocketReceiveBufferXml& message)
{
    static_assert(std::size(kRoutes) == kServerToClientCount,
                  "every message the server sends has a route");
    try {
        HVTL::CXmlArchive archive;
        std::string method;
        HRESULT hr = ReadMessageHead(message, archive, &method);
        if (FAILED(hr))
            return hr;
        for (const Route& route : kRoutes) {
            if (method == route.method)
                return (this->*route.receive)(message, archive);
        }
        LogReceived(message, false);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

template <class R>
HRESULT CMASClient::Receive(HVTL::CSocketReceiveBufferXml& message, HVTL::CXmlArchive& archive)
{
    LogReceived(message, true);
    std::unique_ptr<R> record(
        Platform::Fault::FailHere(Platform::Fault::Kind::Alloc) ? nullptr : new (std::nothrow) R());
    if (!record)
        return E_OUTOFMEMORY;
    const HRESULT hr = archive.ReadBody(*record, kMessageRoot);
    if (FAILED(hr))
        return hr;
    return OnReceived(std::move(record));
}

HRESULT CMASClient::OnReceived(std::unique_ptr<CMASResponsePing>)
{
    unanswered_.store(0);
    return S_OK;
}

HRESULT CMASClient::OnReceived(std::unique_ptr<CMASResponseRegist> response)
{
    return Deliver("OnRegistAck", std::move(response));
}

HRESULT CMASClient::OnReceived(std::unique_ptr<CMASRequestUnregist> request)
{
    Platform::DebugPrintf("OnUnregist : Reason:%d\r\n", request->Reason);
    Notify(kickout, Handle(), static_cast<int>(request->Reason));
    return S_OK;
}

HRESULT CMASClient::OnReceived(std::unique_ptr<CMASResponseSendMessageAll> response)
{
    return sending_.OnAck(*response);
}

HRESULT CMASClient::OnReceived(std::unique_ptr<CMASRequestReport> request)
{
    return reports_.HandleReport(*request);
}

HRESULT CMASClient::OnReceived(std::unique_ptr<CMASResponseMessageHistory> response)
{
    return Deliver("OnMessageHistoryAck", std::move(response));
}

HRESULT CMASClient::OnReceived(std::unique_ptr<CMASResponseDeleteMessage> response)
{
    return Deliver("OnDeleteMessage", std::move(response));
}

HRESULT CMASClient::OnReceived(std::unique_ptr<CMASResponseSet> response)
{
    return Deliver("OnSet", std::move(response));
}

HRESULT CMASClient::OnReceived(std::unique_ptr<CMASResponseStorage> response)
{
    return Deliver("OnStorageInfoAck", std::move(response));
}

HRESULT CMASClient::OnReceived(std::unique_ptr<CMASResponseConvert> response)
{
    return Deliver("OnConvertAck", std::move(response));
}

HRESULT CMASClient::OnReceived(std::unique_ptr<CMASRequestArrivalMessage> request)
{
    return reports_.HandleArrival(*request);
}

HRESULT CMASClient::OnReceived(std::unique_ptr<CMASResponseModifyArrivalInfo> response)
{
    return Deliver("OnModifyArrivalInfo", std::move(response));
}

void CMASClient::OnDeliveryDone()
{
    sending_.OnDeliveryDone();
}

// ---------------------------------------------------------------------------------------
// The face the flows reach the session through

HRESULT CSessionFace::TakeCipher(CCipherLease* lease)
{
    return session_.TakeCipher(lease);
}

Credentials CSessionFace::GetCredentials() const
{
    return session_.GetCredentials();
}

int CSessionFace::Handle() const
{
    return session_.Handle();
}

bool CSessionFace::IsConnected() const
{
    return session_.IsConnected();
}

bool CSessionFace::Accepting() const
{
    return session_.connected_.load() != 0 && !session_.refusing_.load() &&
           !session_.terminated_.load();
}

const SessionConfig& CSessionFace::Config() const
{
    return session_.config_;
}

HVTL::CThreadPoolORG& CSessionFace::Pool()
{
    return session_.pool_;
}

long CSessionFace::AddRef()
{
    return session_.AddRef();
}

long CSessionFace::Release()
{
    return session_.Release();
}

// ---------------------------------------------------------------------------------------
// Terminate

void CMASClient::Terminate()
{
    Platform::DebugPrintf("CMASClient::Terminate()\r\n");
    terminated_.store(true);
    kickout.Exchange(nullptr, nullptr);
    // Closing before taking the request lock wakes a request that waits on another thread
    // at once, instead of after its time-out.
    Close(S_OK);
    {
        std::lock_guard<std::mutex> lock(requestMutex_);
        pool_.DeleteTimerQueue();
        StopPingTimer();
        queries_.FreeResults();
        Platform::DebugPrintf("CMASClient::Terminate Complete()\r\n");
    }
    // A connect that was under way when the first close ran may have connected since.
    Close(S_OK);
    // For good, and also when no connection was open (OnClose did not run): a flow still
    // under way on another thread wipes the cipher it holds when it gives it back.
    ciphers_.Close();
    gate_.Shut();
}

} // namespace Session
