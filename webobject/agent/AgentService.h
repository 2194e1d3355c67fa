// The agent's HTTP face on 127.0.0.1. Every answer but /pellor.js needs an allowed Origin; every
// request needs a Host naming the loopback address and the agent's port (OriginPolicy.h).
// Refused requests get 403 with no CORS headers and run nothing.
//
//   GET  /pellor.js                   the page script (ActiveXObject, PellorAgent)
//   POST /objects                     {"progId": P}                 -> {"id": ID}
//   POST /controls                    {"clsid": "{...}"}            -> {"id": ID}
//   POST /objects/ID/get              {"member": M}                 -> {"value": V}
//   POST /objects/ID/call             {"member": M, "args": [...]}  -> {"value": V}
//   POST /objects/ID/release          (any body; sent as a beacon)  -> 204
//   OPTIONS any of the above          CORS preflight
//
// A failed creation or call answers 200 with {"error": {"hresult", "number", "message"}}: the
// request was understood and the object (or the registry) said no. 400 is a body that does
// not decode, 404 an object id that is unknown to the origin (with the same error form,
// RPC_E_DISCONNECTED). "get" reads with DISPATCH_PROPERTYGET alone, so a method is answered
// DISP_E_MEMBERNOTFOUND and never runs; "call" passes DISPATCH_METHOD | DISPATCH_PROPERTYGET
// as script engines do.
#pragma once

#include "platform/text/LogText.h"
#include "webobject/agent/ObjectTable.h"
#include "webobject/agent/OriginPolicy.h"

#include "platform/http/HttpServer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace httplib {
class Server;
}

namespace PellorAgent {

// The text of /pellor.js.
std::string_view PageScript();

class CAgentService {
public:
    // `http`: the listener's limits (platform/http/HttpServer.h); tests shorten them.
    CAgentService(COriginPolicy origins, ObjectFactory factory, CObjectTable::Limits limits,
                  const Platform::Http::Limits& http = {});
    ~CAgentService();
    CAgentService(const CAgentService&) = delete;
    CAgentService& operator=(const CAgentService&) = delete;

    // Binds 127.0.0.1:port (0: any free port). False when the port cannot be bound.
    bool Bind(std::uint16_t port);
    std::uint16_t Port() const { return port_; }
    // Serves until Stop; false when it could not (not bound).
    bool Run();
    // From any thread, signal handlers excluded.
    void Stop();

    CObjectTable& Objects() { return objects_; }

    // One line per creation, refusal and release ("created PellorCOM.PellorWeb for
    // http://127.0.0.1:8000"). What a page sent is in it with its control characters escaped
    // (Platform::LogText), so a line never holds a line break. Called on the HTTP threads; set
    // before Run.
    using Log = std::function<void(const std::string& line)>;
    void SetLog(Log log) { log_ = std::move(log); }

private:
    // Every entry passes here: the values in it are the page's (ProgID, path, Host, Origin).
    void Note(const std::string& line) const
    {
        if (log_)
            log_(Platform::LogText(line));
    }

    void Routes();

    COriginPolicy origins_;
    CObjectTable objects_;
    std::unique_ptr<httplib::Server> server_;
    std::uint16_t port_ = 0;
    Log log_;
};

} // namespace PellorAgent
