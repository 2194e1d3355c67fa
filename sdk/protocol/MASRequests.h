// The CMASRequest… records: the client's requests, and the three requests the server makes of
// the client (req_unregist, req_report, req_arrive_message; see kDirection).
//
// Each record carries the "method" it travels under (kMethod) and the side that writes it
// (kDirection); MASMessages.h checks both against the catalogue. Which text fields pass through
// the field cipher is the flows' business: a record holds whatever it is given, plain or not.
#pragma once

#include "sdk/protocol/MASCatalogue.h"
#include "sdk/protocol/MASRecords.h"

namespace Protocol {

// The first catalogue row. Like every record here, it is written and read only through XmlFields,
// and the method it travels under comes from kMethod, not from the class name.
class CMASRequestRegist final : public HVTL::CXmlRecord<CMASRequestRegist> {
public:
    // Must equal the catalogue's method text byte for byte. MASMessages.h fails the build on any
    // difference, and ReadMessageDocument answers E_INVALIDARG for a document whose method is not
    // this text.
    static constexpr const char* kMethod = "req_regist";
    // Checked against the catalogue row too. Flipping it also breaks the per-direction count
    // asserts in MASCatalogue.h.
    static constexpr Direction kDirection = Direction::ClientToServer;

    Text8 ServiceProviderID;
    Text8 EndUserID;
    Text8 AuthTicket;
    // The only number in the record. A received req_regist without an AuthKey element leaves it at
    // 0, since missing fields keep their values.
    std::int32_t AuthKey = 0;
    Text8 Version; // the library's file version text
    Text8 UserVersion;

    // The tuple order is the element order on the wire. Reordering it changes what the server
    // receives, while reordering the members above changes nothing that travels.
    static constexpr auto XmlFields()
    {
        using R = CMASRequestRegist;
        return std::tuple{
            HVTL::XmlField("ServiceProviderID", &R::ServiceProviderID),
            HVTL::XmlField("EndUserID", &R::EndUserID),
            HVTL::XmlField("AuthTicket", &R::AuthTicket),
            HVTL::XmlField("AuthKey", &R::AuthKey),
            HVTL::XmlField("Version", &R::Version),
            HVTL::XmlField("UserVersion", &R::UserVersion),
        };
    }
};

// The server ends the session (forced log-out).
class CMASRequestUnregist final : public HVTL::CXmlRecord<CMASRequestUnregist> {
public:
    // Sent by the server despite the "req_" prefix. The client only reads this record and never
    // writes it.
    static constexpr const char* kMethod = "req_unregist";
    static constexpr Direction kDirection = Direction::ServerToClient;

    // Keeps 0 when the document carries no Reason element.
    std::int32_t Reason = 0;

    static constexpr auto XmlFields()
    {
        return std::tuple{
            HVTL::XmlField("Reason", &CMASRequestUnregist::Reason),
        };
    }
};

// Both fields are narrow text in the caller's codeset; the record itself converts nothing.
class CMASRequestStorage final : public HVTL::CXmlRecord<CMASRequestStorage> {
public:
    static constexpr const char* kMethod = "req_storage";
    static constexpr Direction kDirection = Direction::ClientToServer;

    Text8 Filename;
    Text8 CustomMessageID;

    static constexpr auto XmlFields()
    {
        using R = CMASRequestStorage;
        return std::tuple{
            HVTL::XmlField("Filename", &R::Filename),
            HVTL::XmlField("CustomMessageID", &R::CustomMessageID),
        };
    }
};

class CMASRequestFinishUpload final : public HVTL::CXmlRecord<CMASRequestFinishUpload> {
public:
    static constexpr const char* kMethod = "req_finish_upload";
    static constexpr Direction kDirection = Direction::ClientToServer;

    Text8 Path;
    // Signed 64-bit, unlike the 32-bit unsigned FileSize of CMASMessage. Each record's own member
    // type decides how its element is written and read.
    std::int64_t FileSize = 0;
    Text8 CustomMessageID;

    static constexpr auto XmlFields()
    {
        using R = CMASRequestFinishUpload;
        return std::tuple{
            HVTL::XmlField("Path", &R::Path),
            HVTL::XmlField("FileSize", &R::FileSize),
            HVTL::XmlField("CustomMessageID", &R::CustomMessageID),
        };
    }
};

class CMASRequestConvert final : public HVTL::CXmlRecord<CMASRequestConvert> {
public:
    static constexpr const char* kMethod = "req_convert";
    static constexpr Direction kDirection = Direction::ClientToServer;

    // A TextW and a Text8 field in one record both travel as UTF-8. Only the member type decides
    // which conversion the field gets.
    TextW ConvertType;
    TextW CustomMessageID;
    Text8 FaxCover;
    // Whatever the serializer writes for the vector, the element order of Path is the file order.
    std::vector<Text8> Path; // one element per file, in order

