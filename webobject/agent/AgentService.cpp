#include "webobject/agent/AgentService.h"

#include "platform/text/CodePage.h"

#include <httplib.h>

namespace PellorAgent {

using namespace Platform;
using Json = nlohmann::json;
using Platform::Utf16ToUtf8;

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";
// 1 << 20 = 1048576 bytes, the largest request body the server accepts (set_payload_max_length in
// Routes).
constexpr std::size_t kMaxBody = 1 << 20;

// Every JSON answer carries no-store, so a browser cache never hands a page an earlier object
// reply.
void Answer(httplib::Response& res, int status, const Json& body)
{
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(Dump(body), kJsonType);
}

// A refusal comes before the request's body is read: the connection ends after it, or the body
// (a page's to choose) would be read as the next request, with headers of the page's making.
void Refuse(httplib::Response& res, const char* why)
{
    res.status = 403;
    res.set_header("Connection", "close");
    res.set_content(why, "text/plain; charset=utf-8");
}

void AnswerOutcome(httplib::Response& res, const CallOutcome& outcome)
{
    if (FAILED(outcome.hr)) {
        // A failed call is still understood input and answers 200 with the error body. The
        // exception is RPC_E_DISCONNECTED, an object that is gone, which answers 404 like an
        // unknown id in the release route.
        Answer(res, outcome.hr == RPC_E_DISCONNECTED ? 404 : 200,
               ErrorAnswer(outcome.hr, outcome.message));
        return;
    }
    // Success wraps the result: a call returning the integer 5 answers {"value":5}.
    Json body = Json::object();
    body["value"] = outcome.value;
    Answer(res, 200, body);
}

} // namespace

CAgentService::CAgentService(COriginPolicy origins, ObjectFactory factory,
                             CObjectTable::Limits limits, const Platform::Http::Limits& http)
    : origins_(std::move(origins)), objects_(std::move(factory), limits),
      server_(Platform::Http::NewServer(http))
{
    // Routes runs in the constructor, so every handler is in place before Bind or Run can be
    // called.
    Routes();
}

CAgentService::~CAgentService()
{
    Stop();
}

bool CAgentService::Bind(std::uint16_t port)
{
    // Loopback only: the objects act for whoever reaches them.
    if (port == 0) {
        // bind_to_any_port returns the port it chose, or a value of 0 or less on failure.
        const int bound = server_->bind_to_any_port("127.0.0.1");
        if (bound <= 0)
            return false;
        // port_ must hold the real port even when 0 was asked for, because the Host check in the
        // pre-routing handler compares against it.
        port_ = static_cast<std::uint16_t>(bound);
        return true;
    }
    if (!server_->bind_to_port("127.0.0.1", port))
        return false;
    port_ = port;
    return true;
}

bool CAgentService::Run()
{
    // port_ stays 0 until a Bind succeeds, so this refuses a server that was never bound.
    if (port_ == 0)
        return false;
    return server_->listen_after_bind();
}

void CAgentService::Stop()
{
    // The destructor calls Stop as well, so Stop runs twice when the owner has already stopped the
    // service.
    if (server_)
        server_->stop();
}

