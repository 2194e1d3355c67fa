/*
 * Builds the fixed demo account and gives each session state a lower-case name.
 */
#include "server/ServerTypes.h"

namespace OrvServer {

Account DemoAccount()
{
    return Account{"demo-sp", "demo-user", "demo-ticket", 0, "demo-key"};
}

const char* SessionStateName(SessionState state)
{
    switch (state) {
    case SessionState::Connected:
        return "connected";
    case SessionState::Registered:
        return "registered";
    case SessionState::KickedOut:
        return "kicked-out";
    case SessionState::Closed:
        return "closed";
    }
    // Only a value outside the four enumerators reaches this.
    return "?";
}

} // namespace OrvServer
