// POST /admin takes no credential: any local script may steer the server. A web page may not:
// a request that carries an Origin (every POST a browser sends does, no-cors ones included)
// is refused and runs nothing.
#include "tests/unit/server/ServerFixture.h"

#include <atomic>

namespace orvtest {
namespace {

class AdminOriginTest : public ServerFixture {
protected:
    OrvServer::ServerOptions Options() override
    {
        OrvServer::ServerOptions options = ServerFixture::Options();
        options.admin = [this](std::string_view line) {
            ++commands_;
            return OrvServer::AdminAnswer{"ran " + std::string(line) + "\n", false};
        };
        return options;
    }
    std::atomic<int> commands_{0};
};

TEST_F(AdminOriginTest, APageCannotSendAdminCommands)
{
    const struct {
        const char* origin; // null: no Origin header, as curl sends it
        int status;
    } cases[] = {
        {"http://127.0.0.1:8000", 403}, // even a loopback page
        {"https://attacker.example", 403},
        {"null", 403}, // a sandboxed frame or a file: page
        {nullptr, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin != nullptr ? c.origin : "(no Origin)");
        std::vector<std::string> headers;
        if (c.origin != nullptr)
            headers.push_back(std::string("Origin: ") + c.origin);
        const int before = commands_.load();
        const HttpAnswer answer = HttpRequest(server_->RecommendPort(), "POST", "/admin",
                                              std::string("help"), 5000, headers);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(commands_.load() - before, c.status == 200 ? 1 : 0);
        EXPECT_EQ(answer.head.find("Access-Control-Allow-Origin"), std::string::npos);
    }
}

} // namespace
} // namespace orvtest
