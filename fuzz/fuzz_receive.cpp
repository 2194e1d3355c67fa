// Arbitrary bytes as what a server sends: cut into documents at the wire's zero bytes, in chunks
// whose size the first byte chooses (as reads of any size would deliver them), and dispatched to
// a session engine with no socket. Every kind of document reaches its handler; what the
// handlers hand to callbacks must be whole records: each text field terminated inside its
// array, each pointer field readable to its end.
#include "sdk/hvtl/CSocketBufferXml.h"
#include "sdk/hvtl/ISocketBuffer.h"
#include "sdk/session/CMASClient.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

template <std::size_t N> void ExpectTerminated(const char (&field)[N])
{
    if (::strnlen(field, N) == N) {
        std::abort();
    }
}

void ExpectReadable(const char* text)
{
    if (text != nullptr) {
        volatile std::size_t length = std::strlen(text);
        (void)length;
    }
}

void OnReport(int, ORV_REPORT report, void*)
{
    ExpectTerminated(report.Time);
    ExpectTerminated(report.CustomMessageID);
    ExpectTerminated(report.JobID);
    ExpectTerminated(report.GroupID);
    ExpectTerminated(report.SendNumber);
    ExpectTerminated(report.ReceiveNumber);
    ExpectTerminated(report.CallbackNumber);
    ExpectReadable(report.RelpyInfo);
    for (char c : report.Reserved) {
        if (c != 0) {
            std::abort();
        }
    }
}

void OnArrival(int, ORV_ARRIVAL_MESSAGE message, void*)
{
    ExpectTerminated(message.JobID);
    ExpectTerminated(message.ServiceProviderID);
    ExpectTerminated(message.EndUserID);
    ExpectTerminated(message.SuccessTime);
    ExpectTerminated(message.SendNumber);
    ExpectTerminated(message.ReceiveNumber);
    ExpectTerminated(message.CallbackNumber);
    ExpectTerminated(message.CallbackUrl);
    ExpectReadable(message.Content);
    ExpectReadable(message.REPLY_INFO);
}

void OnKickout(int, int, void*) {}

void OnResult(int, ORV_SEND_RESULT* result, void*)
{
    if (result == nullptr) {
        std::abort();
    }
    ExpectTerminated(result->CustomMessageID);
    ExpectTerminated(result->GroupID);
}

Session::CMASClient& Engine()
{
    static HVTL::CRefPtr<Session::CMASClient> client = [] {
        auto made = HVTL::CObject<Session::CMASClient>::New();
        made->SetHandle(1);
        made->report.Exchange(&OnReport, nullptr);
        made->arrival.Exchange(&OnArrival, nullptr);
        made->kickout.Exchange(&OnKickout, nullptr);
        made->result.Exchange(&OnResult, nullptr);
        return made;
    }();
    return *client;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    const std::size_t chunk = data[0] == 0 ? size : data[0];
    HVTL::CRefPtr<HVTL::CSocketReceiveBufferXml> inProgress;
    std::vector<HVTL::CRefPtr<HVTL::CSocketReceiveBufferXml>> completed;
    for (std::size_t at = 1; at < size; at += chunk) {
        const std::size_t count = std::min(chunk, size - at);
        if (FAILED(HVTL::CutMessages(inProgress, data + at, count, completed, nullptr))) {
            break; // the transport closes the connection here
        }
    }
    for (auto& message : completed) {
        if (!message->IsComplete()) {
            std::abort();
        }
        Engine().OnMessage(*message);
    }
    return 0;
}
