// CMASClient: the engine behind one handle of the C interface. It finds the message server,
// keeps one TCP connection to it, registers the user, keeps the connection alive with pings,
// turns each synchronous call into a request/response exchange with a time limit, and routes
// every message the server sends to its handler. The actors and timers are drawn at the top
// of CMASClient.cpp.
//
// Locks, outermost first (a lock is never taken while one further down is held):
//   request lock     serialises Connect, the synchronous exchanges and Terminate; held
//                    across the wait for a response
//   connection lock  credentials and the query result store; held by the ping timer
//   transport lock   (CTcpClient) socket, buffers, send queue
//   small locks      wait slot, timer slot, callback slots, callback gate, cipher pool,
//                    workbook rows: never held while calling out
// The receive dispatch never takes the request lock; the report and arrival handlers take the
// connection lock only to copy the key text, and call nothing while they hold it. Nobody calls
// Close while holding the connection lock, and the request lock is released before a time-out
// closes the connection, so a close never waits for a message handler that waits for a lock.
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
#include "sdk/session/SecretText.h"
#include "sdk/session/SendFlow.h" // sending flow
#include "sdk/session/SessionConfig.h"
#include "sdk/session/StorageRules.h" // storage flow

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

// The credentials a successful registration stores. keyText never travels: it is the pass
// phrase of the field cipher for this session. The two secrets clear themselves, in the
// session and in every copy handed out, before their memory is reused.
struct Credentials {
    std::string serviceProviderId;
    std::string endUserId;
    CSecretText keyText;
    CSecretText authTicket;
    int authKey = 0;
    // The server's SessionID from res_regist. The session does not use it; tools show it.
    std::string serverSessionId;
};

// A record the client writes (one of the thirteen outgoing messages).
template <class R>
concept OutgoingMessage =
    Protocol::MASMessage<R> && R::kDirection == Protocol::Direction::ClientToServer;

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

    // --- storage (StorageFlow.cpp)
    // The ticket and conversion exchanges hold the request lock; the file transfer itself
    // runs without any lock of the session, so other requests proceed while a file moves.
    //
    // Convert(text, conversion name): req_convert_data / res_convert. 0 with *out filled,
    // 14, 16, 23 (empty text), 2 (unusable result) or the server's Result.
    int Convert(const std::string& text, const char* conversionName, ORV_FILE_INFO* out);
    // req_convert over storage paths (each enciphered), with an optional fax cover text.
    // Same codes as Convert; 23 for an empty list.
    int ConvertFiles(const std::vector<std::string>& storagePaths, const char* conversionName,
                     const char* coverText, ORV_FILE_INFO* out);
    // req_storage / res_storage for `fileName`: 0 with *ticket filled, 14, 16, the server's
    // Result, or 2 when the ticket does not decipher or lacks a part.
    int StorageTicket(const std::string& fileName, StorageTicketInfo* ticket);
    // Uploads one local file and announces it with req_finish_upload: 0 with the storage
    // path and size, 14, 21 (missing, not a regular file, empty), 56 (over the ticket's
    // limit or 4 GiB and more), 2 (storage client unusable), the ticket's code or the
    // storage client's error number.
    int UploadFile(const std::string& localPath, std::string* storagePath, std::uint64_t* size);
    // Fetches `remotePath` into `localPath`; kind 1 to 3 picks download mode 0 to 2.
    int DownloadFile(const std::string& remotePath, const std::string& localPath, int kind);
    // The bodies of ORVUploadData, ORVUpload and ORVDownload once their argument checks passed.
    int UploadData(int fileType, int conversion, const char* text, ORV_FILE_INFO* out);
    int Upload(int fileType, int kind, const char* paths, const char* coverText,
               ORV_FILE_INFO* out);
    int Download(const char* remotePath, const char* localDir, int kind, ORV_FILE_INFO* out);

private:
    // The exchange of an enciphered req_convert or req_convert_data, and the answer's
    // path deciphered into *out.
    template <class Request> int ExchangeConvert(Request& request, ORV_FILE_INFO* out);

public:
    // --- end storage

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

    // --- sending (SendFlow.cpp)
