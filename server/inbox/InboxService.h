// The inbox: a page at / on the HTTP port (beside the recommendation and POST /admin) that
// shows the server's sessions, sends with their jobs and reports, and arrivals, live; and the
// JSON API it reads, which tests read too.
//
//   GET  /                      the page (HTML); /inbox.css, /inbox.js beside it
//   GET  /api/sessions          open and recently closed sessions
//   GET  /api/messages          sends newest first (limit/offset, filters) and arrivals
//   GET  /api/attachment        a stored file a message names: raw, as=wav (A-law voice) or
//                               as=png&page=N (a fax page)
//   GET  /api/events            text/event-stream: one event per change (send, report,
//                               arrival, session); at most kMostListeners at once
//   POST /api/actions/<name>    kick, fail-next-ack, delay-reports, arrival: same-origin pages
//                               only (see SameOriginPost, server/http/LoopbackGuard.h)
//
// Everything the page shows goes into the DOM as text; the page's script is a file of its own
// and the Content-Security-Policy forbids any other, so markup in a message stays text.
#pragma once

#include "platform/comlite/hresult.h"
#include "sdk/protocol/MASMessages.h"
#include "server/ServerState.h"
#include "server/http/HttpFace.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace OrvServer {

// What the page's buttons do, through the server's own control calls.
struct InboxActions {
    std::function<HRESULT(std::uint64_t session, std::int32_t reason)> kick;
    // The next acknowledgement of a send carries this Result.
    std::function<void(std::int32_t result)> failNextAcknowledgement;
    std::function<void(std::chrono::milliseconds delay)> delayReports;
    // Pushes the message (fields plain) to every registered session of the account: S_OK,
    // S_FALSE when none is open.
    std::function<HRESULT(const std::string& serviceProviderId, const std::string& endUserId,
                          Protocol::CMASArrivalMessage message)>
        deliverArrival;
};

class CInboxService final : public IHttpRoutes {
public:
    // Event streams at once; each holds one HTTP worker for as long as the page is open.
    static constexpr unsigned kMostListeners = 3;
    // An idle stream gets a comment line this often, so a closed page is noticed.
    static constexpr std::chrono::seconds kKeepAlive{10};

    CInboxService(CServerState& state, InboxActions actions);

    void Register(httplib::Server& http) override;
    bool Refuse(const httplib::Request& request, httplib::Response& response) override;
    void Stopping() override;

    unsigned Listeners() const { return listeners_.load(); }

private:
    CServerState& state_;
    const InboxActions actions_;
    std::atomic<bool> stopping_{false};
    std::atomic<unsigned> listeners_{0};
};

// The page's three files, served as they are.
extern const char* const kInboxHtml;
extern const char* const kInboxCss;
extern const char* const kInboxJs;

} // namespace OrvServer
