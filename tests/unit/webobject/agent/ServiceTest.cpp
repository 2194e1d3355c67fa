#include "platform/comlite/ClassFactory.h"
#include "tests/support/HttpProbe.h"
#include "tests/unit/webobject/agent/object/TestObject.h"
#include "webobject/agent/AgentService.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace PellorAgent;
using Json = nlohmann::json;

namespace {

const char* const kPage = "http://127.0.0.1:8000";
constexpr char16_t kControl[] = u"{6A0E51D2-3B7C-4F0E-9C11-5B2D7E40A201}";
constexpr char16_t kUnsafeControl[] = u"{6A0E51D2-3B7C-4F0E-9C11-5B2D7E40A202}";

// An agent on a free loopback port whose factory makes test objects and counts creations.
class AgentServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        COriginPolicy origins;
        origins.Allow("https://intranet.example:8443");
        service_ = std::make_unique<CAgentService>(
            std::move(origins),
            [this](const std::u16string& progId, IUnknown** object) -> HRESULT {
                ++factoryCalls_;
                *object = nullptr;
                if (progId != u"Test.Safe")
                    return CO_E_CLASSSTRING;
                *object = AgentTest::NewTestObject(AgentTest::Safety::Safe);
                return S_OK;
            },
            CObjectTable::Limits{}, HttpLimits());
        // <object classid>: the first class is a safe control, the second one refuses
        // IObjectSafety, anything else is not registered.
        service_->Objects().SetControlFactory(
            [this](const std::u16string& clsid, IUnknown** object, std::string* why) -> HRESULT {
                ++factoryCalls_;
                *object = nullptr;
                if (clsid == kControl)
                    *object = AgentTest::NewTestObject(AgentTest::Safety::Safe);
                else if (clsid == kUnsafeControl)
                    *object = AgentTest::NewTestObject(AgentTest::Safety::Refuses);
                else
                    *why = "the class is not registered";
                return *object ? S_OK : REGDB_E_CLASSNOTREG;
            });
        service_->SetLog([this](const std::string& line) {
            std::lock_guard lock(logMutex_);
            log_.push_back(line);
        });
        ASSERT_TRUE(service_->Bind(0));
        port_ = service_->Port();
        server_ = std::thread([this] { service_->Run(); });
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        // Run starts listening on its thread; the socket is bound already, so connecting
        // works at once, and an answer shows the loop runs.
        for (int i = 0; i < 200 && !client_->Get("/pellor.js"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    virtual Platform::Http::Limits HttpLimits() const { return {}; }

    void TearDown() override
    {
        service_->Stop();
        server_.join();
        service_.reset();
    }

    httplib::Headers Headers(const std::string& origin) const
    {
        httplib::Headers headers;
        if (!origin.empty())
            headers.emplace("Origin", origin);
        return headers;
    }
    httplib::Result Post(const std::string& path, const std::string& body,
                         const std::string& origin = kPage)
    {
        return client_->Post(path.c_str(), Headers(origin), body, "application/json");
    }
    std::string Create(const std::string& origin = kPage)
    {
        auto res = Post("/objects", R"({"progId":"Test.Safe"})", origin);
        if (!res || res->status != 200)
            return "";
        return Json::parse(res->body).value("id", "");
    }

    std::vector<std::string> Log()
    {
        std::lock_guard lock(logMutex_);
        return log_;
    }

    std::unique_ptr<CAgentService> service_;
    std::uint16_t port_ = 0;
    std::mutex logMutex_;
    std::vector<std::string> log_;
    std::thread server_;
    std::unique_ptr<httplib::Client> client_;
    std::atomic<int> factoryCalls_{0};
};

// True when a TCP connection to address:port is accepted.
bool Connects(int family, const char* address, std::uint16_t port)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        inet_pton(AF_INET, address, &in->sin_addr);
        length = sizeof *in;
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        inet_pton(AF_INET6, address, &in6->sin6_addr);
        length = sizeof *in6;
    }
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0;
    close(fd);
    return connected;
}

