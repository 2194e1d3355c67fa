// What a session is configured with when ORVConnect creates it: where the recommendation
// service and the fallback server are, the version text registration reports, whether the
// transport logs, and the session's timers.
//
// The addresses are build constants (CMake cache variables ORVMSG_RECOMMEND_HOST/_PORT and
// ORVMSG_FALLBACK_ADDRESS/_PORT). For testing and local development ORVConnect also reads:
//   ORVMSG_RECOMMEND=host:port       the recommendation service
//   ORVMSG_FALLBACK=address:port     the server used when the recommendation gives none
//   ORVMSG_TRANSPORT_LOG=FILE[:MASK] a transport log ("stderr" or a file; MASK default 15)
// Unset, the build constants apply and the transport logs nothing. A value that does not
// parse is ignored with a line on the debug output.
//
// Timers are process-wide values that sessions copy when they are created. The defaults are
// the protocol's; SetTimersForTesting is the seam through which tests shorten them. It is
// not exported from the shared library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Session {

struct Endpoint {
    std::string host; // host name or dotted IPv4 address
    std::uint16_t port = 0;
};

struct SessionTimers {
    std::uint32_t connectMs = 3000;          // transport connect time-out
    std::uint32_t requestMs = 20000;         // wait for the response of one request
    std::uint32_t pingMs = 180000;           // keep-alive period
    std::uint32_t recommendConnectMs = 2000; // HTTP connect to the recommendation service
    std::uint32_t recommendTotalMs = 5000;   // whole recommendation request
};

struct SessionConfig {
    Endpoint recommend;
    Endpoint fallback;
    std::string transportLog; // ORVMSG_TRANSPORT_LOG as given; empty: no transport log
    std::string versionText;  // the Version of req_regist
    SessionTimers timers;

    // The build constants and the current timers; no environment, empty version text.
    static SessionConfig Defaults();
    // Defaults, overridden by the environment variables above.
    static SessionConfig FromEnvironment();
};

// "host:port" with a port of 1 to 65535 and a host of letters, digits, '.', '-' and '_'
// only (the host becomes part of a URL). False leaves *out untouched.
bool ParseEndpoint(std::string_view text, Endpoint* out);

// A name under the reserved top-level domain "invalid" (RFC 6761, 6.4): a look-up must fail
// and is never sent to a resolver.
bool IsReservedInvalidName(std::string_view host);

// The timers new sessions start with.
SessionTimers CurrentTimers();
// Tests only: replaces the timers of sessions created from now on.
void SetTimersForTesting(const SessionTimers& timers);
// Tests only: back to the protocol's defaults.
void ResetTimersForTesting();

} // namespace Session
