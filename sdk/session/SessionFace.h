// What a flow (sending, storage, queries, reports) may use of its session, and nothing more:
// the synchronous exchange, the writer, the callbacks through the gate, the keyed ciphers,
// the credentials, the handle, the connection's state, the pool for its timers and the
// session's lifetime. Each flow holds a face, never the session, so what a flow can reach is
// read here. The templates are defined after CMASClient (CMASClient.h).
#pragma once

#include "ORVMSG_VAVU.h"
#include "platform/comlite/hresult.h"
#include "sdk/protocol/MASMessages.h"
#include "sdk/session/CallbackSlot.h"
#include "sdk/session/CipherPool.h"
#include "sdk/session/SecretText.h"
#include "sdk/session/SessionConfig.h"

#include <memory>
#include <string>

namespace HVTL {
class CThreadPoolORG;
}

namespace Session {

class CMASClient;

// The credentials a successful registration stores. keyText never travels: it is the pass
// phrase of the field cipher for this session. The two secrets clear themselves, in the
// session and in every copy handed out, before their memory is reused.
struct Credentials {
    std::string serviceProviderId;
    std::string endUserId;
    CSecretText keyText;
    CSecretText authTicket;
    int authKey = 0;
    // The server's SessionID from res_regist. The session does not use it; tools show it.
    std::string serverSessionId;
};

// A record the client writes (one of the thirteen outgoing messages).
template <class R>
concept OutgoingMessage =
    Protocol::MASMessage<R> && R::kDirection == Protocol::Direction::ClientToServer;

class CSessionFace {
public:
    explicit CSessionFace(CMASClient& session) : session_(session) {}

    // One request and its response (CMASClient::Exchange): 0, 14 or 16.
    template <class Response, OutgoingMessage Request>
    int Exchange(Request& request, std::unique_ptr<Response>* response);
    // One document queued for the server; success means queued only.
    template <OutgoingMessage R> HRESULT Write(R& record);
    // Calls the callback in `slot` through the session's callback gate.
    template <class Fn, class... Args> void Notify(CCallbackSlot<Fn>& slot, Args... args);

    // Lends a keyed field cipher of the session (CipherPool.h).
    HRESULT TakeCipher(CCipherLease* lease);
    // A copy of the credentials, taken under the connection lock.
    Credentials GetCredentials() const;
    int Handle() const;
    bool IsConnected() const;
    // Connected, not closing after a time-out, not terminated: a request may go out.
    bool Accepting() const;
    const SessionConfig& Config() const;
    HVTL::CThreadPoolORG& Pool();

    // The session's own count: a flow's timer keeps the session, and so the flow, alive.
    long AddRef();
    long Release();

private:
    CMASClient& session_;
};

} // namespace Session
