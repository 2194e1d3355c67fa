// The session engine against a scripted peer: connect and fallback, registration, the
// synchronous exchange and its time-out, the receive dispatch, keep-alive, kickouts and
// Terminate from any thread. The end-to-end cases against the local server are in tests/e2e.
#include "sdk/session/SessionConfig.h"
#include "tests/support/DebugOutputCapture.h"
#include "tests/unit/sdk/session/SessionTestKit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace sessiontest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A one-byte string holding NUL. Each raw document in the dispatch cases ends with it, so each
// arrives terminated. It is built with std::string(1, '\0') because a "\0" literal would convert
// to an empty string.
std::string Zero()
{
    return std::string(1, '\0');
}

// Each test gets a fresh client that leads to the scripted peer and whose other endpoint is a port
// that refuses every connection. A test that needs other timers or another fallback calls Recreate
// with its own config.
class Engine : public ::testing::Test {
protected:
    // The first test shows the client ending up on the peer's port after the refusing port gives
    // it no recommendation.
    void SetUp() override { Recreate(ConfigFor(peer.Port(), refused.Port())); }
    // Terminating here stops the client before the fixture's members are destroyed. The Terminate
    // test shows that no kickout comes after Terminate returns.
    void TearDown() override
    {
        if (client)
            client->Terminate();
    }

    // The old client is terminated before it is replaced, so it calls no callback after the swap.
    // The handle 7 set here is the first value of every kickout call the tests record.
    void Recreate(Session::SessionConfig config)
    {
        if (client)
            client->Terminate();
        client = MakeClient(std::move(config));
        ASSERT_TRUE(client);
        client->SetHandle(7);
        client->kickout.Exchange(&KickoutLog::Callback, &kicks);
    }

    // An ASSERT in this helper returns only from the helper, not from the test.
    void ConnectToPeer()
    {
        ASSERT_EQ(client->Connect(), S_OK);
        ASSERT_TRUE(peer.Accept());
    }

    // std::launch::async forces a thread of its own. SetConfig can then block for its response
    // while the test thread plays the peer: it reads the request and sends the answer.
    std::future<int> SetConfigAsync(int value)
    {
        return std::async(std::launch::async, [this, value] { return client->SetConfig(value); });
    }

    // These are declared before client, so they are destroyed after it. The peer and the kickout
    // log outlive the client.
    Peer peer;
    orvtest::RefusingPort refused;
    KickoutLog kicks;
    ClientPtr client;
};

// The recommendation port refuses, so Connect goes to the fallback, the peer on 127.0.0.1. The
// debug lines are matched exactly, CRLF included.
TEST_F(Engine, ConnectFallsBackWhenNoRecommendationIsToBeHad)
{
    TestSupport::DebugOutputCapture debug;
    ConnectToPeer();
    EXPECT_TRUE(client->IsConnected());
    EXPECT_EQ(client->Server().host, "127.0.0.1");
    EXPECT_EQ(client->Server().port, peer.Port());
    EXPECT_TRUE(debug.Contains("CMASClient::OnConnect(0x0)\r\n"));
    EXPECT_TRUE(debug.Contains("CMASClient::Connect(127.0.0.1, " + std::to_string(peer.Port()) +
                               ") - hr=0x0\r\n"));
    // A second Connect on a live session reports S_FALSE, not an error.
    EXPECT_EQ(client->Connect(), S_FALSE) << "already connected";
}

