// Opening and closing one library session for a command, with readable results.
#pragma once

#include "ORVMSG_VAVU.h"
#include "tools/orvmsg/Credentials.h"

#include <string>

namespace Cli {

// "23 (ORV_ERR_INVALID_ARG: A required argument is missing, empty or out of range.)"
std::string DescribeResult(int code);

// Connects and registers; prints the outcome. 0 and *handle on success, else the code.
int OpenSession(const Credentials& credentials, int* handle);

// The SessionID the server gave at registration, or "" when unknown.
std::string ServerSessionId(int handle);

// Opens a session with the command's credentials, runs body(handle) and closes it: body's
// result, 2 for unusable credentials, 1 when the session cannot be opened.
template <class Body> int WithSession(const Options& options, Body&& body)
{
    Credentials credentials;
    if (!ReadCredentials(options, &credentials))
        return 2;
    int handle = 0;
    if (OpenSession(credentials, &handle) != ORV_OK)
        return 1;
    const int rc = body(handle);
    ORVClose(handle);
    return rc;
}

} // namespace Cli
