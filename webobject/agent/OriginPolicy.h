// Who may talk to the agent. A page is known by the Origin header its browser sends; the agent
// answers only the origins on its list and, against DNS rebinding (a foreign name resolving to
// 127.0.0.1), only requests whose Host header names the loopback address and the agent's own
// port.
//
// Origin patterns are "scheme://host" with an optional ":port" or ":*" (any port, including
// none). Scheme and host compare without regard to case; a pattern without a port matches only
// an origin without one. The default list is the loopback pages: http://127.0.0.1:* and
// http://localhost:*.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace PellorAgent {

struct OriginParts {
    std::string scheme; // lower case
    std::string host;   // lower case, IPv6 literals in brackets
    std::string port;   // digits, "*" (patterns only) or empty
};

// Parses a serialised origin as browsers send it ("http://127.0.0.1:8080"): no path, query,
// user information or trailing slash; "null" and anything else gives nothing. With
// allowWildcardPort, ":*" is accepted as the port (patterns).
std::optional<OriginParts> ParseOrigin(std::string_view text, bool allowWildcardPort = false);

class COriginPolicy {
public:
    // Starts with the loopback defaults.
    COriginPolicy();

    // False (nothing added) when the pattern does not parse.
    bool Allow(std::string_view pattern);
    // Forgets every pattern, the defaults too (tests; an empty list answers nobody).
    void Clear() { patterns_.clear(); }

    bool IsOriginAllowed(std::string_view origin) const;
    const std::vector<std::string>& Patterns() const { return texts_; }

private:
    std::vector<OriginParts> patterns_;
    std::vector<std::string> texts_;
};

// The Host header of a request to an agent listening on 127.0.0.1:port: "127.0.0.1:port" or
// "localhost:port" (any case). A missing port, another port or any other name is refused.
bool IsAgentHost(std::string_view host, std::uint16_t port);

} // namespace PellorAgent
