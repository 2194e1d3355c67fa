// The command line of orvmsg: every command and option declared once, on CLI11. The help
// texts, the manual page and the bash completion are all generated from this declaration.
#pragma once

#include "tools/orvmsg/Commands.h"

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace Cli {

class CommandLine {
public:
    CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    // Parses and runs one command: its exit code (ExitCode). Usage errors are reported on
    // stderr and give kExitUsage; --help and --version print on stdout and give kExitOk.
    int Run(int argc, char** argv);

    const CLI::App& App() const { return app_; }

private:
    using Runner = int (*)(const Invocation&);
    CLI::App* AddCommand(CLI::App& parent, const std::string& name, const std::string& summary,
                         const std::string& example, Runner run);
    void DeclareCredentials();
    void DeclareCommands();
    // A usage error: the message, a suggestion for a misspelt option, where to read more.
    int UsageError(const CLI::ParseError& error);
    // False, after a message, when the chosen command lacks what its options cannot declare.
    bool Checked(const CLI::App* chosen) const;

    CLI::App app_;
    Invocation in_;
    std::string helpTopic_; // orvmsg help COMMAND
    std::vector<std::pair<CLI::App*, Runner>> runners_;
};

} // namespace Cli
