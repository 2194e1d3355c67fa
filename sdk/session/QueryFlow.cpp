// The request/response services of the report flow: the history and reservation queries with
// their result store, and the user's arrival settings.
//
// The result store is the flow's own, under its query lock. A query frees the previous result
// before it asks (so a failed query leaves no stale pointer that looks valid) and builds the
// new one only after the exchange, so the query lock is never held across the wait.
#include "sdk/session/QueryFlow.h"

#include "sdk/session/CMASClient.h"

#include "platform/text/CodePage.h"
#include "sdk/protocol/FieldCipher.h"
#include "sdk/session/ReportRecords.h"

#include <cstring>

namespace Session {

using namespace Protocol;

namespace {

bool NonEmpty(const char* s)
{
    return s != nullptr && *s != '\0';
}

void FillHistoryRecord(const CMASMessageHistory& entry, CFieldCipher* key,
                       ORV_MESSAGE_HISTORY* record, std::unique_ptr<char[]>* content)
{
    std::memset(record, 0, sizeof *record);
    CopyField(entry.JobID, record->JobID);
    CopyField(entry.GroupID, record->GroupID);
    record->SequenceNumber = entry.SequenceNumber;
    record->MessageType = entry.MessageType;
    record->MessageSubType = entry.MessageSubType;
    record->Priority = entry.Priority;
    record->MessageClass = entry.MessageClass;
    record->ServiceType = entry.ServiceType;
    record->Status = entry.Status;
    record->Result = entry.Result;
    CopyField(entry.SubmitTime, record->SubmitTime);
    CopyField(entry.ReserveTime, record->ReserveTime);
    CopyField(entry.ReserveDTime, record->ReserveDTime);
    CopyField(entry.SuccessTime, record->SuccessTime);
    CopyField(entry.CustomMessageID, record->CustomMessageID);
    CopyField(DecipherField(key, entry.SendNumber), record->SendNumber);
    CopyField(DecipherField(key, entry.ReceiveNumber), record->ReceiveNumber);
    CopyField(DecipherField(key, entry.CallbackNumber), record->CallbackNumber);
    CopyField(DecipherField(key, entry.CallbackUrl), record->CallbackUrl);
    CopyField(entry.Subject, record->Subject);
    const std::string plain = DecipherField(key, entry.Content);
    if (!plain.empty()) {
        *content = OwnedText(plain);
        record->Content = content->get();
    }
}

} // namespace

void CQueryFlow::FreeResults()
{
    std::lock_guard<std::mutex> lock(mutex_);
    store_ = Store{}; // the records and texts are freed here
}

ORV_MESSAGE_HISTORY* CQueryFlow::QueryMessages(Kind kind, const char* startSubmitTime,
                                               const char* endSubmitTime, int messageType,
                                               int messageSubType, int serviceType, int* countOut)
{
    FreeResults();
    CMASRequestMessageHistory request;
    {
        const Credentials credentials = session_.GetCredentials();
        request.ServiceProviderID = Platform::NarrowToUtf16(credentials.serviceProviderId);
        request.EndUserID = Platform::NarrowToUtf16(credentials.endUserId);
    }
    if (countOut != nullptr)
        *countOut = 0;
    if (NonEmpty(startSubmitTime))
        request.StartSubmitTime = Platform::NarrowToUtf16(startSubmitTime);
    if (NonEmpty(endSubmitTime))
        request.EndSubmitTime = Platform::NarrowToUtf16(endSubmitTime);
    request.MessageType = messageType;
    request.MessageSubType = messageSubType;
    if (kind == Kind::Reserved) {
        request.ServiceType = 1;
        request.ScheduleType = 2;
        request.Reserve = 1;
    } else {
        request.ServiceType = serviceType;
        request.ScheduleType = 0;
        request.Reserve = 0;
    }

    std::unique_ptr<CMASResponseMessageHistory> response;
    if (session_.Exchange(request, &response) != ORV_OK || response->Result != 0)
        return nullptr;

    // Without a key the enciphered fields come out empty, as fields that do not decipher do.
    CCipherLease cipher;
    (void)session_.TakeCipher(&cipher);
    const std::size_t count = response->Message.size();
    if (count > static_cast<std::size_t>(INT32_MAX))
        return nullptr;
    Store store;
    // An empty answer is a success and must not look like a failure: it gets a valid
    // pointer (one zeroed record nobody counts) with a count of 0.
    store.records.resize(count == 0 ? 1 : count);
    store.contents.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        FillHistoryRecord(response->Message[i], cipher.get(), &store.records[i],
                          &store.contents[i]);
    cipher.Reset();
    // Another thread's query may have run between the exchange and here: this result
    // replaces whatever it left, as the next query would.
    std::lock_guard<std::mutex> lock(mutex_);
    store_ = std::move(store);
    if (countOut != nullptr)
        *countOut = static_cast<int>(count);
    return store_.records.data();
}

int CQueryFlow::ModifyArrivalInfo(int messageType, const char* filePath, const char* content,
                                  const char* ums)
{
    if (messageType < 1 || messageType > 4)
        return ORV_ERR_INVALID_ARG;
    if (messageType == 2 && !NonEmpty(filePath) && !NonEmpty(content))
        return ORV_ERR_INVALID_ARG;
    CCipherLease cipher;
    if (FAILED(session_.TakeCipher(&cipher)))
        return ORV_ERR_ENCRYPT;

    CMASRequestModifyArrivalInfo request;
    request.MessageType = static_cast<std::uint32_t>(messageType);
    std::string enciphered;
    // Nothing goes out in the clear: a field that cannot be enciphered fails the call.
    if (NonEmpty(filePath)) {
        if (FAILED(cipher->Encrypt(filePath, enciphered)))
            return ORV_ERR_ENCRYPT;
        request.Attachment["1"] = enciphered;
    } else if (NonEmpty(content)) {
        if (FAILED(cipher->Encrypt(content, enciphered)))
            return ORV_ERR_ENCRYPT;
        request.Content = enciphered;
    }
    if (NonEmpty(ums)) {
        if (FAILED(cipher->Encrypt(ums, enciphered)))
            return ORV_ERR_ENCRYPT;
        request.UMS = enciphered;
    }
    cipher.Reset();

    std::unique_ptr<CMASResponseModifyArrivalInfo> response;
    const int code = session_.Exchange(request, &response);
    return code != ORV_OK ? code : response->Result;
}

} // namespace Session
