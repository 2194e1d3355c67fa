// The catalogue of the message server protocol: every "method" name that can travel, which side
// sends it, and the record class that holds it. The session's receive dispatch, the per-message
// writers and the local message server check themselves against this one table.
//
// Names are written exactly as they travel, misspellings included ("req_messagehitory"): the
// server compares them byte for byte. The records themselves are in MASRequests.h and
// MASResponses.h; MASMessages.h ties each record class to its row here at compile time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Protocol {

// Root element and attribute of every session document (<MAS method="...">).
inline constexpr const char* kMessageRoot = "MAS";
inline constexpr const char* kMethodAttribute = "method";

// Which side writes a message. A name's "req_"/"res_" prefix does not tell: the server sends
// req_unregist, req_report and req_arrive_message, and the client answers the last two.
enum class Direction : std::uint8_t {
    ClientToServer,
    ServerToClient,
};

struct MethodInfo {
    std::string_view method;
    Direction direction;
    std::string_view recordClass;
};

// Catalogue order; MASMessageTypes (MASMessages.h) lists the record classes in the same order.
inline constexpr std::array<MethodInfo, 25> kMethods = {{
    {"req_regist", Direction::ClientToServer, "CMASRequestRegist"},
    {"res_regist", Direction::ServerToClient, "CMASResponseRegist"},
    {"req_unregist", Direction::ServerToClient, "CMASRequestUnregist"},
    {"req_storage", Direction::ClientToServer, "CMASRequestStorage"},
    {"res_storage", Direction::ServerToClient, "CMASResponseStorage"},
    {"req_finish_upload", Direction::ClientToServer, "CMASRequestFinishUpload"},
    {"req_convert", Direction::ClientToServer, "CMASRequestConvert"},
    {"req_convert_data", Direction::ClientToServer, "CMASRequestConvertData"},
    {"res_convert", Direction::ServerToClient, "CMASResponseConvert"},
    {"req_modify_arrival_info", Direction::ClientToServer, "CMASRequestModifyArrivalInfo"},
    {"res_modify_arrival_info", Direction::ServerToClient, "CMASResponseModifyArrivalInfo"},
    {"req_send_message", Direction::ClientToServer, "CMASRequestSendMessage"},
    {"res_send_message_all", Direction::ServerToClient, "CMASResponseSendMessageAll"},
    {"req_report", Direction::ServerToClient, "CMASRequestReport"},
    {"res_report", Direction::ClientToServer, "CMASResponseReport"},
    {"req_arrive_message", Direction::ServerToClient, "CMASRequestArrivalMessage"},
    {"res_arrive_message", Direction::ClientToServer, "CMASResponseArrivalMessage"},
    {"req_messagehitory", Direction::ClientToServer, "CMASRequestMessageHistory"},
    {"res_messagehitory", Direction::ServerToClient, "CMASResponseMessageHistory"},
    {"req_delete_message", Direction::ClientToServer, "CMASRequestDeleteMessage"},
    {"res_delete_message", Direction::ServerToClient, "CMASResponseDeleteMessage"},
    {"req_ping", Direction::ClientToServer, "CMASRequestPing"},
    {"res_ping", Direction::ServerToClient, "CMASResponsePing"},
    {"req_set", Direction::ClientToServer, "CMASRequestSet"},
    {"res_set", Direction::ServerToClient, "CMASResponseSet"},
}};

// The row of `method` (exact, case-sensitive), or nullptr for a name the protocol lacks.
constexpr const MethodInfo* FindMethod(std::string_view method)
{
    for (const MethodInfo& info : kMethods) {
        if (info.method == method) {
            return &info;
        }
    }
    return nullptr;
}

constexpr std::size_t CountMethods(Direction direction)
{
    std::size_t count = 0;
    for (const MethodInfo& info : kMethods) {
        count += info.direction == direction ? 1 : 0;
    }
    return count;
}

constexpr bool MethodNamesAreUnique()
{
    for (std::size_t i = 0; i < kMethods.size(); ++i) {
        for (std::size_t j = i + 1; j < kMethods.size(); ++j) {
            if (kMethods[i].method == kMethods[j].method) {
                return false;
            }
        }
    }
    return true;
}
static_assert(MethodNamesAreUnique());

// The client writes thirteen kinds of message and reads twelve; a writer or a dispatch case
// for any other name is a mistake.
inline constexpr std::size_t kClientToServerCount = 13;
inline constexpr std::size_t kServerToClientCount = 12;
static_assert(CountMethods(Direction::ClientToServer) == kClientToServerCount);
static_assert(CountMethods(Direction::ServerToClient) == kServerToClientCount);

} // namespace Protocol