// The objects act for whoever reaches them, so the agent listens on 127.0.0.1 alone: not on
// every address (where another loopback address, or the machine's own addresses, would reach
// it too), and never shared with another program on the same port.
TEST_F(AgentServiceTest, OnlyItsOwnLoopbackAddressAndPortReachIt)
{
    EXPECT_TRUE(Connects(AF_INET, "127.0.0.1", port_));
    EXPECT_FALSE(Connects(AF_INET, "127.0.0.2", port_))
        << "the agent listens on more than 127.0.0.1";
    EXPECT_FALSE(Connects(AF_INET6, "::1", port_)) << "the agent listens on IPv6 too";

    CAgentService second(
        COriginPolicy{},
        [](const std::u16string&, IUnknown** object) -> HRESULT {
            *object = nullptr;
            return E_FAIL;
        },
        CObjectTable::Limits{});
    EXPECT_FALSE(second.Bind(port_)) << "a second agent shares the port";
}

TEST_F(AgentServiceTest, AnAllowedPageCreatesCallsReadsAndReleases)
{
    auto created = Post("/objects", R"({"progId":"Test.Safe"})");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->status, 200);
    EXPECT_EQ(created->get_header_value("Access-Control-Allow-Origin"), kPage);
    EXPECT_EQ(created->get_header_value("Vary"), "Origin");
    const std::string id = Json::parse(created->body).at("id");
    ASSERT_TRUE(IsObjectIdForm(id));

    auto call = Post("/objects/" + id + "/call", R"({"member":"Echo","args":["a","b",null]})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->status, 200);
    EXPECT_EQ(Json::parse(call->body), Json::parse(R"({"value":"a|b|<empty>"})"));

    auto flag = Post("/objects/" + id + "/get", R"({"member":"Flag"})");
    ASSERT_TRUE(flag);
    EXPECT_EQ(Json::parse(flag->body), Json::parse(R"({"value":true})"));
    auto nothing = Post("/objects/" + id + "/get", R"({"member":"nothing"})");
    EXPECT_EQ(Json::parse(nothing->body), Json::parse(R"({"value":""})"));

    // A method read as a property is refused without running; the page then calls it.
    auto post = Post("/objects/" + id + "/get", R"({"member":"Post"})");
    EXPECT_EQ(Json::parse(post->body)["error"]["hresult"], "0x80020003");
    auto notified = Post("/objects/" + id + "/get", R"({"member":"Notified"})");
    EXPECT_EQ(Json::parse(notified->body)["value"], 0);

    auto unknown = Post("/objects/" + id + "/call", R"({"member":"Nope"})");
    EXPECT_EQ(unknown->status, 200);
    EXPECT_EQ(Json::parse(unknown->body)["error"]["hresult"], "0x80020006");
    auto failed = Post("/objects/" + id + "/call", R"({"member":"Fail"})");
    EXPECT_EQ(Json::parse(failed->body)["error"]["message"], "it failed");
    EXPECT_EQ(Json::parse(failed->body)["error"]["hresult"], "0x80004005");

    // The beacon a page sends on hide: text/plain, no preflight.
    auto released = client_->Post(("/objects/" + id + "/release").c_str(), Headers(kPage), "",
                                  "text/plain;charset=UTF-8");
    ASSERT_TRUE(released);
    EXPECT_EQ(released->status, 204);
    EXPECT_EQ(service_->Objects().Count(), 0u);
    auto gone = Post("/objects/" + id + "/get", R"({"member":"Flag"})");
    EXPECT_EQ(gone->status, 404);
    EXPECT_EQ(Json::parse(gone->body)["error"]["hresult"], "0x80010108");
}

