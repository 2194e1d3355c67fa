// orvmsg: the command-line client of the messaging library.
#include "ORVMSG_VAVU.h"
#include "sdk/session/SessionConfig.h"
#include "tools/orvmsg/Credentials.h"
#include "tools/orvmsg/Options.h"
#include "tools/orvmsg/Session.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

const char kUsage[] =
    "usage: orvmsg COMMAND [options]\n"
    "\n"
    "commands:\n"
    "  connect              register, print the handle and the server's SessionID, close\n"
    "  listen               stay connected and print every kickout until the connection\n"
    "                       ends, --seconds run out, or Ctrl-C\n"
    "  ping                 the same as listen (the session pings the server by itself)\n"
    "\n"
    "credentials (else ORVMSG_SP, ORVMSG_USER, ORVMSG_KEY, ORVMSG_TICKET, ORVMSG_AUTH_KEY,\n"
    "ORVMSG_USER_VERSION, else the local server's demo account):\n"
    "  --sp ID --user ID --key TEXT --ticket TEXT --auth-key N --user-version TEXT\n"
    "\n"
    "listen options:\n"
    "  --seconds N          stop after N seconds\n"
    "  --ping-interval MS   keep-alive period (development aid; the protocol's is 180000)\n"
    "\n"
    "where the server is: ORVMSG_RECOMMEND=host:port, ORVMSG_FALLBACK=address:port\n"
    "transport log: ORVMSG_TRANSPORT_LOG=stderr|FILE[:MASK]\n";

std::atomic<bool> g_stop{false};
std::atomic<bool> g_lost{false};

void OnSignal(int)
{
    g_stop = true;
}

void OnKickout(int handle, int reason, void*)
{
    std::printf("kickout: handle %d, reason %d%s\n", handle, reason,
                reason == ORV_ERR_NETWORK ? " (connection lost)" : "");
    std::fflush(stdout);
    if (reason == ORV_ERR_NETWORK)
        g_lost = true;
}

int Connect(const Cli::Options& options)
{
    Cli::Credentials credentials;
    if (!Cli::ReadCredentials(options, &credentials))
        return 2;
    int handle = 0;
    int rc = Cli::OpenSession(credentials, &handle);
    if (rc != ORV_OK)
        return 1;
    std::printf("handle %d\nsession %s\n", handle, Cli::ServerSessionId(handle).c_str());
    ORVClose(handle);
    return 0;
}

int Listen(const Cli::Options& options)
{
    Cli::Credentials credentials;
    if (!Cli::ReadCredentials(options, &credentials))
        return 2;
    if (auto interval = options.Get("ping-interval")) {
        Session::SessionTimers timers = Session::CurrentTimers();
        timers.pingMs = static_cast<std::uint32_t>(std::strtoul(interval->c_str(), nullptr, 10));
        if (timers.pingMs == 0) {
            std::fprintf(stderr, "orvmsg: --ping-interval needs a positive number\n");
            return 2;
        }
        Session::SetTimersForTesting(timers);
    }
    const long seconds = std::strtol(options.Get("seconds").value_or("0").c_str(), nullptr, 10);

    int handle = 0;
    if (Cli::OpenSession(credentials, &handle) != ORV_OK)
        return 1;
    ORVSetKickoutCallbackFunc(handle, OnKickout, nullptr);
    std::printf("handle %d\nsession %s\nlistening\n", handle,
                Cli::ServerSessionId(handle).c_str());
    std::fflush(stdout);

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!g_stop && !g_lost && (seconds <= 0 || std::chrono::steady_clock::now() < deadline))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    ORVClose(handle);
    std::printf("closed\n");
    return g_lost ? 3 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "help") {
        std::fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    const std::string command = argv[1];
    Cli::Options options;
    if (!options.Parse(argc - 2, argv + 2, {}))
        return 2;
    if (command == "connect")
        return Connect(options);
    if (command == "listen" || command == "ping")
        return Listen(options);
    std::fprintf(stderr, "orvmsg: unknown command \"%s\"\n\n%s", command.c_str(), kUsage);
    return 2;
}
