// The server's receive dispatch: one route per method a client may send, checked against the
// catalogue at compile time. A later flow slots in by replacing its route's handler.
#pragma once

#include "sdk/hvtl/CXmlArchive.h"

#include <span>
#include <string_view>

namespace OrvServer {

class CServerSession;
class CServerState;

// What a request handler works with. Handlers run on the session's strand.
struct RequestContext {
    CServerSession& session;
    CServerState& state;
};

// Reads the body of the document whose head `archive` has read and runs the method's handler.
// Unknown methods and methods only the server sends are logged and ignored (S_FALSE); a body
// that cannot be read returns its error, and the session closes on it.
HRESULT DispatchRequest(RequestContext& context, std::string_view method,
                        HVTL::CXmlArchive& archive);

struct Route {
    std::string_view method;
    HRESULT (*handle)(RequestContext& context, HVTL::CXmlArchive& archive);
};

// The route table, in catalogue order.
std::span<const Route> Routes();

} // namespace OrvServer
