// CMASClient: the engine behind one handle of the C interface. It finds the message server,
// keeps one TCP connection to it, registers the user, keeps the connection alive with pings,
// turns each synchronous call into a request/response exchange with a time limit, and routes
// every message the server sends to its handler. The actors and timers are drawn at the top
// of CMASClient.cpp.
//
// The flows are objects of their own, owned by the session and reaching it through a
// CSessionFace: sending (SendFlow.h), storage (StorageFlow.h), queries (QueryFlow.h) and
// reports (ReportFlow.h). The session keeps the connection, the registration, the pings and
// the exchanges.
//
// Locks, outermost first (a lock is never taken while one further down is held), one per room:
//   pending-send lock  sending flow: its pending sends and expiry timer; recursive, since the
//                      result callback runs under it and may send again or close the handle
//   request lock       session: serialises Connect, the synchronous exchanges and Terminate;
//                      held across the wait for a response
//   connection lock    session: credentials and server; held by the ping timer
//   transport lock     (CTcpClient) socket, buffers, send queue
//   small locks        never held while calling out: the query lock (query flow: its result
//                      store), the workbook-rows lock (sending flow), wait slot, timer slot,
//                      callback slots, callback gate, cipher pool
// The storage and report flows hold no lock of their own. The receive dispatch never takes
// the request lock; the report and arrival handlers take the connection lock only to copy the
// key text, and call nothing while they hold it. Nobody calls Close while holding the
// connection lock, and the request lock is released before a time-out closes the connection,
// so a close never waits for a message handler that waits for a lock.
//
// Callbacks (kickout here; result, report and arrival in their flows) run on pool threads,
// never on the caller's thread. The result callback runs under the pending-send lock (it is
// recursive, so the callback may send again asynchronously); the others under no lock of the
// session. They may call ORVClose on their own handle. A synchronous call on their own handle from
// inside a callback that runs in the receive dispatch cannot get its response until the callback
// returns (the connection delivers one message at a time): it ends with 16 and the connection is
// closed.
#pragma once

#include "ORVMSG_VAVU.h"
#include "platform/comlite/hresult.h"
#include "sdk/hvtl/CObject.h"
#include "sdk/hvtl/CTcpClientXml.h"
#include "sdk/hvtl/CThreadPool.h"
#include "sdk/protocol/FieldCipher.h"
#include "sdk/protocol/MASMessages.h"
#include "sdk/session/CallbackGate.h"
#include "sdk/session/CallbackSlot.h"
#include "sdk/session/CipherPool.h"
#include "sdk/session/ExchangeSlots.h"
#include "sdk/session/QueryFlow.h"
#include "sdk/session/ReportFlow.h"
#include "sdk/session/SecretText.h"
#include "sdk/session/SendFlow.h"
#include "sdk/session/SessionConfig.h"
#include "sdk/session/SessionFace.h"
#include "sdk/session/StorageFlow.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace Session {

// The responses a synchronous exchange waits for, one slot each.
using ResponseTypes =
    std::tuple<Protocol::CMASResponseRegist, Protocol::CMASResponseDeleteMessage,
               Protocol::CMASResponseSet, Protocol::CMASResponseStorage,
               Protocol::CMASResponseConvert, Protocol::CMASResponseModifyArrivalInfo,
               Protocol::CMASResponseMessageHistory>;

template <class Tuple> struct ResponseSlots;
template <class... R> struct ResponseSlots<std::tuple<R...>> {
    using type = std::tuple<CResponseSlot<R>...>;
};

template <class R> constexpr WaitKind KindOf();
template <> constexpr WaitKind KindOf<Protocol::CMASResponseRegist>()
{
    return WaitKind::Regist;
}
template <> constexpr WaitKind KindOf<Protocol::CMASResponseDeleteMessage>()
{
    return WaitKind::DeleteMessage;
}
template <> constexpr WaitKind KindOf<Protocol::CMASResponseSet>()
{
    return WaitKind::Set;
}
template <> constexpr WaitKind KindOf<Protocol::CMASResponseStorage>()
{
    return WaitKind::Storage;
}
template <> constexpr WaitKind KindOf<Protocol::CMASResponseConvert>()
{
    return WaitKind::Convert;
}
template <> constexpr WaitKind KindOf<Protocol::CMASResponseModifyArrivalInfo>()
{
    return WaitKind::ModifyArrivalInfo;
}
template <> constexpr WaitKind KindOf<Protocol::CMASResponseMessageHistory>()
{
    return WaitKind::MessageHistory;
}

class CMASClient : public HVTL::CTcpClientXml<CMASClient> {
public:
    using PingTimer = HVTL::CThreadPoolTimerORG<CMASClient>;

    // The build's defaults, no transport log.
    CMASClient();
    explicit CMASClient(SessionConfig config);
    CMASClient(const CMASClient&) = delete;
    CMASClient& operator=(const CMASClient&) = delete;

