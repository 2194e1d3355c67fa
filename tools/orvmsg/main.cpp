// orvmsg: the command-line client of the messaging library.
#include "tools/orvmsg/Commands.h"
#include "tools/orvmsg/Options.h"

#include <cstdio>
#include <string>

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

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "help") {
        std::fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    const std::string command = argv[1];
    Cli::Options options;
    if (!options.Parse(argc - 2, argv + 2, Cli::kFlags))
        return 2;
    for (const Cli::Command& c : Cli::kCommands) {
        if (command == c.name)
            return c.run(options);
    }
    std::fprintf(stderr, "orvmsg: unknown command \"%s\"\n\n%s", command.c_str(), kUsage);
    return 2;
}
