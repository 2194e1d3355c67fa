#include "tools/orvmsg/Session.h"

#include "ORVMSG_VAVU.h"
#include "sdk/devaids/ORVDevAids.h"

#include <cstdio>

namespace Cli {

std::string DescribeResult(int code)
{
    std::string text = std::to_string(code) + " (";
    if (const char* name = ORVDevResultCodeName(code))
        text += std::string(name) + ": ";
    text += ORVDevResultCodeText(code);
    return text + ")";
}

int OpenSession(const Credentials& c, int* handle)
{
    int rc = ORVConnect(c.serviceProviderId.c_str(), c.endUserId.c_str(), c.keyText.c_str(),
                        c.authTicket.c_str(), c.authKey,
                        c.userVersion.empty() ? nullptr : c.userVersion.c_str(), handle);
    if (rc != ORV_OK)
        std::fprintf(stderr, "orvmsg: connect failed: %s\n", DescribeResult(rc).c_str());
    return rc;
}

std::string ServerSessionId(int handle)
{
    char id[1024];
    return ORVDevServerSessionId(handle, id, sizeof id) == ORV_OK ? std::string(id) : std::string();
}

} // namespace Cli
