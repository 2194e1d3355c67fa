/*
 * Makes random hex tokens, pulls a presented token out of an Authorization header or a per-port
 * cookie, and compares it with the expected one. The comparison's duration depends only on the
 * expected token's length.
 */
#include "server/control/AccessToken.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <strings.h>

namespace OrvServer {

namespace {

// Strips only spaces and tabs, at both ends.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::string RandomHex(std::size_t bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    unsigned char chunk[64];
    // Each call asks for at most 64 bytes, and the count goes down by what actually came, so a
    // short read just loops. For example, 16 bytes give 32 hex characters.
    while (bytes > 0) {
        const std::size_t want = bytes < sizeof chunk ? bytes : sizeof chunk;
        // Up to 256 bytes come whole once the pool is ready; EINTR only before that.
        const ssize_t got = ::getrandom(chunk, want, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            std::abort(); // no randomness on a Linux that has the call: nothing safe to do
        }
        for (ssize_t i = 0; i < got; ++i) {
            out.push_back(kDigits[chunk[i] >> 4]);
            out.push_back(kDigits[chunk[i] & 15]);
        }
        bytes -= static_cast<std::size_t>(got);
    }
    return out;
}

std::string NewAccessToken()
{
    return RandomHex(16);
}

bool SameToken(std::string_view presented, std::string_view expected)
{
    if (expected.empty())
        return false;
    // Every byte of the expected token is looked at, whatever the presented one holds.
    std::uint8_t difference = presented.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const char other = i < presented.size() ? presented[i] : '\0';
        difference |= static_cast<std::uint8_t>(other ^ expected[i]);
    }
    return difference == 0;
}

std::string_view TokenOfAuthorization(std::string_view header)
{
    header = Trim(header);
    constexpr std::string_view kScheme = "token";
    // The scheme is matched case-insensitively and must be followed by a space or tab: "Token  abc
    // " gives "abc", while "token" alone or "tokenabc" gives empty.
    if (header.size() <= kScheme.size() ||
        ::strncasecmp(header.data(), kScheme.data(), kScheme.size()) != 0 ||
        (header[kScheme.size()] != ' ' && header[kScheme.size()] != '\t'))
        return {};
    return Trim(header.substr(kScheme.size()));
}

std::string_view CookieValue(std::string_view header, std::string_view name)
{
    while (!header.empty()) {
        const std::size_t end = header.find(';');
        const std::string_view pair = Trim(header.substr(0, end));
        // Pairs are taken in order and the first whose trimmed name matches wins; a pair without
        // "=" is skipped. "a=1; b = 2" gives "2" for b, and an empty value looks the same as an
        // absent cookie.
        header.remove_prefix(end == std::string_view::npos ? header.size() : end + 1);
        const std::size_t equals = pair.find('=');
        if (equals != std::string_view::npos && Trim(pair.substr(0, equals)) == name)
            return Trim(pair.substr(equals + 1));
    }
    return {};
}

std::string TokenCookieName(std::uint16_t port)
{
    return "orvmsg_token_" + std::to_string(port);
}

} // namespace OrvServer
