// A server that answers late, stops answering pings, kicks the user out, closes or talks
// garbage, and ORVClose at awkward moments: every call returns within its bound with its
// code, and the kickout callback fires exactly as documented.
#include "sdk/api/CClientTable.h"
#include "tests/e2e/SessionFixture.h"

#include <future>
#include <thread>

namespace e2e {
namespace {

using OrvServer::TranscriptDirection;

TEST_F(SessionE2E, LateResponseAfterTheTimeOut)
{
    KickoutLog kicks;
    const int handle = ConnectWithKickouts(kicks);
    const std::uint64_t id = OnlySession();
    server.DelayNextResponse(std::chrono::milliseconds(ShortTimers().requestMs) + 300ms);
    const auto start = Clock::now();
    EXPECT_EQ(ORVSetConfig(handle, 1), ORV_ERR_TIMEOUT);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(ShortTimers().requestMs) + 1s);
    // The time-out closed the connection: the server sees it go, the caller gets 14 from
    // now on, and the kickout callback says so once.
    EXPECT_TRUE(server.WaitUntil([&] { return server.Sessions().empty(); }, 5s));
    ASSERT_TRUE(kicks.WaitFor(1));
    EXPECT_EQ(kicks.Calls(), (std::vector<std::pair<int, int>>{{handle, ORV_ERR_NETWORK}}));
    EXPECT_EQ(ORVSetConfig(handle, 1), ORV_ERR_NETWORK);
    EXPECT_EQ(ORVDeleteMessage(handle, "job"), ORV_ERR_NETWORK);
    std::this_thread::sleep_for(400ms); // past the moment the response was due
    EXPECT_EQ(Count(id, TranscriptDirection::Sent, "res_set"), 0u);
    EXPECT_EQ(kicks.Calls().size(), 1u);
}

TEST_F(SessionE2E, ThreeUnansweredPingsEndTheSession)
{
    Session::SessionTimers timers = ShortTimers();
    timers.pingMs = 50;
    Session::SetTimersForTesting(timers);
    KickoutLog kicks;
    const int handle = ConnectWithKickouts(kicks);
    const std::uint64_t id = OnlySession();
    // Answered pings keep the session; then the server falls silent.
    ASSERT_TRUE(server.WaitUntil(
        [&] { return Count(id, TranscriptDirection::Sent, "res_ping") >= 3; }, 5s));
    server.SetAnswerPings(false);
    ASSERT_TRUE(kicks.WaitFor(1));
    EXPECT_EQ(kicks.Reasons(), std::vector<int>{ORV_ERR_NETWORK});
    // The client counted three unanswered pings before it closed. The server may not have
    // read the third: the close is abortive (linger 0), so bytes still unread are dropped.
    const auto client = OrvApi::CClientTable::Instance().Find(handle).client;
    ASSERT_TRUE(client);
    EXPECT_EQ(client->UnansweredPings(), 3) << "three unanswered, then the close";
    const std::size_t sent = Count(id, TranscriptDirection::Received, "req_ping");
    const std::size_t answered = Count(id, TranscriptDirection::Sent, "res_ping");
    EXPECT_GE(sent - answered, 2u);
    EXPECT_LE(sent - answered, 3u);
    EXPECT_EQ(ORVSetConfig(handle, 1), ORV_ERR_NETWORK);
}

TEST_F(SessionE2E, UnregistThenCloseCallsKickoutTwice)
{
    KickoutLog kicks;
    const int handle = ConnectWithKickouts(kicks);
    ASSERT_EQ(server.Kick(OnlySession(), 5, /*closeAfter=*/true), S_OK);
    ASSERT_TRUE(kicks.WaitFor(2));
    EXPECT_EQ(kicks.Calls(),
              (std::vector<std::pair<int, int>>{{handle, 5}, {handle, ORV_ERR_NETWORK}}));
    EXPECT_EQ(ORVSetConfig(handle, 1), ORV_ERR_NETWORK) << "the handle stays, unusable";
    Close(handle);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(kicks.Calls().size(), 2u);
}

TEST_F(SessionE2E, CloseAfterAKickoutCallsNoKickout)
{
    KickoutLog kicks;
    const int handle = ConnectWithKickouts(kicks);
    ASSERT_EQ(server.Kick(OnlySession(), 7, /*closeAfter=*/false), S_OK);
    ASSERT_TRUE(kicks.WaitFor(1));
    Close(handle);
    EXPECT_TRUE(server.WaitUntil([&] { return server.Sessions().empty(); }, 5s));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(kicks.Reasons(), std::vector<int>{7});
}

TEST_F(SessionE2E, BrokenStreamsCloseTheSession)
{
    struct Case {
        const char* name;
        HRESULT (CMessageServer::*fault)(std::uint64_t);
    };
    const Case cases[] = {
        {"garbage", &CMessageServer::SendGarbage},
        {"oversize document", &CMessageServer::SendOversize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KickoutLog kicks;
        const int handle = ConnectWithKickouts(kicks);
        ASSERT_EQ((server.*c.fault)(OnlySession()), S_OK);
        ASSERT_TRUE(kicks.WaitFor(1));
        EXPECT_EQ(kicks.Reasons(), std::vector<int>{ORV_ERR_NETWORK});
        EXPECT_EQ(ORVSetConfig(handle, 1), ORV_ERR_NETWORK);
        Close(handle);
        ASSERT_TRUE(server.WaitUntil([&] { return server.Sessions().empty(); }, 5s));
    }
}

TEST_F(SessionE2E, ServerClosingMidExchangeEndsTheRequestAtOnce)
{
    Session::SessionTimers timers = ShortTimers();
    timers.requestMs = 20000; // never reached: the close must end the wait
    Session::SetTimersForTesting(timers);
    for (auto mode : {OrvServer::CloseMode::Graceful, OrvServer::CloseMode::Reset}) {
        KickoutLog kicks;
        const int handle = ConnectWithKickouts(kicks);
        const std::uint64_t id = OnlySession();
        server.DropNextResponse(id);
        auto request = std::async(std::launch::async, [handle] { return ORVSetConfig(handle, 1); });
        ASSERT_TRUE(WaitReceived(id, "req_set"));
        const auto start = Clock::now();
        ASSERT_EQ(server.CloseSession(id, mode), S_OK);
        EXPECT_EQ(request.get(), ORV_ERR_NETWORK);
        EXPECT_LT(Clock::now() - start, 2s);
        ASSERT_TRUE(kicks.WaitFor(1));
        EXPECT_EQ(kicks.Reasons(), std::vector<int>{ORV_ERR_NETWORK});
        Close(handle);
    }
}

TEST_F(SessionE2E, CloseFromAnotherThreadWhileARequestWaits)
{
    Session::SessionTimers timers = ShortTimers();
    timers.requestMs = 20000; // never reached: ORVClose must end the wait
    Session::SetTimersForTesting(timers);
    KickoutLog kicks;
    const int handle = ConnectWithKickouts(kicks);
    const std::uint64_t id = OnlySession();
    server.DropNextResponse(id);
    auto request = std::async(std::launch::async, [handle] { return ORVSetConfig(handle, 1); });
    ASSERT_TRUE(WaitReceived(id, "req_set"));
    const auto start = Clock::now();
    Close(handle);
    EXPECT_EQ(request.get(), ORV_ERR_NETWORK);
    EXPECT_LT(Clock::now() - start, 2s);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(kicks.Reasons().empty()) << "never a kickout for ORVClose";
}

TEST_F(SessionE2E, CloseFromInsideTheKickoutCallback)
{
    struct Case {
        const char* name;
        bool unregist; // else the server just closes
    };
    for (const Case& c : {Case{"unregist", true}, Case{"lost connection", false}}) {
        SCOPED_TRACE(c.name);
        KickoutLog kicks;
        const int handle = ConnectWithKickouts(kicks);
        kicks.SetOnCall([handle](int h, int) {
            EXPECT_EQ(h, handle);
            EXPECT_EQ(ORVClose(h), ORV_OK);
        });
        const std::uint64_t id = OnlySession();
        ASSERT_EQ(c.unregist ? server.Kick(id, 4, true) : server.CloseSession(id), S_OK);
        ASSERT_TRUE(kicks.WaitFor(1));
        open.erase(handle);
        EXPECT_EQ(ORVSetConfig(handle, 1), ORV_ERR_INVALID_HANDLE);
        EXPECT_TRUE(server.WaitUntil([&] { return server.Sessions().empty(); }, 5s));
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(kicks.Reasons().size(), 1u) << "closed inside the first call: no second";
    }
}

} // namespace
} // namespace e2e
