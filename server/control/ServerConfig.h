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

// Whether admin commands are read from stdin. A terminal is read only while the server is in
// its foreground process group; a pipe or file is read only when asked for, since a program
// started by a script or with "&" gets whatever stdin its starter had (often /dev/null, whose
// end of input would stop it at once). End of input stops the server.
enum class StdinUse {
    Terminal, // read stdin when it is a terminal (the default)
    Always,   // --stdin
    Never,    // --no-stdin
};

struct CommandLine {
    ServerOptions options;
    std::string adminFifo; // empty: no FIFO
    StdinUse stdinUse = StdinUse::Terminal;
    std::string readyFile; // written once both ports are known
    bool quiet = false;    // no log lines on stderr
    bool token = true;     // a per-run access token for the HTTP port (--no-token: none)
    bool help = false;
};

// The usage text for --help, with the default paths as this environment resolves them.
std::string CommandLineUsage();

// Parses argv (argv[0] skipped) over the defaults in *line. False with *error set for an
// unknown option, a missing or malformed value, or an unreadable accounts file.
bool ParseCommandLine(int argc, const char* const* argv, CommandLine* line, std::string* error);

// The --bind value: an IPv4 address in 127.0.0.0/8, ::1, or "localhost" (127.0.0.1). False
// with *error saying why for anything else; the server never listens outside loopback.
bool ParseBindAddress(std::string_view text, std::string* address, std::string* error);

// Appends the accounts of a file's text. False with *error naming the first bad line.
bool ParseAccounts(std::string_view text, std::vector<Account>* accounts, std::string* error);
bool ParseAccountOption(std::string_view text, Account* account, std::string* error);

// $XDG_STATE_HOME/orvmsg, else $HOME/.local/state/orvmsg, else empty; not created.
std::string StateFolder();

// Where the executable keeps its store by default: $XDG_STATE_HOME/orvmsg/server.db, else
// $HOME/.local/state/orvmsg/server.db, else ":memory:". Creates the folder.
std::string DefaultDatabasePath();

} // namespace OrvServer
