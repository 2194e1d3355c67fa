// The local message server as a child process (orvmsg-server), for tests that drive the
// scripting object in process: the object reaches the server only through the shared client
// library, as it does in a page, and this process links none of the server's code.
//
// The server runs in a temporary folder of its own (store in memory, storage under the
// folder), writes its log there, takes admin commands through a FIFO and is stopped with
// SIGTERM. Its standard input is a pipe this process holds open: should the test program die,
// the server reads end of input and stops too, instead of running on as an orphan. Start points the
// client library at it (ORVMSG_RECOMMEND) with a fallback address that refuses, so a session that
// opens went where the recommendation said.
#pragma once

#include "tests/support/LoopbackPeer.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace webcoretest {

// The server's built-in account (orvmsg-server --help).
struct DemoAccount {
    static constexpr const char* kServiceProvider = "demo-sp";
    static constexpr const char* kUser = "demo-user";
    static constexpr const char* kTicket = "demo-ticket";
    static constexpr const char* kKeyText = "demo-key";
};

class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess() { Stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts the server and waits (at most 10 s) until it listens. Failures are test failures.
    void Start()
    {
        ASSERT_TRUE(orvtest::MakeTempFolder("orv_webcore_server", dir_));
        const std::string ready = dir_ + "/ready";
        std::vector<std::string> args = {
            ORVMSG_SERVER_PROGRAM, "--db", ":memory:", "--ready-file", ready, "--admin-fifo",
            dir_ + "/admin",
            // Reads the pipe from this process, so the server ends with a test that crashes.
            "--stdin"};
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string(*e).rfind("XDG_STATE_HOME=", 0) != 0)
                env.emplace_back(*e);
        }
        env.push_back("XDG_STATE_HOME=" + dir_ + "/state");
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        int input[2];
        ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
        lifeline_ = input[1];
        posix_spawn_file_actions_t actions;
        ASSERT_EQ(posix_spawn_file_actions_init(&actions), 0);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, (dir_ + "/out.log").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (dir_ + "/server.log").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ASSERT_EQ(rc, 0) << "cannot start " << ORVMSG_SERVER_PROGRAM;

        std::string http;
        for (int i = 0; i < 200 && http.empty(); ++i) {
            std::ifstream in(ready);
            for (std::string line; std::getline(in, line);) {
                if (line.rfind("http=", 0) == 0)
                    http = line.substr(5);
            }
            if (http.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_FALSE(http.empty()) << "the server did not start:\n" << Log();
        ::setenv("ORVMSG_RECOMMEND", ("127.0.0.1:" + http).c_str(), 1);
        ::setenv("ORVMSG_FALLBACK", ("127.0.0.1:" + std::to_string(refused_.Port())).c_str(), 1);
        admin_ = ::open((dir_ + "/admin").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(admin_, 0);
    }

    void Stop()
    {
        if (admin_ >= 0)
            ::close(admin_);
        admin_ = -1;
        if (lifeline_ >= 0)
            ::close(lifeline_);
        lifeline_ = -1;
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
            ::unsetenv("ORVMSG_RECOMMEND");
            ::unsetenv("ORVMSG_FALLBACK");
        }
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
        dir_.clear();
    }

    // Runs one admin command and waits (at most 5 s) for its reply, so it is in force before
    // the next request arrives. Returns the reply.
    std::string Admin(const std::string& command)
    {
        const std::string before = Read("/out.log");
        const std::string line = command + "\n";
        EXPECT_EQ(::write(admin_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        for (int i = 0; i < 100; ++i) {
            const std::string now = Read("/out.log");
            if (now.size() > before.size() && now.back() == '\n')
                return now.substr(before.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "no reply to " << command;
        return {};
    }

    std::string Log() const { return Read("/server.log"); }

    // How many documents of `method` the server has read from its clients. The server logs a
    // request before it answers it, so after a library call returned its requests are counted.
    int Received(const std::string& method) const
    {
        std::istringstream log(Log());
        int n = 0;
        for (std::string line; std::getline(log, line);)
            n += line.size() > method.size() + 2 &&
                 line.compare(line.size() - method.size() - 2, std::string::npos, "< " + method) ==
                     0;
        return n;
    }

    // As Received, for a document that gets no answer (req_finish_upload): waits at most 5 s
    // for the count to reach `expected`, and returns it.
    int ReceivedEventually(const std::string& method, int expected) const
    {
        int n = Received(method);
        for (int i = 0; i < 250 && n < expected; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            n = Received(method);
        }
        return n;
    }

private:
    std::string Read(const char* name) const
    {
        std::ifstream in(dir_ + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string dir_;
    pid_t pid_ = -1;
    int admin_ = -1;
    int lifeline_ = -1; // the write end of the server's standard input
    orvtest::RefusingPort refused_;
};

} // namespace webcoretest
