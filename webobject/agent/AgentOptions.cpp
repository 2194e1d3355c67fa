/*
 * Turns the agent's command line into AgentOptions and supplies the usage text. ParseOptions walks
 * argv once, left to right. --help, --version and the first bad option end the walk at once, so
 * later arguments are never looked at, and options before them may already have written into
 * *options. Each value option consumes the next argument, whatever it looks like, and checks it
 * with ReadNumber or ParseOrigin before storing it. A repeated option overwrites the earlier
 * value, except --allow-origin, which appends.
 */
#include "webobject/agent/AgentOptions.h"

#include "webobject/agent/OriginPolicy.h"

#include <charconv>
#include <string_view>

namespace PellorAgent {

namespace {

// Accepts only a whole unsigned decimal string inside [min, max], with no sign, space or trailing
// text; *out is untouched on failure. Example: "80x" stops at 'x', so end falls short and it
// fails, and "" fails as invalid_argument. The bounds are passed max first, then min.
bool ReadNumber(std::string_view text, unsigned long max, unsigned long min, unsigned long* out)
{
    unsigned long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
        return false;
    *out = value;
    return true;
}

} // namespace

std::string UsageText()
{
    return "usage: pellor-agent [options]\n"
           "Hosts the PellorCOM objects for pages in a browser, on 127.0.0.1 only.\n"
           "  --port N              listen on port N (0, the default: any free port)\n"
           "  --ready-file F        write \"port=N\" to F once listening\n"
           "  --allow-origin O      also answer pages of origin O (repeatable), e.g.\n"
           "                        http://intranet.example:8080 or https://host:*\n"
           "  --idle-seconds N      release an object unused for N seconds (default 600)\n"
           "  --max-objects N       objects alive at once (default 32)\n"
           "  --no-registry-origins ignore the origins listed in the registry\n"
           "  --help, --version\n"
           "Pages of http://127.0.0.1:* and http://localhost:* are always answered; more come\n"
           "from the values of HKCU or HKLM\\Software\\ORVMSG\\PellorAgent\\AllowedOrigins.\n";
}

ParseResult ParseOptions(int argc, const char* const* argv, AgentOptions* options,
                         std::string* message)
{
    // Index 0 is the program name.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h")
            return ParseResult::Help;
        if (arg == "--version")
            return ParseResult::Version;
        if (arg == "--no-registry-origins") {
            options->registryOrigins = false;
            continue;
        }
        const bool takesValue = arg == "--port" || arg == "--ready-file" ||
                                arg == "--allow-origin" || arg == "--idle-seconds" ||
                                arg == "--max-objects";
        if (!takesValue) {
            *message = "unknown option: " + std::string(arg);
            return ParseResult::Bad;
        }
        // A value option given as the last argument has nothing to consume.
        if (i + 1 >= argc) {
            *message = std::string(arg) + " needs a value";
            return ParseResult::Bad;
        }
        // The value is taken verbatim even when it starts with "--", so "--port --help" fails as a
        // bad number instead of showing help.
        const std::string_view value = argv[++i];
        unsigned long number = 0;
        if (arg == "--port") {
            // 0 is accepted and keeps the meaning "any free port" that Bind gives it.
            if (!ReadNumber(value, 65535, 0, &number)) {
                *message = "--port takes a number from 0 to 65535";
                return ParseResult::Bad;
            }
            // The range check above keeps this narrowing to 16 bits lossless.
            options->port = static_cast<std::uint16_t>(number);
        } else if (arg == "--ready-file") {
            if (value.empty()) {
                *message = "--ready-file needs a file name";
                return ParseResult::Bad;
            }
            options->readyFile = std::string(value);
        } else if (arg == "--allow-origin") {
            // A pattern ParseOrigin refuses stops parsing. What is stored is the argument as
            // typed, not a parsed form.
            if (!ParseOrigin(value, true)) {
                *message = "--allow-origin: not an origin: " + std::string(value);
                return ParseResult::Bad;
            }
            options->allowOrigins.emplace_back(value);
        } else if (arg == "--idle-seconds") {
            // The upper bound is 7 * 24 * 3600 = 604800 seconds, one week. 0 is refused because
            // the minimum is 1.
            if (!ReadNumber(value, 7 * 24 * 3600, 1, &number)) {
                *message = "--idle-seconds takes a number of seconds from 1";
                return ParseResult::Bad;
            }
            options->idleSeconds = static_cast<unsigned>(number);
        } else {
            if (!ReadNumber(value, 1024, 1, &number)) {
                *message = "--max-objects takes a number from 1 to 1024";
                return ParseResult::Bad;
            }
            options->maxObjects = static_cast<unsigned>(number);
        }
    }
    // With no arguments the loop does nothing and every default in AgentOptions stays.
    return ParseResult::Run;
}

} // namespace PellorAgent
