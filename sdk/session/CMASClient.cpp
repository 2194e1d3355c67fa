#include "sdk/session/CMASClient.h"

namespace Session {

namespace {
bool NonEmpty(const char* s)
{
    return s != nullptr && *s != '\0';
}
} // namespace

bool CMASClient::RegistrationArgumentsValid(const char* serviceProviderId, const char* endUserId,
                                            const char* keyText, const char* authTicket,
                                            int authKey)
{
    return NonEmpty(serviceProviderId) && NonEmpty(endUserId) && NonEmpty(keyText) &&
           NonEmpty(authTicket) && authKey >= 0;
}

HRESULT CMASClient::Connect()
{
    // No transport yet: the connection cannot be set up.
    return HRESULT_FROM_WIN32(10061);
}

int CMASClient::Register(const char* serviceProviderId, const char* endUserId,
                         const char* keyText, const char* authTicket, int authKey,
                         const char* /*userVersion*/)
{
    if (!RegistrationArgumentsValid(serviceProviderId, endUserId, keyText, authTicket, authKey))
        return ORV_ERR_INVALID_ARG;
    return ORV_ERR_NETWORK;
}

void CMASClient::Terminate()
{
    kickout.Exchange(nullptr, nullptr);
}

} // namespace Session
