// req_send_message: decipher with the user's key text, keep each message and one job per
// receiver, answer the request once: one res_send_message_all with the first message's
// CustomMessageID and the jobs of every message, in order, keyed by sequence number.
#include "server/protocol/Handlers.h"

#include "server/ServerState.h"
#include "server/protocol/ServerSession.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace OrvServer {

namespace {

using namespace Protocol;

// Narrow text to the protocol's TextW; the server's texts are ASCII or UTF-8.
std::u16string Wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

std::string Narrow(const std::u16string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char16_t c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// What the acknowledgement of one request collects.
struct Ack {
    std::int32_t result = ResultCode::kOk;
    std::int32_t count = 0;
    std::int32_t nextSequence = 0;
    std::map<std::int32_t, std::u16string> jobs;
};

std::int32_t StoreMessage(RequestContext& context, const CMASMessage& m, const std::string& groupId,
                          const std::string& submitTime, Ack& ack)
{
    const Account& user = context.session.UserAccount();
    CServerStore::SentMessage row;
    row.groupId = groupId;
    row.serviceProviderId = user.serviceProviderId;
    row.endUserId = user.endUserId;
    row.customMessageId = Narrow(m.CustomMessageID);
    row.messageType = m.MessageType;
    row.messageSubType = m.MessageSubType;
    row.priority = m.Priority;
    row.messageClass = m.MessageClass;
    row.storeLevel = m.StoreLevel;
    row.reserveType = m.ReserveType;
    row.fileSize = m.FileSize;
    row.pageCount = m.PageCount;
    row.duration = m.Duration;
    row.subject = Narrow(m.Subject);
    row.reserveTime = Narrow(m.ReserveTime);
    row.reserveDTime = Narrow(m.ReserveDTime);
    row.submitTime = submitTime;
    // Every message has a receiver to decipher, so a session without a key refuses it below.
    CServerSession& session = context.session;
    if (!session.DecipherField(m.CallbackNumber, &row.callbackNumber) ||
        !session.DecipherField(m.CallbackUrl, &row.callbackUrl) ||
        !session.DecipherField(m.Content, &row.content))
        return ResultCode::kBadRequest;
    for (const auto& [id, path] : m.Attachment) {
        std::string plain;
        if (!session.DecipherField(path, &plain))
            return ResultCode::kBadRequest;
        row.attachments += (row.attachments.empty() ? "" : "|") + plain;
    }
    row.receivers.reserve(m.ReceiveNumber.size());
    for (const std::string& encoded : m.ReceiveNumber) {
        std::string number;
        if (encoded.empty() || !session.DecipherField(encoded, &number) || number.empty())
            return ResultCode::kBadRequest;
        row.receivers.push_back(std::move(number));
    }
    if (row.receivers.empty() || (m.ReserveType == 2 && row.reserveTime.size() != 14))
        return ResultCode::kBadRequest;

    std::vector<std::string> jobIds;
    CServerStore* store = context.state.Store();
    const HRESULT hr = store->StoreSentMessage(row, ack.nextSequence, &jobIds);
    if (FAILED(hr)) {
        context.state.Log("session %llu: storing a message failed (hr=0x%08X): %s",
                          static_cast<unsigned long long>(context.session.Id()),
                          static_cast<unsigned>(hr), store->LastError().c_str());
        return ResultCode::kInternal;
    }
    for (const std::string& job : jobIds)
        ack.jobs[ack.nextSequence++] = Wide(job);
    ack.count += static_cast<std::int32_t>(jobIds.size());
    return ResultCode::kOk;
}

} // namespace

void OnSendMessage(RequestContext& context, CMASRequestSendMessage& request)
{
    const bool registered = context.session.Registered();
    char group[48];
    std::snprintf(group, sizeof group, "G%llu-%llu",
                  static_cast<unsigned long long>(context.session.Id()),
                  context.state.NextGroupNumber());
    const std::string groupId = registered ? group : "";

    // One answer per request, whatever the messages' CustomMessageIDs: a client finds its
    // send by any of them.
    // One reading of the clock per request: every message of it was submitted at once, and
    // the answer tells that time.
    const std::string now = CurrentProtocolTime();
    Ack ack;
    ack.nextSequence = context.state.Options().jobSequenceBase;
    if (request.Message.empty())
        ack.result = ResultCode::kBadRequest; // still answer, or the sender waits in vain
    for (const CMASMessage& message : request.Message) {
        if (!registered) {
            ack.result = ResultCode::kNotRegistered;
            break;
        }
        const std::int32_t result = StoreMessage(context, message, groupId, now, ack);
        if (ack.result == ResultCode::kOk)
            ack.result = result;
    }
    const std::u16string id =
        request.Message.empty() ? std::u16string() : request.Message.front().CustomMessageID;
    CMASResponseSendMessageAll response;
    response.Result = ResultFor(context, CMASRequestSendMessage::kMethod, ack.result);
    response.Time = Wide(now);
    response.CustomMessageID = id;
    response.Count = ack.count;
    response.GroupID = Wide(groupId);
    // One JobID per receiver: a send to tens of thousands of receivers (a whole workbook) would
    // give an answer the client must refuse, losing the acknowledgement of a stored send. The
    // answer keeps Result, Count and GroupID whole and the JobIDs, in sequence order, that fit;
    // the history query names the rest.
    std::size_t bytes = 0;
    for (auto& [sequence, job] : ack.jobs) {
        // The server's own job ids: ASCII letters, digits and '-', written as they are.
        bytes += sizeof "<JobID seqNo=\"-2147483648\"></JobID>\n" + job.size();
        if (bytes > kAnswerBudget)
            break;
        response.JobID.emplace(sequence, std::move(job));
    }
    context.state.Log("session %llu: req_send_message [%s] -> Result %d, %d job(s)",
                      static_cast<unsigned long long>(context.session.Id()), Narrow(id).c_str(),
                      static_cast<int>(response.Result), static_cast<int>(ack.count));
    if (response.JobID.size() < ack.jobs.size())
        context.state.Log("session %llu: the answer names the first %zu of %zu JobIDs, what a "
                          "client receives in one document",
                          static_cast<unsigned long long>(context.session.Id()),
                          response.JobID.size(), ack.jobs.size());
    context.session.Respond(response);
}

} // namespace OrvServer
