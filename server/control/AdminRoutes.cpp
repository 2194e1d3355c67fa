#include "server/control/AdminRoutes.h"

#include <httplib.h>

#include <string_view>

namespace OrvServer {

namespace {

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

void CAdminRoutes::Register(httplib::Server& http)
{
    http.Post("/admin", [this](const httplib::Request& request, httplib::Response& response) {
        Run(request, response);
    });
    // The other methods are refused by name, so a script that forgot --data learns why.
    const auto postOnly = [](const httplib::Request&, httplib::Response& response) {
        response.status = 405;
        response.set_header("Allow", "POST");
        response.set_content("error: admin commands are sent with POST\n", "text/plain");
    };
    http.Get("/admin", postOnly);
    http.Put("/admin", postOnly);
    http.Patch("/admin", postOnly);
    http.Delete("/admin", postOnly);
    http.Options("/admin", postOnly);
}

void CAdminRoutes::Run(const httplib::Request& request, httplib::Response& response)
{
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
        response.set_content("error: admin commands are not taken from web pages\n", "text/plain");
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
}

} // namespace OrvServer
