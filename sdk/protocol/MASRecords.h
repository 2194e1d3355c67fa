// The records that travel inside other messages as repeated <Message> elements, the value kinds
// every record uses, and the protocol's time text.
//
// Every record lists its fields once (XmlFields, sdk/hvtl/XmlSerialize.h); that list is both the
// write order and the read dispatch, so the order below is the wire order. Member names are the
// element names as they travel, misspellings included ("RelpyInfo", "REPLY_INFO").
//
// Records are plain values: copyable, default-constructible with the values a received message
// keeps for any element it lacks, and safe to use from one thread at a time.
#pragma once

#include "sdk/hvtl/XmlSerialize.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace Protocol {

// 8-bit text in the calling thread's narrow codeset (UTF-8 on the wire).
using Text8 = std::string;
// Unicode text (UTF-8 on the wire).
using TextW = std::u16string;
// The file attachments of a message: attachment id (attribute "attachID") to path.
using AttachmentMap = std::map<Text8, Text8>;

// 14 digits, year to second ("%.4d%.2d%.2d%.2d%.2d%.2d"). Times are never parsed: the server and
// the flows fill them, and this is the one form the records make themselves.
std::string FormatProtocolTime(const std::tm& local);
// The local time now in that form; empty in the (never seen) case that the clock cannot be read.
std::string CurrentProtocolTime();

// One message of req_send_message. A new record is what the caller gets without choosing: normal
// priority (2), message class 1, store level 1, every other number 0 and every text empty.
class CMASMessage : public HVTL::CXmlRecord<CMASMessage> {
public:
    std::uint32_t MessageType = 0;
    std::uint32_t MessageSubType = 0;
    std::uint32_t Priority = 2;
    std::uint32_t MessageClass = 1;
    std::uint32_t StoreLevel = 1;
    TextW CustomMessageID;
    std::uint32_t ReserveType = 0;
    TextW ReserveTime;
    TextW ReserveDTime;
    TextW CdrId;
    TextW CdrTime;
    Text8 CallbackNumber;
    std::vector<Text8> ReceiveNumber; // one element per receiver, in receiver order
    TextW Subject;
    Text8 Content;
    Text8 CallbackUrl;
    AttachmentMap Attachment;
    std::uint32_t FileSize = 0;
    std::uint32_t PageCount = 0;
    std::uint32_t Duration = 0;

    static constexpr auto XmlFields()
    {
        using R = CMASMessage;
        return std::tuple{
            HVTL::XmlField("MessageType", &R::MessageType),
            HVTL::XmlField("MessageSubType", &R::MessageSubType),
            HVTL::XmlField("Priority", &R::Priority),
            HVTL::XmlField("MessageClass", &R::MessageClass),
            HVTL::XmlField("StoreLevel", &R::StoreLevel),
            HVTL::XmlField("CustomMessageID", &R::CustomMessageID),
            HVTL::XmlField("ReserveType", &R::ReserveType),
            HVTL::XmlField("ReserveTime", &R::ReserveTime),
            HVTL::XmlField("ReserveDTime", &R::ReserveDTime),
            HVTL::XmlField("CdrId", &R::CdrId),
            HVTL::XmlField("CdrTime", &R::CdrTime),
            HVTL::XmlField("CallbackNumber", &R::CallbackNumber),
            HVTL::XmlField("ReceiveNumber", &R::ReceiveNumber),
            HVTL::XmlField("Subject", &R::Subject),
            HVTL::XmlField("Content", &R::Content),
            HVTL::XmlField("CallbackUrl", &R::CallbackUrl),
            HVTL::XmlKeyedField("Attachment", "attachID", &R::Attachment),
            HVTL::XmlField("FileSize", &R::FileSize),
            HVTL::XmlField("PageCount", &R::PageCount),
            HVTL::XmlField("Duration", &R::Duration),
        };
    }
};

// One message of req_arrive_message: a message that arrived for the user.
class CMASArrivalMessage : public HVTL::CXmlRecord<CMASArrivalMessage> {
public:
    std::int32_t Result = 0;
    Text8 ServiceProviderID;
    Text8 EndUserID;
    Text8 JobID;
    std::uint32_t MessageType = 0;
    std::uint32_t MessageSubType = 0;
    Text8 SendNumber;
    Text8 ReceiveNumber;
    Text8 CallbackNumber;
    Text8 Subject;
    Text8 Content;
    Text8 CallbackUrl;
    AttachmentMap Attachment;
    Text8 StartSubmitTime;
    Text8 EndSubmitTime;
    Text8 SuccessTime;
    std::uint32_t PageCount = 0;
    std::uint64_t Duration = 0;
    Text8 REPLY_INFO;
    std::uint64_t FileSize = 0;

