// pellor-agent as a user starts it: what it says when it cannot start, or cannot trust the
// registry it would take its origins from.
#include "platform/registry/Registry.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int exitCode = -1;
    std::string err;
};

// Runs the agent with `args` and the registry in `registry`; it is expected to end by itself.
Outcome RunAgent(const fs::path& registry, std::vector<std::string> args)
{
    args.insert(args.begin(), PELLOR_AGENT);
    const orvtest::ChildRun run =
        orvtest::RunChild(args, {"ORVMSG_REGISTRY_DIR=" + registry.string()}, registry, "agent",
                          std::chrono::seconds(60));
    return Outcome{run.exitCode, run.err};
}

// A port another program listens on: the agent says so, and what to do, with the system's code
// for those who want it. Before that it names the registry hive it does not trust.
TEST(AgentProgram, SaysWhyItCannotStart)
{
    fs::path registry;
    ASSERT_TRUE(orvtest::MakeTempFolder("agent-program", registry));

    const int busy = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(busy, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(busy, 1), 0);
    ASSERT_EQ(getsockname(busy, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));

    setenv("ORVMSG_REGISTRY_DIR", registry.c_str(), 1);
    ASSERT_EQ(Platform::Registry::SetValue(Platform::Registry::Root::HKCU,
                                           "Software\\ORVMSG\\PellorAgent\\AllowedOrigins", "x",
                                           "http://planted.example"),
              S_OK);
    unsetenv("ORVMSG_REGISTRY_DIR");
    const fs::path hive = registry / "user.hive";
    ASSERT_EQ(chmod(hive.c_str(), 0666), 0);

    const Outcome r = RunAgent(registry, {"--port", port});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("pellor-agent: registry origins not used: " + hive.string() +
                         " can be written by other users (mode 0666); "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("pellor-agent: port " + port +
                         " is in use by another program; choose another with --port, or stop "
                         "that program [errno 98: "),
              std::string::npos)
        << r.err;
    close(busy);
    fs::remove_all(registry);
}

} // namespace
