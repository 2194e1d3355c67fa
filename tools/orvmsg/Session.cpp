#include "tools/orvmsg/Session.h"

#include "ORVMSG_VAVU.h"
#include "sdk/api/CClientTable.h"
#include "sdk/api/ResultCodes.h"
#include "stow.h"

#include <cstdio>

namespace Cli {

std::string DescribeResult(int code)
{
    std::string text = std::to_string(code) + " (";
    if (const OrvApi::ResultCodeInfo* info = OrvApi::FindResultCode(code))
        text += std::string(info->name) + ": " + info->text;
    else if (const char* storage = stow_error_text(code))
        text += std::string("storage: ") + storage; // passed through from the storage client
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
