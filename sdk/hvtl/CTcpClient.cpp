/*
 * Implements the socket helpers the client template relies on: creating and closing the TCP
 * descriptor, resolving an IPv4 address, reading a socket's pending error and starting a
 * non-blocking connect. Failures come back as HRESULTs, built from errno or, for look-up errors,
 * from Winsock codes.
 */
#include "sdk/hvtl/CTcpClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace HVTL {

namespace {

HRESULT LastError()
{
    return HResultFromErrno(errno);
}

} // namespace

HRESULT CTcpSocket::Create()
{
    if (fd_ >= 0)
        return E_FAIL;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        return LastError();
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags >= 0)
        (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK); // a failure here is tolerated
    // The receive buffer keeps the kernel's size: Linux has no posted zero-copy receive, so
    // a zero-sized buffer would only throttle the connection.
    linger lingerOption{1, 0};
    int noDelay = 1;
    // If either option fails, the new descriptor is closed here, because fd_ is set only once
    // everything has succeeded.
    if (::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lingerOption, sizeof lingerOption) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay) != 0) {
        HRESULT hr = LastError();
        ::close(fd);
        return hr;
    }
    fd_ = fd;
    owned_ = true;
    return S_OK;
}

void CTcpSocket::Close()
{
    if (fd_ >= 0 && owned_)
        ::close(fd_);
    fd_ = -1;
    // owned_ goes back to true so the next Create owns its descriptor again; a handed-over
    // descriptor is only forgotten here, not closed.
    owned_ = true;
}

HRESULT ResolveIPv4(const char* host, std::uint16_t port, sockaddr_in* address)
{
    if (!host || !address)
        return E_POINTER;
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    // inet_aton accepts the same classic forms as the dotted-address parser it stands for.
    if (::inet_aton(host, &result.sin_addr) == 0) {
        // The host is not a dotted address, so the name is looked up, asking only for IPv4 stream
        // answers.
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* answers = nullptr;
        int rc = ::getaddrinfo(host, nullptr, &hints, &answers);
        if (rc != 0) {
            if (rc == EAI_SYSTEM)
                return LastError();
            // getaddrinfo codes map onto Winsock errors: a temporary failure becomes WSATRY_AGAIN,
            // an unknown name or no data becomes WSAHOST_NOT_FOUND, and anything else becomes
            // WSANO_RECOVERY.
            long e = rc == EAI_AGAIN                          ? WSATRY_AGAIN
                     : (rc == EAI_NONAME || rc == EAI_NODATA) ? WSAHOST_NOT_FOUND
                                                              : WSANO_RECOVERY;
            return HRESULT_FROM_WIN32(e);
        }
        const addrinfo* first = answers;
        // The answers are scanned for an IPv4 entry even though the hints ask for one, and the
        // list is freed on both paths.
        while (first && first->ai_family != AF_INET)
            first = first->ai_next;
        if (!first) {
            ::freeaddrinfo(answers);
            return HRESULT_FROM_WIN32(WSAHOST_NOT_FOUND);
        }
        result.sin_addr = reinterpret_cast<const sockaddr_in*>(first->ai_addr)->sin_addr;
        ::freeaddrinfo(answers);
    }
    *address = result;
    return S_OK;
}

HRESULT SocketError(int descriptor)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return LastError();
    return error == 0 ? S_OK : HResultFromErrno(error);
}

HRESULT StartConnect(int descriptor, const sockaddr_in& address)
{
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return S_OK;
    // A non-blocking connect normally reports EINPROGRESS; the caller then waits for the outcome
    // and reads it through SocketError.
    if (errno == EINPROGRESS || errno == EAGAIN)
        return HR_WSAEWOULDBLOCK;
    return LastError();
}

} // namespace HVTL
