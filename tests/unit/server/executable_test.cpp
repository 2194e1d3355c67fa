// The orvmsg-server program as a user and a script meet it: the ready line and file, admin
// commands on a terminal, the FIFO and POST /admin, job control, and a clean exit on EOF, quit
// and signals. Skipped when the program has not been built.
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/unit/server/RawClient.h"

#include "server/MessageServer.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace orvtest {
namespace {

using namespace std::chrono_literals;

const std::string kProgram = std::string(ORVMSG_BUILD_DIR) + "/bin/orvmsg-server";

// Waits (at most 5 s) until the file holds `text`; the file's content then.
std::string WaitForText(const std::string& path, const std::string& text)
{
    std::string content;
    for (int i = 0; i < 500; ++i) {
        content = ReadText(path);
        if (content.find(text) != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    return content;
}

// Waits for a child that is ours; its exit status, 128 + signal, or -1 while it still runs
// after `limit`.
int WaitChild(pid_t pid, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (done < 0 || std::chrono::steady_clock::now() > deadline) {
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
}

// Writes to the server's FIFO without waiting for a reader: a server that has gone is a
// failure, not a hang.
bool WriteFifo(const std::string& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

struct Launch {
    std::vector<std::string> args;
    std::vector<std::string> env;  // NAME=VALUE, replacing the test's own
    std::string out = "/dev/null"; // where the program's stdout goes
};

std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

class ServerProcess {
public:
    // Starts the program; its stdin is a pipe whose both ends we hold, so the test can see
    // what the program left unread.
    explicit ServerProcess(Launch launch)
    {
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) {
            return;
        }
        launch.args.insert(launch.args.begin(), kProgram);
        // Its stderr stays the test's: what it says shows in the test's log.
        pid_ = Spawn(launch.args, SpawnOptions{launch.env, launch.out, {}, in[0], STDERR_FILENO});
        stdinRead_ = in[0];
        stdin_ = in[1];
    }
    explicit ServerProcess(std::vector<std::string> args)
        : ServerProcess(Launch{std::move(args), {}, "/dev/null"})
    {
    }
    ~ServerProcess()
    {
        CloseStdin();
        if (pid_ > 0 && Wait(5s) < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (stdinRead_ >= 0) {
            ::close(stdinRead_);
        }
    }
    bool Started() const { return pid_ > 0; }
    void Write(const std::string& text)
    {
        ASSERT_EQ(::write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // What is still in the stdin pipe (nobody else reads it once the program leaves it).
    std::string Unread()
    {
        std::string text;
        pollfd ready{stdinRead_, POLLIN, 0};
        char chunk[256];
        while (::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN)) {
            const ssize_t n = ::read(stdinRead_, chunk, sizeof chunk);
            if (n <= 0) {
                break;
            }
            text.append(chunk, static_cast<std::size_t>(n));
        }
        return text;
    }
    void CloseStdin()
    {
        if (stdin_ >= 0) {
            ::close(stdin_);
            stdin_ = -1;
        }
    }
    void Signal(int signal) { ::kill(pid_, signal); }
    // The exit status, or -1 while it still runs after `limit`.
    int Wait(std::chrono::milliseconds limit)
    {
        const int status = WaitChild(pid_, limit);
        if (status >= 0) {
            pid_ = -1;
        }
        return status;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdinRead_ = -1;
};

// Runs a program to its end; its exit status and everything it wrote to stdout and stderr.
struct Outcome {
    int status = -1;
    std::string output;
};

Outcome RunToEnd(const std::string& program, const std::vector<std::string>& args)
{
    const CTempFolder folder("server-run");
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    const ChildRun run = RunChildMerged(argv, {}, folder.str(), "run", 60s);
    return Outcome{run.exitCode, run.out};
}

struct Ports {
    std::uint16_t protocol = 0;
    std::uint16_t http = 0;
};

// Waits for the ready file the program writes once it listens.
Ports WaitReady(const std::string& path)
{
    Ports ports;
    // Renamed into place whole: once one line is there, all are.
    const std::string protocol = ReadyValue(path, "protocol", 5s);
    if (!protocol.empty()) {
        ports.protocol = static_cast<std::uint16_t>(std::stoi(protocol));
        ports.http = static_cast<std::uint16_t>(std::stoi(ReadyValue(path, "http", 0s)));
    }
    return ports;
}

class ExecutableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(kProgram)) {
            GTEST_SKIP() << kProgram << " is not built";
        }
        EXPECT_TRUE(orvtest::MakeTempFolder("orvmsg-server-exe", folder_));
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::string File(const char* name) const { return (folder_ / name).string(); }

    std::filesystem::path folder_;
};

TEST_F(ExecutableTest, StdinCommandsThenEofStops)
{
    ServerProcess process(
        {"--db", ":memory:", "--quiet", "--stdin", "--ready-file", File("ready")});
    ASSERT_TRUE(process.Started());
    const Ports ports = WaitReady(File("ready"));
    ASSERT_NE(ports.protocol, 0);
    EXPECT_EQ(HttpGet(ports.http, "/catalogs/MAS/recommended/0").status, 200);

    RawClient client(ports.protocol);
    ASSERT_EQ(client.RegisterDemo(), OrvServer::ResultCode::kOk);
    process.Write("kick 1 5\n");
    auto unregist = client.NextAs<Protocol::CMASRequestUnregist>();
    ASSERT_TRUE(unregist);
    EXPECT_EQ(unregist->Reason, 5);

    process.CloseStdin();
    EXPECT_EQ(process.Wait(5s), 0);
}

TEST_F(ExecutableTest, FifoCommandsAndSigtermInTheBackground)
{
    const std::string fifo = File("admin");
    ServerProcess process({"--db", File("server.db"), "--quiet", "--no-stdin", "--admin-fifo", fifo,
                           "--ready-file", File("ready")});
    ASSERT_TRUE(process.Started());
    const Ports ports = WaitReady(File("ready"));
    ASSERT_NE(ports.protocol, 0);
    process.CloseStdin(); // EOF on stdin means nothing with --no-stdin

    RawClient client(ports.protocol);
    ASSERT_EQ(client.RegisterDemo(), OrvServer::ResultCode::kOk);
    EXPECT_TRUE(WriteFifo(fifo, "pings off\n"));
    EXPECT_TRUE(WriteFifo(fifo, "close 1\n")); // a second writer after the first has gone
    EXPECT_TRUE(client.WaitClosed());

    process.Signal(SIGTERM);
    EXPECT_EQ(process.Wait(5s), 0);
    EXPECT_TRUE(std::filesystem::exists(File("server.db")));
}

// The line a user pastes and the file a script sources name the recommendation port on the
// address the server listens on, for every loopback spelling; anything else is refused with
// the reason before anything listens.
TEST_F(ExecutableTest, ReadyLineAndFileNameTheRecommendationOnTheBoundAddress)
{
    // Sources the ready file as a script would, and shows that the variable is exported.
    std::ofstream(File("show.sh")) << ". \"$1\" || exit 3\n"
                                      "echo \"$protocol $http\"\n"
                                      "sh -c 'echo \"$ORVMSG_RECOMMEND\"'\n";
    struct Case {
        const char* bind; // nullptr: the default
        const char* host; // as ORVMSG_RECOMMEND names it
    };
    const Case cases[] = {
        {nullptr, "127.0.0.1"},
        {"localhost", "127.0.0.1"},
        {"127.0.0.2", "127.0.0.2"},
        {"::1", "[::1]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const std::string ready = File("ready");
        std::filesystem::remove(ready);
        std::vector<std::string> args = {"--db", ":memory:", "--quiet", "--ready-file", ready};
        if (c.bind != nullptr) {
            args.insert(args.end(), {"--bind", c.bind});
        }
        ServerProcess process(Launch{args, {}, File("out")});
        ASSERT_TRUE(process.Started());
        const Ports ports = WaitReady(ready);
        if (ports.protocol == 0 && c.bind != nullptr && c.bind == std::string("::1")) {
            continue; // no IPv6 loopback here: the server cannot listen, nothing to check
        }
        ASSERT_NE(ports.http, 0);
        const std::string value = std::string(c.host) + ":" + std::to_string(ports.http);
        const std::string quoted = value[0] == '[' ? "'" + value + "'" : value;
        const std::string line = "export ORVMSG_RECOMMEND=" + quoted + "\n";
        // A fresh token of 32 hex digits each run, for the admin commands and the inbox.
        const std::string token = ReadyValue(ready, "export ORVMSG_ADMIN_TOKEN", 0s);
        EXPECT_EQ(token.size(), 32u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        EXPECT_EQ(ReadText(ready), "protocol=" + std::to_string(ports.protocol) +
                                       "\nhttp=" + std::to_string(ports.http) + "\n" + line +
                                       "export ORVMSG_ADMIN_TOKEN=" + token + "\n");
        EXPECT_EQ(std::filesystem::status(ready).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        // Printed before the ready file appears: what follows on stdout are only replies.
        const std::string out = ReadText(File("out"));
        EXPECT_NE(out.find("\n" + line), std::string::npos) << out;
        EXPECT_NE(out.find("orvmsg-server: inbox http://" + value + "/?token=" + token + "\n"),
                  std::string::npos)
            << out;

        const Outcome sourced = RunToEnd("/bin/sh", {File("show.sh"), ready});
        EXPECT_EQ(sourced.status, 0) << sourced.output;
        EXPECT_EQ(sourced.output, std::to_string(ports.protocol) + " " +
                                      std::to_string(ports.http) + "\n" + value + "\n");
        process.Signal(SIGTERM);
        EXPECT_EQ(process.Wait(5s), 0);
    }

    const Outcome refused = RunToEnd(kProgram, {"--db", ":memory:", "--bind", "10.0.0.1"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.output.find("orvmsg-server: --bind 10.0.0.1: not a loopback address; the "
                                  "local server binds to 127.0.0.0/8 or ::1 only"),
              std::string::npos)
        << refused.output;
}

// A start that fails names what it could not do and what to do about it, and keeps the code
// in brackets; it never leaves the user with only a number.
TEST_F(ExecutableTest, AFailedStartSaysWhatFailedAndWhatToDo)
{
    // A port that is taken, for the listeners.
    const orvtest::LoopbackListener busy;
    ASSERT_TRUE(busy.ok());
    const std::string port = std::to_string(busy.Port());
    std::filesystem::create_directories(File("folder"));
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> parts; // each must be in the message
    };
    const Case cases[] = {
        {{"--db", "/nonexistent/dir/x.db"},
         {"cannot open the store /nonexistent/dir/x.db: the folder /nonexistent/dir does not "
          "exist; create it, or name another file with --db PATH",
          "[0x8007006E]"}},
        {{"--db", File("folder")}, {"cannot open the store " + File("folder"), "--db PATH"}},
        {{"--db", ":memory:", "--port", port},
         {"cannot listen for the protocol on 127.0.0.1:" + port, "--port N", "[0x"}},
        {{"--db", ":memory:", "--http-port", port},
         {"cannot listen for HTTP on 127.0.0.1:" + port, "--http-port N", "[0x"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--quiet", "--no-stdin"});
        const Outcome outcome = RunToEnd(kProgram, args);
        SCOPED_TRACE(outcome.output);
        EXPECT_EQ(outcome.status, 1);
        for (const std::string& part : c.parts)
            EXPECT_NE(outcome.output.find(part), std::string::npos) << part;
        EXPECT_EQ(outcome.output.find("Unknown error"), std::string::npos);
    }
}

// Started by a script, stdin is whatever the script had: a pipe, or /dev/null after "&". The
// server leaves it alone (its end would stop the server) and takes commands elsewhere. The
// lines are in the pipe before the server starts, so a server that read stdin would run
// "quit" before the FIFO's command.
TEST_F(ExecutableTest, StdinThatIsNoTerminalIsLeftUnread)
{
    const std::string fifo = File("admin");
    ServerProcess process(
        Launch{{"--db", ":memory:", "--quiet", "--admin-fifo", fifo, "--ready-file", File("ready")},
               {},
               File("out")});
    ASSERT_TRUE(process.Started());
    process.Write("quit\n");
    const Ports ports = WaitReady(File("ready"));
    ASSERT_NE(ports.protocol, 0);
    EXPECT_TRUE(WriteFifo(fifo, "pings off\n"));
    std::string out = WaitForText(File("out"), "pings ignored\n");
    EXPECT_NE(out.find("pings ignored\n"), std::string::npos) << out;
    EXPECT_EQ(process.Unread(), "quit\n");

    process.CloseStdin(); // end of input means nothing either
    EXPECT_TRUE(WriteFifo(fifo, "pings on\n"));
    out = WaitForText(File("out"), "pings answered\n");
    EXPECT_NE(out.find("pings answered\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("'quit' or Ctrl-C"), std::string::npos) << "no terminal, no hint";

    const std::vector<std::string> auth = {
        "Authorization: token " + ReadyValue(File("ready"), "export ORVMSG_ADMIN_TOKEN", 0s)};
    const HttpAnswer bye =
        HttpRequest(ports.http, "POST", "/admin", std::string("quit"), 5000, auth);
    EXPECT_EQ(bye.status, 200);
    EXPECT_EQ(bye.body, "bye\n");
    EXPECT_EQ(process.Wait(5s), 0);
}

// The server on a pseudo-terminal, as an interactive shell starts it: the session's leader
// (the "shell") holds the terminal; the server runs in the foreground, or, as with "&", in a
// process group of its own that is not the terminal's foreground group. Lines typed ahead wait
// in the terminal until the server reads them.
class TerminalSession {
public:
    TerminalSession(std::vector<std::string> args, const std::string& out, bool background,
                    const std::string& typedAhead)
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::ptsname_r(master_, name, sizeof name) != 0) {
            return;
        }
        if (::write(master_, typedAhead.data(), typedAhead.size()) !=
            static_cast<ssize_t>(typedAhead.size())) {
            return;
        }
        int serverPid[2];
        if (::pipe2(serverPid, O_CLOEXEC) != 0 || ::pipe2(control_, O_CLOEXEC) != 0) {
            return;
        }
        // Everything the children need is made before fork: after it, in a process with
        // threads, only async-signal-safe calls are allowed.
        args.insert(args.begin(), kProgram);
        std::vector<char*> argv = Pointers(args);
        const std::string slave = name;
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        leader_ = ::fork();
        if (leader_ == 0) {
            ::setsid();
            const int terminal = ::open(slave.c_str(), O_RDWR | O_CLOEXEC);
            const int output = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (terminal < 0 || output < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0) {
                ::_exit(120);
            }
            const pid_t server = background ? ::fork() : 0;
            if (server == 0) {
                if (background) {
                    ::setpgid(0, 0);
                }
                for (int signal : {SIGTTIN, SIGTTOU, SIGINT, SIGHUP, SIGTERM}) {
                    ::sigaction(signal, &defaults, nullptr);
                }
                ::dup2(terminal, STDIN_FILENO);
                ::dup2(output, STDOUT_FILENO);
                ::execve(argv[0], argv.data(), environ);
                ::_exit(127);
            }
            ::setpgid(server, server);
            [[maybe_unused]] ssize_t ignored = ::write(serverPid[1], &server, sizeof server);
            // Waits while the test wants the server in the background; a byte means "fg",
            // which for a job that runs (not stopped) sends no signal.
            char go = 0;
            if (::read(control_[0], &go, 1) == 1) {
                ::tcsetpgrp(terminal, server);
            }
            int status = 0;
            ::waitpid(server, &status, 0);
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
        ::close(serverPid[1]);
        ::close(control_[0]);
        control_[0] = -1;
        if (leader_ > 0 &&
            (!background || ::read(serverPid[0], &server_, sizeof server_) != sizeof server_)) {
            server_ = leader_;
        }
        ::close(serverPid[0]);
    }
    ~TerminalSession()
    {
        if (leader_ > 0 && Wait(5s) < 0) {
            ::kill(server_, SIGKILL);
            ::kill(leader_, SIGKILL);
            ::waitpid(leader_, nullptr, 0);
        }
        if (master_ >= 0) {
            ::close(master_);
        }
    }
    bool Started() const { return leader_ > 0 && server_ > 0; }
    pid_t Server() const { return server_; }
    // What "fg" does: the server's group becomes the terminal's foreground group.
    void Foreground()
    {
        const char go = 1;
        EXPECT_EQ(::write(control_[1], &go, 1), 1);
    }
    // The server's exit status (the leader passes it on), or -1 while it runs after `limit`.
    int Wait(std::chrono::milliseconds limit)
    {
        if (control_[1] >= 0) {
            ::close(control_[1]);
            control_[1] = -1;
        }
        const int status = WaitChild(leader_, limit);
        if (status >= 0) {
            leader_ = -1;
        }
        return status;
    }

private:
    int master_ = -1;
    int control_[2] = {-1, -1};
    pid_t leader_ = -1;
    pid_t server_ = -1;
};

// In the background the typed lines stay in the terminal (a read there would stop the whole
// server with SIGTTIN, before it took the FIFO's command) while the server keeps serving;
// brought to the foreground it reads them.
TEST_F(ExecutableTest, ServesInTheBackgroundAndReadsTheTerminalInTheForeground)
{
    const std::string fifo = File("admin");
    TerminalSession session(
        {"--db", ":memory:", "--quiet", "--admin-fifo", fifo, "--ready-file", File("ready")},
        File("out"), true, "sessions\nquit\n");
    ASSERT_TRUE(session.Started());
    const Ports ports = WaitReady(File("ready"));
    ASSERT_NE(ports.http, 0);
    EXPECT_TRUE(WriteFifo(fifo, "pings off\n"));
    std::string out = WaitForText(File("out"), "pings ignored\n");
    EXPECT_NE(out.find("pings ignored\n"), std::string::npos) << out;
    EXPECT_NE(out.find("running in the background; 'kill " + std::to_string(session.Server()) +
                       "' stops it"),
              std::string::npos)
        << out;
    const std::vector<std::string> auth = {
        "Authorization: token " + ReadyValue(File("ready"), "export ORVMSG_ADMIN_TOKEN", 0s)};
    EXPECT_EQ(HttpRequest(ports.http, "POST", "/admin", std::string("pings on"), 5000, auth).body,
              "pings answered\n");
    EXPECT_EQ(out.find("id\tpeer"), std::string::npos) << "read in the background: " << out;

    session.Foreground();
    EXPECT_EQ(session.Wait(5s), 0);
    out = ReadText(File("out"));
    EXPECT_NE(out.find("id\tpeer\tstate"), std::string::npos) << out;
    EXPECT_NE(out.find("bye\n"), std::string::npos) << out;
}

TEST_F(ExecutableTest, InTheForegroundOfATerminalItSaysHowToStopAndTakesCommands)
{
    TerminalSession session({"--db", ":memory:", "--quiet", "--ready-file", File("ready")},
                            File("out"), false, "sessions\nquit\n");
    ASSERT_TRUE(session.Started());
    EXPECT_EQ(session.Wait(5s), 0);
    const std::string out = ReadText(File("out"));
    EXPECT_NE(out.find("'quit' or Ctrl-C stops the server"), std::string::npos) << out;
    EXPECT_NE(out.find("id\tpeer\tstate"), std::string::npos) << out;
}

// Each stop signal ends the server cleanly: exit 0, its temporary storage folder gone; a
// folder the user named, and the state folder beside a kept store, stay.
TEST_F(ExecutableTest, StopSignalsExitCleanlyAndRemoveOnlyTemporaryStorage)
{
    struct Case {
        int signal;
        std::vector<std::string> args;
        const char* kept; // the storage folder under the test's folder, or nullptr: temporary
    };
    const Case cases[] = {
        {SIGINT, {"--db", ":memory:"}, nullptr},
        {SIGTERM, {"--db", ":memory:"}, nullptr},
        {SIGHUP, {"--db", ":memory:"}, nullptr},
        {SIGHUP, {"--db", ":memory:", "--storage", File("named")}, "named"},
        {SIGINT, {"--db", File("server.db")}, "state/orvmsg/storage"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::strsignal(c.signal) + std::string(c.kept ? " kept" : " temporary"));
        const std::filesystem::path tmp = folder_ / ("tmp" + std::to_string(++n));
        std::filesystem::create_directories(tmp);
        const std::string ready = File("ready");
        std::filesystem::remove(ready);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--quiet", "--no-stdin", "--ready-file", ready});
        ServerProcess process(
            Launch{args, {"TMPDIR=" + tmp.string(), "XDG_STATE_HOME=" + File("state")}});
        ASSERT_TRUE(process.Started());
        ASSERT_NE(WaitReady(ready).protocol, 0);
        std::vector<std::string> temporary;
        for (const auto& entry : std::filesystem::directory_iterator(tmp)) {
            temporary.push_back(entry.path().filename().string());
        }
        if (c.kept == nullptr) {
            ASSERT_EQ(temporary.size(), 1u);
            EXPECT_EQ(temporary[0].rfind("orvmsg-storage-", 0), 0u) << temporary[0];
        } else {
            EXPECT_TRUE(temporary.empty());
            EXPECT_TRUE(std::filesystem::is_directory(folder_ / c.kept));
        }
        process.Signal(c.signal);
        EXPECT_EQ(process.Wait(5s), 0);
        EXPECT_TRUE(std::filesystem::is_empty(tmp));
        if (c.kept != nullptr) {
            EXPECT_TRUE(std::filesystem::is_directory(folder_ / c.kept));
        }
    }
}

// POST /admin, as a script uses it: the reply text, 400 for an error, and nothing but one
// short command line by POST.
TEST_F(ExecutableTest, AdminOverHttpForScripts)
{
    ServerProcess process(
        {"--db", ":memory:", "--quiet", "--no-stdin", "--ready-file", File("ready")});
    ASSERT_TRUE(process.Started());
    const Ports ports = WaitReady(File("ready"));
    ASSERT_NE(ports.http, 0);
    // Scripts show the ready file's token; without it nothing runs.
    const std::string token = ReadyValue(File("ready"), "export ORVMSG_ADMIN_TOKEN", 0s);
    ASSERT_FALSE(token.empty());
    const std::vector<std::string> auth = {"Authorization: token " + token};
    EXPECT_EQ(HttpRequest(ports.http, "POST", "/admin", std::string("quit")).status, 403);
    RawClient listener(ports.protocol);
    ASSERT_EQ(listener.RegisterDemo(), OrvServer::ResultCode::kOk);
    Protocol::CMASRequestSet set;
    set.SendReport = 1;
    ASSERT_TRUE(listener.Send(set));
    ASSERT_TRUE(listener.NextAs<Protocol::CMASResponseSet>());

    // The listening session is the row whose reports column is 1.
    const std::string url = "http://127.0.0.1:" + std::to_string(ports.http) + "/admin";
    std::string sessions =
        HttpRequest(ports.http, "POST", "/admin", std::string("sessions"), 5000, auth).body;
    if (std::filesystem::exists("/usr/bin/curl")) {
        const Outcome curl =
            RunToEnd("/usr/bin/curl", {"-s", "-H", auth[0], "--data", "sessions", url});
        EXPECT_EQ(curl.status, 0);
        EXPECT_EQ(curl.output, sessions);
        sessions = curl.output;
    }
    std::istringstream rows(sessions);
    std::string row;
    std::getline(rows, row);
    EXPECT_EQ(row, "id\tpeer\tstate\tprovider\tuser\tsession-id\treports\tread\twritten");
    std::vector<std::string> columns;
    ASSERT_TRUE(std::getline(rows, row)) << sessions;
    std::istringstream fields(row);
    for (std::string field; std::getline(fields, field, '\t');) {
        columns.push_back(field);
    }
    ASSERT_EQ(columns.size(), 9u) << row;
    EXPECT_EQ(columns[2], "registered");
    EXPECT_EQ(columns[6], "1");

    struct Case {
        const char* method;
        std::optional<std::string> body;
        int status;
        std::string says; // the start of the reply
    };
    const Case cases[] = {
        {"POST", "pings off\n", 200, "pings ignored\n"}, // a line end is welcome
        {"POST", "kick 99 5", 400, "error: no open session 99\n"},
        {"POST", "frobnicate", 400, "error: unknown command"},
        {"POST", "kick", 400, "error: usage: kick"},
        {"POST", "pings on\nquit", 400, "error: one command line per request"},
        {"POST", std::string(5000, 'x'), 413, ""},
        {"GET", std::nullopt, 405, "error: admin commands are sent with POST"},
        {"PUT", "sessions", 405, "error: admin commands are sent with POST"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.body.value_or("").substr(0, 20));
        const HttpAnswer answer = HttpRequest(ports.http, c.method, "/admin", c.body, 5000, auth);
        EXPECT_EQ(answer.status, c.status) << answer.head;
        EXPECT_EQ(answer.body.rfind(c.says, 0), 0u) << answer.body;
        if (c.status == 405) {
            EXPECT_NE(answer.head.find("\r\nAllow: POST\r\n"), std::string::npos) << answer.head;
        }
    }
    // Only the one good command ran: pings are still off.
    Protocol::CMASRequestPing ping;
    ASSERT_TRUE(listener.Send(ping));
    EXPECT_FALSE(listener.Next(300));

    const HttpAnswer bye =
        HttpRequest(ports.http, "POST", "/admin", std::string("quit"), 5000, auth);
    EXPECT_EQ(bye.status, 200);
    EXPECT_EQ(bye.body, "bye\n");
    EXPECT_EQ(process.Wait(5s), 0);
}

// On a machine of one's own, --no-token lets every local process in; the ready file's token line
// stays, empty, so the same script works either way.
TEST_F(ExecutableTest, NoTokenLetsEveryLocalProcessIn)
{
    ServerProcess process(
        {"--db", ":memory:", "--quiet", "--no-stdin", "--no-token", "--ready-file", File("ready")});
    ASSERT_TRUE(process.Started());
    const Ports ports = WaitReady(File("ready"));
    ASSERT_NE(ports.http, 0);
    EXPECT_NE(ReadText(File("ready")).find("\nexport ORVMSG_ADMIN_TOKEN=\n"), std::string::npos);
    EXPECT_EQ(HttpGet(ports.http, "/api/sessions").status, 403); // no port in Host: not the inbox
    EXPECT_EQ(HttpRequest(ports.http, "GET", "/api/sessions", std::nullopt, 5000,
                          {"Host: 127.0.0.1:" + std::to_string(ports.http)})
                  .status,
              200);
    const HttpAnswer bye = HttpRequest(ports.http, "POST", "/admin", std::string("quit"));
    EXPECT_EQ(bye.status, 200);
    EXPECT_EQ(process.Wait(5s), 0);
}

// orvmsg's offline aids: what failed, in a sentence, and a non-zero exit.
TEST_F(ExecutableTest, OrvmsgSaysWhichSideFailed)
{
    const std::string orvmsg = std::string(ORVMSG_BUILD_DIR) + "/bin/orvmsg";
    if (!std::filesystem::exists(orvmsg))
        GTEST_SKIP() << orvmsg << " is not built";
    std::ofstream(File("in.pcm")) << std::string(800, '\xD5');
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {{"pcm2wav", File("missing.pcm"), File("out.wav")},
         1,
         "orvmsg: pcm2wav: cannot read the input " + File("missing.pcm")},
        {{"pcm2wav", File("in.pcm"), File("no/such/out.wav")},
         1,
         "orvmsg: pcm2wav: the output folder " + File("no/such/") + " does not exist"},
        {{"pcm2wav", File("in.pcm"), File("out.wav")}, 0, "out.wav"},
        // Base64 that is cut short, and whole blocks that do not decipher.
        {{"cipher", "decrypt", "--key", "k", "abcde"},
         1,
         "orvmsg: cipher decrypt: the text does not decipher under this key"},
        {{"cipher", "decrypt", "--key", "k", "AAAAAAAAAAAAAAAAAAAAAA=="},
         1,
         "orvmsg: cipher decrypt: the text does not decipher under this key"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = RunToEnd(orvmsg, c.args);
        EXPECT_EQ(outcome.status, c.status) << c.args[0] << " " << c.args[1] << outcome.output;
        EXPECT_NE(outcome.output.find(c.says), std::string::npos) << outcome.output;
    }
}

} // namespace
} // namespace orvtest
