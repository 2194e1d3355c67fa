// The server's receive dispatch: one route per method a client may send, checked against the
// catalogue at compile time. A later flow slots in by replacing its route's handler.
#pragma once

#include "sdk/hvtl/CXmlArchive.h"

#include <cstdint>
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

// For a request that is not read (past the request bound): reads what the archive holds of its
// body (a head cut short) and answers the method's response with `result`, naming the request
// as the client matches it (CustomMessageID, JobID) where the head held that; the handler never
// runs. S_FALSE when the method gets no answer (the client's acknowledgements) or is unknown.
HRESULT RefuseRequest(RequestContext& context, std::string_view method, HVTL::CXmlArchive& archive,
                      std::int32_t result);

struct Route {
    std::string_view method;
    HRESULT (*handle)(RequestContext& context, HVTL::CXmlArchive& archive);
    HRESULT (*refuse)(RequestContext& context, HVTL::CXmlArchive& archive, std::int32_t result);
};

// The route table, in catalogue order.
std::span<const Route> Routes();

} // namespace OrvServer
