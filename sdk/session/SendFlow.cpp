// Message sending: ORV_MESSAGE records -> one req_send_message -> one res_send_message_all
// matched by any of the send's CustomMessageIDs -> the waiting sender or the result callback.
//
//   caller thread                         pool threads
//   Send: validate, fill, [Convert]
//     RegisterSend [pending lock]: waits while another send holds one of the ids (at most
//       the request time-out), registers every id with the deadline, arms the expiry timer
//     Write(req_send_message)
//     sync: AwaitSend until the deadline <-- OnAck [pending lock]: the first
//       (expired: completes with 16)           answer completes the send, releases all its
//                                              ids; async: result callback
//                                          OnDeliveryDone [no lock]: wakes the waiting
//                                            senders once the dispatch let go of its locks
//                                          OnExpiryTimer [pending lock]: sends past their
//                                            deadline complete with 16; async: one result
//                                            callback with Result 16; re-armed for the next
//   OnClose -> CompleteAll [pending lock]: sync senders wake with 16, async entries
//   are dropped without a callback, the expiry timer is stopped.
//
// The pending lock is recursive because the result callback runs under it and may send
// again, or call ORVClose (whose OnClose completes all sends) on the same thread. It is taken
// before the request lock (a callback may close the handle), never after it.
#include "sdk/session/SendFlow.h"

#include "platform/debugout/DebugOutput.h"
#include "platform/text/BarList.h"
#include "platform/text/CodePage.h"
#include "sdk/protocol/FieldCipher.h"
#include "sdk/session/CMASClient.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

