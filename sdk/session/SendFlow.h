// The sending flow: record validation, receiver splitting, the acknowledgement's item text,
// the table of sends waiting for their acknowledgement, and CSendFlow, which owns that table
// and puts them together.
//
// A pending send is matched to its acknowledgement by CustomMessageID text (absent = ""),
// so two sends that share an ID must never be pending at once: the second would swallow the
// first one's acknowledgement. The table enforces it: registration fails while any of the
// keys is held by another send, and the sender waits until that send is done.
//
// One send may carry several IDs (one per record). Every one of them finds the send, and the
// server answers a request once: the first answer for any of its IDs completes the send and
// releases all its keys, so a later answer for another of its IDs finds nothing and is
// dropped rather than taken for a later send with that ID.
//
// A send that no answer reaches expires after the request time-out: it completes with 16,
// like a send whose connection was lost, but the connection stays up. Expiry keeps a lost
// acknowledgement from holding its CustomMessageID (and every later send with it) for good.
#pragma once

#include "ORVMSG_VAVU.h"
#include "platform/comlite/hresult.h"
#include "sdk/hvtl/CThreadPool.h"
#include "sdk/protocol/FieldCipher.h"
#include "sdk/protocol/MASMessages.h"
#include "sdk/session/CallbackSlot.h"
#include "sdk/session/SessionFace.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Session {

// Rewrites an out-of-range MessageType or MessageSubType to 1 in `message`, then answers
// whether it can be sent: ORV_OK, or ORV_ERR_BAD_MESSAGE for a record without receivers or
// without both content and files.
int ValidateMessageRecord(ORV_MESSAGE& message);

// The FileCount paths laid end to end in `paths`, NUL after each. Stops early (and returns
// fewer) rather than read past a list that ends with two NULs.
std::vector<std::string> SplitFilePaths(const char* paths, int fileCount);

// The per-receiver job ids of one acknowledgement joined by "|", in ascending sequence
// number whatever the first number is (servers count from 0 or from 1); empty ids are
// skipped without leaving an empty piece.
template <class Map> std::string JoinItems(const Map& items);

// Copies `text` into a caller's buffer of `size` bytes, cut to size - 1 and terminated.
// Nothing is written when size is 0 or buffer null. Returns the bytes copied.
std::size_t CopyCut(char* buffer, std::size_t size, std::string_view text);

// What a pending send learns from the answer that completes it.
struct SendOutcome {
    std::int32_t result = ORV_ERR_TIMEOUT; // stays 16 on expiry or when the connection is lost
    std::int32_t count = 0;
    std::string groupId;
    std::string items; // the answer's job ids joined by "|"
};

// One send between registration and completion. Guarded by the table's lock.
struct PendingSend {
    using Clock = std::chrono::steady_clock;

    bool asynchronous = false;
    int receiverTotal = 0;
    // Distinct CustomMessageIDs of the send: each one finds it until it completes.
    std::set<std::string> ids;
    // The CustomMessageID an expiry reports (the last record's, as the result record has it).
    std::string reportedId;
    SendOutcome outcome;
    bool completed = false;
    Clock::time_point deadline{}; // set at registration

private:
    friend class CPendingSendTable;
    std::list<std::shared_ptr<PendingSend>>::iterator place_{}; // in the table's expiry order
    bool placed_ = false;
};

// The pending sends of one client, by CustomMessageID, and in the order they expire. Not
// locked itself: the client holds its pending-send lock around every call.
class CPendingSendTable {
public:
    using Clock = PendingSend::Clock;

    // Registers every id of `send` for it, or none: false when one is held by another send.
    // On success the send expires at `deadline`.
    bool TryRegister(const std::shared_ptr<PendingSend>& send, Clock::time_point deadline);
    // The send waiting for `id`, or null.
    std::shared_ptr<PendingSend> Find(const std::string& id) const;
    // Removes every key still held by `send` and marks it completed. Completing twice is
    // harmless.
    void Complete(const std::shared_ptr<PendingSend>& send);
    // Completes and hands back every send whose deadline is not after `now`, oldest first.
    std::vector<std::shared_ptr<PendingSend>> ExpireDue(Clock::time_point now);
    // The deadline of the oldest pending send; false when none is pending.
    bool NextDeadline(Clock::time_point* deadline) const;
    // Completes every pending send and hands them back, each once.
    std::vector<std::shared_ptr<PendingSend>> CompleteAll();
    std::size_t Size() const { return byId_.size(); }
    std::size_t PendingCount() const { return order_.size(); }

private:
    std::map<std::string, std::shared_ptr<PendingSend>> byId_;
    // Pending sends in registration order. Every send gets the same time-out, so this is
    // also the order of their deadlines.
    std::list<std::shared_ptr<PendingSend>> order_;
};

class CStorageFlow;

// The sending flow of one session, owned by it. Its pending-send lock guards the table, the
// expiry timer and nothing else; the workbook rows have a lock of their own.
class CSendFlow {
public:
    CSendFlow(CSessionFace session, CStorageFlow& storage,
              CCallbackSlot<ORVResultCallbackFunc>& result)
        : session_(session), storage_(storage), result_(result)
    {
    }
    CSendFlow(const CSendFlow&) = delete;
    CSendFlow& operator=(const CSendFlow&) = delete;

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

    // From the receive dispatch: res_send_message_all completes its send.
    HRESULT OnAck(const Protocol::CMASResponseSendMessageAll& response);
    // After each delivered message, its dispatch's locks let go: wakes the senders it
    // completed.
    void OnDeliveryDone();
    // The connection is gone: every pending send completes with 16.
    void CompleteAll();

    // The expiry timer keeps the session, and with it this flow, alive.
    long AddRef() { return session_.AddRef(); }
    long Release() { return session_.Release(); }

private:
    using ExpiryTimer = HVTL::CThreadPoolTimerORG<CSendFlow>;

    int FillSendMessage(const ORV_MESSAGE& record, Protocol::CFieldCipher& cipher,
                        Protocol::CMASMessage& message, PendingSend& send);
    int RegisterSend(const std::shared_ptr<PendingSend>& send);
    SendOutcome AwaitSend(const std::shared_ptr<PendingSend>& send);
    void NotifySendResult(PendingSend& send, const std::string& id);
    void ArmExpiryTimer();
    void OnExpiryTimer(ExpiryTimer& timer);

    CSessionFace session_;
    CStorageFlow& storage_; // a send's text conversions
    CCallbackSlot<ORVResultCallbackFunc>& result_;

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
};

template <class Map> std::string JoinItems(const Map& items)
{
    // std::map iterates in ascending key order.
    std::string joined;
    for (const auto& [seq, text] : items) {
        if (text.empty())
            continue;
        if (!joined.empty())
            joined += '|';
        joined += text;
    }
    return joined;
}

} // namespace Session
