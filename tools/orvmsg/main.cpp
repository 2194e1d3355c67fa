// orvmsg: the command-line client of the messaging library.
#include "tools/orvmsg/Commands.h"
#include "tools/orvmsg/Options.h"

#include <cstdio>
#include <string>

namespace {

void PrintUsage(FILE* out)
{
    std::fputs("usage: orvmsg COMMAND [options]\n\ncommands:\n", out);
    for (const Cli::Command& c : Cli::kCommands) {
        std::string lines = c.synopsis;
        std::fprintf(out, "  %-10s", c.name);
        for (std::size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos;
             at = end + 1)
            std::fprintf(out, "%s%s\n", at == 0 ? "" : "            ",
                         lines.substr(at, end - at).c_str());
    }
    std::fputs(
        "\ncredentials (else ORVMSG_SP, ORVMSG_USER, ORVMSG_KEY, ORVMSG_TICKET, ORVMSG_AUTH_KEY,\n"
        "ORVMSG_USER_VERSION, else the local server's demo account):\n"
        "  --sp ID --user ID --key TEXT --ticket TEXT --auth-key N --user-version TEXT\n"
        "\nwhere the server is: ORVMSG_RECOMMEND=host:port, ORVMSG_FALLBACK=address:port\n"
        "transport log: ORVMSG_TRANSPORT_LOG=stderr|FILE[:MASK]\n",
        out);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "help") {
        PrintUsage(argc < 2 ? stderr : stdout);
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
    std::fprintf(stderr, "orvmsg: unknown command \"%s\"\n\n", command.c_str());
    PrintUsage(stderr);
    return 2;
}