    static constexpr auto XmlFields()
    {
        using R = CMASArrivalMessage;
        return std::tuple{
            HVTL::XmlField("Result", &R::Result),
            HVTL::XmlField("ServiceProviderID", &R::ServiceProviderID),
            HVTL::XmlField("EndUserID", &R::EndUserID),
            HVTL::XmlField("JobID", &R::JobID),
            HVTL::XmlField("MessageType", &R::MessageType),
            HVTL::XmlField("MessageSubType", &R::MessageSubType),
            HVTL::XmlField("SendNumber", &R::SendNumber),
            HVTL::XmlField("ReceiveNumber", &R::ReceiveNumber),
            HVTL::XmlField("CallbackNumber", &R::CallbackNumber),
            HVTL::XmlField("Subject", &R::Subject),
            HVTL::XmlField("Content", &R::Content),
            HVTL::XmlField("CallbackUrl", &R::CallbackUrl),
            HVTL::XmlKeyedField("Attachment", "attachID", &R::Attachment),
            HVTL::XmlField("StartSubmitTime", &R::StartSubmitTime),
            HVTL::XmlField("EndSubmitTime", &R::EndSubmitTime),
            HVTL::XmlField("SuccessTime", &R::SuccessTime),
            HVTL::XmlField("PageCount", &R::PageCount),
            HVTL::XmlField("Duration", &R::Duration),
            HVTL::XmlField("REPLY_INFO", &R::REPLY_INFO),
            HVTL::XmlField("FileSize", &R::FileSize),
        };
    }
};

// One sent or reserved message of res_messagehitory.
class CMASMessageHistory : public HVTL::CXmlRecord<CMASMessageHistory> {
public:
    TextW JobID;
    TextW GroupID;
    std::int32_t SequenceNumber = 0;
    std::int32_t MessageType = 0;
    std::int32_t MessageSubType = 0;
    std::int32_t Priority = 0;
    std::int32_t MessageClass = 0;
    std::int32_t ServiceType = 0;
    TextW CustomMessageID;
    Text8 SendNumber;
    Text8 ReceiveNumber;
    Text8 CallbackNumber;
    TextW Subject;
    Text8 Content;
    Text8 CallbackUrl;
    std::int32_t Status = 0;
    std::int32_t Result = 0;
    TextW SubmitTime;
    TextW ReserveTime;
    TextW ReserveDTime;
    TextW SuccessTime;
    std::int32_t FinishPage = 0;
    std::int32_t Duration = 0;
    Text8 RelpyInfo;

    static constexpr auto XmlFields()
    {
        using R = CMASMessageHistory;
        return std::tuple{
            HVTL::XmlField("JobID", &R::JobID),
            HVTL::XmlField("GroupID", &R::GroupID),
            HVTL::XmlField("SequenceNumber", &R::SequenceNumber),
            HVTL::XmlField("MessageType", &R::MessageType),
            HVTL::XmlField("MessageSubType", &R::MessageSubType),
            HVTL::XmlField("Priority", &R::Priority),
            HVTL::XmlField("MessageClass", &R::MessageClass),
            HVTL::XmlField("ServiceType", &R::ServiceType),
            HVTL::XmlField("CustomMessageID", &R::CustomMessageID),
            HVTL::XmlField("SendNumber", &R::SendNumber),
            HVTL::XmlField("ReceiveNumber", &R::ReceiveNumber),
            HVTL::XmlField("CallbackNumber", &R::CallbackNumber),
            HVTL::XmlField("Subject", &R::Subject),
            HVTL::XmlField("Content", &R::Content),
            HVTL::XmlField("CallbackUrl", &R::CallbackUrl),
            HVTL::XmlField("Status", &R::Status),
            HVTL::XmlField("Result", &R::Result),
            HVTL::XmlField("SubmitTime", &R::SubmitTime),
            HVTL::XmlField("ReserveTime", &R::ReserveTime),
            HVTL::XmlField("ReserveDTime", &R::ReserveDTime),
            HVTL::XmlField("SuccessTime", &R::SuccessTime),
            HVTL::XmlField("FinishPage", &R::FinishPage),
            HVTL::XmlField("Duration", &R::Duration),
            HVTL::XmlField("RelpyInfo", &R::RelpyInfo),
        };
    }
};

// The field list shared by req_ping, res_ping and res_set: one Result.
template <class Derived> class CMASResultRecord : public HVTL::CXmlRecord<Derived> {
public:
    std::int32_t Result = 0;

    static constexpr auto XmlFields()
    {
        return std::tuple{
            HVTL::XmlField("Result", &CMASResultRecord::Result),
        };
    }
};

// The field list shared by res_report and res_delete_message: the job answered, and the result.
template <class Derived> class CMASJobResultRecord : public HVTL::CXmlRecord<Derived> {
public:
    TextW JobID;
    std::int32_t Result = 0;

    static constexpr auto XmlFields()
    {
        return std::tuple{
            HVTL::XmlField("JobID", &CMASJobResultRecord::JobID),
            HVTL::XmlField("Result", &CMASJobResultRecord::Result),
        };
    }
};

} // namespace Protocol
