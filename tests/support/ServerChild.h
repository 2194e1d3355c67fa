// The local message server (orvmsg-server) as a child process of a test program, for tests
// that reach it only as a client does: through its ports.
//
// It runs with its files in a folder of the test's (the ready file, its log, its standard
// output, the admin FIFO, XDG_STATE_HOME), keeps its store in memory, takes admin commands
// through the FIFO and is stopped with SIGTERM. Its standard input is a pipe this process
// holds open: should the test program die, the server reads end of input and stops too,
// instead of running on as an orphan.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvtest {

class CServerChild {
public:
    // `program`: the path of orvmsg-server in the build.
    explicit CServerChild(std::string program);
    ~CServerChild();
    CServerChild(const CServerChild&) = delete;
    CServerChild& operator=(const CServerChild&) = delete;

    // Starts it with its files in `folder` (which must exist), `more` arguments after the
    // kit's own and `env` ("NAME=value") added to its environment, and waits (at most 10 s)
    // until it listens. False when it did not start or wrote no ports; Problem() says why.
    bool Start(const std::filesystem::path& folder, const std::vector<std::string>& more = {},
               const std::vector<std::string>& env = {});
    const std::string& Problem() const { return problem_; }
    bool Running() const { return pid_ > 0; }

    // A line of its ready file: "protocol", "http", "export ORVMSG_ADMIN_TOKEN", ...
    std::string ReadyValue(const std::string& name) const;
    std::string ProtocolPort() const { return protocol_; }
    std::string HttpPort() const { return http_; }
    // "127.0.0.1:<http port>": what ORVMSG_RECOMMEND names for a client to find it.
    std::string Recommend() const { return "127.0.0.1:" + http_; }

    // Runs one admin command through the FIFO and waits (at most 5 s) for its reply, so it is
    // in force before the next request arrives. The reply; empty when none came.
    std::string Admin(const std::string& command);

    // What it logged (its standard error).
    std::string Log() const;
    // How many documents of `method` it has read from its clients. It logs a request before
    // it answers it, so after a library call returned its requests are counted.
    int Received(const std::string& method) const;
    // As Received, for a document that gets no answer: waits at most 5 s for the count to
    // reach `expected`, and returns it.
    int ReceivedEventually(const std::string& method, int expected) const;

    // Ends it (SIGTERM, then SIGKILL after ten seconds) and reaps it. Nothing when it is not
    // running.
    void Stop();

private:
    std::string program_;
    std::filesystem::path folder_;
    std::string problem_;
    std::string protocol_;
    std::string http_;
    pid_t pid_ = -1;
    int admin_ = -1;
    int lifeline_ = -1; // the write end of its standard input
};

} // namespace orvtest
