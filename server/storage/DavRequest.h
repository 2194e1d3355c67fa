// The storage endpoint's reading of a request: the head of an HTTP/1.1 request, and the
// storage path its target names. Pure functions over text, so the network code stays small and
// the reading is fuzzed on its own.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace OrvServer::Dav {

// Every storage path is served below this prefix: http://host:port/store/<path>.
inline constexpr std::string_view kPrefix = "/store";

struct Request {
    std::string method;
    std::string target;
    std::map<std::string, std::string>
        headers; // names in lower case, values without leading blanks
};

// The head up to and including the CR LF of its last header line (the blank line not needed):
// "METHOD SP TARGET SP VERSION", then "Name: value" lines. False for a request line without two
// spaces or a header line without a colon. A later header of the same name replaces an earlier.
bool ParseHead(const std::string& head, Request* request);

// %XX decoded (either case of hex digit). False for a % not followed by two hex digits.
bool PercentDecode(std::string_view in, std::string* out);

// The decoded storage path of a request target under kPrefix ("/store/a%20b" gives "/a b").
// False for a target outside the prefix, a bad escape, or a path that IsConfinedPath refuses.
bool StoragePathOf(std::string_view target, std::string* path);

// True for a path that starts with "/" and has no "." or ".." part and no NUL byte, so that
// joined to the storage folder it stays inside it.
bool IsConfinedPath(std::string_view path);

std::string Lower(std::string_view text);

} // namespace OrvServer::Dav
