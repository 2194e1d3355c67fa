// Programs run as child processes by tests: started with an environment of the test's own,
// their output in files, the usual signals, every wait bounded. The one way a test starts a
// program; fork and exec stay only in tests about processes themselves (sessions, terminals,
// another user's identity).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvtest {

// How a child starts beyond its arguments.
struct SpawnOptions {
    // "NAME=value", added to this process's environment, replacing entries of the same name;
    // "NAME" alone removes the entry.
    std::vector<std::string> env;
    // Standard output; /dev/null when empty.
    std::filesystem::path out;
    // Standard error; with standard output when empty.
    std::filesystem::path err;
    // Standard input: this descriptor (the child gets a copy), /dev/null when -1.
    int in = -1;
    // Standard error into this descriptor instead of `err`, when not -1.
    int errFd = -1;
};

// Starts argv[0] (a path). Whatever the test program ignores or blocks, the child starts with
// the default handling of the usual signals (INT, TERM, HUP, PIPE, TTIN, TTOU) and none
// blocked. -1 when it cannot start.
pid_t Spawn(const std::vector<std::string>& argv, const SpawnOptions& options);

// As above: `env` added, standard input /dev/null, standard output to `out` and standard error
// to `err`, or to `out` too when `err` is empty.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::filesystem::path& out, const std::filesystem::path& err = {});

// Waits for the child up to `timeout` and kills it past that. Its exit status, or -1 when it
// was killed (by a signal, or after the time-out).
int Wait(pid_t pid, std::chrono::milliseconds timeout);

// Asks the child to end (SIGTERM), kills it when it has not after ten seconds, reaps it, and
// sets pid to -1. Nothing for pid <= 0.
void Stop(pid_t& pid);

// The whole file; empty when it cannot be read.
std::string ReadText(const std::filesystem::path& path);

// The value of the line "name=value" of a ready file that a program writes once it serves,
// waiting up to `timeout` for the line to appear; empty when it did not.
std::string ReadyValue(const std::filesystem::path& file, const std::string& name,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A program run to its end: its exit status (as Wait) and what it wrote.
struct ChildRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a program to its end with output in files under `folder` named after `name`.
ChildRun RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::filesystem::path& folder, const std::string& name,
                  std::chrono::milliseconds timeout);

// As above with standard error in the same file as standard output (in the order written):
// `out` holds both, `err` is empty.
ChildRun RunChildMerged(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                        const std::filesystem::path& folder, const std::string& name,
                        std::chrono::milliseconds timeout);

// Runs a program to its end with its output in a temporary folder of its own, removed after.
// argv[0] may be a bare name, looked up on PATH.
ChildRun RunProgram(std::vector<std::string> argv,
                    std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The program's path when a folder of PATH holds an executable of that name; empty otherwise.
std::filesystem::path FindOnPath(const std::string& program);

} // namespace orvtest
