/*
 * Opens library sessions and, when connecting fails, explains where the connection was sought,
 * naming the ORVMSG_RECOMMEND and ORVMSG_FALLBACK variables or the build's defaults. OpenSession
 * prints every failure itself, so callers only check the code it returns.
 */
#include "tools/orvmsg/Session.h"

#include "sdk/devaids/ORVDevAids.h"
#include "tools/orvmsg/Output.h"

#include <cstdio>
#include <cstdlib>

// The library's build constants, handed to this program by its build (the library does not
// publish them).
#ifndef ORVMSG_DEFAULT_RECOMMEND
#define ORVMSG_DEFAULT_RECOMMEND "the built-in recommendation host"
#endif
#ifndef ORVMSG_DEFAULT_FALLBACK
#define ORVMSG_DEFAULT_FALLBACK "the built-in fallback server"
#endif

namespace Cli {
namespace {

std::string Endpoint(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    // An empty variable counts as unset, so the built-in default is reported instead.
    if (value != nullptr && *value != '\0')
        return std::string(value) + " (" + variable + ")";
    return std::string(fallback) + " (built in; set " + variable + " to change it)";
}

} // namespace

std::string WhereConnectLooks()
{
    return "the recommendation service at " +
           Endpoint("ORVMSG_RECOMMEND", ORVMSG_DEFAULT_RECOMMEND) +
           ", then the fallback server at " + Endpoint("ORVMSG_FALLBACK", ORVMSG_DEFAULT_FALLBACK);
}

int OpenSession(const Credentials& c, int* handle)
{
    const int rc = ORVConnect(c.serviceProviderId.c_str(), c.endUserId.c_str(), c.keyText.c_str(),
                              c.authTicket.c_str(), c.authKey,
                              c.userVersion.empty() ? nullptr : c.userVersion.c_str(), handle);
    if (rc == ORV_OK)
        return rc;
    PrintFailure("connect failed", rc);
    // Only a network failure or a timeout lists the addresses asked; a code from the server
    // instead names the user and service provider that were refused.
    if (rc == ORV_ERR_NETWORK || rc == ORV_ERR_TIMEOUT)
        std::fprintf(stderr, "orvmsg: nothing usable answered; asked %s\n",
                     WhereConnectLooks().c_str());
    else if (MeaningOf(rc).origin == "server")
        std::fprintf(stderr, "orvmsg: the server refused user \"%s\" of service provider \"%s\"\n",
                     c.endUserId.c_str(), c.serviceProviderId.c_str());
    return rc;
}

std::string ServerSessionId(int handle)
{
    char id[1024];
    // On failure the buffer is never read and "" is returned.
    return ORVDevServerSessionId(handle, id, sizeof id) == ORV_OK ? std::string(id) : std::string();
}

} // namespace Cli
