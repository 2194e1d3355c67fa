// Where the command line takes a session's credentials from: options first, then the
// environment (ORVMSG_SP, ORVMSG_USER, ORVMSG_KEY, ORVMSG_TICKET, ORVMSG_AUTH_KEY,
// ORVMSG_USER_VERSION), then the local server's demo account.
#pragma once

#include "tools/orvmsg/Options.h"

#include <string>

namespace Cli {

struct Credentials {
    std::string serviceProviderId;
    std::string endUserId;
    std::string keyText;
    std::string authTicket;
    int authKey = 0;
    std::string userVersion;
};

// False (with a message on stderr) when --auth-key or ORVMSG_AUTH_KEY is not a number.
bool ReadCredentials(const Options& options, Credentials* out);

} // namespace Cli