TEST_F(AgentServiceTest, CreationFailuresNameTheHResult)
{
    auto res = Post("/objects", R"({"progId":"No.Such.Class"})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const auto error = Json::parse(res->body)["error"];
    EXPECT_EQ(error["hresult"], "0x800401F3");
    EXPECT_EQ(error["number"], static_cast<std::int32_t>(0x800401F3u));

    auto bad = Post("/objects", "not json");
    EXPECT_EQ(bad->status, 400);
    EXPECT_EQ(Json::parse(bad->body)["error"]["hresult"], "0x80070057");
    const std::string id = Create();
    auto badCall = Post("/objects/" + id + "/call", R"({"member":"Echo","args":[{}]})");
    EXPECT_EQ(badCall->status, 400);
    auto readWithArgs = Post("/objects/" + id + "/get", R"({"member":"Flag","args":["x"]})");
    EXPECT_EQ(readWithArgs->status, 400);
}

// A page's <object classid> is made through the control factory and then is an object like
// any other (same ids, routes and origin rule); a refusal answers the page and the log says why.
TEST_F(AgentServiceTest, AControlIsMadeByClassIdAndRefusalsAreLoggedWithTheReason)
{
    auto made = Post("/controls", R"({"clsid":"{6A0E51D2-3B7C-4F0E-9C11-5B2D7E40A201}"})");
    ASSERT_TRUE(made);
    const std::string id = Json::parse(made->body).value("id", "");
    ASSERT_TRUE(IsObjectIdForm(id)) << made->body;
    auto echo = Post("/objects/" + id + "/call", R"({"member":"Echo","args":["a"]})");
    EXPECT_EQ(Json::parse(echo->body), Json::parse(R"({"value":"a"})"));
    auto elsewhere =
        Post("/objects/" + id + "/get", R"({"member":"Flag"})", "https://intranet.example:8443");
    EXPECT_EQ(elsewhere->status, 404);

    const struct {
        const char* body;
        const char* hresult;
        const char* logged; // in the log line, after the class
    } refused[] = {
        {R"({"clsid":"{6A0E51D2-3B7C-4F0E-9C11-5B2D7E40A202}"})", "0x80070005",
         "not safe for scripting"},
        {R"({"clsid":"{6A0E51D2-3B7C-4F0E-9C11-5B2D7E40A2FF}"})", "0x80040154",
         "the class is not registered"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.body);
        auto res = Post("/controls", c.body);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(Json::parse(res->body)["error"]["hresult"], c.hresult);
        const auto log = Log();
        ASSERT_FALSE(log.empty());
        EXPECT_NE(log.back().find("not created control {6A0E51D2"), std::string::npos)
            << log.back();
        EXPECT_NE(log.back().find(c.logged), std::string::npos) << log.back();
    }
    EXPECT_EQ(service_->Objects().Count(), 1u);
    EXPECT_EQ(Post("/controls", R"({"progId":"Test.Safe"})")->status, 400);
}

TEST_F(AgentServiceTest, OtherOriginsAndHostsGet403AndNothingRuns)
{
    const std::string id = Create();
    ASSERT_FALSE(id.empty());
    const int callsBefore = factoryCalls_;
    const struct {
        const char* origin;
        const char* host; // null: the client's own
    } refused[] = {
        {"http://127.0.0.2:8000", nullptr},
        {"http://evil.test", nullptr},
        {"null", nullptr},
        {"", nullptr}, // no Origin at all
        {kPage, "evil.test:1"},
        {kPage, "127.0.0.1:1"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(std::string(c.origin) + " " + (c.host ? c.host : ""));
        for (const std::string& path :
             {std::string("/objects"), std::string("/controls"), "/objects/" + id + "/call",
              "/objects/" + id + "/release"}) {
            httplib::Headers headers = Headers(c.origin);
            std::string hostText = c.host ? c.host : "";
            if (c.host)
                headers.emplace("Host", hostText);
            const char* body = path == "/objects" ? R"({"progId":"Test.Safe"})"
                               : path == "/controls"
                                   ? R"({"clsid":"{6A0E51D2-3B7C-4F0E-9C11-5B2D7E40A201}"})"
                                   : R"({"member":"Post"})";
            auto res = client_->Post(path.c_str(), headers, body, "application/json");
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 403);
            EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
        }
        httplib::Headers preflight = Headers(c.origin);
        preflight.emplace("Access-Control-Request-Method", "POST");
        if (c.host)
            preflight.emplace("Host", c.host);
        auto res = client_->Options("/objects", preflight);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 403);
        EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
    }
    // Nothing was made, nothing ran, nothing was released.
    EXPECT_EQ(factoryCalls_, callsBefore);
    EXPECT_EQ(service_->Objects().Count(), 1u);
    auto notified = Post("/objects/" + id + "/get", R"({"member":"Notified"})");
    EXPECT_EQ(Json::parse(notified->body)["value"], 0);
}

