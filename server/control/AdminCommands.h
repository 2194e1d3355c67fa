// The admin commands a person types at the running server (its terminal or the admin FIFO) and
// scripts send in POST /admin, one per line. Parsing and running them needs no process around
// it, so tests drive it directly. "help" gives each command's arguments and meaning, one line
// per command, from the same table the commands are run from.
//
// "sessions" is for scripts as much as for people: a header line naming the columns, then one
// line per open session, columns separated by one tab, "-" for a value not known yet:
//   id  peer  state  provider  user  session-id  reports  read  written
// (reports: the SendReport of the session's last req_set). A bad command or bad arguments give
// one line starting with "error: ".
#pragma once

#include "server/MessageServer.h"

#include <string>
#include <string_view>

namespace OrvServer {

struct AdminReply {
    std::string text; // printable, each line ending in "\n"; "error: ..." on a bad command
    bool quit = false;
};

AdminReply RunAdminCommand(CMessageServer& server, std::string_view line);

} // namespace OrvServer
