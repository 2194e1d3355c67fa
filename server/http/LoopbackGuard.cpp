/*
 * Tells loopback addresses from others, first for addresses to listen on (parsed) and then for the
 * Host header of HTTP requests. The same-origin test for browser POSTs is built on the Host check.
 */
#include "server/http/LoopbackGuard.h"

#include <asio/ip/address.hpp>
#include <httplib.h>

namespace OrvServer {

bool IsLoopbackAddress(const std::string& address)
{
    std::error_code ec;
    const asio::ip::address parsed = asio::ip::make_address(address, ec);
    // A name such as "localhost" does not parse as an address, so it gives false here.
    return !ec && parsed.is_loopback();
}

bool LoopbackHost(const httplib::Request& request)
{
    if (!request.has_header("Host"))
        return false;
    const std::string host = request.get_header_value("Host");
    const std::string port = ":" + std::to_string(request.local_port);
    // Host must end in ":" plus the port the request came in on. With local port 8080,
    // "localhost:8080" passes, but "localhost" and "localhost:80" do not.
    if (host.size() <= port.size() || host.compare(host.size() - port.size(), port.size(), port))
        return false;
    const std::string name = host.substr(0, host.size() - port.size());
    return name == "localhost" || name == "[::1]" ||
           (name.rfind("127.", 0) == 0 && IsLoopbackAddress(name));
}

bool SameOriginPost(const httplib::Request& request)
{
    if (!request.has_header("Origin") || !LoopbackHost(request))
        return false;
    const std::string host = request.get_header_value("Host");
    if (request.get_header_value("Origin") != "http://" + host)
        return false;
    // Browsers that say where a request comes from must say it is this page's own site.
    return !request.has_header("Sec-Fetch-Site") ||
           request.get_header_value("Sec-Fetch-Site") == "same-origin";
}

} // namespace OrvServer
