/*
 * Fills a Credentials record field by field from the named option, else the environment variable,
 * else a fixed demo value; the auth key is read as text the same way, then parsed as an int.
 */
#include "tools/orvmsg/Credentials.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace Cli {
namespace {

std::string Pick(const Options& options, const char* option, const char* variable,
                 const char* fallback)
{
    // An option given as empty text still wins, and so does an environment variable set to the
    // empty string.
    if (auto value = options.Get(option))
        return *value;
    if (const char* value = std::getenv(variable))
        return value;
    return fallback;
}

} // namespace

bool ReadCredentials(const Options& options, Credentials* out)
{
    out->serviceProviderId = Pick(options, "sp", "ORVMSG_SP", "demo-sp");
    out->endUserId = Pick(options, "user", "ORVMSG_USER", "demo-user");
    out->keyText = Pick(options, "key", "ORVMSG_KEY", "demo-key");
    out->authTicket = Pick(options, "ticket", "ORVMSG_TICKET", "demo-ticket");
    out->userVersion = Pick(options, "user-version", "ORVMSG_USER_VERSION", "");
    const std::string authKey = Pick(options, "auth-key", "ORVMSG_AUTH_KEY", "0");
    const char* end = authKey.data() + authKey.size();
    auto [ptr, ec] = std::from_chars(authKey.data(), end, out->authKey);
    // "12x" fails because parsing stops before the end; the text fields are already written by the
    // time false is returned.
    if (ec != std::errc() || ptr != end) {
        std::fprintf(stderr, "orvmsg: the auth key \"%s\" is not a number\n", authKey.c_str());
        return false;
    }
    return true;
}

} // namespace Cli
