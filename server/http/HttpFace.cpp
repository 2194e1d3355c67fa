#include "server/http/HttpFace.h"

#include "platform/comlite/Win32Errors.h"
#include "platform/http/HttpServer.h"
#include "server/control/AccessToken.h"
#include "server/http/LoopbackGuard.h"

#include <httplib.h>

#include <chrono>
#include <utility>

namespace OrvServer {

namespace {

// The largest body a route takes: one admin command line. It also bounds what a stray client
// can make a worker read.
constexpr std::size_t kBodyLimit = 4096;

} // namespace

namespace {

std::vector<IHttpRoutes*> PresentRooms(std::vector<IHttpRoutes*> rooms)
{
    std::erase(rooms, nullptr);
    return rooms;
}

} // namespace

CHttpFace::CHttpFace(CServerState& state, std::vector<IHttpRoutes*> rooms)
    : state_(state), rooms_(PresentRooms(std::move(rooms)))
{
}

CHttpFace::~CHttpFace()
{
    Stop();
}

HRESULT CHttpFace::Start(const std::string& address, std::uint16_t port)
{
    if (!IsLoopbackAddress(address)) {
        return E_INVALIDARG;
    }
    http_ = Platform::Http::NewServer(state_.Options().http);
    http_->set_payload_max_length(kBodyLimit);
    for (IHttpRoutes* room : rooms_) {
        room->Register(*http_);
    }
    http_->set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
            bool refused = RefuseWithoutToken(request, response);
            for (IHttpRoutes* room : rooms_) {
                refused = refused || room->Refuse(request, response);
            }
            if (!refused)
                return httplib::Server::HandlerResponse::Unhandled;
            // Refused before its body was read: the connection ends with the answer, or the
            // body would be read as the next request.
            response.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        });

    const int bound = port == 0 ? http_->bind_to_any_port(address)
                                : (http_->bind_to_port(address, port) ? port : -1);
    if (bound <= 0) {
        state_.Log("recommend: cannot listen on %s:%u", address.c_str(),
                   static_cast<unsigned>(port));
        http_.reset();
        return HRESULT_FROM_WIN32(WSAEADDRINUSE); // the usual reason
    }
    port_ = static_cast<std::uint16_t>(bound);
    listenerDone_ = false;
    listener_ = std::thread([this] {
        http_->listen_after_bind();
        listenerDone_ = true;
    });
    // stop() is a no-op until the listener runs; wait for it so Stop cannot miss it.
    while (!http_->is_running() && !listenerDone_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return S_OK;
}

bool CHttpFace::RefuseWithoutToken(const httplib::Request& request,
                                   httplib::Response& response) const
{
    const std::string& expected = state_.Options().accessToken;
    if (expected.empty()) {
        return false;
    }
    for (const IHttpRoutes* room : rooms_) {
        if (room->Open(request)) {
            return false;
        }
    }
    // Each way is compared (in constant time) whether or not another matched.
    const std::string cookie = TokenCookieName(request.local_port);
    const bool byQuery =
        request.has_param("token") && SameToken(request.get_param_value("token"), expected);
    const bool byHeader =
        SameToken(TokenOfAuthorization(request.get_header_value("Authorization")), expected);
    const bool byCookie =
        SameToken(CookieValue(request.get_header_value("Cookie"), cookie), expected);
    if (byQuery) {
        // The address a person opened: the page's own requests carry the cookie from now on.
        response.set_header("Set-Cookie",
                            cookie + "=" + expected + "; Path=/; HttpOnly; SameSite=Strict");
    }
    if (byQuery || byHeader || byCookie) {
        return false;
    }
    state_.Log("http: %s %s refused: no valid access token", request.method.c_str(),
               request.path.c_str());
    response.status = 403;
    response.set_content("error: this server asks for its access token: open the inbox at the "
                         "address it printed (http://ADDR:PORT/?token=...), or send "
                         "\"Authorization: token $ORVMSG_ADMIN_TOKEN\" (the ready file's "
                         "value)\n",
                         "text/plain");
    return true;
}

void CHttpFace::Stop()
{
    if (!http_) {
        return;
    }
    for (IHttpRoutes* room : rooms_) {
        room->Stopping(); // ends event streams and held requests, which would hold their workers
    }
    state_.Notify();
    http_->stop();
    listener_.join();
    http_.reset();
    port_ = 0;
}

} // namespace OrvServer
