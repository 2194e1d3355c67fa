// Arbitrary bytes as what a client sends the local message server, over a loopback connection
// to one in-process server: its framing, its receive dispatch and every handler with its store.
// With the first byte odd, a registration of the demo account goes first, so the handlers that
// need a registered session run too. The server must take each connection, answer or close it,
// and take the next one.
#include "server/MessageServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

OrvServer::CMessageServer& Server()
{
    static OrvServer::CMessageServer* server = [] {
        OrvServer::ServerOptions options;
        options.recommendEnabled = false;
        auto* made = new OrvServer::CMessageServer(options);
        if (FAILED(made->Start())) {
            std::abort();
        }
        return made;
    }();
    return *server;
}

bool SendAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > (1u << 16)) {
        return 0;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(Server().ProtocolPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::abort(); // the server stopped taking connections
    }
    std::string bytes;
    if (data[0] & 1) {
        static const char kRegist[] =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MAS method=\"req_regist\">"
            "<ServiceProviderID>demo-sp</ServiceProviderID><EndUserID>demo-user</EndUserID>"
            "<AuthTicket>demo-ticket</AuthTicket><AuthKey>0</AuthKey><Version>1.0.1.0</Version>"
            "<UserVersion></UserVersion></MAS>";
        bytes.append(kRegist, sizeof kRegist); // with its zero terminator
    }
    bytes.append(reinterpret_cast<const char*>(data + 1), size - 1);
    SendAll(fd, bytes.data(), bytes.size());
    ::shutdown(fd, SHUT_WR);
    // Read what the server answers until it closes; a server that neither answers nor closes
    // within ten seconds of the end of input is a finding. libFuzzer's own timer (SIGALRM, first
    // at half its unit time-out) interrupts the wait, which is not the server's doing: the wait
    // goes on for what is left of its time.
    char sink[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd watched{fd, POLLIN, 0};
        const int ready =
            ::poll(&watched, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready != 1) {
            std::abort();
        }
        const ssize_t got = ::recv(fd, sink, sizeof sink, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
    }
    ::close(fd);
    // The server is stopped at exit, before the statics its threads use are destroyed: those were
    // all made by the time the first input has been handled, so a handler registered now runs
    // before their destructors.
    static const bool stopsAtExit = std::atexit([] { Server().Stop(); }) == 0;
    (void)stopsAtExit;
    return 0;
}
