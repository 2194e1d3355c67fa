// The guard of the server's loopback faces: which addresses it may listen on, and which HTTP
// requests are addressed to it at all. A page of another site whose name was rebound to this
// address reaches the port as the same origin but names its own host; requests that name no
// loopback host are refused before any route sees them.
#pragma once

#include <string>

namespace httplib {
struct Request;
}

namespace OrvServer {

// Parses an IP address and says whether it is loopback (127.0.0.0/8 or ::1).
bool IsLoopbackAddress(const std::string& address);

// The request names a loopback host (127.x.y.z, [::1] or localhost) and the port it came in on.
bool LoopbackHost(const httplib::Request& request);

// A POST from a browser page of this very server: an Origin of "http://" + Host, and a Host
// that names a loopback address (127.x, localhost, [::1]) with the port the request came in
// on (a name rebound to 127.0.0.1 does not pass). Scripts post to /admin instead.
bool SameOriginPost(const httplib::Request& request);

} // namespace OrvServer
