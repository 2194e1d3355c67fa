// Socket addresses as text, for the listener and the peer lookup.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

namespace Platform::Http {

// The IPv4 or IPv6 address in its usual text form ("" for another family); *port (when
// given) gets the port.
inline std::string AddressText(const sockaddr_storage& address, int* port = nullptr)
{
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        if (port)
            *port = ntohs(in.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        if (port)
            *port = ntohs(in6.sin6_port);
    }
    return text;
}

} // namespace Platform::Http
