/*
 * Checks ParseOptions, which reads the agent's command line into AgentOptions and returns Run,
 * Bad, Help or Version. Every refusal must come with a message.
 */
#include "webobject/agent/AgentOptions.h"

#include <gtest/gtest.h>

#include <vector>

using namespace PellorAgent;

namespace {

// Inserts the program name as argv[0], so the cases list only their options.
ParseResult Parse(std::vector<const char*> args, AgentOptions* options, std::string* message)
{
    args.insert(args.begin(), "pellor-agent");
    return ParseOptions(static_cast<int>(args.size()), args.data(), options, message);
}

TEST(AgentOptions, ReadsEveryOption)
{
    AgentOptions options;
    std::string message;
    ASSERT_EQ(Parse({"--port", "47080", "--ready-file", "/tmp/r", "--allow-origin",
                     "https://intranet.example:*", "--allow-origin", "http://a.example:81",
                     "--idle-seconds", "5", "--max-objects", "3", "--no-registry-origins"},
                    &options, &message),
              ParseResult::Run)
        << message;
    EXPECT_EQ(options.port, 47080);
    EXPECT_EQ(options.readyFile, "/tmp/r");
    EXPECT_EQ(options.allowOrigins,
              (std::vector<std::string>{"https://intranet.example:*", "http://a.example:81"}));
    EXPECT_EQ(options.idleSeconds, 5u);
    EXPECT_EQ(options.maxObjects, 3u);
    EXPECT_FALSE(options.registryOrigins);

    AgentOptions defaults;
    // With no options: port 0, an idle limit of 600 seconds, and registry origins on.
    ASSERT_EQ(Parse({}, &defaults, &message), ParseResult::Run);
    EXPECT_EQ(defaults.port, 0);
    EXPECT_EQ(defaults.idleSeconds, 600u);
    EXPECT_TRUE(defaults.registryOrigins);
}

TEST(AgentOptions, RefusesWhatItCannotUse)
{
    // Refused inputs: a missing value, a port outside 0 to 65535 or with trailing junk, an empty
    // ready file, an origin without a scheme or with a path, a zero idle time, zero or too many
    // objects, an unknown option, and a stray argument.
    const std::vector<std::vector<const char*>> bad = {
        {"--port"},
        {"--port", "65536"},
        {"--port", "-1"},
        {"--port", "80x"},
        {"--ready-file", ""},
        {"--allow-origin", "intranet.example"},
        {"--allow-origin", "http://a.example/path"},
        {"--idle-seconds", "0"},
        {"--max-objects", "0"},
        {"--max-objects", "100000"},
        {"--bogus"},
        {"extra"},
    };
    for (const auto& args : bad) {
        AgentOptions options;
        std::string message;
        EXPECT_EQ(Parse(args, &options, &message), ParseResult::Bad) << args[0];
        EXPECT_FALSE(message.empty()) << args[0];
    }
    AgentOptions options;
    std::string message;
    // --help wins even after valid options.
    EXPECT_EQ(Parse({"--port", "1", "--help"}, &options, &message), ParseResult::Help);
    EXPECT_EQ(Parse({"--version"}, &options, &message), ParseResult::Version);
}

} // namespace
