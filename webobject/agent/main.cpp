// pellor-agent: hosts the PellorCOM objects for pages in a browser, on 127.0.0.1.
#include "platform/file/AtomicFile.h"
#include "webobject/agent/AgentOptions.h"
#include "webobject/agent/AgentService.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace PellorAgent;

namespace {

// Whole or not at all, so a reader never sees half a line.
bool WriteReadyFile(const std::string& path, std::uint16_t port)
{
    const std::string text = "port=" + std::to_string(port) + "\n";
    Platform::CAtomicFile file;
    return file.Open(path.c_str(), Platform::AtomicMode::Replace, nullptr) == 0 &&
           file.Write(text.data(), text.size()) == 0 && file.Commit() == 0;
}

// Why 127.0.0.1:port cannot be bound, as errno: the listener's own failure does not say, so a
// socket set up the same way (SO_REUSEADDR alone) tries. 0 when it can be bound now.
int BindError(std::uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    const int on = 1;
    (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int error =
        bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    close(fd);
    return error;
}

// What failed and what to do about it, the system's code in brackets.
std::string ListenFailure(std::uint16_t port)
{
    const int error = BindError(port);
    const std::string where = "port " + std::to_string(port);
    const std::string code =
        error == 0 ? "" : " [errno " + std::to_string(error) + ": " + std::strerror(error) + "]";
    switch (error) {
    case EADDRINUSE:
        return where +
               " is in use by another program; choose another with --port, or stop "
               "that program" +
               code;
    case EACCES:
        return where + " is reserved for privileged programs; choose one from 1024 up with " +
               "--port" + code;
    case 0:
        return "cannot listen on 127.0.0.1:" + std::to_string(port) +
               "; try again, or choose another port with --port";
    default:
        return "cannot listen on 127.0.0.1:" + std::to_string(port) +
               "; choose another port with --port, or --port 0 for any free one" + code;
    }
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
        std::vector<std::string> untrusted;
        for (const auto& pattern : RegisteredOrigins(&ignored, &untrusted))
            origins.Allow(pattern);
        for (const auto& text : ignored)
            std::fprintf(stderr, "pellor-agent: registry origin ignored: %s\n",
                         Platform::LogText(text).c_str());
        for (const auto& why : untrusted)
            std::fprintf(stderr,
                         "pellor-agent: registry origins not used: %s; pellor-register gives "
                         "the hive its owner-only permissions (check what it lists)\n",
                         Platform::LogText(why).c_str());
    }

    CObjectTable::Limits limits;
    limits.idle = std::chrono::seconds(options.idleSeconds);
    limits.maxObjects = options.maxObjects;
    CAgentService service(std::move(origins), CreateRegisteredObject, limits);
    service.Objects().SetControlFactory(CreateRegisteredControl);
    if (!service.Bind(options.port)) {
        std::fprintf(stderr, "pellor-agent: %s\n", ListenFailure(options.port).c_str());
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
