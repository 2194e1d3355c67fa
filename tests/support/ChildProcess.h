// Programs of the build run as child processes by tests: started with an environment of the
// test's own, their output in files, every wait bounded.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvtest {

// Starts argv[0] (a path) with `env` ("NAME=value") added to this process's environment,
// replacing entries of the same name. Standard input is /dev/null; standard output goes to
// `out` and standard error to `err`, or to `out` too when `err` is empty. -1 when it cannot
// start.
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

} // namespace orvtest
