/*
 * Builds the configuration a session starts from: Defaults takes the build-constant endpoints and
 * a copy of the process-wide timers, and FromEnvironment lays the environment's overrides over
 * that. Endpoint overrides go through ParseEndpoint, so a malformed value leaves the default in
 * place. The timers live in one global guarded by a mutex, so tests can replace them while
 * sessions copy them.
 */
#include "sdk/session/SessionConfig.h"

#include "platform/debugout/DebugOutput.h"

#include <cctype>
#include <cstdlib>
#include <mutex>

#ifndef ORVMSG_RECOMMEND_HOST
#define ORVMSG_RECOMMEND_HOST "recommend.orvmsg.invalid"
#endif
#ifndef ORVMSG_RECOMMEND_PORT
#define ORVMSG_RECOMMEND_PORT 80
#endif
#ifndef ORVMSG_FALLBACK_ADDRESS
#define ORVMSG_FALLBACK_ADDRESS "127.0.0.1"
#endif
#ifndef ORVMSG_FALLBACK_PORT
#define ORVMSG_FALLBACK_PORT 80
#endif

namespace Session {

namespace {

// Starts as SessionTimers{}, the protocol defaults, until a test replaces it.
std::mutex g_timersMutex;
SessionTimers g_timers; // guarded by g_timersMutex

bool HostCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

// Reads one endpoint variable over `target`; a malformed value keeps the target.
void EndpointFromEnvironment(const char* name, Endpoint* target)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return;
    if (!ParseEndpoint(value, target))
        Platform::DebugPrintf("%s ignored: expected host:port\r\n", name);
}

} // namespace

bool ParseEndpoint(std::string_view text, Endpoint* out)
{
    // The last colon splits host from port, so "a:b:80" yields host "a:b", which then fails the
    // host-character check; a colon at 0 means an empty host.
    const std::size_t colon = text.rfind(':');
    if (out == nullptr || colon == std::string_view::npos || colon == 0)
        return false;
    const std::string_view host = text.substr(0, colon);
    const std::string_view digits = text.substr(colon + 1);
    for (char c : host) {
        if (!HostCharacter(c))
            return false;
    }
    // Five digits at most keeps the accumulation far below unsigned overflow; "65536" passes this
    // test and is rejected by the range check below, while "00080" is accepted as port 80.
    if (digits.empty() || digits.size() > 5)
        return false;
    unsigned port = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
        port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port == 0 || port > 65535)
        return false;
    out->host.assign(host);
    out->port = static_cast<std::uint16_t>(port);
    return true;
}

bool IsReservedInvalidName(std::string_view host)
{
    // Trailing dots are stripped so that a fully qualified form matches the same way.
    while (!host.empty() && host.back() == '.')
        host.remove_suffix(1); // "name.invalid." is the same name
    constexpr std::string_view kTld = "invalid";
    if (host.size() < kTld.size())
        return false;
    const std::string_view tail = host.substr(host.size() - kTld.size());
    for (std::size_t i = 0; i < kTld.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(tail[i])) != kTld[i])
            return false;
    }
    // The match must start a label: "invalid" and "a.INVALID" match, "notinvalid" does not.
    return host.size() == kTld.size() || host[host.size() - kTld.size() - 1] == '.';
}

SessionConfig SessionConfig::Defaults()
{
    SessionConfig config;
    config.recommend = {ORVMSG_RECOMMEND_HOST, static_cast<std::uint16_t>(ORVMSG_RECOMMEND_PORT)};
    config.fallback = {ORVMSG_FALLBACK_ADDRESS, static_cast<std::uint16_t>(ORVMSG_FALLBACK_PORT)};
    // A copy taken now, so later SetTimersForTesting calls do not reach this config.
    config.timers = CurrentTimers();
    return config;
}

SessionConfig SessionConfig::FromEnvironment()
{
    SessionConfig config = Defaults();
    EndpointFromEnvironment("ORVMSG_RECOMMEND", &config.recommend);
    EndpointFromEnvironment("ORVMSG_FALLBACK", &config.fallback);
    if (const char* log = std::getenv("ORVMSG_TRANSPORT_LOG"))
        config.transportLog = log;
    return config;
}

SessionTimers CurrentTimers()
{
    std::lock_guard<std::mutex> lock(g_timersMutex);
    return g_timers;
}

void SetTimersForTesting(const SessionTimers& timers)
{
    std::lock_guard<std::mutex> lock(g_timersMutex);
    g_timers = timers;
}

void ResetTimersForTesting()
{
    SetTimersForTesting(SessionTimers{});
}

} // namespace Session
