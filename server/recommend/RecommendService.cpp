#include "server/recommend/RecommendService.h"

#include "platform/comlite/Win32Errors.h"
#include "server/control/AccessToken.h"
#include "server/http/LoopbackGuard.h"
#include "server/inbox/InboxService.h"

#include "sdk/protocol/MASMessages.h"
#include "sdk/protocol/RecommendServer.h"

#include <httplib.h>

#include <chrono>
#include <regex>
#include <string_view>

namespace OrvServer {

namespace {

constexpr const char* kPathPattern = R"(/catalogs/([^/]+)/recommended/(\d+))";
constexpr std::string_view kCatalogue = "MAS";
// An answer that is neither XML nor an RCP document; the client must fall back on it.
constexpr const char* kGarbageBody = "\x01\x02 this is not a recommendation \xff";
// POST /admin: one admin command line. Anything longer is not a command line; the limit also
// bounds what a stray client can make a worker read. (No other route takes a body.)
constexpr std::size_t kAdminBodyLimit = 4096;

// One command line, with or without its line end; a body of two lines is refused rather than
// half run.
bool OneLine(std::string_view body, std::string_view* line)
{
    if (!body.empty() && body.back() == '\n') {
        body.remove_suffix(1);
    }
    if (!body.empty() && body.back() == '\r') {
        body.remove_suffix(1);
    }
    if (body.find_first_of("\r\n") != std::string_view::npos) {
        return false;
    }
    *line = body;
    return true;
}

} // namespace

HRESULT BuildRecommendDocument(const RecommendAnswer& answer, const std::string& address,
                               std::uint16_t port, std::string* body)
{
    Protocol::CRecommendServerRes record;
    record.Result = answer.mode == RecommendMode::ResultNonZero ? answer.result : 0;
    record.Resource.Category = u"MAS";
    record.Resource.ResourceID = u"local-1";
    if (answer.mode != RecommendMode::EmptyAddress) {
        record.Resource.Address = answer.address.empty() ? address : answer.address;
    }
    record.Resource.Port = answer.port != 0 ? answer.port : port;
    HVTL::CRefPtr<HVTL::CHeapStreamBuffer> document;
    const HRESULT hr = Protocol::WriteRecommendDocument(record, document.AdoptOut());
    if (FAILED(hr)) {
        return hr;
    }
    // HTTP carries the length itself; the session's terminator would only be noise here.
    *body = Protocol::DocumentBytes(*document, Protocol::Terminator::Drop);
    return S_OK;
}

CRecommendService::CRecommendService(CServerState& state, IHttpRoutes* routes)
    : state_(state), routes_(routes)
{
}

CRecommendService::~CRecommendService()
{
    Stop();
}

HRESULT CRecommendService::Start(const std::string& address, std::uint16_t port,
                                 std::uint16_t protocolPort)
{
    if (!IsLoopbackAddress(address)) {
        return E_INVALIDARG;
    }
    address_ = address;
    protocolPort_ = protocolPort;
    http_ = Platform::Http::NewServer(state_.Options().http);
    http_->Get(kPathPattern, [this](const httplib::Request& request, httplib::Response& response) {
        const std::string catalogue = request.matches[1];
        state_.Log("recommend: GET %s", request.path.c_str());
        if (catalogue != kCatalogue) {
            response.status = 404;
            return;
        }
        RecommendAnswer answer = state_.CurrentRecommendAnswer();
        if (answer.mode == RecommendMode::Silent) {
            state_.WaitUntil(
                [this, &answer] {
                    answer = state_.CurrentRecommendAnswer();
                    return stopping_.load() || answer.mode != RecommendMode::Silent;
                },
                std::chrono::minutes(10));
            if (answer.mode == RecommendMode::Silent) {
                // Stopping: the client has long given up; close without an answer.
                response.status = 503;
                return;
            }
        }
        switch (answer.mode) {
        case RecommendMode::Garbage:
            response.set_content(kGarbageBody, "application/xml");
            return;
        case RecommendMode::HttpError:
            response.status = 500;
            return;
        default:
            break;
        }
        std::string body;
        const HRESULT hr = BuildRecommendDocument(answer, address_, protocolPort_, &body);
        if (FAILED(hr)) {
            state_.Log("recommend: cannot write the document (hr=0x%08X)",
                       static_cast<unsigned>(hr));
            response.status = 500;
            return;
        }
        response.set_content(body, "application/xml");
    });

    http_->set_payload_max_length(kAdminBodyLimit);
    http_->Post("/admin", [this](const httplib::Request& request, httplib::Response& response) {
        const AdminHandler& admin = state_.Options().admin;
        if (!admin) {
            response.status = 404;
            return;
        }
        // Browsers put an Origin on every POST; scripts and curl do not. A page that knows the
        // port could otherwise stop the server or end sessions with a post that needs no
        // preflight, and a name rebound to 127.0.0.1 would make it same-origin.
        if (request.has_header("Origin")) {
            state_.Log("admin: POST /admin from a web page (origin %s) refused",
                       request.get_header_value("Origin").c_str());
            response.status = 403;
            response.set_content("error: admin commands are not taken from web pages\n",
                                 "text/plain");
            return;
        }
        std::string_view line;
        if (!OneLine(request.body, &line)) {
            response.status = 400;
            response.set_content("error: one command line per request\n", "text/plain");
            return;
        }
        state_.Log("admin: POST /admin \"%.*s\"", static_cast<int>(line.size()), line.data());
        const AdminAnswer answer = admin(line);
        response.status = answer.error ? 400 : 200;
        response.set_content(answer.text, "text/plain");
    });
    // The other methods are refused by name, so a script that forgot --data learns why.
    const auto postOnly = [](const httplib::Request&, httplib::Response& response) {
        response.status = 405;
        response.set_header("Allow", "POST");
        response.set_content("error: admin commands are sent with POST\n", "text/plain");
    };
    http_->Get("/admin", postOnly);
    http_->Put("/admin", postOnly);
    http_->Patch("/admin", postOnly);
    http_->Delete("/admin", postOnly);
    http_->Options("/admin", postOnly);
    if (routes_ != nullptr) {
        routes_->Register(*http_);
    }
    http_->set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
            const bool refused = RefuseWithoutToken(request, response) ||
                                 (routes_ != nullptr && routes_->Refuse(request, response));
            return refused ? httplib::Server::HandlerResponse::Handled
                           : httplib::Server::HandlerResponse::Unhandled;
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

bool CRecommendService::RefuseWithoutToken(const httplib::Request& request,
                                           httplib::Response& response) const
{
    const std::string& expected = state_.Options().accessToken;
    // Clients fetch the recommendation before anything else and know no token; only its own
    // route is let through.
    static const std::regex recommendation(kPathPattern);
    if (expected.empty() || std::regex_match(request.path, recommendation)) {
        return false;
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

void CRecommendService::Stop()
{
    if (!http_) {
        return;
    }
    stopping_ = true;
    if (routes_ != nullptr) {
        routes_->Stopping(); // ends event streams, which would hold their workers
    }
    state_.Notify(); // wakes Silent requests
    http_->stop();
    listener_.join();
    http_.reset();
    port_ = 0;
}

} // namespace OrvServer
