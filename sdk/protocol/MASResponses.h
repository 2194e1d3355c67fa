// The CMASResponse… records: the server's answers, and the client's two answers to requests the
// server makes (res_report, res_arrive_message; see kDirection).
//
// Each record carries the "method" it travels under (kMethod) and the side that writes it
// (kDirection); MASMessages.h checks both against the catalogue.
#pragma once

#include "sdk/protocol/MASCatalogue.h"
#include "sdk/protocol/MASRecords.h"

namespace Protocol {

// Register gets this record from its exchange and returns Result to the caller; only when Result
// is 0 does it store the credentials and SessionID and clear the keyed ciphers.
class CMASResponseRegist final : public HVTL::CXmlRecord<CMASResponseRegist> {
public:
    static constexpr const char* kMethod = "res_regist";
    static constexpr Direction kDirection = Direction::ServerToClient;

    std::int32_t Result = 0;
    Text8 SessionID;
    // Message type (attribute "msgType") to the messages per second the server accepts.
    std::map<std::int32_t, std::int32_t> SendLimitPerSecond;

    // Each XmlField pairs an element name with the member it fills.
    static constexpr auto XmlFields()
    {
        using R = CMASResponseRegist;
        return std::tuple{
            HVTL::XmlField("Result", &R::Result),
            HVTL::XmlField("SessionID", &R::SessionID),
            HVTL::XmlKeyedField("SendLimitPerSecond", "msgType", &R::SendLimitPerSecond),
        };
    }
};

// AuthTicket arrives enciphered with the storage pass phrase (FieldCipher.h).
class CMASResponseStorage final : public HVTL::CXmlRecord<CMASResponseStorage> {
public:
    static constexpr const char* kMethod = "res_storage";
    static constexpr Direction kDirection = Direction::ServerToClient;

    // The session hands this record to the request that waits for it (Deliver,
    // "OnStorageInfoAck"); one that arrives with nobody waiting is dropped.
    std::int32_t Result = 0;
    Text8 AuthTicket;
    Text8 Path;
    Text8 CustomMessageID;

    static constexpr auto XmlFields()
    {
        using R = CMASResponseStorage;
        return std::tuple{
            HVTL::XmlField("Result", &R::Result),
            HVTL::XmlField("AuthTicket", &R::AuthTicket),
            HVTL::XmlField("Path", &R::Path),
            HVTL::XmlField("CustomMessageID", &R::CustomMessageID),
        };
    }
};

// Unlike CMASResponseStorage, CustomMessageID here is wide text and the record also reports the
// converted file's size and page count.
class CMASResponseConvert final : public HVTL::CXmlRecord<CMASResponseConvert> {
public:
    static constexpr const char* kMethod = "res_convert";
    static constexpr Direction kDirection = Direction::ServerToClient;

    std::int32_t Result = 0;
    Text8 Path;
    std::uint64_t FileSize = 0;
    std::int32_t PageCount = 0;
    TextW CustomMessageID;

    static constexpr auto XmlFields()
    {
        using R = CMASResponseConvert;
        return std::tuple{
            HVTL::XmlField("Result", &R::Result),
            HVTL::XmlField("Path", &R::Path),
            HVTL::XmlField("FileSize", &R::FileSize),
            HVTL::XmlField("PageCount", &R::PageCount),
            HVTL::XmlField("CustomMessageID", &R::CustomMessageID),
        };
    }
};

// This record goes through Deliver ("OnModifyArrivalInfo") like the other single-request answers.
class CMASResponseModifyArrivalInfo final : public HVTL::CXmlRecord<CMASResponseModifyArrivalInfo> {
public:
    static constexpr const char* kMethod = "res_modify_arrival_info";
    static constexpr Direction kDirection = Direction::ServerToClient;

    std::int32_t Result = 0;
    TextW CustomMessageID;

