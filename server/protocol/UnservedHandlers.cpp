// The request kinds the messaging flows will serve: sending, storage, conversion, arrival
// settings, history and deletion. Until they do, every request that waits for an answer gets
// one at once, with ResultCode::kNotServed (kNotRegistered before registration) and the
// identifiers the client matches responses by (CustomMessageID, JobID) echoed.
#include "server/protocol/Handlers.h"

#include "server/ServerState.h"
#include "server/protocol/ServerSession.h"

namespace OrvServer {

namespace {

using namespace Protocol;

std::int32_t Unserved(RequestContext& context, const char* requestMethod)
{
    const std::int32_t result =
        context.session.Registered() ? ResultCode::kNotServed : ResultCode::kNotRegistered;
    context.state.Log("session %llu: %s not served yet -> Result %d",
                      static_cast<unsigned long long>(context.session.Id()), requestMethod,
                      static_cast<int>(result));
    return ResultFor(context, requestMethod, result);
}

void Ignore(RequestContext& context, const char* method)
{
    context.state.Log("session %llu: %s noted; nothing to answer",
                      static_cast<unsigned long long>(context.session.Id()), method);
}

} // namespace

void OnStorage(RequestContext& context, CMASRequestStorage& request)
{
    CMASResponseStorage response;
    response.Result = Unserved(context, CMASRequestStorage::kMethod);
    response.CustomMessageID = request.CustomMessageID;
    context.session.Respond(response);
}

void OnFinishUpload(RequestContext& context, CMASRequestFinishUpload&)
{
    Ignore(context, CMASRequestFinishUpload::kMethod);
}

void OnConvert(RequestContext& context, CMASRequestConvert& request)
{
    CMASResponseConvert response;
    response.Result = Unserved(context, CMASRequestConvert::kMethod);
    response.CustomMessageID = request.CustomMessageID;
    context.session.Respond(response);
}

void OnConvertData(RequestContext& context, CMASRequestConvertData& request)
{
    CMASResponseConvert response;
    response.Result = Unserved(context, CMASRequestConvertData::kMethod);
    response.CustomMessageID = request.CustomMessageID;
    context.session.Respond(response);
}

void OnModifyArrivalInfo(RequestContext& context, CMASRequestModifyArrivalInfo& request)
{
    CMASResponseModifyArrivalInfo response;
    response.Result = Unserved(context, CMASRequestModifyArrivalInfo::kMethod);
    response.CustomMessageID = request.CustomMessageID;
    context.session.Respond(response);
}

void OnSendMessage(RequestContext& context, CMASRequestSendMessage& request)
{
    // The client matches the acknowledgement to its pending send by CustomMessageID.
    CMASResponseSendMessageAll response;
    response.Result = Unserved(context, CMASRequestSendMessage::kMethod);
    if (!request.Message.empty()) {
        response.CustomMessageID = request.Message.back().CustomMessageID;
    }
    context.session.Respond(response);
}

void OnReportAck(RequestContext& context, CMASResponseReport&)
{
    Ignore(context, CMASResponseReport::kMethod);
}

void OnArrivalAck(RequestContext& context, CMASResponseArrivalMessage&)
{
    Ignore(context, CMASResponseArrivalMessage::kMethod);
}

void OnMessageHistory(RequestContext& context, CMASRequestMessageHistory&)
{
    CMASResponseMessageHistory response;
    response.Result = Unserved(context, CMASRequestMessageHistory::kMethod);
    context.session.Respond(response);
}

void OnDeleteMessage(RequestContext& context, CMASRequestDeleteMessage& request)
{
    CMASResponseDeleteMessage response;
    response.Result = Unserved(context, CMASRequestDeleteMessage::kMethod);
    response.JobID = request.JobID;
    context.session.Respond(response);
}

} // namespace OrvServer
