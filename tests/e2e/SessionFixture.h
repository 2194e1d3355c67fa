// The C interface against the in-process local server. Each test gets a fresh server on free
// loopback ports; ORVConnect finds it through ORVMSG_RECOMMEND, and the fallback points at a
// port that refuses, so a connect that succeeds went where the recommendation said. Timers are
// shortened through the session's test seam; nothing waits for a real protocol time-out.
#pragma once

#include "ORVMSG_VAVU.h"

#include "sdk/session/SessionConfig.h"
#include "server/MessageServer.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/unit/sdk/session/SessionTestKit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>

namespace e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using OrvServer::CMessageServer;
using sessiontest::KickoutLog;

inline Session::SessionTimers ShortTimers()
{
    Session::SessionTimers timers;
    timers.connectMs = 1000;
    timers.requestMs = 400;
    timers.pingMs = 60000;
    timers.recommendConnectMs = 500;
    timers.recommendTotalMs = 800;
    return timers;
}

class SessionE2E : public ::testing::Test {
protected:
    // A case that needs a server configured otherwise passes its options up from its own
    // fixture's constructor.
    explicit SessionE2E(OrvServer::ServerOptions options = {}) : server(std::move(options)) {}

    void SetUp() override
    {
        Session::SetTimersForTesting(ShortTimers());
        ASSERT_EQ(server.Start(), S_OK);
        ::setenv("ORVMSG_RECOMMEND", server.RecommendHostPort().c_str(), 1);
        SetFallback(refused.Port());
    }
    void TearDown() override
    {
        for (int handle : open)
            ORVClose(handle);
        server.Stop();
        ::unsetenv("ORVMSG_RECOMMEND");
        ::unsetenv("ORVMSG_FALLBACK");
        Session::ResetTimersForTesting();
    }

    void SetFallback(std::uint16_t port)
    {
        ::setenv("ORVMSG_FALLBACK", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
    }

    // ORVConnect with the demo account; the handle is closed at tear-down.
    int Connect(int* handle, const OrvServer::Account& account = OrvServer::DemoAccount())
    {
        const int code = ORVConnect(account.serviceProviderId.c_str(), account.endUserId.c_str(),
                                    account.keyText.c_str(), account.authTicket.c_str(),
                                    account.authKey, "e2e", handle);
        if (code == ORV_OK)
            open.insert(*handle);
        return code;
    }
    int ConnectWithKickouts(KickoutLog& log)
    {
        int handle = 0;
        EXPECT_EQ(Connect(&handle), ORV_OK);
        EXPECT_EQ(ORVSetKickoutCallbackFunc(handle, &KickoutLog::Callback, &log), ORV_OK);
        return handle;
    }
    void Close(int handle)
    {
        ORVClose(handle);
        open.erase(handle);
    }

    // The id of the only open session.
    std::uint64_t OnlySession()
    {
        EXPECT_TRUE(server.WaitUntil([&] { return server.Sessions().size() == 1; }, 5s));
        const auto sessions = server.Sessions();
        return sessions.empty() ? 0 : sessions.front().id;
    }
    std::size_t Count(std::uint64_t session, OrvServer::TranscriptDirection direction,
                      const std::string& method)
    {
        std::size_t n = 0;
        for (const std::string& m : server.TranscriptMethods(session, direction))
            n += m == method;
        return n;
    }
    bool WaitReceived(std::uint64_t session, const std::string& method, std::size_t count = 1)
    {
        return server.WaitUntil(
            [&] {
                return Count(session, OrvServer::TranscriptDirection::Received, method) >= count;
            },
            5s);
    }

    CMessageServer server;
    orvtest::RefusingPort refused;
    std::set<int> open;
};

} // namespace e2e
