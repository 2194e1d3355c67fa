// The server recommendation: one HTTP GET that tells a new session which message server to
// connect to. The session's only libcurl user (the storage client is the other); libcurl's
// functions come from platform/curl, which opens the library at the first fetch.
//
//   GET http://<host>:<port>/catalogs/MAS/recommended/0   ->   <RCP> Result, Resource </RCP>
//
// The request is bounded (connect and total time-outs), follows no redirect, uses no proxy,
// and reads at most kMaxBody bytes, so a dead, slow or hostile service costs ORVConnect at most
// the total time-out and never sends traffic anywhere but the named host.
#pragma once

#include "platform/comlite/hresult.h"
#include "sdk/protocol/RecommendServer.h"
#include "sdk/session/SessionConfig.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Session {

// Catalogue name and number of the request, fixed by the service.
inline constexpr const char* kRecommendCatalogue = "MAS";
inline constexpr unsigned kRecommendNumber = 0;
// A larger answer is not a recommendation.
inline constexpr std::size_t kMaxRecommendBody = 64 * 1024;

// "http://%s:%hu/catalogs/%s/recommended/%u"
std::string RecommendUrl(const std::string& host, std::uint16_t port);

// Parses an answer body (with or without the wire's zero terminator). Touches no socket.
HRESULT ParseRecommendation(const void* body, std::size_t size,
                            Protocol::CRecommendServerRes* answer);

// Fetches and parses the recommendation. S_OK with *answer filled; any failure of the
// request (no answer in time, refused, HTTP status other than 2xx, body too large) or of
// the parse is an error HRESULT, and *answer is then unspecified.
HRESULT FetchRecommendation(const Endpoint& service, std::uint32_t connectTimeoutMs,
                            std::uint32_t totalTimeoutMs, Protocol::CRecommendServerRes* answer);

// Where to connect: Address and Port of a successful answer with Result 0, a non-empty
// Address and a non-zero Port; the fallback otherwise.
Endpoint ChooseServer(HRESULT fetched, const Protocol::CRecommendServerRes& answer,
                      const Endpoint& fallback);

} // namespace Session
