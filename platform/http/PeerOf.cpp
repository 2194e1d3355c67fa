// Who is on the other end of a loopback connection: the kernel's socket diagnostics
// (sock_diag, as ss(8) uses them) look up the client's socket by its four-tuple and name the
// user that owns it. Unprivileged users may ask; without the facility the address stands in.
#include "platform/http/HttpServer.h"
#include "platform/http/SocketAddress.h"

#include <arpa/inet.h>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace Platform::Http {

namespace {

bool IsLoopback(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        return (ntohl(in.sin_addr.s_addr) >> 24) == 127;
    }
    if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        return IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr) != 0;
    }
    return false;
}

// The four-tuple as the client's socket sees it: its own end is our peer.
void Describe(const sockaddr_storage& peer, const sockaddr_storage& local, inet_diag_sockid* id)
{
    if (peer.ss_family == AF_INET) {
        const auto& from = reinterpret_cast<const sockaddr_in&>(peer);
        const auto& to = reinterpret_cast<const sockaddr_in&>(local);
        id->idiag_sport = from.sin_port;
        id->idiag_dport = to.sin_port;
        std::memcpy(id->idiag_src, &from.sin_addr, sizeof from.sin_addr);
        std::memcpy(id->idiag_dst, &to.sin_addr, sizeof to.sin_addr);
    } else {
        const auto& from = reinterpret_cast<const sockaddr_in6&>(peer);
        const auto& to = reinterpret_cast<const sockaddr_in6&>(local);
        id->idiag_sport = from.sin6_port;
        id->idiag_dport = to.sin6_port;
        std::memcpy(id->idiag_src, &from.sin6_addr, sizeof from.sin6_addr);
        std::memcpy(id->idiag_dst, &to.sin6_addr, sizeof to.sin6_addr);
    }
    id->idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    id->idiag_cookie[1] = INET_DIAG_NOCOOKIE;
}

std::optional<uid_t> OwnerOf(const sockaddr_storage& peer, const sockaddr_storage& local)
{
    const int link = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (link < 0)
        return std::nullopt;
    // The kernel answers at once; the bound only keeps a broken facility from holding us.
    const timeval bound{1, 0};
    ::setsockopt(link, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);

    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.body.sdiag_family = static_cast<std::uint8_t>(peer.ss_family);
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0u;
    Describe(peer, local, &request.body.id);

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<uid_t> owner;
    if (::sendto(link, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) == static_cast<ssize_t>(sizeof request)) {
        alignas(nlmsghdr) char answer[4096];
        const ssize_t got = ::recv(link, answer, sizeof answer, 0);
        // The first message is the answer: the socket's description, or NLMSG_ERROR when it went
        // away or the kernel has no such facility.
        auto* header = reinterpret_cast<nlmsghdr*>(answer);
        if (got >= static_cast<ssize_t>(sizeof(nlmsghdr)) &&
            header->nlmsg_len <= static_cast<std::size_t>(got) &&
            header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)) &&
            header->nlmsg_type == SOCK_DIAG_BY_FAMILY)
            owner = static_cast<const inet_diag_msg*>(NLMSG_DATA(header))->idiag_uid;
    }
    ::close(link);
    return owner;
}

} // namespace

std::string PeerOf(int socket)
{
    sockaddr_storage peer{};
    sockaddr_storage local{};
    socklen_t peerLength = sizeof peer;
    socklen_t localLength = sizeof local;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        (peer.ss_family != AF_INET && peer.ss_family != AF_INET6))
        return "";
    if (IsLoopback(peer)) {
        if (const std::optional<uid_t> owner = OwnerOf(peer, local))
            return "uid " + std::to_string(*owner);
    }
    return "address " + AddressText(peer);
}

} // namespace Platform::Http
