// The HTTP port's access token: every route but the recommendation asks for it, by query (which
// sets the page's cookie), by the cookie of this port, or by "Authorization: token"; anything
// else is 403 and runs nothing. The parsing and comparing helpers are checked on their own.
#include "tests/unit/server/ServerFixture.h"

#include "server/control/AccessToken.h"

#include <atomic>

namespace orvtest {
namespace {

using OrvServer::CookieValue;
using OrvServer::SameToken;
using OrvServer::TokenOfAuthorization;

TEST(AccessTokenText, ComparingAndFindingTheToken)
{
    EXPECT_TRUE(SameToken("0123abcd", "0123abcd"));
    for (const char* other : {"", "0123abc", "0123abcde", "0123abce", "1123abcd", "0123ABCD"})
        EXPECT_FALSE(SameToken(other, "0123abcd")) << other;
    EXPECT_FALSE(SameToken("", "")); // no token set matches nothing

    const struct {
        const char* header;
        const char* token;
    } authorizations[] = {
        {"token abc", "abc"},
        {"Token  abc ", "abc"},
        {"TOKEN\tabc", "abc"},
        {"Bearer abc", ""},
        {"tokenabc", ""},
        {"token", ""},
        {"", ""},
    };
    for (const auto& a : authorizations)
        EXPECT_EQ(TokenOfAuthorization(a.header), a.token) << a.header;

    EXPECT_EQ(CookieValue("a=1; orvmsg_token_80=xyz; b=2", "orvmsg_token_80"), "xyz");
    EXPECT_EQ(CookieValue("orvmsg_token_8080=xyz", "orvmsg_token_80"), "");
    EXPECT_EQ(CookieValue("xorvmsg_token_80=xyz", "orvmsg_token_80"), "");
    EXPECT_EQ(CookieValue("", "orvmsg_token_80"), "");
    EXPECT_EQ(OrvServer::NewAccessToken().size(), 32u);
    EXPECT_NE(OrvServer::NewAccessToken(), OrvServer::NewAccessToken());
}

class AccessTokenTest : public ServerFixture {
protected:
    static constexpr const char* kToken = "5f0c2a9e7d3b41c8a6e2f9d1b7c4e0a3";

    OrvServer::ServerOptions Options() override
    {
        OrvServer::ServerOptions options = ServerFixture::Options();
        options.accessToken = kToken;
        options.admin = [this](std::string_view line) {
            ++commands_;
            return OrvServer::AdminAnswer{"ran " + std::string(line) + "\n", false};
        };
        return options;
    }
    std::atomic<int> commands_{0};
};

TEST_F(AccessTokenTest, EveryRouteButTheRecommendationAsksForTheToken)
{
    const std::uint16_t port = server_->RecommendPort();
    const std::string token = kToken;
    const std::string cookie = "Cookie: orvmsg_token_" + std::to_string(port) + "=" + token;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port);
    struct Case {
        const char* method;
        std::string path;
        std::vector<std::string> headers;
        int status;
    };
    const Case cases[] = {
        {"GET", "/catalogs/MAS/recommended/0", {}, 200},
        {"GET", "/catalogs/MAS/recommended/0/../../../../admin", {}, 403},
        {"POST", "/admin", {}, 403},
        {"POST", "/admin", {"Authorization: token " + token}, 200},
        {"POST", "/admin", {"Authorization: token " + token.substr(1)}, 403},
        {"POST", "/admin", {"Authorization: Bearer " + token}, 403},
        {"POST", "/admin", {cookie}, 200},
        {"POST", "/admin?token=" + token, {}, 200},
        {"GET", "/admin", {}, 403}, // refused before the method is looked at
        {"GET", "/", {host}, 403},
        {"GET", "/?token=" + token, {host}, 200},
        {"GET", "/?token=" + token + "0", {host}, 403},
        {"GET", "/inbox.js", {host}, 403},
        {"GET", "/inbox.js", {host, cookie}, 200},
        {"GET", "/api/sessions", {host}, 403},
        {"GET", "/api/sessions", {host, cookie}, 200},
        {"GET", "/api/sessions", {host, "Authorization: token " + token}, 200},
        // Cookies do not tell ports apart: another server's cookie is no token here.
        {"GET", "/api/sessions", {host, "Cookie: orvmsg_token_1=" + token + "x"}, 403},
        {"GET",
         "/api/messages",
         {host, "Cookie: orvmsg_token_" + std::to_string(port) + "=x"},
         403},
        {"GET", "/api/attachment?path=/x", {host}, 403},
        {"POST", "/api/actions/kick", {host}, 403},
        {"GET", "/nothing-here", {host}, 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " +
                     (c.headers.empty() ? "" : c.headers.back()));
        const int before = commands_.load();
        const std::optional<std::string> body =
            std::string(c.method) == "POST" ? std::optional<std::string>("help") : std::nullopt;
        const HttpAnswer answer = HttpRequest(port, c.method, c.path, body, 5000, c.headers);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        if (c.path == "/admin" || c.path.rfind("/admin?", 0) == 0) {
            EXPECT_EQ(commands_.load() - before, c.status == 200 ? 1 : 0);
        }
        if (c.status == 403) {
            EXPECT_EQ(answer.body.find(token), std::string::npos);
        }
    }
}

// The address a person opens carries the token once; the answer hands the page a cookie that its
// own requests (scripts, API calls, the event stream) carry from then on, out of the page's reach.
TEST_F(AccessTokenTest, TheQueryTokenSetsThePagesCookie)
{
    const std::uint16_t port = server_->RecommendPort();
    const HttpAnswer page = HttpRequest(port, "GET", std::string("/?token=") + kToken, std::nullopt,
                                        5000, {"Host: 127.0.0.1:" + std::to_string(port)});
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.head.find("Set-Cookie: orvmsg_token_" + std::to_string(port) + "=" + kToken +
                             "; Path=/; HttpOnly; SameSite=Strict\r\n"),
              std::string::npos)
        << page.head;
    const HttpAnswer byHeader = HttpRequest(
        port, "GET", "/api/sessions", std::nullopt, 5000,
        {"Host: 127.0.0.1:" + std::to_string(port), std::string("Authorization: token ") + kToken});
    EXPECT_EQ(byHeader.status, 200);
    EXPECT_EQ(byHeader.head.find("Set-Cookie"), std::string::npos);
}

} // namespace
} // namespace orvtest