    static constexpr auto XmlFields()
    {
        using R = CMASResponseModifyArrivalInfo;
        return std::tuple{
            HVTL::XmlField("Result", &R::Result),
            HVTL::XmlField("CustomMessageID", &R::CustomMessageID),
        };
    }
};

// The answer to one req_send_message. A new record holds the local time of its creation in
// Time, and keeps it when the server sends no Time.
class CMASResponseSendMessageAll final : public HVTL::CXmlRecord<CMASResponseSendMessageAll> {
public:
    static constexpr const char* kMethod = "res_send_message_all";
    static constexpr Direction kDirection = Direction::ServerToClient;

    // Unlike the other server answers, the session does not hand this record to a waiting request:
    // OnReceived passes it to the sending flow's OnAck.
    CMASResponseSendMessageAll();

    std::int32_t Result = 0;
    TextW Time;
    TextW CustomMessageID;
    std::int32_t Count = 0;
    TextW GroupID;
    // Sequence number of a receiver (attribute "seqNo") to the job id the server gave it.
    std::map<std::int32_t, TextW> JobID;

    static constexpr auto XmlFields()
    {
        using R = CMASResponseSendMessageAll;
        return std::tuple{
            HVTL::XmlField("Result", &R::Result),
            HVTL::XmlField("Time", &R::Time),
            HVTL::XmlField("CustomMessageID", &R::CustomMessageID),
            HVTL::XmlField("Count", &R::Count),
            HVTL::XmlField("GroupID", &R::GroupID),
            HVTL::XmlKeyedField("JobID", "seqNo", &R::JobID),
        };
    }
};

// The fields come from the CMASJobResultRecord base. The client writes this answer after the
// session passes a req_report to its reports flow (HandleReport).
class CMASResponseReport final : public CMASJobResultRecord<CMASResponseReport> {
public:
    static constexpr const char* kMethod = "res_report";
    static constexpr Direction kDirection = Direction::ClientToServer;
};

// The client's answer to a req_arrive_message, which the session passes to its reports flow
// (HandleArrival). JobID comes before Result here.
class CMASResponseArrivalMessage final : public HVTL::CXmlRecord<CMASResponseArrivalMessage> {
public:
    static constexpr const char* kMethod = "res_arrive_message";
    static constexpr Direction kDirection = Direction::ClientToServer;

    Text8 JobID;
    std::int32_t Result = 0;

    static constexpr auto XmlFields()
    {
        using R = CMASResponseArrivalMessage;
        return std::tuple{
            HVTL::XmlField("JobID", &R::JobID),
            HVTL::XmlField("Result", &R::Result),
        };
    }
};

class CMASResponseMessageHistory final : public HVTL::CXmlRecord<CMASResponseMessageHistory> {
public:
    // The session's dispatch compares each message's method with this string character by
    // character, so it must stay exactly as the server sends it.
    static constexpr const char* kMethod = "res_messagehitory";
    static constexpr Direction kDirection = Direction::ServerToClient;

    std::int32_t Result = 0;
    std::vector<CMASMessageHistory> Message;

    static constexpr auto XmlFields()
    {
        using R = CMASResponseMessageHistory;
        return std::tuple{
            HVTL::XmlField("Result", &R::Result),
            HVTL::XmlField("Message", &R::Message),
        };
    }
};

// This record shares the job-result base with CMASResponseReport. DeleteMessage returns its Result
// when the exchange itself succeeds.
class CMASResponseDeleteMessage final : public CMASJobResultRecord<CMASResponseDeleteMessage> {
public:
    static constexpr const char* kMethod = "res_delete_message";
    static constexpr Direction kDirection = Direction::ServerToClient;
};

// Receiving this resets the unanswered-ping count to 0, and Result is not read. Each ping tick
// adds one to the count after a successful write. A tick that finds the count above 2 closes with
// code 1. With no answers, three pings go out and the fourth tick closes.
class CMASResponsePing final : public CMASResultRecord<CMASResponsePing> {
public:
    static constexpr const char* kMethod = "res_ping";
    static constexpr Direction kDirection = Direction::ServerToClient;
};

// SetConfig returns this Result when the exchange succeeds, else the exchange's error code.
class CMASResponseSet final : public CMASResultRecord<CMASResponseSet> {
public:
    static constexpr const char* kMethod = "res_set";
    static constexpr Direction kDirection = Direction::ServerToClient;
};

} // namespace Protocol