// A refusal comes before the request's body is read, and the body is the page's to choose
// (a no-cors POST of text). Were the connection kept, the agent would read that body as the
// next request, with an allowed Origin the page wrote itself. The refusal ends the connection
// instead, and nothing in the body runs.
TEST_F(AgentServiceTest, ARefusedRequestsBodyIsNeverReadAsARequest)
{
    const std::string host = "127.0.0.1:" + std::to_string(port_);
    const std::string create = R"({"progId":"Test.Safe"})";
    const std::string smuggled =
        "POST /objects HTTP/1.1\r\nHost: " + host + "\r\nOrigin: " + kPage +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(create.size()) +
        "\r\n\r\n" + create;
    const std::string request = "POST /objects/0123456789abcdef0123456789abcdef/call HTTP/1.1\r\n"
                                "Host: " +
                                host +
                                "\r\nOrigin: http://evil.test\r\nContent-Type: text/plain\r\n"
                                "Content-Length: " +
                                std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled;
    auto connection = orvtest::ConnectLoopback(port_);
    ASSERT_TRUE(connection);
    const orvtest::HttpReply reply = orvtest::Exchange(*connection, request);
    EXPECT_EQ(reply.status, 403);
    bool closed = false;
    const std::string after = connection->ReceiveUntilClosed(5000, &closed);
    EXPECT_TRUE(closed) << "the connection stayed open after the refusal";
    EXPECT_EQ(after, "") << "a second reply came: the body was read as a request";
    EXPECT_EQ(factoryCalls_, 0);
    EXPECT_EQ(service_->Objects().Count(), 0u);
}

// The log is one line per event. A page's text in it (a ProgID, a path) keeps its control
// characters escaped: a line break cannot end the entry and start a forged one, and a terminal
// escape does nothing to whoever reads the log.
TEST_F(AgentServiceTest, APageCannotForgeLogLines)
{
    const struct {
        const char* path;
        const char* body;
        const char* origin;
        const char* logged; // the entry, whole
    } cases[] = {
        {"/objects", R"({"progId":"Nobody\ncreated Test.Safe for http://127.0.0.1:8000"})", kPage,
         "not created Nobody\\x0acreated Test.Safe for http://127.0.0.1:8000 for "
         "http://127.0.0.1:8000: 0x800401F3"},
        {"/objects", R"({"progId":"Nobody\r\u001b[2J\u0085"})", kPage,
         "not created Nobody\\x0d\\x1b[2J\\u0085 for http://127.0.0.1:8000: 0x800401F3"},
        {"/objects", R"({"progId":"Nobody\\x0a"})", kPage,
         "not created Nobody\\\\x0a for http://127.0.0.1:8000: 0x800401F3"},
        {"/objects%0Areleased%20an%20object%20of%20x", "{}", "",
         "refused POST /objects\\x0areleased an object of x: origin (none)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + std::string(" ") + c.body);
        const std::size_t before = Log().size();
        ASSERT_TRUE(Post(c.path, c.body, c.origin));
        const auto log = Log();
        ASSERT_EQ(log.size(), before + 1);
        EXPECT_EQ(log.back(), c.logged);
    }
}

TEST_F(AgentServiceTest, PreflightNamesTheAskingOriginOnly)
{
    for (const char* origin : {kPage, "http://localhost:3000", "https://intranet.example:8443"}) {
        httplib::Headers headers = Headers(origin);
        headers.emplace("Access-Control-Request-Method", "POST");
        headers.emplace("Access-Control-Request-Headers", "content-type");
        headers.emplace("Access-Control-Request-Private-Network", "true");
        auto res = client_->Options("/objects", headers);
        ASSERT_TRUE(res) << origin;
        EXPECT_EQ(res->status, 204) << origin;
        EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), origin);
        EXPECT_EQ(res->get_header_value("Access-Control-Allow-Methods"), "POST");
        EXPECT_EQ(res->get_header_value("Access-Control-Allow-Headers"), "Content-Type");
        EXPECT_EQ(res->get_header_value("Access-Control-Allow-Private-Network"), "true");
    }
    EXPECT_EQ(factoryCalls_, 0);
}

