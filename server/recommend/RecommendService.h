// The server-recommendation room of the HTTP port (server/http/HttpFace.h): GET
// /catalogs/MAS/recommended/<n>, answered with an "RCP" document naming this server's protocol
// side, to any client (clients ask it before they know a token).
//
// The answer follows CServerState::CurrentRecommendAnswer at the moment of each request, so a
// test can switch the mode between two connects. A Silent request holds its connection's
// thread until the mode changes or the port stops, which wakes it first.
#pragma once

#include "server/ServerState.h"
#include "server/http/HttpFace.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace OrvServer {

// The body of an answer that carries a document (Normal, ResultNonZero, EmptyAddress): the
// RCP document without the wire's zero terminator. `address` and `port` are used where the
// answer leaves them empty.
HRESULT BuildRecommendDocument(const RecommendAnswer& answer, const std::string& address,
                               std::uint16_t port, std::string* body);

class CRecommendService final : public IHttpRoutes {
public:
    // A Normal answer names `address` and `protocolPort` where the mode leaves them empty.
    CRecommendService(CServerState& state, std::string address, std::uint16_t protocolPort);

    void Register(httplib::Server& http) override;
    bool Open(const httplib::Request& request) const override;
    void Stopping() override;

private:
    void Answer(const httplib::Request& request, httplib::Response& response);

    CServerState& state_;
    const std::string address_;
    const std::uint16_t protocolPort_;
    std::atomic<bool> stopping_{false};
};

} // namespace OrvServer