    // The registration arguments as registration accepts them: the four strings non-empty,
    // authKey 0 or more. Checked before any network work.
    static bool RegistrationArgumentsValid(const char* serviceProviderId, const char* endUserId,
                                           const char* keyText, const char* authTicket,
                                           int authKey);

    // Finds the server (recommendation, else the fallback) and opens the connection: the
    // transport's outcome (S_OK), S_FALSE when already connected, or a failure HRESULT.
    // Returns within the recommendation's total time-out plus the connect time-out.
    HRESULT Connect();

    // req_regist / res_regist: 0, 23 (arguments), 14, 16 or the server's non-zero Result.
    // On Result 0 the credentials are stored.
    int Register(const char* serviceProviderId, const char* endUserId, const char* keyText,
                 const char* authTicket, int authKey, const char* userVersion);

    // req_set / res_set: the server's Result, or 14 or 16.
    int SetConfig(int sendReport);
    // req_delete_message / res_delete_message: the server's Result, or 14 or 16. A null
    // jobId sends an empty JobID.
    int DeleteMessage(const char* jobId);

    // The flows, each with its own state and lock (SendFlow.h, StorageFlow.h, QueryFlow.h,
    // ReportFlow.h). They reach this session only through a CSessionFace.
    CSendFlow& Sending() { return sending_; }
    CStorageFlow& Storage() { return storage_; }
    CQueryFlow& Queries() { return queries_; }

    // Closes the session for good: no kickout callback fires for it, a request waiting on
    // another thread returns 14 at once, and once this returns no callback of this client
    // runs on another thread or starts later. May be called from inside a callback.
    void Terminate();

    // One synchronous exchange: writes `request` and waits up to the request time-out for
    // the response of kind Response. 0 with *response set (the caller owns it); 14 when not
    // connected, the request could not be written or the connection closed first; 16 on
    // time-out, which also closes the connection (so later calls answer 14).
    template <class Response, OutgoingMessage Request>
    int Exchange(Request& request, std::unique_ptr<Response>* response);

    // The per-message writers: one document <MAS method="R::kMethod">, queued. Success means
    // queued only. The transport logs "Send : hr=0x%08X" and the dump.
    template <OutgoingMessage R> HRESULT Write(R& record)
    {
        return WriteMessage(R::kMethod, record);
    }

    // Calls the callback in `slot`, if one is set, with (args..., user) through the
    // callback gate: never after Terminate has returned.
    template <class Fn, class... Args> void Notify(CCallbackSlot<Fn>& slot, Args... args);

    bool IsConnected() const { return connected_.load() != 0; }
    // A copy, taken under the connection lock; empty before a successful registration.
    Credentials GetCredentials() const;
    // The key text alone, the same way.
    CSecretText KeyText() const;
    // Lends one of the session's keyed field ciphers (CipherPool.h), deriving one from the
    // key text when none is idle. S_OK, or the derivation's failure with *lease empty.
    HRESULT TakeCipher(CCipherLease* lease);
    // Idle keyed ciphers the session holds now (tests: none once the session closed).
    std::size_t IdleCipherCount() const { return ciphers_.IdleCount(); }
    // Where the last Connect went (recommended or fallback).
    Endpoint Server() const;
    int UnansweredPings() const { return unanswered_.load(); }

    int Handle() const { return handle_.load(std::memory_order_acquire); }
    void SetHandle(int handle) { handle_.store(handle, std::memory_order_release); }

    CCallbackSlot<ORVKickoutCallbackFunc> kickout;
    CCallbackSlot<ORVResultCallbackFunc> result;
    CCallbackSlot<ORVReportCallbackFunc> report;
    CCallbackSlot<ORVArrivalMessageCallbackFunc> arrival;

    // Transport handlers (HVTL::CTcpClient owner interface); not for other callers.
    void OnConnect(HRESULT hr);
    HRESULT OnMessage(HVTL::CSocketReceiveBufferXml& message);
    void OnDeliveryDone();
    void OnClose(HRESULT hr);

protected:
    ~CMASClient() override;

private:
    // One row of the receive dispatch.
    struct Route {
        const char* method;
        HRESULT (CMASClient::*receive)(HVTL::CSocketReceiveBufferXml&, HVTL::CXmlArchive&);
    };
    static const Route kRoutes[];

    template <class R>
    HRESULT Receive(HVTL::CSocketReceiveBufferXml& message, HVTL::CXmlArchive& archive);

