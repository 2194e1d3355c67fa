// Sessions end to end: connect, registration, the recommendation and its fallback, handles,
// many sessions at once, and requests from several threads.
#include "tests/e2e/SessionFixture.h"

#include <future>
#include <thread>
#include <vector>

namespace e2e {
namespace {

using OrvServer::RecommendMode;
using OrvServer::SessionState;
using OrvServer::TranscriptDirection;

// Registration leaves the session Registered with the account's fields. A server Result passes
// through ORVSetConfig unchanged, and an unknown job gives kNoSuchJob. The transcript lists
// exactly the four requests in order.
TEST_F(SessionE2E, ConnectRegistersAndCloseEndsTheSession)
{
    int handle = 0;
    ASSERT_EQ(Connect(&handle), ORV_OK);
    EXPECT_GT(handle, 0);
    const std::uint64_t id = OnlySession();
    const auto info = server.Session(id);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->state, SessionState::Registered);
    EXPECT_EQ(info->serviceProviderId, OrvServer::DemoAccount().serviceProviderId);
    EXPECT_EQ(info->userVersion, "e2e");
    EXPECT_FALSE(info->version.empty());

    EXPECT_EQ(ORVSetConfig(handle, 1), ORV_OK);
    EXPECT_EQ(server.Session(id)->sendReport, 1);
    server.ForceNextResult("req_set", 77);
    EXPECT_EQ(ORVSetConfig(handle, 0), 77) << "the server's Result passes through unchanged";
    EXPECT_EQ(ORVDeleteMessage(handle, "job-1"), OrvServer::ResultCode::kNoSuchJob);
    EXPECT_EQ(server.TranscriptMethods(id, TranscriptDirection::Received),
              (std::vector<std::string>{"req_regist", "req_set", "req_set", "req_delete_message"}));

    // After Close the server sees the session go, and the handle is refused.
    Close(handle);
    EXPECT_TRUE(server.WaitUntil([&] { return server.Sessions().empty(); }, 5s));
    EXPECT_EQ(ORVSetConfig(handle, 1), ORV_ERR_INVALID_HANDLE);
}

// Connecting and closing first frees the handle number that the next connect will get. After two
// refused registrations, a good connect must get that same number back.
TEST_F(SessionE2E, RegistrationRefusedByTheServerReturnsItsResultAndFreesTheHandle)
{
    OrvServer::Account wrongTicket = OrvServer::DemoAccount();
    wrongTicket.authTicket = "wrong";
    OrvServer::Account unknown = OrvServer::DemoAccount();
    unknown.endUserId = "nobody";
    int before = 0;
    ASSERT_EQ(Connect(&before), ORV_OK);
    Close(before);
    for (const auto& [account, expected] :
         {std::pair{wrongTicket, OrvServer::ResultCode::kBadCredentials},
          std::pair{unknown, OrvServer::ResultCode::kUnknownAccount}}) {
        int handle = -1;
        EXPECT_EQ(Connect(&handle, account), expected);
        EXPECT_EQ(handle, -1) << "left untouched";
    }
    int after = 0;
    ASSERT_EQ(Connect(&after), ORV_OK);
    EXPECT_EQ(after, before) << "failed connects gave their handle back";
}

TEST_F(SessionE2E, RecommendationAnswersAndTheFallback)
{
    struct Case {
        const char* name;
        RecommendMode mode;
    };
    // Every mode is tried with the fallback pointing at a refused port and then at the server.
    // Only Normal, or a fallback to the server, connects, and either result must come within 3 s.
    const Case cases[] = {
        {"normal", RecommendMode::Normal},
        {"non-zero Result", RecommendMode::ResultNonZero},
        {"empty Address", RecommendMode::EmptyAddress},
        {"garbage", RecommendMode::Garbage},
        {"HTTP error", RecommendMode::HttpError},
        {"silent", RecommendMode::Silent},
    };
    for (const Case& c : cases) {
        for (bool fallbackIsServer : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fallbackIsServer ? ", fallback" : ""));
            OrvServer::RecommendAnswer answer;
            answer.mode = c.mode;
            server.SetRecommendAnswer(answer);
            SetFallback(fallbackIsServer ? server.ProtocolPort() : refused.Port());
            int handle = 0;
            const auto start = Clock::now();
            const int code = Connect(&handle);
            EXPECT_LT(Clock::now() - start, 3s);
            const bool reachable = c.mode == RecommendMode::Normal || fallbackIsServer;
            EXPECT_EQ(code, reachable ? ORV_OK : ORV_ERR_NETWORK);
            if (code == ORV_OK)
                Close(handle);
        }
    }
}

