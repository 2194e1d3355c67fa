// The recommendation endpoint, asked over plain HTTP, in each of its answer modes.
#include "tests/support/HttpProbe.h"
#include "tests/unit/server/ServerFixture.h"

#include "sdk/protocol/RecommendServer.h"

#include <thread>

namespace orvtest {
namespace {

using OrvServer::RecommendAnswer;
using OrvServer::RecommendMode;

constexpr const char* kPath = "/catalogs/MAS/recommended/0";

HRESULT ParseRecommendation(const std::string& body, Protocol::CRecommendServerRes* record)
{
    HVTL::CRefPtr<HVTL::CHeapStream> stream;
    HRESULT hr = HVTL::CHeapStream::Create(stream.AdoptOut());
    if (FAILED(hr)) {
        return hr;
    }
    hr = stream->Write(body.data(), static_cast<ULONG>(body.size()), nullptr);
    if (SUCCEEDED(hr)) {
        hr = Protocol::ReadRecommendDocument(stream.get(), *record);
    }
    return hr;
}

RecommendAnswer Answer(RecommendMode mode, std::int32_t result = 503, std::string address = {},
                       std::uint16_t port = 0)
{
    RecommendAnswer answer;
    answer.mode = mode;
    answer.result = result;
    answer.address = std::move(address);
    answer.port = port;
    return answer;
}

class RecommendTest : public ServerFixture {};

TEST_F(RecommendTest, PointsAtTheProtocolPort)
{
    const HttpAnswer answer = HttpGet(server_->RecommendPort(), kPath);
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body.find('\0'), std::string::npos);
    Protocol::CRecommendServerRes record;
    ASSERT_EQ(ParseRecommendation(answer.body, &record), S_OK);
    EXPECT_EQ(record.Result, 0);
    EXPECT_EQ(record.Resource.Address, "127.0.0.1");
    EXPECT_EQ(record.Resource.Port, server_->ProtocolPort());
    // And that port speaks the protocol.
    RawClient client(record.Resource.Port);
    EXPECT_EQ(client.RegisterDemo(), OrvServer::ResultCode::kOk);
}

TEST_F(RecommendTest, FailureModes)
{
    struct Case {
        const char* name;
        RecommendAnswer answer;
        int status;
        bool parses;
        std::int32_t result;
        std::string address;
        std::uint16_t port; // 0: the protocol port
    };
    const Case cases[] = {
        {"result non-zero", Answer(RecommendMode::ResultNonZero, 503), 200, true, 503, "127.0.0.1",
         0},
        {"empty address", Answer(RecommendMode::EmptyAddress), 200, true, 0, "", 0},
        {"elsewhere", Answer(RecommendMode::Normal, 0, "127.0.0.9", 9), 200, true, 0, "127.0.0.9",
         9},
        {"garbage", Answer(RecommendMode::Garbage), 200, false, 0, "", 0},
        {"http error", Answer(RecommendMode::HttpError), 500, false, 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_->SetRecommendAnswer(c.answer);
        const HttpAnswer answer = HttpGet(server_->RecommendPort(), kPath);
        EXPECT_EQ(answer.status, c.status);
        Protocol::CRecommendServerRes record;
        const HRESULT hr = ParseRecommendation(answer.body, &record);
        EXPECT_EQ(SUCCEEDED(hr), c.parses);
        if (c.parses) {
            EXPECT_EQ(record.Result, c.result);
            EXPECT_EQ(record.Resource.Address, c.address);
            EXPECT_EQ(record.Resource.Port, c.port ? c.port : server_->ProtocolPort());
        }
    }
}

TEST_F(RecommendTest, OtherPathsAreNotFound)
{
    // "/" is the inbox page.
    for (const char* path :
         {"/catalogs/XYZ/recommended/0", "/catalogs/MAS/recommended/x", "/catalogs/MAS"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(HttpGet(server_->RecommendPort(), path).status, 404);
    }
}

TEST_F(RecommendTest, SilentAnswersNothingUntilReleased)
{
    server_->SetRecommendAnswer(Answer(RecommendMode::Silent));
    EXPECT_EQ(HttpGet(server_->RecommendPort(), kPath, 300).status, 0);

    // A request waiting in silence is answered once the mode changes.
    HttpAnswer late;
    std::thread asker([&] { late = HttpGet(server_->RecommendPort(), kPath, 5000); });
    std::this_thread::sleep_for(200ms); // let it reach the handler (it passes either way)
    server_->SetRecommendAnswer({});
    asker.join();
    EXPECT_EQ(late.status, 200);
}

TEST_F(RecommendTest, StopIsQuickWhileARequestIsSilent)
{
    server_->SetRecommendAnswer(Answer(RecommendMode::Silent));
    RawClient waiting(server_->RecommendPort());
    ASSERT_TRUE(waiting.SendBytes("GET /catalogs/MAS/recommended/0 HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::this_thread::sleep_for(100ms); // let the request reach its handler
    const auto start = std::chrono::steady_clock::now();
    server_->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_TRUE(waiting.WaitClosed(2000));
}

// Sixty connections that never send a request, and ten that trickle one, once took every
// worker: a client's fetch waited seconds (its connect gives up at 5 s). A fetch now finds a
// thread of its own, and the idle connections of one user give way to its new ones.
TEST_F(RecommendTest, IdleAndTricklingConnectionsDoNotDelayAFetch)
{
    const std::uint16_t port = server_->RecommendPort();
    Tricklers slow(port, 10, 50);
    EXPECT_TRUE(slow.AllTaken()) << "some connections were never read";
    std::vector<std::unique_ptr<LoopbackConnection>> idle;
    for (int i = 0; i < 60; ++i) {
        idle.push_back(ConnectLoopback(port));
        ASSERT_TRUE(idle.back());
    }
    for (int i = 0; i < 3; ++i) {
        const HttpAnswer answer = HttpGet(port, kPath, 1500);
        EXPECT_EQ(answer.status, 200) << "fetch " << i << " waited behind idle connections";
    }
}

TEST(RecommendOptionsTest, CanBeSwitchedOff)
{
    OrvServer::ServerOptions options;
    options.recommendEnabled = false;
    OrvServer::CMessageServer server(options);
    ASSERT_EQ(server.Start(), S_OK);
    EXPECT_EQ(server.RecommendPort(), 0);
    EXPECT_EQ(server.RecommendHostPort(), "");
    EXPECT_NE(server.ProtocolPort(), 0);
}

} // namespace
} // namespace orvtest
