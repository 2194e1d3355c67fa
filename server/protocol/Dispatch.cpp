/*
 * Routes each method a client may send to two functions built from its record type and handler.
 * One reads the body and runs the handler. The other reads what it can and answers with a given
 * result without running the handler. MakeRoute pairs them under the record's kMethod, and kRoutes
 * holds one pair per method. A compile-time check ties kRoutes to the catalogue kMethods.
 * DispatchRequest and RefuseRequest both search kRoutes linearly by method name, and the archive
 * reaches them with only the body left to read.
 */
#include "server/protocol/Dispatch.h"

#include "server/ServerState.h"
#include "server/protocol/Handlers.h"
#include "server/protocol/ServerSession.h"

#include <algorithm>
#include <array>
#include <string>
#include <type_traits>

namespace OrvServer {

namespace {

using namespace Protocol;

template <MASMessage R, void (*Handler)(RequestContext&, R&)>
HRESULT ReadAndHandle(RequestContext& context, HVTL::CXmlArchive& archive)
{
    // A record the server sends cannot be routed: pairing one with a handler fails to compile.
    static_assert(R::kDirection == Direction::ClientToServer);
    R request;
    const HRESULT hr = archive.ReadBody(request, kMessageRoot);
    if (FAILED(hr)) {
        return hr;
    }
    // The handler answers by itself, so S_OK only says the body was read; a failed read never
    // reaches it.
    Handler(context, request);
    return S_OK;
}

// The response a request gets; none for the acknowledgements a client sends.
template <MASMessage R> struct AnswerOf {
    using type = void;
};
template <> struct AnswerOf<CMASRequestRegist> {
    using type = CMASResponseRegist;
};
template <> struct AnswerOf<CMASRequestStorage> {
    using type = CMASResponseStorage;
};
template <> struct AnswerOf<CMASRequestConvert> {
    using type = CMASResponseConvert;
};
// Convert and ConvertData share one response type, so both refuse with CMASResponseConvert.
template <> struct AnswerOf<CMASRequestConvertData> {
    using type = CMASResponseConvert;
};
template <> struct AnswerOf<CMASRequestModifyArrivalInfo> {
    using type = CMASResponseModifyArrivalInfo;
};
template <> struct AnswerOf<CMASRequestSendMessage> {
    using type = CMASResponseSendMessageAll;
};
template <> struct AnswerOf<CMASRequestMessageHistory> {
    using type = CMASResponseMessageHistory;
};
template <> struct AnswerOf<CMASRequestDeleteMessage> {
    using type = CMASResponseDeleteMessage;
};
template <> struct AnswerOf<CMASRequestPing> {
    using type = CMASResponsePing;
};
template <> struct AnswerOf<CMASRequestSet> {
    using type = CMASResponseSet;
};

template <MASMessage R>
HRESULT ReadAndRefuse(RequestContext& context, HVTL::CXmlArchive& archive, std::int32_t result)
{
    using Answer = typename AnswerOf<R>::type;
    R request;
    // The head ends where it was cut: the read fails there and keeps what came before.
    [[maybe_unused]] const HRESULT cut = archive.ReadBody(request, kMessageRoot);
    // Types with no AnswerOf specialization (the two acknowledgements in kRoutes) send nothing.
    if constexpr (std::is_void_v<Answer>) {
        return S_FALSE;
    } else {
        Answer answer;
        answer.Result = result;
        // The requires-expression copies a field only when both records have it and the assignment
        // compiles. For example, a DeleteMessage refusal carries the request's JobID back.
        if constexpr (requires { answer.CustomMessageID = request.CustomMessageID; }) {
            answer.CustomMessageID = request.CustomMessageID;
        }
        if constexpr (requires { answer.JobID = request.JobID; }) {
            answer.JobID = request.JobID;
        }
        // A SendMessage request holds a list of messages, so the answer takes the first one's
        // CustomMessageID; an empty list leaves the answer's default.
        if constexpr (std::is_same_v<R, CMASRequestSendMessage>) {
            if (!request.Message.empty()) {
                answer.CustomMessageID = request.Message.front().CustomMessageID;
            }
        }
        context.session.Respond(answer);
        return S_OK;
    }
}

template <MASMessage R, void (*Handler)(RequestContext&, R&)> constexpr Route MakeRoute()
{
    return Route{R::kMethod, &ReadAndHandle<R, Handler>, &ReadAndRefuse<R>};
}

// DispatchRequest and RefuseRequest take the first match, so each method must appear only once;
// RoutesCoverCatalogue enforces that.
constexpr std::array kRoutes = {
    MakeRoute<CMASRequestRegist, &OnRegist>(),
    MakeRoute<CMASRequestStorage, &OnStorage>(),
    MakeRoute<CMASRequestFinishUpload, &OnFinishUpload>(),
    MakeRoute<CMASRequestConvert, &OnConvert>(),
    MakeRoute<CMASRequestConvertData, &OnConvertData>(),
    MakeRoute<CMASRequestModifyArrivalInfo, &OnModifyArrivalInfo>(),
    MakeRoute<CMASRequestSendMessage, &OnSendMessage>(),
    MakeRoute<CMASResponseReport, &OnReportAck>(),
    MakeRoute<CMASResponseArrivalMessage, &OnArrivalAck>(),
    MakeRoute<CMASRequestMessageHistory, &OnMessageHistory>(),
    MakeRoute<CMASRequestDeleteMessage, &OnDeleteMessage>(),
    MakeRoute<CMASRequestPing, &OnPing>(),
    MakeRoute<CMASRequestSet, &OnSet>(),
};

// Every method a client may send has exactly one route, so a request kind cannot be left
// silently unanswered by forgetting it here.
constexpr bool RoutesCoverCatalogue()
{
    // Each catalogue entry must have exactly one route if a client sends it, and none if only the
    // server does.
    for (const MethodInfo& info : kMethods) {
        const auto routes = std::count_if(kRoutes.begin(), kRoutes.end(),
                                          [&](const Route& r) { return r.method == info.method; });
        if (routes != (info.direction == Direction::ClientToServer ? 1 : 0)) {
            return false;
        }
    }
    // With every client method routed once, this size check leaves no room for a route whose name
    // is outside the catalogue.
    return kRoutes.size() == kClientToServerCount;
}
static_assert(RoutesCoverCatalogue());

} // namespace

std::span<const Route> Routes()
{
    // The span views a namespace-scope array, so it stays valid for the program's life.
    return kRoutes;
}

HRESULT RefuseRequest(RequestContext& context, std::string_view method, HVTL::CXmlArchive& archive,
                      std::int32_t result)
{
    for (const Route& route : kRoutes) {
        if (route.method == method) {
            return route.refuse(context, archive, result);
        }
    }
    // An unknown method is not logged here, unlike in DispatchRequest.
    return S_FALSE;
}

HRESULT DispatchRequest(RequestContext& context, std::string_view method,
                        HVTL::CXmlArchive& archive)
{
    for (const Route& route : kRoutes) {
        if (route.method == method) {
            return route.handle(context, archive);
        }
    }
    // A string_view need not end in a terminator, so %s gets a std::string copy.
    const std::string name(method);
    // The static check gives every client method a route, so a catalogued method that reaches this
    // point is one only the server sends.
    if (FindMethod(method) != nullptr) {
        context.state.Log("session %llu: %s is the server's to send; ignored",
                          static_cast<unsigned long long>(context.session.Id()), name.c_str());
    } else {
        context.state.Log("session %llu: unknown method \"%s\"; ignored",
                          static_cast<unsigned long long>(context.session.Id()), name.c_str());
    }
    return S_FALSE;
}

} // namespace OrvServer
