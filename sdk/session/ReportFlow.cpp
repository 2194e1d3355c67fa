// The two notifications the server sends on its own: delivery reports (req_report) and
// messages that arrived for the user (req_arrive_message). Both run in the receive dispatch
// on a pool thread, one message at a time per connection.
//
// The order of acknowledgement and callback differs on purpose:
//   report:  callback, then res_report   (a slow report callback holds back its own ack)
//   arrival: res_arrive_message, then one callback per message, in request order
// Both acknowledgements go out whether a callback is set or not: the server must never wait
// on a caller who registered nothing. The C records point into strings that live on this
// stack frame, so RelpyInfo, Content and REPLY_INFO are valid during the callback only.
#include "sdk/session/ReportFlow.h"

#include "sdk/session/CMASClient.h"

#include "platform/debugout/DebugOutput.h"
#include "platform/text/CodePage.h"
#include "sdk/session/ReportRecords.h"

#include <cstring>

namespace Session {

using namespace Protocol;

HRESULT CReportFlow::HandleReport(const CMASRequestReport& request)
{
    const std::string time = Platform::Utf16ToNarrow(request.Time);
    const std::string customId = Platform::Utf16ToNarrow(request.CustomMessageID);
    Platform::DebugPrintf("OnReport : [%s] ID:%s, Result:%d, Fee:%d\r\n", time.c_str(),
                          customId.c_str(), request.Result, request.Fee);

    CMASResponseReport ack;
    ack.JobID = request.JobID;
    ack.Result = 0;

    if (report_.Load()) {
        // Without a key the enciphered fields come out empty, as ones that do not decipher.
        CCipherLease cipher;
        (void)session_.TakeCipher(&cipher);
        CFieldCipher* const key = cipher.get();
        ORV_REPORT record;
        std::memset(&record, 0, sizeof record);
        record.Result = request.Result;
        CopyField(time, record.Time);
        CopyField(customId, record.CustomMessageID);
        CopyField(request.JobID, record.JobID);
        CopyField(request.GroupID, record.GroupID);
        const std::string receiver = DecipherField(key, request.ReceiveNumber);
        CopyField(DecipherField(key, request.SendNumber), record.SendNumber);
        CopyField(receiver, record.ReceiveNumber);
        CopyField(DecipherField(key, request.CallbackNumber), record.CallbackNumber);
        record.SequenceNumber = request.SequenceNumber;
        record.MessageType = request.MessageType;
        record.FinishPage = request.FinishPage;
        record.Duration = request.Duration;
        std::string reply = DecipherField(key, request.RelpyInfo);
        record.RelpyInfo = reply.empty() ? nullptr : reply.data();
        record.Fee = request.Fee;
        record.TelcoInfo = request.TelcoInfo;
        cipher.Reset();
        Platform::DebugPrintf("receiver:%s\r\n", receiver.c_str());
        session_.Notify(report_, session_.Handle(), record);
    }

    const HRESULT hr = session_.Write(ack);
    if (FAILED(hr)) {
        Platform::DebugPrintf("OnReport : res_report not written - hr=0x%x\r\n",
                              static_cast<unsigned>(hr));
        // An acknowledgement that could not even be queued (no memory) leaves the server
        // waiting on a connection that looks healthy: failing the dispatch closes it, so the
        // caller hears of the loss and the server delivers the report again.
        return hr;
    }
    return S_OK;
}

HRESULT CReportFlow::HandleArrival(const CMASRequestArrivalMessage& request)
{
    Platform::DebugPrintf("OnReceiveMessage : count:%d\r\n",
                          static_cast<int>(request.Message.size()));
    // One acknowledgement for the whole request; it names the first message's job.
    CMASResponseArrivalMessage ack;
    if (!request.Message.empty())
        ack.JobID = request.Message.front().JobID;
    ack.Result = 0;
    const HRESULT hr = session_.Write(ack);
    if (FAILED(hr)) {
        Platform::DebugPrintf("OnReceiveMessage : res_arrive_message not written - hr=0x%x\r\n",
                              static_cast<unsigned>(hr));
        // As for a report: the connection closes and the server delivers the messages again,
        // so none is handed to the callback now (it would see them twice).
        return hr;
    }

    if (!arrival_.Load())
        return S_OK;
    // Given back before each callback: a callback that sends on this handle may need one.
    for (const CMASArrivalMessage& message : request.Message) {
        CCipherLease cipher;
        (void)session_.TakeCipher(&cipher);
        CFieldCipher* const key = cipher.get();
        ORV_ARRIVAL_MESSAGE record;
        std::memset(&record, 0, sizeof record);
        CopyField(message.JobID, record.JobID);
        CopyField(message.ServiceProviderID, record.ServiceProviderID);
        CopyField(message.EndUserID, record.EndUserID);
        record.MessageType = static_cast<int>(message.MessageType);
        record.MessageSubType = static_cast<int>(message.MessageSubType);
        CopyField(message.SuccessTime, record.SuccessTime);
        CopyField(DecipherField(key, message.SendNumber), record.SendNumber);
        CopyField(DecipherField(key, message.ReceiveNumber), record.ReceiveNumber);
        CopyField(DecipherField(key, message.CallbackNumber), record.CallbackNumber);
        // The first attachment (lowest key) stands in for the text: an arrived voice or fax
        // message is its file.
        std::string content = message.Attachment.empty()
                                  ? DecipherField(key, message.Content)
                                  : DecipherField(key, message.Attachment.begin()->second);
        record.Content = content.data(); // never null: "" when empty or undecipherable
        CopyField(DecipherField(key, message.CallbackUrl), record.CallbackUrl);
        std::string reply = DecipherField(key, message.REPLY_INFO);
        record.REPLY_INFO = reply.empty() ? nullptr : reply.data();
        record.Duration = static_cast<int>(static_cast<std::uint32_t>(message.Duration));
        record.PageCount = static_cast<int>(message.PageCount);
        record.FileSize = static_cast<int>(static_cast<std::uint32_t>(message.FileSize));
        cipher.Reset();
        session_.Notify(arrival_, session_.Handle(), record);
    }
    return S_OK;
}

} // namespace Session
