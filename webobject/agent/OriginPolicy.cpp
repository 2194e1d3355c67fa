/*
 * Parses web origins into lower-cased scheme, host and port and matches them against allowed
 * patterns. ParseOrigin accepts only http and https, a bracketed address or a name of letters,
 * digits, '-' and '.', and an optional decimal port, with '*' as the port allowed for patterns.
 * COriginPolicy starts with two loopback patterns; IsOriginAllowed needs scheme and host to match
 * exactly and the port to match or be a wildcard. IsAgentHost checks that a host:port text names
 * loopback at the agent's port.
 */
#include "webobject/agent/OriginPolicy.h"

#include <algorithm>
#include <cctype>

namespace PellorAgent {

namespace {

std::string Lower(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text)
        out.push_back(static_cast<char>(std::tolower(c)));
    return out;
}

bool IsDigits(std::string_view text)
{
    // Capping at five digits keeps PortNumber's sum within 99999, so it cannot overflow.
    return !text.empty() && text.size() <= 5 &&
           std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Host names and IPv4 literals: letters, digits, '-', '.'.
bool IsHostName(std::string_view host)
{
    return !host.empty() && std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return std::isalnum(c) != 0 || c == '-' || c == '.';
    });
}

// 0 when digits is not a port number (1..65535, no leading zero).
unsigned PortNumber(std::string_view digits)
{
    // "0" and "0080" are refused for the leading zero; "70000" passes the digit check but is over
    // 65535 and gives 0.
    if (!IsDigits(digits) || digits.front() == '0')
        return 0;
    unsigned value = 0;
    for (char c : digits)
        value = value * 10 + static_cast<unsigned>(c - '0');
    return value <= 65535 ? value : 0;
}

} // namespace

std::optional<OriginParts> ParseOrigin(std::string_view text, bool allowWildcardPort)
{
    const auto schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos)
        return std::nullopt;
    OriginParts parts;
    parts.scheme = Lower(text.substr(0, schemeEnd));
    if (parts.scheme != "http" && parts.scheme != "https")
        return std::nullopt;
    std::string_view rest = text.substr(schemeEnd + 3);
    std::string_view host;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = rest.substr(0, close + 1);
        // The brackets stay part of the host; only the text between them is checked, for hex
        // digits, ':' and '.'.
        const std::string_view inside = host.substr(1, host.size() - 2);
        if (inside.empty() || !std::all_of(inside.begin(), inside.end(), [](unsigned char c) {
                return std::isxdigit(c) != 0 || c == ':' || c == '.';
            }))
            return std::nullopt;
        rest = rest.substr(close + 1);
    } else {
        const auto colon = rest.find(':');
        host = rest.substr(0, colon);
        if (!IsHostName(host))
            return std::nullopt;
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon);
    }
    parts.host = Lower(host);
    if (!rest.empty()) {
        // After a closing bracket, only a colon and port may follow.
        if (rest.front() != ':')
            return std::nullopt;
        const std::string_view port = rest.substr(1);
        if (allowWildcardPort && port == "*")
            parts.port.assign(1, '*');
        else if (PortNumber(port) != 0)
            parts.port = std::string(port);
        else
            return std::nullopt;
    }
    return parts;
}

COriginPolicy::COriginPolicy()
{
    Allow("http://127.0.0.1:*");
    Allow("http://localhost:*");
}

bool COriginPolicy::Allow(std::string_view pattern)
{
    auto parts = ParseOrigin(pattern, true);
    if (!parts)
        return false;
    patterns_.push_back(std::move(*parts));
    // texts_ keeps each pattern as given, next to its parsed form.
    texts_.emplace_back(pattern);
    return true;
}

bool COriginPolicy::IsOriginAllowed(std::string_view origin) const
{
    const auto parts = ParseOrigin(origin);
    if (!parts)
        return false;
    return std::any_of(patterns_.begin(), patterns_.end(), [&](const OriginParts& pattern) {
        return pattern.scheme == parts->scheme && pattern.host == parts->host &&
               (pattern.port == "*" || pattern.port == parts->port);
    });
}

bool IsAgentHost(std::string_view host, std::uint16_t port)
{
    // The last colon splits off the port, so a text with no port is refused, and "[::1]:80" leaves
    // the name "[::1]", which is not accepted.
    const auto colon = host.rfind(':');
    if (colon == std::string_view::npos)
        return false;
    const std::string name = Lower(host.substr(0, colon));
    if (name != "127.0.0.1" && name != "localhost")
        return false;
    return PortNumber(host.substr(colon + 1)) == port;
}

} // namespace PellorAgent
