/*
 * Parses pellor-sender's command line into SenderOptions and supplies the usage text. ParseOptions
 * walks argv once, storing each option's value as a string. After the walk it checks --type and
 * --recommend as wholes. Help and Version end the walk at once, before those checks.
 */
#include "tools/pellor-sender/SenderOptions.h"

#include <cstring>

namespace PellorSender {

std::string UsageText()
{
    return "Usage: pellor-sender [options]\n"
           "Sends a message to the receivers typed, pasted or imported into the receiver grid,\n"
           "through the registered PellorCOM.PellorWeb and PellorList.PellorListview objects.\n"
           "Nothing is registered for you: run pellor-register --user on libPellorCOM.so and\n"
           "libPellorList.so once (ORVMSG_REGISTRY_DIR chooses the registry).\n"
           "\n"
           "  --help                 show this text and exit\n"
           "  --version              show the version and exit\n"
           "  --recommend HOST:PORT  the recommendation service to ask for a server\n"
           "                         (sets ORVMSG_RECOMMEND for the scripting object)\n"
           "  --fill \"a|b|c\"         put these receivers into rows 1.. of grid column 2\n"
           "                         (\"문자보낼번호\", the text-message numbers); an entry\n"
           "                         NAME=NUMBER also fills the name column (\"이름\")\n"
           "  --type N               select message type N (1 text, 2 voice, 3 fax, 4);\n"
           "                         Send reads the receivers of a voice message from grid\n"
           "                         column 3, of a fax from column 4, of the others from 2\n"
           "  --screenshot FILE      render the window into FILE (PNG) after start-up and exit\n"
           "  --send-and-exit        send once with the window's fields, print orvresult,\n"
           "                         MessageCount, SummaryMessageID and MessageID as key=value\n"
           "                         lines and exit (0 when orvresult is 0); with\n"
           "                         --screenshot, the window is rendered after the send\n"
           "\n"
           "Exit codes: 0 done, 1 failed, 2 bad command line, 3 a class is not registered.\n";
}

ParseResult ParseOptions(int argc, const char* const* argv, SenderOptions* options,
                         std::string* message)
{
    // argv[0] is the program name and is skipped.
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Takes the next argv entry as the value and advances i past it, so the loop never
        // re-reads a value as an option. A value-taking option given as the last argument fails
        // with "needs a value".
        auto value = [&](std::string* target) {
            if (i + 1 >= argc) {
                *message = std::string(arg) + " needs a value";
                return false;
            }
            *target = argv[++i];
            return true;
        };
        // Returned as soon as it is seen, so options after it are not parsed. A bad option before
        // it has already returned Bad.
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)
            return ParseResult::Help;
        if (std::strcmp(arg, "--version") == 0)
            return ParseResult::Version;
        // The only option that takes no value; it sets the flag and moves on.
        if (std::strcmp(arg, "--send-and-exit") == 0) {
            options->sendAndExit = true;
            continue;
        }
        std::string* target = nullptr;
        if (std::strcmp(arg, "--recommend") == 0)
            target = &options->recommend;
        else if (std::strcmp(arg, "--screenshot") == 0)
            target = &options->screenshot;
        else if (std::strcmp(arg, "--fill") == 0)
            target = &options->fill;
        else if (std::strcmp(arg, "--type") == 0)
            target = &options->type;
        // Anything not matched, including a bare positional argument, is rejected.
        if (!target) {
            *message = std::string("unknown option ") + arg;
            return ParseResult::Bad;
        }
        if (!value(target))
            return ParseResult::Bad;
        // Every value-taking option except --fill must be non-empty. An empty --fill is accepted
        // and fills nothing.
        if (target != &options->fill && target->empty()) {
            *message = std::string(arg) + " needs a value";
            return ParseResult::Bad;
        }
    }
    // Checked after the walk, so when --type is repeated the last one wins. Only a single
    // character from '1' to '4' passes, so "12" or " 1" is refused.
    if (!options->type.empty() &&
        (options->type.size() != 1 || options->type[0] < '1' || options->type[0] > '4')) {
        *message = "--type takes 1, 2, 3 or 4";
        return ParseResult::Bad;
    }
    if (!options->recommend.empty()) {
        const auto colon = options->recommend.rfind(':');
        // The last colon splits host from port. "host:5000" passes, while "host", ":5000" and
        // "host:" fail.
        if (colon == std::string::npos || colon == 0 || colon + 1 == options->recommend.size()) {
            *message = "--recommend takes HOST:PORT";
            return ParseResult::Bad;
        }
    }
    // Options that were never given keep their defaults, e.g. an empty type.
    return ParseResult::Run;
}

} // namespace PellorSender
