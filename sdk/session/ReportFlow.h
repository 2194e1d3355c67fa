// The report flow: the two notifications the server sends on its own, delivery reports
// (req_report) and messages that arrived for the user (req_arrive_message). It keeps no state
// and takes no lock of its own: each handler acknowledges and calls back through the session.
#pragma once

#include "ORVMSG_VAVU.h"
#include "platform/comlite/hresult.h"
#include "sdk/protocol/MASMessages.h"
#include "sdk/session/CallbackSlot.h"
#include "sdk/session/SessionFace.h"

namespace Session {

class CReportFlow {
public:
    CReportFlow(CSessionFace session, CCallbackSlot<ORVReportCallbackFunc>& report,
                CCallbackSlot<ORVArrivalMessageCallbackFunc>& arrival)
        : session_(session), report_(report), arrival_(arrival)
    {
    }
    CReportFlow(const CReportFlow&) = delete;
    CReportFlow& operator=(const CReportFlow&) = delete;

    // Run in the receive dispatch: acknowledge and call back. A failure closes the connection.
    HRESULT HandleReport(const Protocol::CMASRequestReport& request);
    HRESULT HandleArrival(const Protocol::CMASRequestArrivalMessage& request);

private:
    CSessionFace session_;
    CCallbackSlot<ORVReportCallbackFunc>& report_;
    CCallbackSlot<ORVArrivalMessageCallbackFunc>& arrival_;
};

} // namespace Session
