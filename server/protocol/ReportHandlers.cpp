// The client's acknowledgements of what the server sent on its own: res_report is recorded
// against the job's latest report; res_arrive_message is noted.
#include "server/protocol/Handlers.h"

#include "platform/text/CodePage.h"
#include "server/ServerState.h"
#include "server/protocol/ServerSession.h"

namespace OrvServer {

using namespace Protocol;

void OnReportAck(RequestContext& context, CMASResponseReport& response)
{
    const std::string jobId = Platform::Utf16ToUtf8(response.JobID);
    const HRESULT hr = context.state.Store()->AcknowledgeReport(jobId, response.Result);
    context.state.Log("session %llu: res_report %s Result %d (%s)",
                      static_cast<unsigned long long>(context.session.Id()), jobId.c_str(),
                      static_cast<int>(response.Result),
                      FAILED(hr)      ? "not recorded"
                      : hr == S_FALSE ? "no report of that job"
                                      : "recorded");
}

void OnArrivalAck(RequestContext& context, CMASResponseArrivalMessage& response)
{
    context.state.Log("session %llu: res_arrive_message %s Result %d",
                      static_cast<unsigned long long>(context.session.Id()), response.JobID.c_str(),
                      static_cast<int>(response.Result));
}

} // namespace OrvServer