// The recommendation port refuses in every case. The fallback alone decides the code Connect
// returns. A connect time-out of 300 ms with the 3 s bound shows no case waits long.
TEST_F(Engine, ConnectFailuresReturnTheTransportCodeWithoutKickout)
{
    // Its accept queue is filled, so a further connect to it gets no answer: the "never answered"
    // case.
    orvtest::RefusingPort closed;
    orvtest::LoopbackListener full(1);
    ASSERT_TRUE(full.FillAcceptQueue());
    struct Case {
        const char* name;
        std::string host;
        std::uint16_t port;
        HRESULT expected;
    };
    const Case cases[] = {
        {"refused", "127.0.0.1", closed.Port(), MakeHResult(0x8007274Du)},
        {"never answered", "127.0.0.1", full.Port(), MakeHResult(0x8007274Cu)},
        {"reserved name, never looked up", "server.invalid", 80, MakeHResult(0x80072AF9u)},
    };
    for (const Case& c : cases) {
        Session::SessionConfig config = ConfigFor(0, refused.Port());
        config.fallback = {c.host, c.port};
        config.timers.connectMs = 300;
        Recreate(config);
        const auto start = Clock::now();
        EXPECT_EQ(client->Connect(), c.expected) << c.name;
        // This bound holds even for the unanswered connect, so the 300 ms connect time-out is what
        // ends it.
        EXPECT_LT(Clock::now() - start, 3s) << c.name;
        EXPECT_FALSE(client->IsConnected()) << c.name;
        // A failed Connect leaves no session: requests report a network error.
        EXPECT_EQ(client->SetConfig(1), ORV_ERR_NETWORK) << c.name;
    }
    // The pause leaves time for a late kickout to be recorded. A failed Connect must call none.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(kicks.Reasons().empty());
}

TEST_F(Engine, RegistrationSendsItsFieldsAndKeepsCredentialsOnlyOnSuccess)
{
    // The loop registers once with result 0 and once with 403. Register runs on its own thread
    // because it waits for res_regist.
    for (int result : {0, 403}) {
        SCOPED_TRACE(result);
        Recreate(ConfigFor(peer.Port(), refused.Port()));
        ConnectToPeer();
        auto registered = std::async(std::launch::async, [this] {
            return client->Register("sp", "user", "secret-key", "ticket", 42, "uv1");
        });
        const std::string request = peer.Read();
        EXPECT_EQ(MethodOf(request), "req_regist");
        EXPECT_EQ(FieldOf(request, "ServiceProviderID"), "sp");
        EXPECT_EQ(FieldOf(request, "EndUserID"), "user");
        EXPECT_EQ(FieldOf(request, "AuthTicket"), "ticket");
        EXPECT_EQ(FieldOf(request, "AuthKey"), "42");
        EXPECT_EQ(FieldOf(request, "Version"), "9.8.7.6");
        EXPECT_EQ(FieldOf(request, "UserVersion"), "uv1");
        // AuthKey carries the number 42 passed to Register. The key text "secret-key" appears
        // nowhere in the request.
        EXPECT_EQ(request.find("secret-key"), std::string::npos) << "the key text never travels";
        ASSERT_TRUE(peer.SendResult("res_regist", result));
        EXPECT_EQ(registered.get(), result);
        // Only the successful registration keeps the key text. After 403 the credentials hold an
        // empty key.
        EXPECT_EQ(client->GetCredentials().keyText.str(), result == 0 ? "secret-key" : "");
    }
}

TEST_F(Engine, RequestsNeedAConnectionAndValidArguments)
{
    EXPECT_EQ(client->SetConfig(1), ORV_ERR_NETWORK);
    EXPECT_EQ(client->DeleteMessage("job"), ORV_ERR_NETWORK);
    // An empty key is refused before the connection is checked: the same call with key "k" reports
    // the network error instead.
    EXPECT_EQ(client->Register("sp", "u", "", "t", 0, nullptr), ORV_ERR_INVALID_ARG);
    EXPECT_EQ(client->Register("sp", "u", "k", "t", 0, nullptr), ORV_ERR_NETWORK);
}

