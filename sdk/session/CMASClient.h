// CMASClient: the engine behind one handle of the C interface.
//
// This is the client's frame: its reference count (through HVTL::CObject), its handle and
// its four callback slots. The session with the message server is not built yet: Connect
// reports that no connection could be made.
#pragma once

#include "ORVMSG_VAVU.h"
#include "platform/comlite/hresult.h"
#include "sdk/hvtl/CObject.h"
#include "sdk/session/CallbackSlot.h"

#include <atomic>

namespace Session {

class CMASClient : public HVTL::IObject {
public:
    CMASClient() = default;
    CMASClient(const CMASClient&) = delete;
    CMASClient& operator=(const CMASClient&) = delete;

    // The registration arguments as registration accepts them: the four strings non-empty,
    // authKey 0 or more. Checked before any network work.
    static bool RegistrationArgumentsValid(const char* serviceProviderId, const char* endUserId,
                                           const char* keyText, const char* authTicket,
                                           int authKey);

    // Finds the server and opens the connection; negative on failure.
    HRESULT Connect();

    // Registers with the server: 0, 23, 14, 16 or the server's Result.
    int Register(const char* serviceProviderId, const char* endUserId, const char* keyText,
                 const char* authTicket, int authKey, const char* userVersion);

    // Closes the session for good. Empties the kickout slot first, so no kickout callback
    // fires for a close the caller asked for.
    void Terminate();

    int Handle() const { return handle_.load(std::memory_order_acquire); }
    void SetHandle(int handle) { handle_.store(handle, std::memory_order_release); }

    CCallbackSlot<ORVKickoutCallbackFunc> kickout;
    CCallbackSlot<ORVResultCallbackFunc> result;
    CCallbackSlot<ORVReportCallbackFunc> report;
    CCallbackSlot<ORVArrivalMessageCallbackFunc> arrival;

protected:
    ~CMASClient() override = default;

private:
    std::atomic<int> handle_{0};
};

} // namespace Session
