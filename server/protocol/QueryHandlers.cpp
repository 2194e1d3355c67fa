// History and reservation queries, deletion and the arrival settings.
//
// The store keeps every field deciphered; what goes back to the client is enciphered under the
// registered user's own key text, exactly the fields the client deciphers (numbers, callback
// address, content). A request that does not decipher under that key is refused with 400:
// storing cipher text as if it were plain would hand garbage to every later reader.
#include "server/protocol/Handlers.h"

#include "platform/text/CodePage.h"
#include "sdk/protocol/FieldCipher.h"
#include "server/ServerState.h"
#include "server/protocol/ServerSession.h"

#include <algorithm>
#include <cstddef>

namespace OrvServer {

namespace {

using namespace Protocol;

unsigned long long Id(RequestContext& context)
{
    return static_cast<unsigned long long>(context.session.Id());
}

// Enciphered with the session's kept key (null: no key, nothing to give); an empty value or
// one that cannot be enciphered stays empty.
std::string Encipher(CFieldCipher* cipher, const std::string& plain)
{
    std::string encoded;
    if (plain.empty() || cipher == nullptr || FAILED(cipher->Encrypt(plain, encoded)))
        return {};
    return encoded;
}

CMASMessageHistory HistoryEntry(const CServerStore::JobRecord& job, CFieldCipher* key)
{
    CMASMessageHistory entry;
    entry.JobID = Platform::Utf8ToUtf16(job.jobId);
    entry.GroupID = Platform::Utf8ToUtf16(job.groupId);
    entry.SequenceNumber = static_cast<std::int32_t>(job.sequenceNumber);
    entry.MessageType = static_cast<std::int32_t>(job.messageType);
    entry.MessageSubType = static_cast<std::int32_t>(job.messageSubType);
    entry.Priority = static_cast<std::int32_t>(job.priority);
    entry.MessageClass = static_cast<std::int32_t>(job.messageClass);
    entry.ServiceType = 1;
    entry.CustomMessageID = Platform::Utf8ToUtf16(job.customMessageId);
    entry.ReceiveNumber = Encipher(key, job.receiveNumber);
    entry.CallbackNumber = Encipher(key, job.callbackNumber);
    entry.Subject = Platform::Utf8ToUtf16(job.subject);
    entry.Content = Encipher(key, job.content);
    entry.CallbackUrl = Encipher(key, job.callbackUrl);
    entry.Status = static_cast<std::int32_t>(job.status);
    entry.Result = static_cast<std::int32_t>(job.result);
    entry.SubmitTime = Platform::Utf8ToUtf16(job.submitTime);
    entry.ReserveTime = Platform::Utf8ToUtf16(job.reserveTime);
    entry.ReserveDTime = Platform::Utf8ToUtf16(job.reserveDTime);
    entry.SuccessTime = Platform::Utf8ToUtf16(job.successTime);
    entry.FinishPage = static_cast<std::int32_t>(job.finishPage);
    entry.Duration = static_cast<std::int32_t>(job.duration);
    entry.RelpyInfo = Encipher(key, job.replyInfo);
    return entry;
}

// What one entry adds to the document, at most: its texts as written (the enciphered ones are
// base64 and need no escaping; the others may grow up to six times in escaping) and the element
// tags and numbers around them.
std::size_t EntryBytes(const CMASMessageHistory& entry)
{
    const auto wide = [](const std::u16string& text) { return 6 * 3 * text.size(); };
    return 1024 + wide(entry.JobID) + wide(entry.GroupID) + wide(entry.CustomMessageID) +
           wide(entry.Subject) + wide(entry.SubmitTime) + wide(entry.ReserveTime) +
           wide(entry.ReserveDTime) + wide(entry.SuccessTime) + entry.SendNumber.size() +
           entry.ReceiveNumber.size() + entry.CallbackNumber.size() + entry.Content.size() +
           entry.CallbackUrl.size() + entry.RelpyInfo.size();
}

std::int32_t StoreFailure(RequestContext& context, const char* what, HRESULT hr)
{
    context.state.Log("session %llu: %s failed (hr=0x%08X): %s", Id(context), what,
                      static_cast<unsigned>(hr), context.state.Store()->LastError().c_str());
    return ResultCode::kInternal;
}

} // namespace

void OnMessageHistory(RequestContext& context, CMASRequestMessageHistory& request)
{
    CMASResponseMessageHistory response;
    std::int32_t result = ResultCode::kOk;
    if (!context.session.Registered()) {
        result = ResultCode::kNotRegistered;
    } else {
        const Account& user = context.session.UserAccount();
        CServerStore::JobFilter filter;
        filter.serviceProviderId = user.serviceProviderId;
        filter.endUserId = user.endUserId;
        filter.startSubmitTime = Platform::Utf16ToUtf8(request.StartSubmitTime);
        filter.endSubmitTime = Platform::Utf16ToUtf8(request.EndSubmitTime);
        filter.messageType = request.MessageType;
        filter.messageSubType = request.MessageSubType;
        // Reserve 1 (ScheduleType 2) asks for the reservations still held.
        filter.held = request.Reserve == 1 || request.ScheduleType == 2;
        // No more than could fit, so a store of millions of jobs is not read whole.
        filter.newest = kAnswerBudget / EntryBytes(CMASMessageHistory{});
        std::vector<CServerStore::JobRecord> jobs;
        const HRESULT hr = context.state.Store()->ListJobs(filter, &jobs);
        if (FAILED(hr)) {
            result = StoreFailure(context, "listing jobs", hr);
        } else {
            // The newest entries that fit what a client can receive, in submit order.
            std::size_t bytes = 0;
            for (auto job = jobs.rbegin(); job != jobs.rend(); ++job) {
                CMASMessageHistory entry = HistoryEntry(*job, context.session.Cipher());
                bytes += EntryBytes(entry);
                if (bytes > kAnswerBudget)
                    break;
                response.Message.push_back(std::move(entry));
            }
            std::reverse(response.Message.begin(), response.Message.end());
            if (response.Message.size() < jobs.size()) {
                context.state.Log("session %llu: req_messagehitory answers with the newest %zu of "
                                  "%zu entries, what fits in the 1 MiB a client receives",
                                  Id(context), response.Message.size(), jobs.size());
            }
        }
    }
    response.Result = ResultFor(context, CMASRequestMessageHistory::kMethod, result);
    if (response.Result != ResultCode::kOk)
        response.Message.clear();
    context.state.Log("session %llu: req_messagehitory Reserve %d -> Result %d, %zu entries",
                      Id(context), static_cast<int>(request.Reserve),
                      static_cast<int>(response.Result), response.Message.size());
    context.session.Respond(response);
}

void OnDeleteMessage(RequestContext& context, CMASRequestDeleteMessage& request)
{
    std::int32_t result = ResultCode::kOk;
    const std::string jobId = Platform::Utf16ToUtf8(request.JobID);
    if (!context.session.Registered()) {
        result = ResultCode::kNotRegistered;
    } else if (jobId.empty()) {
        result = ResultCode::kBadRequest;
    } else {
        const Account& user = context.session.UserAccount();
        const HRESULT hr =
            context.state.Store()->DeleteJob(user.serviceProviderId, user.endUserId, jobId);
        if (FAILED(hr))
            result = StoreFailure(context, "deleting a job", hr);
        else if (hr == S_FALSE)
            result = ResultCode::kNoSuchJob;
    }
    CMASResponseDeleteMessage response;
    response.JobID = request.JobID;
    response.Result = ResultFor(context, CMASRequestDeleteMessage::kMethod, result);
    context.state.Log("session %llu: req_delete_message %s -> Result %d", Id(context),
                      jobId.c_str(), static_cast<int>(response.Result));
    context.session.Respond(response);
}

void OnModifyArrivalInfo(RequestContext& context, CMASRequestModifyArrivalInfo& request)
{
    std::int32_t result = ResultCode::kOk;
    if (!context.session.Registered()) {
        result = ResultCode::kNotRegistered;
    } else if (request.MessageType < 1 || request.MessageType > 4) {
        result = ResultCode::kBadRequest;
    } else {
        const Account& user = context.session.UserAccount();
        CServerStore::ArrivalSetting setting;
        setting.serviceProviderId = user.serviceProviderId;
        setting.endUserId = user.endUserId;
        setting.messageType = request.MessageType;
        const auto file = request.Attachment.find("1");
        const std::string noFile;
        CServerSession& session = context.session;
        if (!session.DecipherField(request.Content, &setting.content) ||
            !session.DecipherField(request.UMS, &setting.ums) ||
            !session.DecipherField(file == request.Attachment.end() ? noFile : file->second,
                                   &setting.attachment)) {
            result = ResultCode::kBadRequest;
        } else {
            const HRESULT hr = context.state.Store()->PutArrivalSetting(setting);
            if (FAILED(hr))
                result = StoreFailure(context, "storing arrival settings", hr);
        }
    }
    CMASResponseModifyArrivalInfo response;
    response.Result = ResultFor(context, CMASRequestModifyArrivalInfo::kMethod, result);
    response.CustomMessageID = request.CustomMessageID;
    context.state.Log("session %llu: req_modify_arrival_info type %u -> Result %d", Id(context),
                      static_cast<unsigned>(request.MessageType),
                      static_cast<int>(response.Result));
    context.session.Respond(response);
}

} // namespace OrvServer
