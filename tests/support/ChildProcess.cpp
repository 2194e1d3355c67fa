/*
 * Starts, waits for and reads back child programs for tests using posix_spawn. Spawn builds the
 * child's environment from this process's environment with overrides, redirects the three standard
 * streams and resets signal handling. Wait polls with a deadline and kills a child that overruns
 * it. The RunChild family chains Spawn, Wait and ReadText over output files in a folder.
 * ReadyValue polls a file for a name=value line, and FindOnPath resolves a bare program name,
 * which RunProgram needs because posix_spawn does not search PATH.
 */
#include "tests/support/ChildProcess.h"

#include "tests/support/TempFolder.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace orvtest {

namespace fs = std::filesystem;

pid_t Spawn(const std::vector<std::string>& argv, const SpawnOptions& options)
{
    if (argv.empty())
        return -1;
    std::vector<std::string> environment;
    // An inherited entry is dropped when any override has the same name: {"LANG=C"} replaces the
    // parent's LANG. An override without '=', such as "HOME", drops HOME and adds nothing, so it
    // unsets the variable.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool overridden = false;
        for (const auto& add : options.env)
            overridden = overridden || add.substr(0, add.find('=')) == name;
        if (!overridden)
            environment.push_back(entry);
    }
    for (const auto& add : options.env) {
        if (add.find('=') != std::string::npos)
            environment.push_back(add);
    }
    // These pointers point into argv and environment, which both outlive the posix_spawn call
    // below.
    std::vector<char*> args;
    std::vector<char*> envp;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    constexpr int kWrite = O_WRONLY | O_CREAT | O_TRUNC;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Without a given descriptor, standard input reads /dev/null, so the child can't wait on this
    // process's terminal.
    if (options.in >= 0)
        posix_spawn_file_actions_adddup2(&actions, options.in, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO,
                                     options.out.empty() ? "/dev/null" : options.out.c_str(),
                                     kWrite, 0644);
    // Standard error goes to errFd if given, else into the file just opened for standard output
    // when err is empty, else to its own file. The file actions run in order, so the dup2 copies
    // the redirected output.
    if (options.errFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, options.errFd, STDERR_FILENO);
    else if (options.err.empty())
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.err.c_str(), kWrite,
                                         0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Ignored dispositions survive exec, so these signals are reset to default in the child and
    // its mask is cleared; otherwise SIGTERM from Stop could be ignored.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGTTIN, SIGTTOU})
        sigaddset(&defaults, signal);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // args[0] is used as a path with no PATH search.
    const int rc = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const fs::path& out, const fs::path& err)
{
    return Spawn(argv, SpawnOptions{env, out, err});
}

int Wait(pid_t pid, std::chrono::milliseconds timeout)
{
    if (pid <= 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    // WNOHANG returns 0 while the child runs; the child is polled every 20 ms.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        // Past the deadline the child is killed and reaped with a blocking wait, so no zombie
        // remains, and -1 is returned.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Exit codes are 0 to 255, so -1 also marks death by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// pid is reset to -1, so a second Stop does nothing. SIGTERM gets 10 s before Wait's SIGKILL.
void Stop(pid_t& pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    Wait(pid, std::chrono::seconds(10));
    pid = -1;
}

std::string ReadText(const fs::path& path)
{
    // A file that cannot be opened gives empty text.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string ReadyValue(const fs::path& file, const std::string& name,
                       std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The whole file is reread on each 20 ms poll, at least once even with a zero timeout. For
    // name "port", the line "port=4100" gives "4100". A timeout gives "", the same as an empty
    // value.
    do {
        std::istringstream lines(ReadText(file));
        for (std::string line; std::getline(lines, line);) {
            // rfind from position 0 is a prefix test.
            if (line.rfind(name + "=", 0) == 0)
                return line.substr(name.size() + 1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return "";
}

namespace {

// Runs a program to its end with standard output in `out` and standard error in `err`, or in
// `out` too when `err` is empty.
ChildRun RunToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const fs::path& out, const fs::path& err, std::chrono::milliseconds timeout)
{
    ChildRun run;
    const pid_t pid = Spawn(argv, env, out, err);
    if (pid > 0)
        run.exitCode = Wait(pid, timeout);
    run.out = ReadText(out);
    if (!err.empty())
        run.err = ReadText(err);
    return run;
}

} // namespace

ChildRun RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const fs::path& folder, const std::string& name,
                  std::chrono::milliseconds timeout)
{
    return RunToEnd(argv, env, folder / (name + ".out"), folder / (name + ".err"), timeout);
}

ChildRun RunChildMerged(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                        const fs::path& folder, const std::string& name,
                        std::chrono::milliseconds timeout)
{
    // An empty err path makes Spawn merge standard error into name.out.
    return RunToEnd(argv, env, folder / (name + ".out"), {}, timeout);
}

ChildRun RunProgram(std::vector<std::string> argv, std::chrono::milliseconds timeout)
{
    // A bare name is resolved over PATH, and a name containing '/' is used as given. If the name
    // is not found the path is empty and an empty ChildRun is returned.
    if (!argv.empty() && argv[0].find('/') == std::string::npos)
        argv[0] = FindOnPath(argv[0]).string();
    const CTempFolder folder("child");
    if (argv.empty() || argv[0].empty() || folder.str().empty())
        return {};
    return RunChild(argv, {}, folder.str(), "run", timeout);
}

fs::path FindOnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    // Names containing '/' are not searched, so they give an empty path.
    if (path == nullptr || program.empty() || program.find('/') != std::string::npos)
        return {};
    std::istringstream folders(path);
    for (std::string folder; std::getline(folders, folder, ':');) {
        // An empty PATH entry means the current folder: with "/usr/bin::/bin" the second try is
        // ./program.
        const fs::path candidate = fs::path(folder.empty() ? "." : folder) / program;
        // The first executable that is not a folder wins, in PATH order.
        if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate))
            return candidate;
    }
    return {};
}

} // namespace orvtest
