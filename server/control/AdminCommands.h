// The admin commands a person types at the running server (stdin or the admin FIFO), one per
// line. Parsing and running them needs no process around it, so tests drive it directly.
//
//   sessions                         open sessions: id, peer, state, user, SessionID, counts
//   kick <session> <reason> [stay]   push req_unregist; the server then closes unless "stay"
//   close <session> [reset]          close gracefully (FIN) or with a reset
//   delay <ms> [session]             delay the next response
//   drop [session]                   drop the next response
//   result <request-method> <n>      the next response to that request carries Result n
//   pings off|on                     stop (resume) answering req_ping
//   garbage <session>                send a terminated block that is not XML
//   oversize <session>               send more than 1 MiB without a terminator
//   transcript <session>             the session's documents: "<" read, ">" written, "x" dropped
//   accounts                         the accounts the server accepts
//   recommend normal|empty|garbage|error|silent|result <n>
//   help, quit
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