    // Handlers, one per received method.
    HRESULT OnReceived(std::unique_ptr<Protocol::CMASResponsePing> ping);
    HRESULT OnReceived(std::unique_ptr<Protocol::CMASResponseRegist> response);
    HRESULT OnReceived(std::unique_ptr<Protocol::CMASRequestUnregist> request);
    HRESULT OnReceived(std::unique_ptr<Protocol::CMASResponseSendMessageAll> response);
    HRESULT OnReceived(std::unique_ptr<Protocol::CMASRequestReport> request);
    HRESULT OnReceived(std::unique_ptr<Protocol::CMASResponseMessageHistory> response);
    HRESULT OnReceived(std::unique_ptr<Protocol::CMASResponseDeleteMessage> response);
    HRESULT OnReceived(std::unique_ptr<Protocol::CMASResponseSet> response);
    HRESULT OnReceived(std::unique_ptr<Protocol::CMASResponseStorage> response);
    HRESULT OnReceived(std::unique_ptr<Protocol::CMASResponseConvert> response);
    HRESULT OnReceived(std::unique_ptr<Protocol::CMASRequestArrivalMessage> request);
    HRESULT OnReceived(std::unique_ptr<Protocol::CMASResponseModifyArrivalInfo> response);

    // Logs "<handler> : Result:%d" and hands a response to the request waiting for its kind,
    // or destroys it. S_OK.
    template <class R> HRESULT Deliver(const char* handler, std::unique_ptr<R> response);
    template <class R> CResponseSlot<R>& SlotOf() { return std::get<CResponseSlot<R>>(slots_); }

    // The part of an exchange after the request was written.
    int AwaitResponse(CWaiter& waiter, HRESULT written, std::unique_lock<std::mutex>& lock);

    Endpoint FindServer();
    void ArmPingTimer();
    void StopPingTimer();
    void OnPingTimer(PingTimer& timer);
    void QueueLostConnectionKickout();
    void DeliverLostConnectionKickout();

    const SessionConfig config_;
    HVTL::CThreadPoolORG pool_; // the process pool and this session's timer queue
    std::atomic<int> handle_{0};

    std::mutex requestMutex_; // the request lock

    // State below is protected by connectionMutex_ (the connection lock).
    mutable std::mutex connectionMutex_;
    Credentials credentials_;
    Endpoint server_;

    // Keyed with credentials_.keyText; emptied when a key is stored and when the connection
    // closes, and closed for good by Terminate. Locks itself.
    CCipherPool ciphers_;

    // State below is protected by timerMutex_.
    std::mutex timerMutex_;
    HVTL::CRefPtr<PingTimer> pingTimer_;
    bool pingEnabled_ = false; // between a successful connect and the close

    // Exchanged atomically; read by any thread.
    std::atomic<int> connected_{0};
    std::atomic<bool> refusing_{false}; // a timed-out request is closing the connection
    std::atomic<bool> terminated_{false};
    std::atomic<HRESULT> status_{S_OK}; // the code the last wait was completed with
    std::atomic<int> unanswered_{0};    // req_ping sent since the last res_ping
    CWaitSlot waits_;
    ResponseSlots<ResponseTypes>::type slots_;
    CCallbackGate gate_;

    // The flows, made last: they hold a face of this session and its callback slots.
    CStorageFlow storage_{CSessionFace(*this)};
    CSendFlow sending_{CSessionFace(*this), storage_, result};
    CQueryFlow queries_{CSessionFace(*this)};
    CReportFlow reports_{CSessionFace(*this), report, arrival};

    friend class CSessionFace;
};

// ---------------------------------------------------------------------------------------

template <class Response, OutgoingMessage Request>
int CMASClient::Exchange(Request& request, std::unique_ptr<Response>* response)
{
    std::unique_lock<std::mutex> lock(requestMutex_);
    response->reset();
    if (!connected_.load() || refusing_.load() || terminated_.load())
        return ORV_ERR_NETWORK;
    CWaiter waiter(KindOf<Response>());
    if (!waits_.Place(&waiter))
        return ORV_ERR_INTERNAL;
    const int code = AwaitResponse(waiter, Write(request), lock);
    if (code != ORV_OK)
        return code;
    *response = SlotOf<Response>().Take();
    return *response ? ORV_OK : ORV_ERR_NETWORK;
}

template <class Fn, class... Args> void CMASClient::Notify(CCallbackSlot<Fn>& slot, Args... args)
{
    if (!gate_.Enter())
        return;
    const auto entry = slot.Load();
    if (entry)
        entry.fn(args..., entry.user);
    gate_.Leave();
}

template <class Response, OutgoingMessage Request>
int CSessionFace::Exchange(Request& request, std::unique_ptr<Response>* response)
{
    return session_.Exchange(request, response);
}

template <OutgoingMessage R> HRESULT CSessionFace::Write(R& record)
{
    return session_.Write(record);
}

template <class Fn, class... Args> void CSessionFace::Notify(CCallbackSlot<Fn>& slot, Args... args)
{
    session_.Notify(slot, args...);
}

} // namespace Session
