// Opening and closing one library session for a command, with readable results.
#pragma once

#include "tools/orvmsg/Credentials.h"

#include <string>

namespace Cli {

// "23 (ORV_ERR_INVALID_ARG: A required argument is missing, empty or out of range.)"
std::string DescribeResult(int code);

// Connects and registers; prints the outcome. 0 and *handle on success, else the code.
int OpenSession(const Credentials& credentials, int* handle);

// The SessionID the server gave at registration, or "" when unknown.
std::string ServerSessionId(int handle);

} // namespace Cli