void CAgentService::Routes()
{
    httplib::Server& server = *server_;
    // Bodies beyond kMaxBody are refused by httplib instead of being handed to a route.
    server.set_payload_max_length(kMaxBody);

    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        using Handled = httplib::Server::HandlerResponse;
        // A foreign name that resolves to 127.0.0.1 (DNS rebinding) makes its page same-origin
        // with us; the Host header still carries that name.
        if (!IsAgentHost(req.get_header_value("Host"), port_)) {
            Note("refused " + req.method + " " + req.path + ": host " +
                 req.get_header_value("Host"));
            Refuse(res, "host not allowed");
            return Handled::Handled;
        }
        // Only GET /pellor.js skips the Origin check. An OPTIONS or POST to the same path still
        // needs an allowed Origin.
        if (req.method == "GET" && req.path == "/pellor.js")
            return Handled::Unhandled;
        // A missing header reads as the empty string, which IsOriginAllowed judges like any other
        // value and the log shows as "(none)".
        const std::string origin = req.get_header_value("Origin");
        if (!origins_.IsOriginAllowed(origin)) {
            Note("refused " + req.method + " " + req.path + ": origin " +
                 (origin.empty() ? "(none)" : origin));
            Refuse(res, "origin not allowed");
            return Handled::Handled;
        }
        // The allowed origin itself is echoed, never "*", and Vary: Origin keeps a shared cache
        // from giving one origin's answer to another.
        res.set_header("Access-Control-Allow-Origin", origin);
        res.set_header("Vary", "Origin");
        // Preflights end here with 204 and never reach a route, so they run no object code.
        if (req.method == "OPTIONS") {
            res.status = 204;
            res.set_header("Access-Control-Allow-Methods", "POST");
            res.set_header("Access-Control-Allow-Headers", "Content-Type");
            // A browser may reuse this preflight answer for 600 seconds before asking again.
            res.set_header("Access-Control-Max-Age", "600");
            // A public page on the allowed list reaching a loopback service.
            if (req.get_header_value("Access-Control-Request-Private-Network") == "true")
                res.set_header("Access-Control-Allow-Private-Network", "true");
            return Handled::Handled;
        }
        return Handled::Unhandled;
    });

    server.Get("/pellor.js", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-cache");
        res.set_content(std::string(PageScript()), "text/javascript; charset=utf-8");
    });

    server.Post("/objects", [this](const httplib::Request& req, httplib::Response& res) {
        std::u16string progId;
        std::string why;
        // A body that does not decode answers 400, and *why names the field at fault.
        if (HRESULT hr = DecodeCreate(req.body, &progId, &why); FAILED(hr)) {
            Answer(res, 400, ErrorAnswer(hr, why));
            return;
        }
        std::string id;
        const std::string origin = req.get_header_value("Origin");
        // The Origin goes to the table with the new object. The call and release routes pass it
        // again, so an id used by another origin comes back as unknown.
        const CallOutcome outcome = objects_.Create(origin, progId, &id);
        if (FAILED(outcome.hr)) {
            Note("not created " + Utf16ToUtf8(progId) + " for " + origin + ": " +
                 HResultText(outcome.hr));
            // A creation the registry or the object refused is understood input, hence 200 with
            // the error body.
            Answer(res, 200, ErrorAnswer(outcome.hr, outcome.message));
            return;
        }
        Note("created " + Utf16ToUtf8(progId) + " for " + origin);
        Json body = Json::object();
        body["id"] = id;
        Answer(res, 200, body);
    });

    // A page's <object classid>: the same table, ids and routes as an ActiveXObject, but only
    // for what the control factory makes.
    server.Post("/controls", [this](const httplib::Request& req, httplib::Response& res) {
        std::u16string clsid;
        std::string why;
        if (HRESULT hr = DecodeCreateControl(req.body, &clsid, &why); FAILED(hr)) {
            Answer(res, 400, ErrorAnswer(hr, why));
            return;
        }
        std::string id;
        const std::string origin = req.get_header_value("Origin");
        const CallOutcome outcome = objects_.CreateControl(origin, clsid, &id);
        if (FAILED(outcome.hr)) {
            Note("not created control " + Utf16ToUtf8(clsid) + " for " + origin + ": " +
                 (outcome.message.empty() ? "" : outcome.message + " ") + "(" +
                 HResultText(outcome.hr) + ")");
            Answer(res, 200, ErrorAnswer(outcome.hr, outcome.message));
            return;
        }
        Note("created control " + Utf16ToUtf8(clsid) + " for " + origin);
        Json body = Json::object();
        body["id"] = id;
        Answer(res, 200, body);
    });

    // matches[1] is the 32 lowercase hex digit id and matches[2] is the verb. An id of any other
    // form matches no route at all.
    server.Post(R"(/objects/([0-9a-f]{32})/(get|call))", [this](const httplib::Request& req,
                                                                httplib::Response& res) {
        CallRequest call;
        std::string why;
        if (HRESULT hr = DecodeCall(req.body, &call, &why); FAILED(hr)) {
            Answer(res, 400, ErrorAnswer(hr, why));
            return;
        }
        const bool get = req.matches[2] == "get";
        // A read with arguments is refused here, before the object is touched.
        if (get && !call.args.empty()) {
            Answer(res, 400, ErrorAnswer(E_INVALIDARG, "a read takes no arguments"));
            return;
        }
        // A get passes DISPATCH_PROPERTYGET alone, so a method answers DISP_E_MEMBERNOTFOUND. A
        // call passes both flags so it reaches a method or a property getter, as a script's
        // obj.m() does.
        const WORD flags = get ? DISPATCH_PROPERTYGET : DISPATCH_METHOD | DISPATCH_PROPERTYGET;
        AnswerOutcome(res, objects_.Call(req.matches[1], req.get_header_value("Origin"),
                                         call.member, flags, call.args));
    });

    server.Post(R"(/objects/([0-9a-f]{32})/release)",
                [this](const httplib::Request& req, httplib::Response& res) {
                    // Release is checked against the Origin too, so another origin's id answers
                    // 404 exactly like an unknown one.
                    if (objects_.Release(req.matches[1], req.get_header_value("Origin"))) {
                        Note("released an object of " + req.get_header_value("Origin"));
                        // 204 carries no body. A beacon's sender reads no answer anyway.
                        res.status = 204;
                        return;
                    }
                    Answer(res, 404, ErrorAnswer(RPC_E_DISCONNECTED));
                });

    // Handlers throw only when memory runs out (JSON and strings); nothing else escapes them.
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            // Whatever was thrown is answered as E_OUTOFMEMORY with status 500.
            Answer(res, 500, ErrorAnswer(E_OUTOFMEMORY));
        });
}

} // namespace PellorAgent
