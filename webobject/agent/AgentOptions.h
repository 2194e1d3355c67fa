// The agent's command line.
//
//   pellor-agent [--port N] [--ready-file F] [--allow-origin O]... [--idle-seconds N]
//                [--max-objects N] [--no-registry-origins] [--help] [--version]
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace PellorAgent {

struct AgentOptions {
    std::uint16_t port = 0;                // 0: any free port
    std::string readyFile;                 // receives "port=N" once serving
    std::vector<std::string> allowOrigins; // beside the loopback defaults and the registry's
    unsigned idleSeconds = 600;
    unsigned maxObjects = 32;
    bool registryOrigins = true;
};

enum class ParseResult { Run, Help, Version, Bad };

// *message holds the reason for Bad. An origin pattern is checked here (ParseOrigin).
ParseResult ParseOptions(int argc, const char* const* argv, AgentOptions* options,
                         std::string* message);

std::string UsageText();

// Where the allowed origins are listed: the values (any names) of this key under HKCU and
// HKLM, each one an origin pattern.
constexpr const char* kAllowedOriginsKey = "Software\\ORVMSG\\PellorAgent\\AllowedOrigins";

} // namespace PellorAgent

namespace PellorAgent {

// The origin patterns listed under kAllowedOriginsKey, the user's first. A missing key lists
// nothing; values that are not origin patterns are left out and named in *ignored. A hive that
// another user could have changed gives none (Platform::Registry::CheckHiveTrust): *untrusted
// says why, one entry per hive. Either pointer may be null.
std::vector<std::string> RegisteredOrigins(std::vector<std::string>* ignored,
                                           std::vector<std::string>* untrusted = nullptr);

} // namespace PellorAgent
