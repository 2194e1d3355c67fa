// POST /admin on the HTTP port, for scripts: the body is one admin command line, handed to
// ServerOptions::admin; the answer is its reply as text/plain, 200, or 400 for an error reply
// or a body of more than one line. Posts from web pages (with an Origin) get 403, the other
// methods on /admin 405, and without a handler the route is 404.
#pragma once

#include "server/ServerState.h"
#include "server/http/HttpFace.h"

namespace OrvServer {

class CAdminRoutes final : public IHttpRoutes {
public:
    explicit CAdminRoutes(CServerState& state) : state_(state) {}
    void Register(httplib::Server& http) override;

private:
    void Run(const httplib::Request& request, httplib::Response& response);

    CServerState& state_;
};

} // namespace OrvServer
