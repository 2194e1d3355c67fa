/*
 * Reads storage requests as text. ParseHead splits the request line and header fields of an HTTP
 * head. StoragePathOf turns a request target into a storage path: it checks the "/store" prefix,
 * percent-decodes the rest, then passes the result through IsConfinedPath. HexValue serves the
 * decoding and Lower the header names.
 */
#include "server/storage/DavRequest.h"

#include <cctype>

namespace OrvServer::Dav {
namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // The cast to unsigned char keeps std::tolower defined for bytes above 0x7F.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

} // namespace

std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool PercentDecode(std::string_view in, std::string* out)
{
    out->clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out->push_back(in[i]);
            continue;
        }
        // Two characters must follow the %: "%4" at the end of the input is refused, while "%41"
        // gives "A".
        if (i + 2 >= in.size())
            return false;
        const int hi = HexValue(in[i + 1]);
        const int lo = HexValue(in[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        out->push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

bool ParseHead(const std::string& head, Request* request)
{
    // With no CR LF, the whole head is taken as the request line and no fields are read.
    const std::size_t lineEnd = head.find("\r\n");
    const std::string line = head.substr(0, lineEnd);
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = line.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos)
        return false;
    request->method = line.substr(0, sp1);
    // The version after the second space is not kept.
    request->target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (at < head.size()) {
        const std::size_t end = head.find("\r\n", at);
        const std::string field = head.substr(at, end - at);
        at = end == std::string::npos ? head.size() : end + 2;
        // A blank line ends the fields, and anything after it is ignored.
        if (field.empty())
            break;
        const std::size_t colon = field.find(':');
        if (colon == std::string::npos)
            return false;
        std::size_t v = colon + 1;
        while (v < field.size() && (field[v] == ' ' || field[v] == '\t'))
            ++v;
        // Only leading blanks are skipped; trailing ones stay in the value.
        request->headers[Lower(field.substr(0, colon))] = field.substr(v);
    }
    return true;
}

bool IsConfinedPath(std::string_view path)
{
    if (path.empty() || path[0] != '/')
        return false;
    std::size_t at = 1;
    // The <= visits the empty part after a trailing slash. Empty parts, as in "/a//b", pass.
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view part = path.substr(at, end - at);
        if (part == "." || part == ".." || part.find('\0') != std::string_view::npos)
            return false;
        at = end + 1;
    }
    return true;
}

bool StoragePathOf(std::string_view target, std::string* path)
{
    // Decoding happens before the confinement check, so "/store/%2E%2E" becomes "/.." and is
    // refused. "/storex" passes the prefix test but decodes to "x", which has no leading slash,
    // and is refused too.
    return target.substr(0, kPrefix.size()) == kPrefix &&
           PercentDecode(target.substr(kPrefix.size()), path) && IsConfinedPath(*path);
}

} // namespace OrvServer::Dav
