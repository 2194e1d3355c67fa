/*
 * Serves the recommendation route on the HTTP port. Register installs a GET handler for
 * kPathPattern, Open admits that path without a token, and Stopping raises a flag shared with
 * waiting handlers. Each request reads the current answer from CServerState, and a Silent answer
 * parks the handler thread in WaitUntil until something changes. Garbage and HttpError modes
 * answer directly; the other modes go through BuildRecommendDocument, which fills an RCP record
 * and serialises it without the session terminator.
 */
#include "server/recommend/RecommendService.h"

#include "sdk/protocol/MASMessages.h"
#include "sdk/protocol/RecommendServer.h"

#include <httplib.h>

#include <chrono>
#include <regex>
#include <string_view>
#include <utility>

namespace OrvServer {

namespace {

// Group 1 is the catalogue name checked in Answer; group 2, the number, is matched but never read.
constexpr const char* kPathPattern = R"(/catalogs/([^/]+)/recommended/(\d+))";
constexpr std::string_view kCatalogue = "MAS";
// An answer that is neither XML nor an RCP document; the client must fall back on it.
constexpr const char* kGarbageBody = "\x01\x02 this is not a recommendation \xff";

} // namespace

HRESULT BuildRecommendDocument(const RecommendAnswer& answer, const std::string& address,
                               std::uint16_t port, std::string* body)
{
    Protocol::CRecommendServerRes record;
    // The answer's result code reaches the client only in ResultNonZero mode; every other mode
    // reports 0.
    record.Result = answer.mode == RecommendMode::ResultNonZero ? answer.result : 0;
    record.Resource.Category = u"MAS";
    record.Resource.ResourceID = u"local-1";
    // In EmptyAddress mode the record's address is left at its default, so the document names no
    // host.
    if (answer.mode != RecommendMode::EmptyAddress) {
        record.Resource.Address = answer.address.empty() ? address : answer.address;
    }
    // A port of 0 in the answer falls back to the protocol port, so answer.port 0 with port 5000
    // writes 5000.
    record.Resource.Port = answer.port != 0 ? answer.port : port;
    HVTL::CRefPtr<HVTL::CHeapStreamBuffer> document;
    const HRESULT hr = Protocol::WriteRecommendDocument(record, document.AdoptOut());
    if (FAILED(hr)) {
        return hr;
    }
    // HTTP carries the length itself; the session's terminator would only be noise here.
    *body = Protocol::DocumentBytes(*document, Protocol::Terminator::Drop);
    return S_OK;
}

CRecommendService::CRecommendService(CServerState& state, std::string address,
                                     std::uint16_t protocolPort)
    : state_(state), address_(std::move(address)), protocolPort_(protocolPort)
{
}

void CRecommendService::Register(httplib::Server& http)
{
    // Cleared here so that a service registered again after Stopping makes Silent requests wait
    // once more.
    stopping_ = false;
    http.Get(kPathPattern, [this](const httplib::Request& request, httplib::Response& response) {
        Answer(request, response);
    });
}

bool CRecommendService::Open(const httplib::Request& request) const
{
    // Clients fetch the recommendation before anything else and know no token.
    static const std::regex recommendation(kPathPattern);
    return std::regex_match(request.path, recommendation);
}

void CRecommendService::Stopping()
{
    stopping_ = true; // the face wakes Silent requests next
}

void CRecommendService::Answer(const httplib::Request& request, httplib::Response& response)
{
    const std::string catalogue = request.matches[1];
    state_.Log("recommend: GET %s", request.path.c_str());
    if (catalogue != kCatalogue) {
        response.status = 404;
        return;
    }
    RecommendAnswer answer = state_.CurrentRecommendAnswer();
    if (answer.mode == RecommendMode::Silent) {
        // The predicate refreshes the local answer at each check, so when it returns true `answer`
        // already holds the mode that woke it.
        state_.WaitUntil(
            [this, &answer] {
                answer = state_.CurrentRecommendAnswer();
                return stopping_.load() || answer.mode != RecommendMode::Silent;
            },
            std::chrono::minutes(10));
        // Still Silent here means the flag was raised or ten minutes passed with no change; both
        // cases end in 503.
        if (answer.mode == RecommendMode::Silent) {
            // Stopping: the client has long given up; close without an answer.
            response.status = 503;
            return;
        }
    }
    // Garbage and HttpError answer without a document; every other mode falls through to build
    // one.
    switch (answer.mode) {
    case RecommendMode::Garbage:
        response.set_content(kGarbageBody, "application/xml");
        return;
    case RecommendMode::HttpError:
        response.status = 500;
        return;
    default:
        break;
    }
    std::string body;
    const HRESULT hr = BuildRecommendDocument(answer, address_, protocolPort_, &body);
    if (FAILED(hr)) {
        state_.Log("recommend: cannot write the document (hr=0x%08X)", static_cast<unsigned>(hr));
        response.status = 500;
        return;
    }
    response.set_content(body, "application/xml");
}

} // namespace OrvServer
