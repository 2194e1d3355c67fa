// The commands of orvmsg: one function each, in one table.
#pragma once

#include "tools/orvmsg/Options.h"

#include <set>
#include <string>

namespace Cli {

int CmdConnect(const Options& options); // CmdSession.cpp
int CmdListen(const Options& options);  // CmdSession.cpp

struct Command {
    const char* name;
    int (*run)(const Options& options);
};

inline constexpr Command kCommands[] = {
    {"connect", CmdConnect},
    {"listen", CmdListen},
    {"ping", CmdListen},
};

// Options of any command that take no value.
inline const std::set<std::string> kFlags = {};

} // namespace Cli