TEST_F(SessionE2E, UnreachableServersFailWithinTheConnectBound)
{
    // A backlog of one, filled in advance, means a new connect is never accepted and hangs until
    // the connect timer ends it.
    orvtest::LoopbackListener silent(1);
    ASSERT_TRUE(silent.FillAcceptQueue());
    struct Case {
        const char* name;
        std::uint16_t port;
    };
    const Case cases[] = {{"refused", refused.Port()}, {"never answers", silent.Port()}};
    for (const Case& c : cases) {
        OrvServer::RecommendAnswer answer;
        answer.port = c.port; // the recommendation names a dead server
        server.SetRecommendAnswer(answer);
        int handle = -1;
        const auto start = Clock::now();
        EXPECT_EQ(Connect(&handle), ORV_ERR_NETWORK) << c.name;
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(ShortTimers().connectMs) + 2s)
            << c.name;
        EXPECT_EQ(handle, -1) << c.name;
    }
}

// Handles are handed out consecutively, and a closed handle is reused lowest first.
TEST_F(SessionE2E, ClosedHandlesAreHandedOutAgain)
{
    int a = 0, b = 0, c = 0;
    ASSERT_EQ(Connect(&a), ORV_OK);
    ASSERT_EQ(Connect(&b), ORV_OK);
    ASSERT_EQ(Connect(&c), ORV_OK);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, b + 1);
    Close(a);
    int again = 0;
    ASSERT_EQ(Connect(&again), ORV_OK);
    EXPECT_EQ(again, a) << "the lowest closed handle comes back first";
    Close(c);
    ASSERT_EQ(Connect(&again), ORV_OK);
    EXPECT_EQ(again, c);
    EXPECT_EQ(ORVSetConfig(a, 0), ORV_OK) << "the reused handle is a working session";
}

// Four threads each make 50 raw connects. The handles are added to open and must all be distinct,
// and the server must see 200 sessions.
TEST_F(SessionE2E, TwoHundredSessionsAtOnce)
{
    constexpr int kSessions = 200;
    constexpr int kThreads = 4;
    std::vector<std::future<std::vector<int>>> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.push_back(std::async(std::launch::async, [] {
            std::vector<int> handles;
            for (int i = 0; i < kSessions / kThreads; ++i) {
                int handle = 0;
                const auto demo = OrvServer::DemoAccount();
                if (ORVConnect(demo.serviceProviderId.c_str(), demo.endUserId.c_str(),
                               demo.keyText.c_str(), demo.authTicket.c_str(), demo.authKey, nullptr,
                               &handle) == ORV_OK)
                    handles.push_back(handle);
            }
            return handles;
        }));
    }
    std::vector<int> handles;
    for (auto& w : workers) {
        for (int h : w.get()) {
            handles.push_back(h);
            open.insert(h);
        }
    }
    ASSERT_EQ(handles.size(), static_cast<std::size_t>(kSessions));
    EXPECT_EQ(std::set<int>(handles.begin(), handles.end()).size(), handles.size());
    EXPECT_TRUE(server.WaitUntil([&] { return server.Sessions().size() == kSessions; }, 5s));
    for (int h : handles)
        EXPECT_EQ(ORVSetConfig(h, h % 2), ORV_OK) << h;
    for (int h : handles)
        Close(h);
    EXPECT_TRUE(server.WaitUntil([&] { return server.Sessions().empty(); }, 5s));
}

// The first answer is delayed 150 ms while four calls race. In the transcript each req_set must be
// followed by its res_set, which shows that only one request was in flight at a time.
TEST_F(SessionE2E, ConcurrentRequestsOnOneHandleAreSerialised)
{
    int handle = 0;
    ASSERT_EQ(Connect(&handle), ORV_OK);
    const std::uint64_t id = OnlySession();
    server.DelayNextResponse(150ms);
    constexpr int kCalls = 4;
    std::vector<std::future<int>> calls;
    for (int i = 0; i < kCalls; ++i)
        calls.push_back(
            std::async(std::launch::async, [handle, i] { return ORVSetConfig(handle, i); }));
    for (auto& call : calls)
        EXPECT_EQ(call.get(), ORV_OK);
    // Each req_set is answered before the next one is even written.
    std::vector<std::string> order;
    for (const auto& entry : server.Transcript(id)) {
        if (entry.method == "req_set" || entry.method == "res_set")
            order.push_back(entry.method);
    }
    ASSERT_EQ(order.size(), 2u * kCalls);
    for (std::size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(order[i], i % 2 == 0 ? "req_set" : "res_set") << i;
}

} // namespace
} // namespace e2e
