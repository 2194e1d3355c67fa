#include "tools/orvmsg/Session.h"

#include "ORVMSG_VAVU.h"
#include "sdk/api/CClientTable.h"
#include "sdk/api/ResultCodes.h"

#include <cstdio>

namespace Cli {

std::string DescribeResult(int code)
{
    std::string text = std::to_string(code) + " (";
    if (const OrvApi::ResultCodeInfo* info = OrvApi::FindResultCode(code))
        text += std::string(info->name) + ": " + info->text;
    else
        text += OrvApi::ResultCodeText(code);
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
    OrvApi::CClientTable::Lookup found = OrvApi::CClientTable::Instance().Find(handle);
    return found.client ? found.client->GetCredentials().serverSessionId : std::string();
}

} // namespace Cli
