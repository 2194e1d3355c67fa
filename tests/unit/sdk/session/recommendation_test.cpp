// The server recommendation: the answer's parse, the choice between it and the fallback,
// and the HTTP request against a one-shot loopback responder, including the answers a
// broken service gives.
#include "sdk/session/Recommendation.h"

#include "tests/support/LoopbackPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Protocol::CRecommendServerRes;
using Session::Endpoint;

const std::string kAnswer = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<RCP method=\"res_recommend\"><Result>0</Result><Resource>"
                            "<Category>MAS</Category><ResourceID>m1</ResourceID>"
                            "<Address>127.0.0.9</Address><Port>7001</Port></Resource></RCP>";

// Serves one HTTP request on loopback with a fixed raw answer; an empty answer keeps the
// connection open without a word until the responder is destroyed.
class Responder {
public:
    // The thread starts in the constructor body, after every member is built, so the listener
    // exists before Serve runs. The destructor sets stop_ and joins, which closes the connection
    // only then.
    explicit Responder(std::string answer) : answer_(std::move(answer))
    {
        thread_ = std::thread([this] { Serve(); });
    }
    ~Responder()
    {
        stop_ = true;
        thread_.join();
    }
    std::uint16_t Port() const { return listener_.Port(); }
    // This is only valid after the fetch has returned, when Serve has finished reading the
    // request.
    std::string RequestLine() const { return request_.substr(0, request_.find("\r\n")); }

private:
    void Serve()
    {
        // If nobody connects within 5 s, Serve gives up and the destructor's join returns at once.
        auto connection = listener_.Accept(5000);
        if (!connection)
            return;
        // The request is read one byte at a time until the blank line that ends the headers, so
        // nothing past them is consumed.
        while (request_.find("\r\n\r\n") == std::string::npos) {
            std::string part = connection->ReceiveExactly(1, 5000);
            if (part.empty())
                return;
            request_ += part;
        }
        // After sending, the write side is shut down so the client sees the end of the answer. An
        // empty answer sends nothing, which gives the silent case.
        if (!answer_.empty()) {
            connection->Send(answer_);
            connection->ShutdownSend();
        }
        // The connection stays open until the destructor sets stop_.
        while (!stop_)
            std::this_thread::sleep_for(10ms);
    }

    orvtest::LoopbackListener listener_;
    std::string answer_;
    std::string request_; // read by the test only after the fetch returned
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A complete HTTP/1.1 response with the given status, an exact Content-Length and Connection:
// close.
std::string Http(int status, const std::string& body)
{
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

TEST(Recommendation, UrlHasTheServicePath)
{
    EXPECT_EQ(Session::RecommendUrl("rec.example", 8080),
              "http://rec.example:8080/catalogs/MAS/recommended/0");
}

// The document parses whether or not it ends in a NUL byte. A root other than RCP, or no bytes at
// all, fails.
TEST(Recommendation, ParseReadsTheResourceWithOrWithoutTerminator)
{
    for (const std::string& body : {kAnswer, kAnswer + std::string(1, '\0')}) {
        CRecommendServerRes answer;
        ASSERT_EQ(Session::ParseRecommendation(body.data(), body.size(), &answer), S_OK);
        EXPECT_EQ(answer.Result, 0);
        EXPECT_EQ(answer.Resource.Address, "127.0.0.9");
        EXPECT_EQ(answer.Resource.Port, 7001);
    }
    CRecommendServerRes answer;
    const std::string wrongRoot = "<MAS method=\"x\"><Result>0</Result></MAS>";
    EXPECT_TRUE(FAILED(Session::ParseRecommendation(wrongRoot.data(), wrongRoot.size(), &answer)));
    EXPECT_TRUE(FAILED(Session::ParseRecommendation("", 0, &answer)));
}

// The answer is chosen only when the fetch succeeded, Result is 0, Address is non-empty and Port
// is non-zero. Any single failure falls back.
TEST(Recommendation, AnythingButAUsableAnswerFallsBack)
{
    const Endpoint fallback{"127.0.0.1", 80};
    struct Case {
        const char* name;
        HRESULT fetched;
        std::int32_t result;
        std::string address;
        std::uint16_t port;
        bool usesAnswer;
    };
    const Case cases[] = {
        {"usable", S_OK, 0, "10.1.2.3", 9000, true},
        {"fetch failed", E_FAIL, 0, "10.1.2.3", 9000, false},
        {"non-zero Result", S_OK, 3, "10.1.2.3", 9000, false},
        {"empty Address", S_OK, 0, "", 9000, false},
        {"port 0", S_OK, 0, "10.1.2.3", 0, false},
    };
    for (const Case& c : cases) {
        CRecommendServerRes answer;
        answer.Result = c.result;
        answer.Resource.Address = c.address;
        answer.Resource.Port = c.port;
        const Endpoint chosen = Session::ChooseServer(c.fetched, answer, fallback);
        EXPECT_EQ(chosen.host, c.usesAnswer ? c.address : fallback.host) << c.name;
        EXPECT_EQ(chosen.port, c.usesAnswer ? c.port : fallback.port) << c.name;
    }
}

TEST(Recommendation, FetchGetsTheDocumentFromTheService)
{
    Responder service(Http(200, kAnswer));
    CRecommendServerRes answer;
    ASSERT_EQ(Session::FetchRecommendation({"127.0.0.1", service.Port()}, 1000, 2000, &answer),
              S_OK);
    EXPECT_EQ(answer.Resource.Address, "127.0.0.9");
    // The request line shows the GET uses the same path RecommendUrl builds.
    EXPECT_EQ(service.RequestLine(), "GET /catalogs/MAS/recommended/0 HTTP/1.1");
}

TEST(Recommendation, FetchFailsForEveryBrokenService)
{
    struct Case {
        const char* name;
        std::string answer;
    };
    const Case cases[] = {
        {"HTTP error", Http(500, kAnswer)},
        {"redirect is not followed",
         "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n"},
        {"garbage body", Http(200, "not a document")},
        {"body larger than any answer",
         Http(200, std::string(Session::kMaxRecommendBody + 1, 'x'))},
        {"not HTTP", "\x01\x02\x03 nonsense\r\n\r\n"},
    };
    for (const Case& c : cases) {
        Responder service(c.answer);
        CRecommendServerRes answer;
        EXPECT_TRUE(FAILED(
            Session::FetchRecommendation({"127.0.0.1", service.Port()}, 1000, 2000, &answer)))
            << c.name;
    }
}

// With the short time limits of 200 and 300 ms, a responder that never speaks gives the
// never-answered code within 2 s. A refusing port gives the refused code.
TEST(Recommendation, FetchIsBoundedForSilentRefusingAndReservedHosts)
{
    orvtest::RefusingPort refusing;
    Responder silent("");
    const auto start = std::chrono::steady_clock::now();
    CRecommendServerRes answer;
    EXPECT_EQ(Session::FetchRecommendation({"127.0.0.1", silent.Port()}, 200, 300, &answer),
              MakeHResult(0x8007274Cu));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(Session::FetchRecommendation({"127.0.0.1", refusing.Port()}, 200, 300, &answer),
              MakeHResult(0x8007274Du));
    // Answered without asking any resolver: the build's default host is such a name.
    EXPECT_EQ(Session::FetchRecommendation({"recommend.orvmsg.invalid", 80}, 200, 300, &answer),
              MakeHResult(0x80072AF9u));
}

} // namespace
