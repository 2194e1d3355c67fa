// The manual page and the bash completion, written from the declared command line: a command
// or option added there appears in both without a second list to keep in step.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace Cli {

// orvmsg(1) in roff (man -l renders it).
std::string ManPage(const CLI::App& app);

// A bash completion script defining _orvmsg and registering it for orvmsg. It needs bash
// only (not the bash-completion package): commands, their options, the choices of options
// that have them, files and folders where a value names one.
std::string BashCompletion(const CLI::App& app);

} // namespace Cli
