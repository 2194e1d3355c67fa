// The server-recommendation endpoint: GET /catalogs/MAS/recommended/<n> over HTTP, answered
// with an "RCP" document naming this server's protocol side. cpp-httplib does the HTTP and is
// used nowhere else.
//
// The answer follows CServerState::CurrentRecommendAnswer at the moment of each request, so a
// test can switch the mode between two connects. A Silent request holds its connection's
// thread until the mode changes or Stop, which wakes it first. The port's listener
// (platform/http/HttpServer.h) gives each connection a thread of its own, bounds each request
// by ServerOptions::http and caps connections per local user.
//
// The same port carries POST /admin for scripts: the body is one admin command line, handed
// to ServerOptions::admin; the answer is its reply as text/plain, 200, or 400 for an error
// reply or a body of more than one line. Other methods on /admin get 405, bodies over 4 KiB
// 413, and without a handler the route is 404.
//
// Other routes (the inbox page) are added through IHttpRoutes before the port listens.
//
// Every route but the recommendation asks for ServerOptions::accessToken when one is set
// (server/control/AccessToken.h says how a request shows it): without it, 403.
#pragma once

#include "server/ServerState.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace OrvServer {

class IHttpRoutes; // server/inbox/InboxService.h

// The body of an answer that carries a document (Normal, ResultNonZero, EmptyAddress): the
// RCP document without the wire's zero terminator. `address` and `port` are used where the
// answer leaves them empty.
HRESULT BuildRecommendDocument(const RecommendAnswer& answer, const std::string& address,
                               std::uint16_t port, std::string* body);

class CRecommendService {
public:
    // `routes` (optional) outlives the service; it registers its routes at every Start.
    explicit CRecommendService(CServerState& state, IHttpRoutes* routes = nullptr);
    ~CRecommendService();
    CRecommendService(const CRecommendService&) = delete;
    CRecommendService& operator=(const CRecommendService&) = delete;

    // Binds `address` (loopback only, else E_INVALIDARG) and serves on a thread of its own.
    // `protocolPort` is what a Normal answer names.
    HRESULT Start(const std::string& address, std::uint16_t port, std::uint16_t protocolPort);
    void Stop();
    std::uint16_t Port() const { return port_; }

private:
    // With ServerOptions::accessToken set: answers 403 (true) unless the request shows the
    // token (server/control/AccessToken.h); the recommendation needs none.
    bool RefuseWithoutToken(const httplib::Request& request, httplib::Response& response) const;

    CServerState& state_;
    IHttpRoutes* const routes_;
    std::unique_ptr<httplib::Server> http_;
    std::thread listener_;
    std::string address_;
    std::uint16_t port_ = 0;
    std::uint16_t protocolPort_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> listenerDone_{false};
};

} // namespace OrvServer
