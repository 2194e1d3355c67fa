// The orvmsg-server program: admin commands on stdin and on the FIFO, and a clean exit on EOF
// and on SIGTERM. Skipped when the program has not been built.
#include "tests/unit/server/RawClient.h"

#include "server/MessageServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace orvtest {
namespace {

using namespace std::chrono_literals;

const std::string kProgram = std::string(ORVMSG_BUILD_DIR) + "/bin/orvmsg-server";

class ServerProcess {
public:
    // Starts the program with `args`; its stdin is a pipe we hold unless noStdin.
    explicit ServerProcess(std::vector<std::string> args)
    {
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv;
        args.insert(args.begin(), kProgram);
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, kProgram.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        stdin_ = in[1];
    }
    ~ServerProcess()
    {
        CloseStdin();
        if (pid_ > 0 && Wait(5s) < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool Started() const { return pid_ > 0; }
    void Write(const std::string& text)
    {
        ASSERT_EQ(::write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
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
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return -1;
            }
            std::this_thread::sleep_for(10ms);
        }
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
};

struct Ports {
    std::uint16_t protocol = 0;
    std::uint16_t http = 0;
};

// Waits for the ready file the program writes once it listens.
Ports WaitReady(const std::string& path)
{
    Ports ports;
    for (int i = 0; i < 500 && ports.protocol == 0; ++i) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("protocol=", 0) == 0) {
                ports.protocol = static_cast<std::uint16_t>(std::stoi(line.substr(9)));
            } else if (line.rfind("http=", 0) == 0) {
                ports.http = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
            }
        }
        std::this_thread::sleep_for(10ms);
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
        folder_ = std::filesystem::temp_directory_path() /
                  ("orvmsg-server-exe-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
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
    {
        std::ofstream(fifo) << "pings off\n";
    }
    {
        std::ofstream(fifo) << "close 1\n"; // a second writer after the first has gone
    }
    EXPECT_TRUE(client.WaitClosed());

    process.Signal(SIGTERM);
    EXPECT_EQ(process.Wait(5s), 0);
    EXPECT_TRUE(std::filesystem::exists(File("server.db")));
}

// Runs a program to its end; its exit status and everything it wrote to stdout and stderr.
struct Outcome {
    int status = -1;
    std::string output;
};

Outcome RunToEnd(const std::string& program, const std::vector<std::string>& args)
{
    std::string command = "'" + program + "'";
    for (const std::string& a : args)
        command += " '" + a + "'";
    Outcome outcome;
    FILE* pipe = ::popen((command + " 2>&1 </dev/null").c_str(), "r");
    if (pipe == nullptr)
        return outcome;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        outcome.output += buffer;
    const int status = ::pclose(pipe);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// Every loopback spelling starts the server with all its listeners on that address; anything
// else is refused with the reason before anything listens.
TEST_F(ExecutableTest, BindTakesLoopbackSpellingsAndSaysWhyOthersAreRefused)
{
    for (const char* address : {"localhost", "::1", "127.0.0.2"}) {
        const std::string ready = File("ready") + std::string(address == std::string("::1") ? "6" : "");
        ServerProcess process({"--db", ":memory:", "--quiet", "--bind", address, "--ready-file",
                               ready});
        ASSERT_TRUE(process.Started());
        const Ports ports = WaitReady(ready);
        if (ports.protocol == 0 && std::string(address) == "::1")
            continue; // no IPv6 loopback here: the server cannot listen, nothing to check
        ASSERT_NE(ports.protocol, 0) << address;
        process.CloseStdin();
        EXPECT_EQ(process.Wait(5s), 0) << address;
        std::filesystem::remove(ready);
    }

    const Outcome refused = RunToEnd(kProgram, {"--db", ":memory:", "--bind", "10.0.0.1"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.output.find("orvmsg-server: --bind 10.0.0.1: not a loopback address; the "
                                  "local server binds to 127.0.0.0/8 or ::1 only"),
              std::string::npos)
        << refused.output;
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
        {{"pcm2wav", File("missing.pcm"), File("out.wav")}, 1,
         "orvmsg: pcm2wav: cannot read the input " + File("missing.pcm")},
        {{"pcm2wav", File("in.pcm"), File("no/such/out.wav")}, 1,
         "orvmsg: pcm2wav: the output folder " + File("no/such/") + " does not exist"},
        {{"pcm2wav", File("in.pcm"), File("out.wav")}, 0, "out.wav"},
        // Base64 that is cut short, and whole blocks that do not decipher.
        {{"cipher", "decrypt", "--key", "k", "abcde"}, 1,
         "orvmsg: cipher decrypt: the text does not decipher under this key"},
        {{"cipher", "decrypt", "--key", "k", "AAAAAAAAAAAAAAAAAAAAAA=="}, 1,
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
