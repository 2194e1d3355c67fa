// Session configuration: the endpoint and log texts the environment may carry, the reserved
// name rule, and what the environment overrides.
#include "sdk/session/SessionConfig.h"
#include "sdk/session/TransportLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using Session::Endpoint;

// A text that fails must leave the endpoint as it was, so every case starts from {"keep", 9}. The
// port must be digits only, from 1 to 65535. Host and port must both be non-empty.
TEST(SessionConfig, EndpointTexts)
{
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"127.0.0.1:8080", true, "127.0.0.1", 8080},
        {"rec-1.example_x:65535", true, "rec-1.example_x", 65535},
        {"localhost:1", true, "localhost", 1},
        {"host", false, "", 0},
        {":80", false, "", 0},
        {"host:", false, "", 0},
        {"host:0", false, "", 0},
        {"host:65536", false, "", 0},
        {"host:123456", false, "", 0},
        {"host:8o", false, "", 0},
        {"host:-1", false, "", 0},
        {"a/b:80", false, "", 0},       // would change the URL's path
        {"user@evil:80", false, "", 0}, // would change the URL's host
        {"a b:80", false, "", 0},
    };
    for (const Case& c : cases) {
        Endpoint e{"keep", 9};
        EXPECT_EQ(Session::ParseEndpoint(c.text, &e), c.ok) << c.text;
        EXPECT_EQ(e.host, c.ok ? c.host : "keep") << c.text;
        EXPECT_EQ(e.port, c.ok ? c.port : 9) << c.text;
    }
}

// A name counts as reserved when it is "invalid" itself or ends in the label ".invalid", in any
// case, with an optional trailing dot. "xinvalid" and a name that only begins with "invalid." do
// not count.
TEST(SessionConfig, ReservedInvalidNames)
{
    for (const char* name : {"invalid", "x.invalid", "recommend.orvmsg.INVALID", "a.invalid."})
        EXPECT_TRUE(Session::IsReservedInvalidName(name)) << name;
    for (const char* name : {"", "127.0.0.1", "xinvalid", "invalid.example", "localhost"})
        EXPECT_FALSE(Session::IsReservedInvalidName(name)) << name;
}

// Without the environment, the recommendation host is a reserved name that is never looked up. The
// variables are unset right after FromEnvironment, so no later test in this process sees them. A
// malformed fallback leaves the default in place.
TEST(SessionConfig, EnvironmentOverridesTheBuildDefaults)
{
    const Session::SessionConfig defaults = Session::SessionConfig::Defaults();
    EXPECT_TRUE(Session::IsReservedInvalidName(defaults.recommend.host))
        << "the default recommendation host must resolve nowhere";

    ::setenv("ORVMSG_RECOMMEND", "127.0.0.1:4100", 1);
    ::setenv("ORVMSG_FALLBACK", "not an endpoint", 1);
    ::setenv("ORVMSG_TRANSPORT_LOG", "stderr:3", 1);
    const Session::SessionConfig config = Session::SessionConfig::FromEnvironment();
    ::unsetenv("ORVMSG_RECOMMEND");
    ::unsetenv("ORVMSG_FALLBACK");
    ::unsetenv("ORVMSG_TRANSPORT_LOG");
    EXPECT_EQ(config.recommend.host, "127.0.0.1");
    EXPECT_EQ(config.recommend.port, 4100);
    EXPECT_EQ(config.fallback.host, defaults.fallback.host) << "a malformed value is ignored";
    EXPECT_EQ(config.fallback.port, defaults.fallback.port);
    EXPECT_EQ(config.transportLog, "stderr:3");
    // With the variables gone, the transport log setting is empty again.
    EXPECT_TRUE(Session::SessionConfig::FromEnvironment().transportLog.empty());
}

// SetTimersForTesting changes the timers that Defaults hands out from then on. After
// ResetTimersForTesting, Defaults returns 3000, 20000 and 180000 ms again.
TEST(SessionConfig, TimerSeamReachesNewSessionsOnly)
{
    Session::SessionTimers shortTimers;
    shortTimers.requestMs = 50;
    Session::SetTimersForTesting(shortTimers);
    EXPECT_EQ(Session::SessionConfig::Defaults().timers.requestMs, 50u);
    Session::ResetTimersForTesting();
    const Session::SessionTimers timers = Session::SessionConfig::Defaults().timers;
    EXPECT_EQ(timers.connectMs, 3000u);
    EXPECT_EQ(timers.requestMs, 20000u);
    EXPECT_EQ(timers.pingMs, 180000u);
}

// A setting is a target with an optional ":mask". The mask may be decimal or hex and is 15 when
// absent. When the colon is not followed by a number, the colon and what follows stay in the path,
// as in "/tmp/a.log:-1". An empty text or an empty target is refused.
TEST(TransportLog, SettingTexts)
{
    struct Case {
        const char* text;
        bool ok;
        const char* target;
        std::uint32_t mask;
    };
    const Case cases[] = {
        {"stderr", true, "stderr", 15},
        {"stderr:1", true, "stderr", 1},
        {"/tmp/a.log:0x6", true, "/tmp/a.log", 6},
        {"/tmp/a:b.log", true, "/tmp/a:b.log", 15}, // no number after the colon: all path
        {"/tmp/a.log:", true, "/tmp/a.log:", 15},
        {"/tmp/a.log:-1", true, "/tmp/a.log:-1", 15},
        {"", false, "", 0},
        {":4", false, "", 0},
    };
    for (const Case& c : cases) {
        Session::TransportLogSetting setting;
        EXPECT_EQ(Session::ParseTransportLogSetting(c.text, &setting), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(setting.target, c.target) << c.text;
            EXPECT_EQ(setting.mask, c.mask) << c.text;
        }
    }
}

// With mask 5, the error and info lines and the info dump are written; the warning line and the
// warning dump are not. A dump's bytes follow directly after the preceding line's CRLF. The logger
// sits in a block so it is destroyed before the file is read.
TEST(TransportLog, LoggerAppendsLinesAndDumpsWithinItsMask)
{
    const std::string path = ::testing::TempDir() + "transport_log_test.log";
    std::remove(path.c_str());
    {
        auto logger = Session::MakeTransportLogger(path + ":5", "T");
        ASSERT_TRUE(logger);
        HVTL::LogError(logger.get(), "first %d", 1);
        HVTL::LogWarning(logger.get(), "not written");
        HVTL::LogInfo(logger.get(), "second");
        HVTL::Dump(logger.get(), HVTL::LOG_INFO, "<x/>", 4);
        HVTL::Dump(logger.get(), HVTL::LOG_WARNING, "<no/>", 5);
    }
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    const std::string s = text.str();
    EXPECT_NE(s.find("[T][ERROR] first 1\r\n"), std::string::npos) << s;
    EXPECT_NE(s.find("[T][Info] second\r\n<x/>"), std::string::npos) << s;
    EXPECT_EQ(s.find("not written"), std::string::npos);
    EXPECT_EQ(s.find("<no/>"), std::string::npos);
    std::remove(path.c_str());
    // A target that cannot be opened yields no logger.
    EXPECT_FALSE(Session::MakeTransportLogger("/nonexistent/dir/x.log", "T"));
}

} // namespace
