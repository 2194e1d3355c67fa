// The main of the benchmarks that measure the client against the local message server: the
// server runs in a forked child, so its threads and memory stay out of the client's figures,
// and ORVMSG_RECOMMEND points the client at it.
#include "server/MessageServer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Runs the server in a child; returns its "127.0.0.1:port" of the recommendation service.
// The child stops when the parent's end of the pipe closes (the parent exits).
std::string StartServerProcess(pid_t* child)
{
    int toParent[2], fromParent[2];
    if (::pipe(toParent) != 0 || ::pipe(fromParent) != 0)
        return {};
    *child = ::fork();
    if (*child == 0) {
        ::close(toParent[0]);
        ::close(fromParent[1]);
        OrvServer::ServerOptions options;
        options.threads = 2;
        OrvServer::CMessageServer server(options);
        std::string address = SUCCEEDED(server.Start()) ? server.RecommendHostPort() : "";
        address += '\n';
        if (::write(toParent[1], address.data(), address.size()) < 0)
            ::_exit(1);
        char byte;
        while (::read(fromParent[0], &byte, 1) > 0) {
        }
        server.Stop();
        ::_exit(0);
    }
    ::close(toParent[1]);
    ::close(fromParent[0]); // stays open in the parent until it exits
    std::string address;
    char c;
    while (::read(toParent[0], &c, 1) == 1 && c != '\n')
        address += c;
    ::close(toParent[0]);
    return address;
}

} // namespace

int main(int argc, char** argv)
{
    pid_t child = -1;
    const std::string recommend = StartServerProcess(&child);
    if (recommend.empty()) {
        std::fprintf(stderr, "%s: the local server did not start\n", argv[0]);
        return 1;
    }
    ::setenv("ORVMSG_RECOMMEND", recommend.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