    static constexpr auto XmlFields()
    {
        using R = CMASRequestConvert;
        return std::tuple{
            HVTL::XmlField("ConvertType", &R::ConvertType),
            HVTL::XmlField("CustomMessageID", &R::CustomMessageID),
            HVTL::XmlField("FaxCover", &R::FaxCover),
            HVTL::XmlField("Path", &R::Path),
        };
    }
};

class CMASRequestConvertData final : public HVTL::CXmlRecord<CMASRequestConvertData> {
public:
    static constexpr const char* kMethod = "req_convert_data";
    static constexpr Direction kDirection = Direction::ClientToServer;

    Text8 Content;
    TextW ConvertType;
    TextW CustomMessageID;

    static constexpr auto XmlFields()
    {
        using R = CMASRequestConvertData;
        return std::tuple{
            HVTL::XmlField("Content", &R::Content),
            HVTL::XmlField("ConvertType", &R::ConvertType),
            HVTL::XmlField("CustomMessageID", &R::CustomMessageID),
        };
    }
};

class CMASRequestModifyArrivalInfo final : public HVTL::CXmlRecord<CMASRequestModifyArrivalInfo> {
public:
    static constexpr const char* kMethod = "req_modify_arrival_info";
    static constexpr Direction kDirection = Direction::ClientToServer;

    std::uint32_t MessageType = 0;
    Text8 Content;
    // A std::map keeps one path per attachment id, with the ids as "attachID" attributes.
    // Inserting an existing id does not add a second attachment.
    AttachmentMap Attachment;
    TextW CustomMessageID;
    Text8 UMS;

    static constexpr auto XmlFields()
    {
        using R = CMASRequestModifyArrivalInfo;
        return std::tuple{
            HVTL::XmlField("MessageType", &R::MessageType),
            HVTL::XmlField("Content", &R::Content),
            HVTL::XmlKeyedField("Attachment", "attachID", &R::Attachment),
            HVTL::XmlField("CustomMessageID", &R::CustomMessageID),
            HVTL::XmlField("UMS", &R::UMS),
        };
    }
};

// One <Message> element per record; the server answers all of them with one
// res_send_message_all.
class CMASRequestSendMessage final : public HVTL::CXmlRecord<CMASRequestSendMessage> {
public:
    static constexpr const char* kMethod = "req_send_message";
    static constexpr Direction kDirection = Direction::ClientToServer;

    // Each element's inner order is fixed by CMASMessage::XmlFields. A freshly appended element
    // carries that record's defaults (priority 2, class 1, store level 1) unless the caller sets
    // them.
    std::vector<CMASMessage> Message;

    static constexpr auto XmlFields()
    {
        return std::tuple{
            HVTL::XmlField("Message", &CMASRequestSendMessage::Message),
        };
    }
};

// A delivery report, sent by the server; the client answers with res_report.
class CMASRequestReport final : public HVTL::CXmlRecord<CMASRequestReport> {
public:
    // The server writes this and the client reads it, so this record is counted among the twelve
    // server-to-client methods even though it is named as a request.
    static constexpr const char* kMethod = "req_report";
    static constexpr Direction kDirection = Direction::ServerToClient;

    TextW ServiceProviderID;
    TextW EndUserID;
    std::int32_t Result = 0;
    TextW Time;
    std::int32_t FinishPage = 0;
    std::int32_t Duration = 0;
    TextW CustomMessageID;
    TextW JobID;
    TextW GroupID;
    std::int32_t SequenceNumber = 0;
    std::int32_t MessageType = 0;
    Text8 SendNumber;
    Text8 ReceiveNumber;
    Text8 CallbackNumber;
    // The element name is the "RelpyInfo" string in XmlFields below. Correcting the spelling there
    // would make the client stop reading the element the server sends.
    Text8 RelpyInfo;
    std::int32_t TelcoInfo = 0;
    std::int32_t Fee = 0;
    TextW STime;
    TextW RTime;

