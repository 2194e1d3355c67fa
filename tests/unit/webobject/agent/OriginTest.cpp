#include "webobject/agent/OriginPolicy.h"

#include <gtest/gtest.h>

using namespace PellorAgent;

namespace {

TEST(OriginPolicy, DefaultAnswersLoopbackPagesOnly)
{
    const COriginPolicy policy;
    // Scheme and host compare without regard to case. The port must be digits from 1 to 65535. A
    // path, user info, an empty port or another scheme is refused.
    const struct {
        const char* origin;
        bool allowed;
    } cases[] = {
        {"http://127.0.0.1:8080", true},
        {"http://127.0.0.1", true}, // ":*" takes the default port too
        {"http://localhost:3000", true},
        {"http://LOCALHOST:3000", true},
        {"HTTP://127.0.0.1:1", true},
        {"https://127.0.0.1:8443", false}, // only the schemes the list names
        {"http://127.0.0.2:8080", false},  // another loopback address is another origin
        {"http://[::1]:8080", false},
        {"http://127.0.0.1.evil.test:8080", false},
        {"http://localhost.evil.test", false},
        {"http://evil.test", false},
        {"null", false},                   // sandboxed frames, file: pages
        {"", false},                       // no Origin header at all
        {"http://127.0.0.1:8080/", false}, // browsers never send a path
        {"http://127.0.0.1:8080/x", false},
        {"http://user@127.0.0.1:8080", false},
        {"http://127.0.0.1:0", false},
        {"http://127.0.0.1:65536", false},
        {"http://127.0.0.1:80a", false},
        {"http://127.0.0.1:", false},
        {"file://", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(policy.IsOriginAllowed(c.origin), c.allowed) << c.origin;
}

TEST(OriginPolicy, AddedPatternsMatchSchemeHostAndPort)
{
    COriginPolicy policy;
    // A fixed port matches only that port. ":*" matches any port, and also no port. A pattern
    // without a port matches only origins that have no port.
    EXPECT_TRUE(policy.Allow("https://intranet.example:8443"));
    EXPECT_TRUE(policy.Allow("http://Apps.Example:*"));
    EXPECT_TRUE(policy.Allow("http://plain.example"));
    const struct {
        const char* origin;
        bool allowed;
    } cases[] = {
        {"https://intranet.example:8443", true},
        {"https://INTRANET.example:8443", true},
        {"https://intranet.example:8444", false},
        {"http://intranet.example:8443", false},
        {"https://intranet.example", false},
        {"http://apps.example:1234", true},
        {"http://apps.example", true},
        {"https://apps.example", false},
        {"http://plain.example", true},
        {"http://plain.example:80", false}, // a pattern without a port names no port
        {"http://127.0.0.1:5", true},       // the defaults stay
    };
    for (const auto& c : cases)
        EXPECT_EQ(policy.IsOriginAllowed(c.origin), c.allowed) << c.origin;

    // Each bad pattern makes Allow return false and adds nothing: no scheme, ftp, an empty host, a
    // malformed wildcard, a bare "*", a path, or a space.
    for (const char* bad :
         {"intranet.example", "ftp://x", "http://", "http://x:*x", "*", "http://x/", "http://a b"})
        EXPECT_FALSE(policy.Allow(bad)) << bad;
    // The two default patterns plus the three added here.
    EXPECT_EQ(policy.Patterns().size(), 5u);

    // Clear drops the defaults too, so even loopback is refused afterwards.
    policy.Clear();
    EXPECT_FALSE(policy.IsOriginAllowed("http://127.0.0.1:5"));
}

TEST(OriginPolicy, HostMustNameLoopbackAndTheAgentsPort)
{
    // The port is compared as text, so "04567" is refused although it equals 4567. A trailing dot
    // after localhost is refused as well.
    const struct {
        const char* host;
        bool allowed;
    } cases[] = {
        {"127.0.0.1:4567", true},
        {"localhost:4567", true},
        {"LocalHost:4567", true},
        {"127.0.0.1:4568", false},
        {"127.0.0.1", false}, // no port: not what a browser sends to us
        {"127.0.0.1:04567", false},
        {"evil.test:4567", false}, // DNS rebinding: a foreign name resolving to 127.0.0.1
        {"127.0.0.2:4567", false},
        {"[::1]:4567", false},
        {"localhost.:4567", false},
        {"", false},
        {":4567", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsAgentHost(c.host, 4567), c.allowed) << c.host;
}

} // namespace