public:
    // One req_send_message for `count` records, answered by one res_send_message_all. With a
    // result record: waits for the answer and fills the record. Without: 0 once written; the
    // outcome goes to the result callback. Every send, either kind, expires after the
    // request time-out without an answer: Result 16 (the record, or one result callback),
    // and the connection stays up. Before writing, a send waits while an earlier send with
    // one of its CustomMessageIDs is pending, at most the request time-out (16 when that
    // runs out, nothing sent). Out-of-range MessageType/MessageSubType are rewritten to 1 in
    // the caller's records. Codes: 0, 3, 14, 16, 23, 31, 9999, a conversion's code, or the
    // server's Result.
    int Send(ORV_MESSAGE* messages, unsigned count, ORV_SEND_RESULT* result);

    // The messages of the last workbook send on this session (WorkbookExpansion.h), in the
    // order sent: each one's sheet row (from 0) and its receivers as sent. The development
    // aids hand them out so that a tool can label the results without reading the workbook
    // again. Empty before the first workbook send and after one whose workbook was unusable.
    struct WorkbookRow {
        std::uint32_t row;
        std::string receivers;
    };
    void SetWorkbookRows(std::vector<WorkbookRow> rows);
    std::vector<WorkbookRow> WorkbookRows() const;

private:
    using ExpiryTimer = HVTL::CThreadPoolTimerORG<CMASClient>;

    int FillSendMessage(const ORV_MESSAGE& record, Protocol::CFieldCipher& cipher,
                        Protocol::CMASMessage& message, PendingSend& send);
    int RegisterSend(const std::shared_ptr<PendingSend>& send);
    SendOutcome AwaitSend(const std::shared_ptr<PendingSend>& send);
    HRESULT OnSendMessageAck(const Protocol::CMASResponseSendMessageAll& response);
    void NotifySendResult(PendingSend& send, const std::string& id);
    void ArmExpiryTimer();
    void OnExpiryTimer(ExpiryTimer& timer);

    // The pending-send lock: recursive, since the result callback runs under it and may
    // send again or close this handle on the same thread.
    std::recursive_mutex pendingMutex_;
    std::condition_variable_any pendingChanged_; // a pending send was completed
    // Set by the receive dispatch when it completed sends: their waiters are woken once the
    // dispatch let go of its locks (OnDeliveryDone), not while it still holds them.
    std::atomic<bool> wakeSenders_{false};
    // State below is protected by pendingMutex_.
    CPendingSendTable pending_;
    HVTL::CRefPtr<ExpiryTimer> expiryTimer_; // armed for the oldest pending send's deadline
    // The last workbook send's rows; their own lock, under which nothing else is taken.
    mutable std::mutex workbookMutex_;
    std::vector<WorkbookRow> workbookRows_;
    // --- end sending

    // --- reports, arrivals and queries (ReportFlow.cpp, QueryFlow.cpp)
public:
    // Which of the two queries: the history of sent messages or the reserved ones.
    enum class QueryKind { History, Reserved };
    // req_messagehitory / res_messagehitory. The previous result is freed first; on success
    // the records (owned by this client, valid until the next query or Terminate) and their
    // number in *countOut (optional); null with *countOut 0 on any failure or non-zero Result.
    // For Reserved, ServiceType 1, ScheduleType 2 and Reserve 1 are sent whatever is passed.
    ORV_MESSAGE_HISTORY* QueryMessages(QueryKind kind, const char* startSubmitTime,
                                       const char* endSubmitTime, int messageType,
                                       int messageSubType, int serviceType, int* countOut);
    // req_modify_arrival_info / res_modify_arrival_info: 23 (type out of 1..4, or type 2
    // with neither file nor content), 31 (a field could not be enciphered), 14, 16 or the
    // server's Result.
    int ModifyArrivalInfo(int messageType, const char* filePath, const char* content,
                          const char* ums);

private:
    // The notification handlers behind the dispatch: acknowledge and call back.
    HRESULT HandleReport(const Protocol::CMASRequestReport& request);
    HRESULT HandleArrival(const Protocol::CMASRequestArrivalMessage& request);

    // The last query's result. The records point into `contents`. Protected by
    // connectionMutex_.
    struct QueryStore {
        std::vector<ORV_MESSAGE_HISTORY> records;
        std::vector<std::unique_ptr<char[]>> contents;
    };
    QueryStore query_;
    // --- end of reports, arrivals and queries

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

    // The sending flow completes its pending sends here when the connection is lost.
    void CompleteAllSends();
    // The query flow frees its result store here (connection lock held).
    void FreeQueryResults();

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

} // namespace Session