    static constexpr auto XmlFields()
    {
        using R = CMASRequestReport;
        return std::tuple{
            HVTL::XmlField("ServiceProviderID", &R::ServiceProviderID),
            HVTL::XmlField("EndUserID", &R::EndUserID),
            HVTL::XmlField("Result", &R::Result),
            HVTL::XmlField("Time", &R::Time),
            HVTL::XmlField("FinishPage", &R::FinishPage),
            HVTL::XmlField("Duration", &R::Duration),
            HVTL::XmlField("CustomMessageID", &R::CustomMessageID),
            HVTL::XmlField("JobID", &R::JobID),
            HVTL::XmlField("GroupID", &R::GroupID),
            HVTL::XmlField("SequenceNumber", &R::SequenceNumber),
            HVTL::XmlField("MessageType", &R::MessageType),
            HVTL::XmlField("SendNumber", &R::SendNumber),
            HVTL::XmlField("ReceiveNumber", &R::ReceiveNumber),
            HVTL::XmlField("CallbackNumber", &R::CallbackNumber),
            HVTL::XmlField("RelpyInfo", &R::RelpyInfo),
            HVTL::XmlField("TelcoInfo", &R::TelcoInfo),
            HVTL::XmlField("Fee", &R::Fee),
            HVTL::XmlField("STime", &R::STime),
            HVTL::XmlField("RTime", &R::RTime),
        };
    }
};

// Messages that arrived for the user, sent by the server; the client answers with
// res_arrive_message.
class CMASRequestArrivalMessage final : public HVTL::CXmlRecord<CMASRequestArrivalMessage> {
public:
    // Server to client; the client's answer is a separate record with its own method,
    // res_arrive_message.
    static constexpr const char* kMethod = "req_arrive_message";
    static constexpr Direction kDirection = Direction::ServerToClient;

    // Elements are CMASArrivalMessage, whose Duration and FileSize are 64-bit, unlike those of the
    // outgoing CMASMessage.
    std::vector<CMASArrivalMessage> Message;

    static constexpr auto XmlFields()
    {
        return std::tuple{
            HVTL::XmlField("Message", &CMASRequestArrivalMessage::Message),
        };
    }
};

class CMASRequestMessageHistory final : public HVTL::CXmlRecord<CMASRequestMessageHistory> {
public:
    // Misspelled as it travels; the server matches it byte for byte, so the text must stay as it
    // is.
    static constexpr const char* kMethod = "req_messagehitory";
    static constexpr Direction kDirection = Direction::ClientToServer;

    TextW ServiceProviderID;
    TextW EndUserID;
    // Times are carried as unchecked text. The record never parses them, and both times stay empty
    // when the caller does not fill them.
    TextW StartSubmitTime;
    TextW EndSubmitTime;
    std::int32_t MessageType = 0;
    std::int32_t MessageSubType = 0;
    std::int32_t ServiceType = 0;
    std::int32_t ScheduleType = 0;
    // All five numbers default to 0, which is what the server receives for any the caller leaves
    // unset.
    std::int32_t Reserve = 0;

    static constexpr auto XmlFields()
    {
        using R = CMASRequestMessageHistory;
        return std::tuple{
            HVTL::XmlField("ServiceProviderID", &R::ServiceProviderID),
            HVTL::XmlField("EndUserID", &R::EndUserID),
            HVTL::XmlField("StartSubmitTime", &R::StartSubmitTime),
            HVTL::XmlField("EndSubmitTime", &R::EndSubmitTime),
            HVTL::XmlField("MessageType", &R::MessageType),
            HVTL::XmlField("MessageSubType", &R::MessageSubType),
            HVTL::XmlField("ServiceType", &R::ServiceType),
            HVTL::XmlField("ScheduleType", &R::ScheduleType),
            HVTL::XmlField("Reserve", &R::Reserve),
        };
    }
};

class CMASRequestDeleteMessage final : public HVTL::CXmlRecord<CMASRequestDeleteMessage> {
public:
    static constexpr const char* kMethod = "req_delete_message";
    static constexpr Direction kDirection = Direction::ClientToServer;

    TextW ServiceProviderID;
    TextW EndUserID;
    // Wide text, unlike the narrow JobID of CMASArrivalMessage. A JobID taken from an arrival must
    // be converted before it is put here.
    TextW JobID;

    static constexpr auto XmlFields()
    {
        using R = CMASRequestDeleteMessage;
        return std::tuple{
            HVTL::XmlField("ServiceProviderID", &R::ServiceProviderID),
            HVTL::XmlField("EndUserID", &R::EndUserID),
            HVTL::XmlField("JobID", &R::JobID),
        };
    }
};

// The keep-alive. The client always sends Result 0.
class CMASRequestPing final : public CMASResultRecord<CMASRequestPing> {
public:
    // The fields come from CMASResultRecord, a single Result. res_ping and res_set share that
    // list, so only the method attribute tells their documents apart.
    static constexpr const char* kMethod = "req_ping";
    // A client-to-server row; the answer is res_ping.
    static constexpr Direction kDirection = Direction::ClientToServer;
};

// Switches the server's report sending for the session.
class CMASRequestSet final : public HVTL::CXmlRecord<CMASRequestSet> {
public:
    // Client to server; the server's answer is res_set, which carries one Result.
    static constexpr const char* kMethod = "req_set";
    static constexpr Direction kDirection = Direction::ClientToServer;

    // Starts at 0. A caller who wants a non-zero switch value must set it before the record is
    // written.
    std::int32_t SendReport = 0;

    static constexpr auto XmlFields()
    {
        return std::tuple{
            HVTL::XmlField("SendReport", &CMASRequestSet::SendReport),
        };
    }
};

} // namespace Protocol