// The peer reads the request and never answers. SetConfig returns ORV_ERR_TIMEOUT no sooner than
// 350 ms after it was sent. The client then closes the connection and calls the kickout once, with
// handle 7 and ORV_ERR_NETWORK.
TEST_F(Engine, TimeoutClosesTheConnectionAndLaterRequestsFail)
{
    TestSupport::DebugOutputCapture debug;
    ConnectToPeer();
    const auto start = Clock::now();
    auto pending = SetConfigAsync(1);
    EXPECT_EQ(MethodOf(peer.Read()), "req_set");
    EXPECT_EQ(pending.get(), ORV_ERR_TIMEOUT);
    EXPECT_GE(Clock::now() - start, 350ms);
    EXPECT_TRUE(peer.WaitClosed());
    ASSERT_TRUE(kicks.WaitFor(1));
    EXPECT_TRUE(debug.Contains("CMASClient::OnClose(0x8007274c)\r\n"));
    EXPECT_EQ(kicks.Calls(), (std::vector<std::pair<int, int>>{{7, ORV_ERR_NETWORK}}));
    EXPECT_EQ(client->SetConfig(1), ORV_ERR_NETWORK);
}

// If the unasked res_set 77 were kept, the later SetConfig would return 77 instead of 5. The 50 ms
// pause lets the receive side see it before the request goes out.
TEST_F(Engine, ResponsesOnlyReachTheRequestWaitingForTheirKind)
{
    ConnectToPeer();
    // Unasked: nobody waits, so it is dropped rather than left for the next request.
    ASSERT_TRUE(peer.SendResult("res_set", 77));
    std::this_thread::sleep_for(50ms);
    auto pending = SetConfigAsync(1);
    EXPECT_EQ(MethodOf(peer.Read()), "req_set");
    // A response of another kind does not end the wait.
    ASSERT_TRUE(peer.SendResult("res_delete_message", 9));
    ASSERT_TRUE(peer.SendResult("res_set", 5));
    EXPECT_EQ(pending.get(), 5);
    EXPECT_TRUE(client->IsConnected());
}

// A case that closes must end in one kickout with ORV_ERR_NETWORK. A case that does not close must
// leave the session able to finish a request.
TEST_F(Engine, DispatchIgnoresUnknownMethodsAndClosesOnUnreadableDocuments)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool closes;
    };
    const Case cases[] = {
        {"unknown method", "<MAS method=\"res_unknown\"><Result>0</Result></MAS>" + Zero(), false},
        {"not XML", "garbage, not a document" + Zero(), true},
        {"other root", "<XYZ method=\"res_set\"><Result>0</Result></XYZ>" + Zero(), true},
        {"handled method, broken body", "<MAS method=\"res_set\"><Result>0</Res></MAS>" + Zero(),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KickoutLog local;
        Recreate(ConfigFor(peer.Port(), refused.Port()));
        // Each case counts its calls in a log of its own by swapping the callback in.
        client->kickout.Exchange(&KickoutLog::Callback, &local);
        ConnectToPeer();
        ASSERT_TRUE(peer.Send(c.bytes));
        if (c.closes) {
            EXPECT_TRUE(peer.WaitClosed());
            ASSERT_TRUE(local.WaitFor(1));
            EXPECT_EQ(local.Reasons(), std::vector<int>{ORV_ERR_NETWORK});
            EXPECT_EQ(client->SetConfig(1), ORV_ERR_NETWORK);
        } else {
            auto pending = SetConfigAsync(1);
            EXPECT_EQ(MethodOf(peer.Read()), "req_set");
            ASSERT_TRUE(peer.SendResult("res_set", 0));
            EXPECT_EQ(pending.get(), 0);
        }
        // This Terminate must come before `local` goes out of scope at the end of the iteration. A
        // later kickout would otherwise reach a destroyed log.
        client->Terminate();
    }
}

// With a 60 ms ping timer and no answers, the peer sees exactly three req_ping documents, each
// with Result 0. Then Read returns empty. The client closes with code 1 and calls the kickout with
// ORV_ERR_NETWORK.
TEST_F(Engine, ThreeUnansweredPingsCloseTheConnectionWithCodeOne)
{
    TestSupport::DebugOutputCapture debug;
    Session::SessionConfig config = ConfigFor(peer.Port(), refused.Port());
    config.timers.pingMs = 60;
    Recreate(config);
    ConnectToPeer();
    int pings = 0;
    for (std::string doc = peer.Read(); !doc.empty(); doc = peer.Read()) {
        EXPECT_EQ(MethodOf(doc), "req_ping");
        EXPECT_EQ(FieldOf(doc, "Result"), "0");
        ++pings;
    }
    EXPECT_EQ(pings, 3);
    ASSERT_TRUE(kicks.WaitFor(1));
    EXPECT_TRUE(debug.Contains("CMASClient::OnClose(0x1)\r\n"));
    EXPECT_EQ(kicks.Reasons(), std::vector<int>{ORV_ERR_NETWORK});
}

