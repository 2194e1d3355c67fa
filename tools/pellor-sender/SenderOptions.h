// pellor-sender's command line.
#pragma once

#include <string>

namespace PellorSender {

struct SenderOptions {
    std::string recommend;    // HOST:PORT of the recommendation service, or "" for the default
    std::string screenshot;   // render the window into this file after start-up and exit
    std::string fill;         // receivers joined by "|", put into the grid's text-number column
    std::string type;         // message type to select at start-up ("1".."4"), "" for "1"
    bool sendAndExit = false; // fill, send once, print the results as key=value lines, exit
};

enum class ParseResult { Run, Help, Version, Bad };

// Reads argv[1..]. Bad leaves a one-line reason in *message.
ParseResult ParseOptions(int argc, const char* const* argv, SenderOptions* options,
                         std::string* message);

std::string UsageText();

// Exit codes of the program.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;        // the send or the screenshot could not be done
constexpr int kExitUsage = 2;         // a bad command line
constexpr int kExitNotRegistered = 3; // a COM class the window needs is not registered

} // namespace PellorSender