TEST_F(AgentServiceTest, AnObjectIsReachableOnlyFromTheOriginThatMadeIt)
{
    const std::string id = Create("http://localhost:3000");
    ASSERT_FALSE(id.empty());
    auto other = Post("/objects/" + id + "/call", R"({"member":"Post"})", kPage);
    EXPECT_EQ(other->status, 404);
    auto release = Post("/objects/" + id + "/release", "", kPage);
    EXPECT_EQ(release->status, 404);
    EXPECT_EQ(service_->Objects().Count(), 1u);
}

TEST_F(AgentServiceTest, ServesThePageScriptToAnyone)
{
    // A script element sends no Origin; the script is no secret.
    auto res = client_->Get("/pellor.js");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_NE(res->body.find("ActiveXObject"), std::string::npos);
    EXPECT_NE(res->body.find("PellorAgent"), std::string::npos);
    EXPECT_EQ(res->body, PageScript());
    // But only under the agent's own Host.
    httplib::Headers rebinding{{"Host", "evil.test:" + std::to_string(port_)}};
    auto refused = client_->Get("/pellor.js", rebinding);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
}

} // namespace

namespace {

// A page's calls: each answered in one piece on a TCP_NODELAY connection the browser keeps
// for many calls (a reply in two writes waited ~40 ms for the browser's delayed ACK, and the
// connection closed after 5).
TEST_F(AgentServiceTest, CallsAreAnsweredInOnePieceOnOneKeptNoDelayConnection)
{
    const std::string id = Create();
    ASSERT_FALSE(id.empty());
    const std::string body = R"({"member":"Echo","args":["x"]})";
    const std::string request =
        "POST /objects/" + id + "/call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
        "\r\nOrigin: " + kPage +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    auto page = orvtest::ConnectLoopback(port_);
    ASSERT_TRUE(page);
    for (int i = 0; i < 30; ++i) {
        const orvtest::HttpReply reply = orvtest::Exchange(*page, request);
        ASSERT_EQ(reply.status, 200) << "call " << i << " on the same connection";
        EXPECT_EQ(Json::parse(reply.body), Json::parse(R"({"value":"x"})"));
        EXPECT_TRUE(reply.oneRead) << "call " << i << ": head and body came apart";
    }
    const int end = orvtest::ServerEndOf(*page);
    ASSERT_GE(end, 0);
    EXPECT_TRUE(orvtest::NoDelay(end));
}

class AgentDeadlineTest : public AgentServiceTest {
protected:
    Platform::Http::Limits HttpLimits() const override
    {
        Platform::Http::Limits limits;
        limits.request = std::chrono::milliseconds(300);
        return limits;
    }
};

// Connections trickling a byte at a time once took every worker, and the read time-out
// restarted with each byte: every page was locked out.
TEST_F(AgentDeadlineTest, TricklingConnectionsLockNoPageOutAndEndAtTheirDeadline)
{
    orvtest::Tricklers slow(port_, 12, 20);
    ASSERT_EQ(slow.Connected(), 12u);
    EXPECT_TRUE(slow.AllTaken()) << "some connections were never read";
    client_->set_read_timeout(std::chrono::seconds(2));
    const std::string id = Create();
    ASSERT_FALSE(id.empty()) << "a page's creation waited behind trickling connections";
    auto flag = Post("/objects/" + id + "/get", R"({"member":"Flag"})");
    ASSERT_TRUE(flag);
    EXPECT_EQ(flag->status, 200);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (slow.Closed() < 12 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(slow.Closed(), 12u) << "trickling requests outlived their deadline";
}

} // namespace
