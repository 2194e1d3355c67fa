#include "server/protocol/Dispatch.h"

#include "server/ServerState.h"
#include "server/protocol/Handlers.h"
#include "server/protocol/ServerSession.h"

#include <algorithm>
#include <array>
#include <string>

namespace OrvServer {

namespace {

using namespace Protocol;

template <MASMessage R, void (*Handler)(RequestContext&, R&)>
HRESULT ReadAndHandle(RequestContext& context, HVTL::CXmlArchive& archive)
{
    static_assert(R::kDirection == Direction::ClientToServer);
    R request;
    const HRESULT hr = archive.ReadBody(request, kMessageRoot);
    if (FAILED(hr)) {
        return hr;
    }
    Handler(context, request);
    return S_OK;
}

template <MASMessage R, void (*Handler)(RequestContext&, R&)> constexpr Route MakeRoute()
{
    return Route{R::kMethod, &ReadAndHandle<R, Handler>};
}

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
    for (const MethodInfo& info : kMethods) {
        const auto routes = std::count_if(kRoutes.begin(), kRoutes.end(),
                                          [&](const Route& r) { return r.method == info.method; });
        if (routes != (info.direction == Direction::ClientToServer ? 1 : 0)) {
            return false;
        }
    }
    return kRoutes.size() == kClientToServerCount;
}
static_assert(RoutesCoverCatalogue());

} // namespace

std::span<const Route> Routes()
{
    return kRoutes;
}

HRESULT DispatchRequest(RequestContext& context, std::string_view method,
                        HVTL::CXmlArchive& archive)
{
    for (const Route& route : kRoutes) {
        if (route.method == method) {
            return route.handle(context, archive);
        }
    }
    const std::string name(method);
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