// Each ping is answered, so the session stays up through six of them. At most one ping may be
// unanswered when checked, since one may have been sent and not yet answered.
TEST_F(Engine, AnsweredPingsKeepTheConnectionUp)
{
    Session::SessionConfig config = ConfigFor(peer.Port(), refused.Port());
    config.timers.pingMs = 40;
    Recreate(config);
    ConnectToPeer();
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(MethodOf(peer.Read()), "req_ping") << i;
        ASSERT_TRUE(peer.SendResult("res_ping", 0));
    }
    EXPECT_TRUE(client->IsConnected());
    EXPECT_LE(client->UnansweredPings(), 1);
    EXPECT_TRUE(kicks.Reasons().empty());
}

// req_unregist calls the kickout with its own Reason, here 5, and leaves the connection open. The
// peer's close then calls it a second time with ORV_ERR_NETWORK.
TEST_F(Engine, UnregistCallsKickoutWithItsReasonAndTheCloseAgainWithFourteen)
{
    ConnectToPeer();
    Protocol::CMASRequestUnregist unregist;
    unregist.Reason = 5;
    ASSERT_TRUE(peer.Send(unregist));
    ASSERT_TRUE(kicks.WaitFor(1));
    EXPECT_TRUE(client->IsConnected()) << "a kickout alone leaves the session up";
    peer.Close();
    ASSERT_TRUE(kicks.WaitFor(2));
    EXPECT_EQ(kicks.Calls(), (std::vector<std::pair<int, int>>{{7, 5}, {7, ORV_ERR_NETWORK}}));
}

// Terminate closes the connection and empties the kickout slot, so it calls no kickout. Connect
// afterwards is refused with the code below rather than connecting again.
TEST_F(Engine, TerminateCallsNoKickoutAndNothingAfterItReturns)
{
    ConnectToPeer();
    client->Terminate();
    EXPECT_TRUE(peer.WaitClosed());
    EXPECT_FALSE(client->kickout.Load());
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(kicks.Reasons().empty());
    EXPECT_EQ(client->Connect(), MakeHResult(0x80004004u)) << "no reconnect after Terminate";
}

// The 20 s request timer means only Terminate can end the wait within the 2 s bound. The waiting
// SetConfig then reports ORV_ERR_NETWORK, and no kickout is called.
TEST_F(Engine, TerminateFromAnotherThreadEndsAWaitingRequestAtOnce)
{
    Session::SessionConfig config = ConfigFor(peer.Port(), refused.Port());
    config.timers.requestMs = 20000;
    Recreate(config);
    ConnectToPeer();
    auto pending = SetConfigAsync(1);
    ASSERT_EQ(MethodOf(peer.Read()), "req_set");
    const auto start = Clock::now();
    client->Terminate();
    EXPECT_EQ(pending.get(), ORV_ERR_NETWORK);
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_TRUE(kicks.Reasons().empty());
}

