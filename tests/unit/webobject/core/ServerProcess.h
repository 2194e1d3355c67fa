// The local message server as a child process (the test kit's CServerChild), for tests that
// drive the scripting object in process: the object reaches the server only through the shared
// client library, as it does in a page, and this process links none of the server's code.
//
// Start points the client library at it (ORVMSG_RECOMMEND) with a fallback address that
// refuses, so a session that opens went where the recommendation said; Stop takes both back.
#pragma once

#include "tests/support/LoopbackPeer.h"
#include "tests/support/ServerChild.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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
        ASSERT_TRUE(server_.Start(dir_)) << server_.Problem();
        ::setenv("ORVMSG_RECOMMEND", server_.Recommend().c_str(), 1);
        ::setenv("ORVMSG_FALLBACK", ("127.0.0.1:" + std::to_string(refused_.Port())).c_str(), 1);
    }

    void Stop()
    {
        if (server_.Running()) {
            server_.Stop();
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
        std::string reply = server_.Admin(command);
        if (reply.empty())
            ADD_FAILURE() << "no reply to " << command;
        return reply;
    }

    std::string Log() const { return server_.Log(); }
    int Received(const std::string& method) const { return server_.Received(method); }
    int ReceivedEventually(const std::string& method, int expected) const
    {
        return server_.ReceivedEventually(method, expected);
    }

private:
    std::string dir_;
    orvtest::CServerChild server_{ORVMSG_SERVER_PROGRAM};
    orvtest::RefusingPort refused_;
};

} // namespace webcoretest
