// pellor-agent: hosts the PellorCOM objects for pages in a browser, on 127.0.0.1.
#include "webobject/agent/AgentOptions.h"
#include "webobject/agent/AgentService.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

using namespace PellorAgent;

namespace {

// Written beside the target and renamed, so a reader never sees half a line.
bool WriteReadyFile(const std::string& path, std::uint16_t port)
{
    const std::string temp = path + ".tmp" + std::to_string(getpid());
    std::FILE* file = std::fopen(temp.c_str(), "w");
    if (!file)
        return false;
    const bool written = std::fprintf(file, "port=%u\n", static_cast<unsigned>(port)) > 0;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

// Ends the waiter's sigwait. SIGTERM is blocked in every thread, so it cannot end the process.
void WakeWaiter(std::thread& waiter)
{
    // NOLINTNEXTLINE(bugprone-bad-signal-to-kill-thread): blocked everywhere, sigwait takes it
    pthread_kill(waiter.native_handle(), SIGTERM);
}

} // namespace

int main(int argc, char** argv)
{
    AgentOptions options;
    std::string message;
    switch (ParseOptions(argc, argv, &options, &message)) {
    case ParseResult::Help:
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    case ParseResult::Version:
        std::printf("pellor-agent %s\n", ORVMSG_VERSION);
        return 0;
    case ParseResult::Bad:
        std::fprintf(stderr, "pellor-agent: %s\n%s", message.c_str(), UsageText().c_str());
        return 2;
    case ParseResult::Run:
        break;
    }

    // Signals are taken by one thread with sigwait; every other thread starts with them blocked.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    COriginPolicy origins;
    for (const auto& pattern : options.allowOrigins)
        origins.Allow(pattern);
    if (options.registryOrigins) {
        std::vector<std::string> ignored;
        for (const auto& pattern : RegisteredOrigins(&ignored))
            origins.Allow(pattern);
        for (const auto& text : ignored)
            std::fprintf(stderr, "pellor-agent: registry origin ignored: %s\n", text.c_str());
    }

    CObjectTable::Limits limits;
    limits.idle = std::chrono::seconds(options.idleSeconds);
    limits.maxObjects = options.maxObjects;
    CAgentService service(std::move(origins), CreateRegisteredObject, limits);
    if (!service.Bind(options.port)) {
        std::fprintf(stderr, "pellor-agent: cannot listen on 127.0.0.1:%u\n",
                     static_cast<unsigned>(options.port));
        return 1;
    }
    // Sweep a few times per idle period, at least once a second for short limits.
    const auto period = std::min<std::chrono::milliseconds>(
        std::chrono::seconds(30),
        std::max<std::chrono::milliseconds>(std::chrono::milliseconds(200), limits.idle / 4));
    service.Objects().StartSweeper(period);
    service.SetLog([](const std::string& line) {
        std::printf("pellor-agent: %s\n", line.c_str());
        std::fflush(stdout);
    });

    std::thread waiter([&] {
        int signal = 0;
        sigwait(&signals, &signal);
        service.Stop();
    });
    std::printf("pellor-agent: listening on http://127.0.0.1:%u/ (script /pellor.js)\n",
                static_cast<unsigned>(service.Port()));
    std::fflush(stdout);
    if (!options.readyFile.empty() && !WriteReadyFile(options.readyFile, service.Port())) {
        std::fprintf(stderr, "pellor-agent: cannot write %s\n", options.readyFile.c_str());
        WakeWaiter(waiter);
        waiter.join();
        return 1;
    }
    const bool served = service.Run();
    // Run also ends on its own (a listen failure): wake the waiter so it can be joined.
    WakeWaiter(waiter);
    waiter.join();
    return served ? 0 : 1;
}