TEST_F(Engine, TerminateFromInsideTheKickoutCallback)
{
    // Once from the callback of req_unregist (inside the receive dispatch), once from the
    // callback of a lost connection (a work item).
    for (bool unregist : {true, false}) {
        SCOPED_TRACE(unregist ? "unregist" : "lost connection");
        KickoutLog local;
        Recreate(ConfigFor(peer.Port(), refused.Port()));
        client->kickout.Exchange(&KickoutLog::Callback, &local);
        // A raw pointer, so the hook holds no reference of its own to the client.
        CMASClient* raw = client.get();
        local.SetOnCall([raw](int, int) { raw->Terminate(); });
        ConnectToPeer();
        if (unregist) {
            Protocol::CMASRequestUnregist request;
            request.Reason = 3;
            ASSERT_TRUE(peer.Send(request));
            EXPECT_TRUE(peer.WaitClosed());
        } else {
            peer.Close();
        }
        ASSERT_TRUE(local.WaitFor(1));
        // The pause leaves time for a second kickout; the reasons below show there is none.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(local.Reasons(), std::vector<int>{unregist ? 3 : ORV_ERR_NETWORK});
        EXPECT_FALSE(client->IsConnected());
    }
}

// Whichever request goes first, each response is 100 plus the SendReport of the request just read.
// The futures get 101 and 102 only if each response reaches its own request.
TEST_F(Engine, ConcurrentRequestsOnOneClientAreSerialised)
{
    ConnectToPeer();
    auto first = SetConfigAsync(1);
    auto second = SetConfigAsync(2);
    const std::string a = peer.Read();
    EXPECT_EQ(MethodOf(a), "req_set");
    // Nothing arrives within 150 ms: the second request is held until the first is answered.
    EXPECT_EQ(peer.Read(150), "") << "the second request waits for the first one's response";
    ASSERT_TRUE(peer.SendResult("res_set", 100 + std::stoi(FieldOf(a, "SendReport"))));
    const std::string b = peer.Read();
    EXPECT_EQ(MethodOf(b), "req_set");
    EXPECT_NE(FieldOf(a, "SendReport"), FieldOf(b, "SendReport"));
    ASSERT_TRUE(peer.SendResult("res_set", 100 + std::stoi(FieldOf(b, "SendReport"))));
    EXPECT_EQ(first.get(), 101);
    EXPECT_EQ(second.get(), 102);
}

// Only the record types that satisfy OutgoingMessage are written, and their count must equal
// kClientToServerCount. Each document read must begin with "<?xml" at offset 0 and carry its
// method in the order written.
TEST_F(Engine, EveryOutgoingRecordIsOneDocumentUnderItsMethod)
{
    ConnectToPeer();
    std::vector<std::string> written;
    Protocol::ForEachMessageType([&](auto type) {
        using R = typename decltype(type)::type;
        if constexpr (Session::OutgoingMessage<R>) {
            R record;
            EXPECT_EQ(client->Write(record), S_OK) << R::kMethod;
            written.push_back(R::kMethod);
        }
    });
    EXPECT_EQ(written.size(), Protocol::kClientToServerCount);
    for (const std::string& method : written) {
        const std::string document = peer.Read();
        EXPECT_EQ(document.rfind("<?xml", 0), 0u) << "one terminator, nothing in between";
        EXPECT_EQ(MethodOf(document), method);
    }
}

TEST_F(Engine, TransportLogWritesLinesAndDumpsToItsFile)
{
    const std::string path = ::testing::TempDir() + "session_transport.log";
    // The log file is removed first, so lines left by an earlier run cannot satisfy the checks.
    std::remove(path.c_str());
    Session::SessionConfig config = ConfigFor(peer.Port(), refused.Port());
    // The ":15" suffix is the mask; the config test shows 15 is also the mask when no number is
    // given.
    config.transportLog = path + ":15";
    Recreate(config);
    ConnectToPeer();
    auto pending = SetConfigAsync(3);
    ASSERT_EQ(MethodOf(peer.Read()), "req_set");
    ASSERT_TRUE(peer.SendResult("res_set", 0));
    ASSERT_EQ(pending.get(), 0);
    client->Terminate();
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("][CMASClient][Info] Send : hr=0x00000000\r\n"), std::string::npos);
    EXPECT_NE(text.str().find("<SendReport>3</SendReport>"), std::string::npos);
    EXPECT_NE(text.str().find("][Info] XML Received\r\n"), std::string::npos);
    std::remove(path.c_str());
}

} // namespace
} // namespace sessiontest
