// The server's per-run access token: what lets a caller use the admin commands and the inbox
// over HTTP, where any local process (another user's included) can connect.
//
// The program makes one at every start (unless --no-token), prints it in the inbox address
// (http://127.0.0.1:PORT/?token=T) and writes it into the ready file (export
// ORVMSG_ADMIN_TOKEN=T). A request shows it in one of three ways:
//   ?token=T                     in the query: the address a person opens; the answer sets
//                                the cookie below, which the page's own requests then carry
//   Cookie: orvmsg_token_PORT=T  set by the server (HttpOnly, SameSite=Strict); the port is in
//                                the name because cookies do not tell ports apart
//   Authorization: token T       for scripts (curl -H "Authorization: token $ORVMSG_ADMIN_TOKEN")
// Everything on the HTTP port needs it except the recommendation document clients fetch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace OrvServer {

// `bytes` random bytes from the kernel as lower-case hex (2 * bytes characters).
std::string RandomHex(std::size_t bytes);

// A new token: 128 random bits.
std::string NewAccessToken();

// Whether `presented` is `expected`, in a time that depends on neither's content (only on the
// expected token's length), so a caller learns nothing from how quickly a guess is refused.
// An empty `expected` matches nothing.
bool SameToken(std::string_view presented, std::string_view expected);

// The token of an "Authorization: token T" header value; empty for any other scheme.
std::string_view TokenOfAuthorization(std::string_view header);

// The value of cookie `name` in a Cookie header value ("a=1; b=2"); empty when absent.
std::string_view CookieValue(std::string_view header, std::string_view name);

// The name of the token's cookie for the HTTP port `port`.
std::string TokenCookieName(std::uint16_t port);

} // namespace OrvServer