namespace Session {

using namespace Protocol;

// ---------------------------------------------------------------------------------------
// Pieces without a connection

int ValidateMessageRecord(ORV_MESSAGE& message)
{
    if (message.MessageType < 1 || message.MessageType > 4)
        message.MessageType = 1;
    if (message.MessageSubType < 1 || message.MessageSubType > 6)
        message.MessageSubType = 1;
    const bool receivers = message.ReceiveNumber != nullptr && *message.ReceiveNumber != '\0';
    const bool content = message.Content != nullptr && *message.Content != '\0';
    const bool files =
        message.FileCount > 0 && message.FilePaths != nullptr && *message.FilePaths != '\0';
    if (!receivers || (!content && !files))
        return ORV_ERR_BAD_MESSAGE;
    return ORV_OK;
}

std::vector<std::string> SplitFilePaths(const char* paths, int fileCount)
{
    std::vector<std::string> out;
    if (paths == nullptr)
        return out;
    const char* p = paths;
    for (int k = 0; k < fileCount; ++k) {
        // A path list shorter than FileCount ends with an empty path followed by another
        // NUL; reading on would leave the caller's buffer.
        if (k > 0 && *p == '\0' && p[-1] == '\0')
            break;
        const std::size_t n = std::strlen(p);
        out.emplace_back(p, n);
        p += n + 1;
    }
    return out;
}

std::size_t CopyCut(char* buffer, std::size_t size, std::string_view text)
{
    if (buffer == nullptr || size == 0)
        return 0;
    const std::size_t n = text.size() < size ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return n;
}

bool CPendingSendTable::TryRegister(const std::shared_ptr<PendingSend>& send,
                                    Clock::time_point deadline)
{
    for (const std::string& id : send->ids) {
        auto it = byId_.find(id);
        if (it != byId_.end() && it->second != send)
            return false;
    }
    // The order entry first: it is the only step here that allocates, and a failure then
    // leaves no key behind.
    send->place_ = order_.insert(order_.end(), send);
    send->placed_ = true;
    send->deadline = deadline;
    try {
        for (const std::string& id : send->ids)
            byId_[id] = send;
    } catch (...) {
        Complete(send);
        throw;
    }
    return true;
}

std::shared_ptr<PendingSend> CPendingSendTable::Find(const std::string& id) const
{
    auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : it->second;
}

void CPendingSendTable::Complete(const std::shared_ptr<PendingSend>& send)
{
    for (const std::string& id : send->ids) {
        auto it = byId_.find(id);
        if (it != byId_.end() && it->second == send)
            byId_.erase(it);
    }
    if (send->placed_) {
        send->placed_ = false;
        order_.erase(send->place_); // may drop the table's reference: `send` holds another
    }
    send->completed = true;
}

std::vector<std::shared_ptr<PendingSend>> CPendingSendTable::ExpireDue(Clock::time_point now)
{
    std::vector<std::shared_ptr<PendingSend>> expired;
    while (!order_.empty() && order_.front()->deadline <= now) {
        std::shared_ptr<PendingSend> send = order_.front();
        Complete(send);
        expired.push_back(std::move(send));
    }
    return expired;
}

bool CPendingSendTable::NextDeadline(Clock::time_point* deadline) const
{
    if (order_.empty())
        return false;
    *deadline = order_.front()->deadline;
    return true;
}

std::vector<std::shared_ptr<PendingSend>> CPendingSendTable::CompleteAll()
{
    std::vector<std::shared_ptr<PendingSend>> all;
    try {
        all.reserve(order_.size());
    } catch (const std::bad_alloc&) {
        // A close must complete every send all the same; only the hand-back is cut short.
    }
    while (!order_.empty()) {
        std::shared_ptr<PendingSend> send = order_.front();
        Complete(send);
        if (all.size() < all.capacity())
            all.push_back(std::move(send));
    }
    byId_.clear(); // every key belonged to a send in the order
    return all;
}

// ---------------------------------------------------------------------------------------
// The flow

namespace {

// The flow whose result callback runs on this thread, if any. A synchronous send from
// there could never be acknowledged: the acknowledgement would need this very thread.
thread_local const CSendFlow* tlsAckDispatch = nullptr;

// A fixed-size text field of a caller's record, which may lack its terminator.
std::string_view Field(const char* text, std::size_t size)
{
    return std::string_view(text, strnlen(text, size));
}

template <std::size_t N> std::string_view Field(const char (&text)[N])
{
    return Field(text, N);
}

bool NonEmpty(const char* s)
{
    return s != nullptr && *s != '\0';
}

unsigned TickMs()
{
    using namespace std::chrono;
    return static_cast<unsigned>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The one line an expired send leaves, whoever noticed the deadline first.
void LogExpired(const PendingSend& send, std::uint32_t timeoutMs)
{
    Platform::DebugPrintf("CMASClient::Send - no acknowledgement for [%s] in %u ms\r\n",
                          send.reportedId.c_str(), timeoutMs);
}

// Adds `path` enciphered under the next attachment key ("1", "2", ...).
HRESULT AddAttachment(CMASMessage& message, CFieldCipher& cipher, const std::string& path)
{
    std::string value;
    if (!path.empty()) {
        const HRESULT hr = cipher.Encrypt(path, value);
        if (FAILED(hr))
            return hr;
    }
    char key[16];
    std::snprintf(key, sizeof key, "%d", static_cast<int>(message.Attachment.size() + 1));
    message.Attachment[key] = std::move(value);
    return S_OK;
}

} // namespace

int CSendFlow::FillSendMessage(const ORV_MESSAGE& record, CFieldCipher& cipher,
                               CMASMessage& message, PendingSend& send)
{
    if (record.Priority >= 1 && record.Priority <= 3)
        message.Priority = static_cast<std::uint32_t>(record.Priority);
    if (record.MessageClass >= 1 && record.MessageClass <= 4)
        message.MessageClass = static_cast<std::uint32_t>(record.MessageClass);
    if (record.StoreLevel == 1 || record.StoreLevel == 2)
        message.StoreLevel = static_cast<std::uint32_t>(record.StoreLevel);
    message.MessageType = static_cast<std::uint32_t>(record.MessageType);
    message.MessageSubType = static_cast<std::uint32_t>(record.MessageSubType);

    if (!Field(record.CallbackNumber).empty() &&
        FAILED(cipher.Encrypt(Field(record.CallbackNumber), message.CallbackNumber)))
        return ORV_ERR_ENCRYPT;
    message.Subject = Platform::NarrowToUtf16(Field(record.Subject));
    if (!Field(record.CallbackUrl).empty() &&
        FAILED(cipher.Encrypt(Field(record.CallbackUrl), message.CallbackUrl)))
        return ORV_ERR_ENCRYPT;
    const std::string customId(Field(record.CustomMessageID));
    message.CustomMessageID = Platform::NarrowToUtf16(customId);
    if (!Field(record.ReserveTime).empty()) {
        message.ReserveType = 2;
        message.ReserveTime = Platform::NarrowToUtf16(Field(record.ReserveTime));
        message.ReserveDTime = Platform::NarrowToUtf16(Field(record.ReserveDTime));
    }
    for (const std::string& path : SplitFilePaths(record.FilePaths, record.FileCount)) {
        if (FAILED(AddAttachment(message, cipher, path)))
            return ORV_ERR_ENCRYPT;
    }
    message.PageCount = static_cast<std::uint32_t>(record.PageCount);
    message.FileSize = static_cast<std::uint32_t>(record.FileSize);

    if (NonEmpty(record.Content)) {
        const char* conversion = nullptr;
        if (record.MessageType == 2 && record.MessageSubType != 6)
            conversion = "TTS_CONV_F";
        else if (record.MessageType == 3)
            conversion = "TTF_CONV";
        if (conversion != nullptr) {
            ORV_FILE_INFO converted{};
            const int code = storage_.Convert(record.Content, conversion, &converted);
            if (code != ORV_OK)
                return code;
            message.FileSize += static_cast<std::uint32_t>(converted.FileSize);
            if (record.MessageType == 2)
                message.Duration = static_cast<std::uint32_t>(converted.Duration);
            else
                message.PageCount = static_cast<std::uint32_t>(converted.PageCount);
            if (FAILED(AddAttachment(message, cipher, std::string(Field(converted.Path)))))
                return ORV_ERR_ENCRYPT;
        } else if (FAILED(cipher.Encrypt(record.Content, message.Content))) {
            return ORV_ERR_ENCRYPT;
        }
    }

    for (const std::string& number : Platform::SplitBarList(record.ReceiveNumber)) {
        std::string enciphered;
        if (FAILED(cipher.Encrypt(number, enciphered)))
            return ORV_ERR_ENCRYPT;
        message.ReceiveNumber.push_back(std::move(enciphered));
        ++send.receiverTotal;
    }
    send.ids.insert(customId);

    if (!Field(record.CdrTime).empty())
        message.CdrTime = Platform::NarrowToUtf16(Field(record.CdrTime));
    if (!Field(record.CdrId).empty())
        message.CdrId = Platform::NarrowToUtf16(Field(record.CdrId));
    return ORV_OK;
}

int CSendFlow::Send(ORV_MESSAGE* messages, unsigned count, ORV_SEND_RESULT* result)
{
    try {
        // The flags are atomic; the request lock is not taken for them, since a synchronous
        // exchange holds it across its whole wait and a send must not queue behind that.
        if (!session_.Accepting())
            return ORV_ERR_NETWORK;
        if (messages == nullptr || count == 0)
            return ORV_ERR_INVALID_ARG;
        if (result != nullptr) {
            if (result->ItemText == nullptr || result->ItemTextSize <= 0)
                return ORV_ERR_INVALID_ARG;
            std::memset(result->GroupID, 0, sizeof result->GroupID);
            std::memset(result->ItemText, 0, static_cast<std::size_t>(result->ItemTextSize));
            result->Count = 0;
        }
        for (unsigned i = 0; i < count; ++i) {
            const int code = ValidateMessageRecord(messages[i]);
            if (code != ORV_OK)
                return code;
        }
        // Nothing acknowledges a synchronous send made from inside this client's result
        // callback: the acknowledgement would have to come through this thread.
        if (result != nullptr && tlsAckDispatch == this)
            return ORV_ERR_TIMEOUT;

        // One keyed cipher of the session for every field of the request: a workbook send
        // enciphers tens of thousands of receivers, and no send derives the key again.
        CCipherLease cipher;
        if (FAILED(session_.TakeCipher(&cipher)))
            return ORV_ERR_ENCRYPT;
        auto send = std::shared_ptr<PendingSend>(new PendingSend);
        CMASRequestSendMessage request;
        request.Message.reserve(count);
        for (unsigned i = 0; i < count; ++i) {
            request.Message.emplace_back();
            const int code = FillSendMessage(messages[i], *cipher, request.Message.back(), *send);
            if (code != ORV_OK)
                return code;
        }
        cipher.Reset();
        send->asynchronous = result == nullptr;
        send->reportedId = std::string(Field(messages[count - 1].CustomMessageID));

        const int registered = RegisterSend(send);
        if (registered != ORV_OK) {
            if (result != nullptr)
                result->Result = registered;
            return registered;
        }
        if (FAILED(session_.Write(request))) {
            std::lock_guard<std::recursive_mutex> lock(pendingMutex_);
            pending_.Complete(send);
            pendingChanged_.notify_all();
            return ORV_ERR_NETWORK;
        }
        if (send->asynchronous)
            return ORV_OK;

        const SendOutcome outcome = AwaitSend(send);
        result->Result = outcome.result;
        result->Count = outcome.count;
        CopyCut(result->ItemText, static_cast<std::size_t>(result->ItemTextSize), outcome.items);
        if (!outcome.groupId.empty())
            CopyCut(result->GroupID, sizeof result->GroupID, outcome.groupId);
        if (!send->reportedId.empty())
            CopyCut(result->CustomMessageID, sizeof result->CustomMessageID, send->reportedId);
        return outcome.result;
    } catch (const std::bad_alloc&) {
        return ORV_ERR_INTERNAL;
    }
}

// Waits until none of the send's ids is held by another send, then registers it with its
// deadline. The wait ends when the holder is answered, expires or the connection is lost;
// every holder was registered before this call began, so it expires within the request
// time-out (plus the expiry timer's latency). The bound here only guards against an expiry
// that never comes (no timer could be armed): 16, and nothing was sent.
int CSendFlow::RegisterSend(const std::shared_ptr<PendingSend>& send)
{
    using Clock = PendingSend::Clock;
    const auto timeout = std::chrono::milliseconds(session_.Config().timers.requestMs);
    const auto latency = std::min(timeout, std::chrono::milliseconds(1000));
    const Clock::time_point giveUp = Clock::now() + timeout + latency;
    std::unique_lock<std::recursive_mutex> lock(pendingMutex_);
    while (!pending_.TryRegister(send, Clock::now() + timeout)) {
        // Waiting here for our own dispatch thread would never end: the holder's answer
        // needs this thread, and its expiry needs the pending-send lock this thread holds.
        if (tlsAckDispatch == this || Clock::now() >= giveUp)
            return ORV_ERR_TIMEOUT;
        pendingChanged_.wait_until(lock, giveUp);
    }
    ArmExpiryTimer();
    return ORV_OK;
}

// The synchronous sender's wait: until the answer, the connection's loss or the deadline,
// whichever comes first. The expiry timer would complete the send at the deadline too; the
// sender does not rely on it.
SendOutcome CSendFlow::AwaitSend(const std::shared_ptr<PendingSend>& send)
{
    std::unique_lock<std::recursive_mutex> lock(pendingMutex_);
    if (!pendingChanged_.wait_until(lock, send->deadline, [&] { return send->completed; })) {
        pending_.Complete(send); // expired: the outcome keeps Result 16
        pendingChanged_.notify_all();
        LogExpired(*send, session_.Config().timers.requestMs);
    }
    return send->outcome;
}

HRESULT CSendFlow::OnAck(const CMASResponseSendMessageAll& response)
{
    const std::string id = Platform::Utf16ToNarrow(response.CustomMessageID);
    const std::string groupId = Platform::Utf16ToNarrow(response.GroupID);
    Platform::DebugPrintf("OnSendMessageAck (%d): [%s] ID:%s, Result:%d, count:%d, grpID:%s\r\n",
                          static_cast<int>(TickMs()),
                          Platform::Utf16ToNarrow(response.Time).c_str(), id.c_str(),
                          response.Result, response.Count, groupId.c_str());
    std::map<std::int32_t, std::string> jobs;
    for (const auto& [seq, job] : response.JobID)
        jobs[seq] = Platform::Utf16ToNarrow(job);

    std::lock_guard<std::recursive_mutex> lock(pendingMutex_);
    const std::shared_ptr<PendingSend> send = pending_.Find(id);
    if (!send)
        return S_OK; // expired, lost, answered already or never asked for
    SendOutcome& outcome = send->outcome;
    outcome.result = response.Result;
    outcome.count = response.Count;
    outcome.groupId = groupId;
    outcome.items = JoinItems(jobs);
    pending_.Complete(send);
    if (send->asynchronous)
        NotifySendResult(*send, id);
    wakeSenders_.store(true); // woken in OnDeliveryDone, after this dispatch
    return S_OK;
}

void CSendFlow::OnDeliveryDone()
{
    if (wakeSenders_.exchange(false))
        pendingChanged_.notify_all();
}

// The result callback for a completed asynchronous send; runs under the pending-send lock.
void CSendFlow::NotifySendResult(PendingSend& send, const std::string& id)
{
    const SendOutcome& outcome = send.outcome;
    ORV_SEND_RESULT record{};
    record.Result = outcome.result;
    CopyCut(record.CustomMessageID, sizeof record.CustomMessageID, id);
    CopyCut(record.GroupID, sizeof record.GroupID, outcome.groupId);
    record.Count = outcome.count;
    record.ItemText = const_cast<char*>(outcome.items.c_str());
    record.ItemTextSize = static_cast<int>(outcome.items.size() + 1);
    const CSendFlow* outer = tlsAckDispatch;
    tlsAckDispatch = this;
    session_.Notify(result_, session_.Handle(), &record);
    tlsAckDispatch = outer;
}

// ---------------------------------------------------------------------------------------
// Expiry

// One one-shot timer at a time, armed for the oldest pending send's deadline. Pending
// sends are kept in deadline order, so one timer covers them all.
void CSendFlow::ArmExpiryTimer()
{
    std::lock_guard<std::recursive_mutex> lock(pendingMutex_);
    PendingSend::Clock::time_point next;
    if (expiryTimer_ || !pending_.NextDeadline(&next))
        return;
    const auto now = PendingSend::Clock::now();
    const auto due = next > now ? std::chrono::ceil<std::chrono::milliseconds>(next - now)
                                : std::chrono::milliseconds(0);
    HVTL::CRefPtr<ExpiryTimer> timer = Platform::Fault::FailHere(Platform::Fault::Kind::Alloc)
                                           ? HVTL::CRefPtr<ExpiryTimer>()
                                           : HVTL::CObject<ExpiryTimer>::New();
    const HRESULT hr = timer ? timer->Create(session_.Pool(), this, &CSendFlow::OnExpiryTimer,
                                             static_cast<std::uint32_t>(due.count()))
                             : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        // Synchronous senders still expire on their own; asynchronous ones wait for the next
        // send to arm the timer, or for the connection's end.
        Platform::DebugPrintf("CMASClient::ArmExpiryTimer - hr=0x%x\r\n",
                              static_cast<unsigned>(hr));
        return;
    }
    expiryTimer_ = timer;
}

void CSendFlow::OnExpiryTimer(ExpiryTimer& timer)
{
    std::lock_guard<std::recursive_mutex> lock(pendingMutex_);
    if (expiryTimer_.get() != &timer)
        return; // stopped by a close while this handler was on its way
    HVTL::CRefPtr<ExpiryTimer> spent = std::move(expiryTimer_);
    timer.Close(); // from inside its own handler: the closing finishes on another thread
    const auto expired = pending_.ExpireDue(PendingSend::Clock::now());
    for (const std::shared_ptr<PendingSend>& send : expired) {
        LogExpired(*send, session_.Config().timers.requestMs);
        if (send->asynchronous)
            NotifySendResult(*send, send->reportedId);
    }
    if (!expired.empty())
        pendingChanged_.notify_all();
    if (session_.IsConnected())
        ArmExpiryTimer();
}

void CSendFlow::CompleteAll()
{
    std::vector<std::shared_ptr<PendingSend>> dropped;
    HVTL::CRefPtr<ExpiryTimer> timer;
    {
        std::lock_guard<std::recursive_mutex> lock(pendingMutex_);
        dropped = pending_.CompleteAll();
        timer = std::move(expiryTimer_);
        pendingChanged_.notify_all();
    }
    if (timer)
        timer->Close(false); // may run inside the timer's own handler
    // Asynchronous entries die with `dropped`; synchronous senders hold their own reference.
}

} // namespace Session
