// The server's HTTP port: one listener (platform/http/HttpServer.h: a thread per connection,
// a deadline per request, a cap per local user; ServerOptions::http) for every room that
// serves on it. Each room registers its own named handlers before the port listens:
//
//   recommend/   GET /catalogs/MAS/recommended/<n>, the recommendation (needs no token)
//   control/     POST /admin, one admin command line from a script
//   inbox/       the inbox page and its JSON API
//
// Before any route sees a request, the face asks for ServerOptions::accessToken when one is set
// (server/control/AccessToken.h says how a request shows it; 403 without it), unless a room
// declares the request open, and then lets each room refuse it (the inbox answers loopback
// hosts only). No route takes a body of more than 4 KiB (an admin command line).
#pragma once

#include "server/ServerState.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace OrvServer {

// A room that serves on the HTTP port.
class IHttpRoutes {
public:
    virtual ~IHttpRoutes() = default;
    // Adds the room's routes; called at every Start, before the port listens.
    virtual void Register(httplib::Server& http) = 0;
    // True for a request the room serves without the access token.
    virtual bool Open(const httplib::Request&) const { return false; }
    // Before routing, after the access token was checked: true when the request is answered
    // (refused) here and no route may see it.
    virtual bool Refuse(const httplib::Request&, httplib::Response&) { return false; }
    // Called before the port stops: long-lived answers (event streams, held requests) end now.
    virtual void Stopping() {}
};

class CHttpFace {
public:
    // The rooms (null ones are left out) outlive the face.
    CHttpFace(CServerState& state, std::vector<IHttpRoutes*> rooms);
    ~CHttpFace();
    CHttpFace(const CHttpFace&) = delete;
    CHttpFace& operator=(const CHttpFace&) = delete;

    // Binds `address` (loopback only, else E_INVALIDARG; port 0 picks one) and serves on a
    // thread of its own; HRESULT_FROM_WIN32(WSAEADDRINUSE) when the port cannot be bound.
    HRESULT Start(const std::string& address, std::uint16_t port);
    void Stop();
    std::uint16_t Port() const { return port_; }

private:
    // With ServerOptions::accessToken set: answers 403 (true) unless the request shows the
    // token or a room declares it open.
    bool RefuseWithoutToken(const httplib::Request& request, httplib::Response& response) const;

    CServerState& state_;
    const std::vector<IHttpRoutes*> rooms_;
    std::unique_ptr<httplib::Server> http_;
    std::thread listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> listenerDone_{false};
};

} // namespace OrvServer
