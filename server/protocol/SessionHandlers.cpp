// Registration, keep-alive and the report setting.
#include "server/protocol/Handlers.h"

#include "server/ServerState.h"
#include "server/protocol/ServerSession.h"

#include <cstdio>

namespace OrvServer {

namespace {

using namespace Protocol;

// Messages per second the server admits, per MessageType (1 to 4). The client parses and
// ignores them; a real server would enforce them.
constexpr std::int32_t kSendLimitPerSecond = 100;

// The session id widened for the %llu format of the log lines.
unsigned long long Id(RequestContext& context)
{
    return static_cast<unsigned long long>(context.session.Id());
}

// The answer to a req_regist before the forced-result override.
std::int32_t CheckRegistration(RequestContext& context, const CMASRequestRegist& request,
                               Account* account)
{
    // A second req_regist on a registered session is refused before any field or store check.
    if (context.session.Registered()) {
        return ResultCode::kAlreadyRegistered;
    }
    // AuthKey is not required to be present, but it must still match the stored key below.
    if (request.ServiceProviderID.empty() || request.EndUserID.empty() ||
        request.AuthTicket.empty()) {
        return ResultCode::kBadRequest;
    }
    CServerStore* store = context.state.Store();
    const HRESULT hr = store->FindAccount(request.ServiceProviderID, request.EndUserID, account);
    // A store failure is an internal error; S_FALSE means that no such account exists.
    if (FAILED(hr)) {
        context.state.Log("session %llu: account lookup failed (hr=0x%08X): %s", Id(context),
                          static_cast<unsigned>(hr), store->LastError().c_str());
        return ResultCode::kInternal;
    }
    if (hr == S_FALSE) {
        return ResultCode::kUnknownAccount;
    }
    // Both the ticket and the key must match the stored account exactly.
    if (account->authTicket != request.AuthTicket || account->authKey != request.AuthKey) {
        return ResultCode::kBadCredentials;
    }
    return ResultCode::kOk;
}

} // namespace

std::int32_t ResultFor(RequestContext& context, std::string_view requestMethod,
                       std::int32_t computed)
{
    // A forced result set for this request method replaces the computed one; otherwise the
    // computed result stands.
    return context.state.TakeForcedResult(requestMethod).value_or(computed);
}

void OnRegist(RequestContext& context, CMASRequestRegist& request)
{
    Account account;
    const std::int32_t checked = CheckRegistration(context, request, &account);
    CMASResponseRegist response;
    response.Result = ResultFor(context, CMASRequestRegist::kMethod, checked);
    // A forced 0 over a failed check cannot register: there is no account to register.
    if (response.Result == ResultCode::kOk && checked == ResultCode::kOk) {
        char sessionId[32];
        // For example, session 42 gets "SESS-000042"; 32 bytes hold the prefix, any 64-bit id and
        // the NUL.
        std::snprintf(sessionId, sizeof sessionId, "SESS-%06llu", Id(context));
        response.SessionID = sessionId;
        for (std::int32_t type = 1; type <= 4; ++type) {
            response.SendLimitPerSecond[type] = kSendLimitPerSecond;
        }
        // Marking comes before Respond, so RespondBytes sees the session registered and releases
        // held answers right after this one.
        context.session.MarkRegistered(account, sessionId, request.Version, request.UserVersion);
    }
    context.state.Log("session %llu: req_regist %s/%s -> Result %d", Id(context),
                      request.ServiceProviderID.c_str(), request.EndUserID.c_str(),
                      static_cast<int>(response.Result));
    context.session.Respond(response);
}

void OnPing(RequestContext& context, CMASRequestPing&)
{
    // With ping answers turned off, nothing is sent at all, not even a failing Result.
    if (!context.state.AnswerPings()) {
        context.state.Log("session %llu: req_ping left unanswered", Id(context));
        return;
    }
    CMASResponsePing response;
    response.Result = ResultFor(context, CMASRequestPing::kMethod, ResultCode::kOk);
    context.session.Respond(response);
}

void OnSet(RequestContext& context, CMASRequestSet& request)
{
    std::int32_t result = ResultCode::kOk;
    if (!context.session.Registered()) {
        result = ResultCode::kNotRegistered;
    } else {
        const Account& user = context.session.UserAccount();
        CServerStore* store = context.state.Store();
        const HRESULT hr =
            store->SetSendReport(user.serviceProviderId, user.endUserId, request.SendReport);
        if (FAILED(hr)) {
            context.state.Log("session %llu: storing SendReport failed (hr=0x%08X): %s",
                              Id(context), static_cast<unsigned>(hr), store->LastError().c_str());
            result = ResultCode::kInternal;
        } else {
            // The session record is updated only after the store accepted the value.
            context.session.Record().SetSendReport(request.SendReport);
        }
    }
    CMASResponseSet response;
    // A forced result can still replace kOk after the store has changed.
    response.Result = ResultFor(context, CMASRequestSet::kMethod, result);
    context.state.Log("session %llu: req_set SendReport %d -> Result %d", Id(context),
                      static_cast<int>(request.SendReport), static_cast<int>(response.Result));
    context.session.Respond(response);
}

} // namespace OrvServer
