// The executable's configuration: command-line options and the accounts file.
//
// Accounts file: one account per line, "SP USER TICKET AUTHKEY KEYTEXT"; KEYTEXT is the rest of
// the line (it may hold spaces); blank lines and lines starting with '#' are skipped.
// --account takes "SP:USER:TICKET:AUTHKEY:KEYTEXT", KEYTEXT again being the rest.
#pragma once

#include "server/ServerTypes.h"

#include <string>
#include <string_view>
#include <vector>

namespace OrvServer {

struct CommandLine {
    ServerOptions options;
    std::string adminFifo; // empty: no FIFO
    bool readStdin = true; // admin commands from stdin; EOF there stops the server
    std::string readyFile; // written once both ports are known
    bool quiet = false;    // no log lines on stderr
    bool help = false;
};

// The usage text for --help.
const char* CommandLineUsage();

// Parses argv (argv[0] skipped) over the defaults in *line. False with *error set for an
// unknown option, a missing or malformed value, or an unreadable accounts file.
bool ParseCommandLine(int argc, const char* const* argv, CommandLine* line, std::string* error);

// The --bind value: an IPv4 address in 127.0.0.0/8, ::1, or "localhost" (127.0.0.1). False
// with *error saying why for anything else; the server never listens outside loopback.
bool ParseBindAddress(std::string_view text, std::string* address, std::string* error);

// Appends the accounts of a file's text. False with *error naming the first bad line.
bool ParseAccounts(std::string_view text, std::vector<Account>* accounts, std::string* error);
bool ParseAccountOption(std::string_view text, Account* account, std::string* error);

// Where the executable keeps its store by default: $XDG_STATE_HOME/orvmsg/server.db, else
// $HOME/.local/state/orvmsg/server.db, else ":memory:". Creates the folder.
std::string DefaultDatabasePath();

} // namespace OrvServer
