// The request handlers, one per client-to-server method. Each runs on the session's strand with
// the request read, and answers through RequestContext::session.Respond (or not at all).
//
// SessionHandlers.cpp: registration, keep-alive and settings; SendHandlers.cpp,
// StorageHandlers.cpp, QueryHandlers.cpp and ReportHandlers.cpp: the flows. A request that
// needs registration is answered at once with ResultCode::kNotRegistered before it, so a
// waiting client never times out.
#pragma once

#include "server/ServerTypes.h"
#include "server/protocol/Dispatch.h"

#include "sdk/protocol/MASMessages.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace OrvServer {

// A client takes a document of at most 1 MiB (its framing closes the connection on a longer
// one), so an answer the server builds from many rows holds what fits in that, with room left
// for the rest of the document, and the server logs what it left out.
constexpr std::size_t kClientDocumentLimit = 0x100000;
constexpr std::size_t kAnswerBudget = kClientDocumentLimit - 16 * 1024;

void OnRegist(RequestContext& context, Protocol::CMASRequestRegist& request);
void OnPing(RequestContext& context, Protocol::CMASRequestPing& request);
void OnSet(RequestContext& context, Protocol::CMASRequestSet& request);

void OnStorage(RequestContext& context, Protocol::CMASRequestStorage& request);
void OnFinishUpload(RequestContext& context, Protocol::CMASRequestFinishUpload& request);
void OnConvert(RequestContext& context, Protocol::CMASRequestConvert& request);
void OnConvertData(RequestContext& context, Protocol::CMASRequestConvertData& request);
void OnModifyArrivalInfo(RequestContext& context, Protocol::CMASRequestModifyArrivalInfo& request);
void OnSendMessage(RequestContext& context, Protocol::CMASRequestSendMessage& request);
void OnReportAck(RequestContext& context, Protocol::CMASResponseReport& response);
void OnArrivalAck(RequestContext& context, Protocol::CMASResponseArrivalMessage& response);
void OnMessageHistory(RequestContext& context, Protocol::CMASRequestMessageHistory& request);
void OnDeleteMessage(RequestContext& context, Protocol::CMASRequestDeleteMessage& request);

// The Result a response carries: a result forced by the control interface for this request
// method (taken once), else `computed`.
std::int32_t ResultFor(RequestContext& context, std::string_view requestMethod,
                       std::int32_t computed);

} // namespace OrvServer
