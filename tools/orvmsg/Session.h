// Opening and closing one library session for a command, with failures that say what was
// tried.
#pragma once

#include "ORVMSG_VAVU.h"
#include "tools/orvmsg/Commands.h"

#include <string>

namespace Cli {

// Connects and registers. ORV_OK and *handle on success; else the code, after a line on
// stderr that names it and, when nothing answered, the addresses that were asked.
int OpenSession(const Credentials& credentials, int* handle);

// Where ORVConnect looks for the server, as this process's environment sets it: "the
// recommendation service at HOST:PORT (ORVMSG_RECOMMEND)" and the fallback likewise.
std::string WhereConnectLooks();

// The SessionID the server gave at registration, or "" when unknown.
std::string ServerSessionId(int handle);

// ORVUpload, with a progress bar on stderr when both outputs are a terminal (CmdStorage.cpp).
int UploadWithProgress(int handle, int type, int kind, const std::string& paths, const char* cover,
                       ORV_FILE_INFO* info);

// Opens a session, runs body(handle) and closes it: body's exit code, or kExitFailed when
// the session cannot be opened.
template <class Body> int WithSession(const Invocation& in, Body&& body)
{
    int handle = 0;
    if (OpenSession(in.credentials, &handle) != ORV_OK)
        return kExitFailed;
    const int rc = body(handle);
    ORVClose(handle);
    return rc;
}

} // namespace Cli
