// The message catalogue: every record against the element names and order the server expects,
// round trips of every message, and documents written the way the server writes them.
#include "sdk/protocol/MASMessages.h"
#include "sdk/protocol/RecommendServer.h"
#include "tests/unit/platform/ScopedThreadLocale.h"

#include "platform/text/CodePage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace {

using namespace Protocol;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Korean in both text kinds: under a UTF-8 locale text8 holds UTF-8 bytes.
const Text8 kKorean8 = "안녕하세요 문자";
// The u prefix makes this UTF-16. Tests that look for it in a written document first turn it into
// UTF-8 with Platform::Utf16ToUtf8, because the writer emits UTF-8.
const TextW kKoreanW = u"한글 제목";

// ---------------------------------------------------------------------------------------------
// Documents in and out

template <class R> std::string Write(R& record)
{
    // If MessageBytes fails, this string stays empty, since a failed write leaves the caller's
    // bytes alone (see DocumentBytesDropOnlyTheTerminatorAndFailuresLeaveBytesAlone). The EXPECT
    // names the method, and the caller goes on with the empty string, so its own checks then fail.
    std::string bytes;
    EXPECT_EQ(MessageBytes(record, &bytes), S_OK) << R::kMethod;
    return bytes;
}

// A nested record written alone, under a root without attribute, to see its own children.
std::string WriteNested(HVTL::IXmlSerializable& record)
{
    // The root is named "X" and gets no attribute name (nullptr) and an empty value. The root
    // therefore carries nothing of its own, and ChildNames reports only the record's fields.
    HVTL::CRefPtr<HVTL::CHeapStreamBuffer> document;
    EXPECT_EQ(HVTL::CXmlArchive::WriteDocument("X", nullptr, {}, record, document.AdoptOut()),
              S_OK);
    // If no document came back, an empty string is returned. ChildNames then yields no names and
    // the comparison fails, instead of the next line dereferencing a null buffer.
    if (!document) {
        return {};
    }
    return DocumentBytes(*document);
}

// Wraps test bytes in a heap stream for the readers. The CRefPtr member owns the stream, so a
// pointer from get() is only usable while this object lives.
class StreamOf {
public:
    explicit StreamOf(std::string_view bytes)
    {
        EXPECT_EQ(HVTL::CHeapStream::Create(stream_.AdoptOut()), S_OK);
        ULONG written = 0;
        EXPECT_EQ(stream_->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
    }

    HVTL::CHeapStream* get() const { return stream_.get(); }

private:
    HVTL::CRefPtr<HVTL::CHeapStream> stream_;
};

template <class R> HRESULT Read(std::string_view bytes, R& record)
{
    // The stream lives on this function's stack, so the read has finished with it before Read
    // returns. The reader's HRESULT comes back unchanged, so tests can tell S_OK from
    // E_INVALIDARG.
    StreamOf stream(bytes);
    return ReadMessageDocument(stream.get(), record);
}

// Names of the root element's direct children, in document order. Enough for the writer's
// output: text never holds a raw '<', and attribute values here hold no '>'.
std::vector<std::string> ChildNames(std::string_view doc)
{
    std::vector<std::string> names;
    // depth counts the elements open before the current tag: 0 for the root and 1 for its
    // children. For "<MAS m=\"x\"><A>1</A><B/></MAS>": MAS is seen at depth 0 and not kept, and
    // depth becomes 1. A is kept and depth becomes 2. </A> brings it back to 1. B is kept and,
    // being self-closing, leaves depth at 1. </MAS> brings it to 0. The result is {"A", "B"}.
    int depth = 0;
    for (std::size_t at = doc.find('<'); at != std::string_view::npos; at = doc.find('<', at + 1)) {
        const char next = doc[at + 1];
        // Declarations ("<?") and comments or doctypes ("<!") open no element, so they are passed
        // over without touching depth.
        if (next == '?' || next == '!') {
            continue;
        }
        // An end tag closes exactly one level.
        if (next == '/') {
            --depth;
            continue;
        }
        // The name runs up to the first whitespace, '/' or '>'. For "<B/>" that is the '/', which
        // gives "B".
        const std::size_t nameEnd = doc.find_first_of(" \t\r\n/>", at + 1);
        const std::size_t close = doc.find('>', at);
        if (depth == 1) {
            names.emplace_back(doc.substr(at + 1, nameEnd - at - 1));
        }
        // A self-closing tag such as <Extra/> opens nothing. Depth only rises when the character
        // just before '>' is not '/'.
        if (doc[close - 1] != '/') {
            ++depth;
        }
    }
    return names;
}

std::vector<std::string> Split(std::string_view spaced)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < spaced.size()) {
        // When no space is left, find returns npos; min clamps it to the size so the last word is
        // still taken. For "a  b": "a" is taken, the empty run between the two spaces gives end ==
        // at and is skipped, then "b" is taken.
        const std::size_t end = std::min(spaced.find(' ', at), spaced.size());
        if (end > at) {
            words.emplace_back(spaced.substr(at, end - at));
        }
        at = end + 1;
    }
    return words;
}

// ---------------------------------------------------------------------------------------------
// Field-by-field comparison over each record's own field list, naming what differs.

template <class T> struct IsRecordVector : std::false_type {
};
// True only for a std::vector whose element derives from IXmlSerializable, such as the Message
// lists. Vectors of text and keyed maps stay false and are compared whole with ==.
template <class T>
struct IsRecordVector<std::vector<T>> : std::is_base_of<HVTL::IXmlSerializable, T> {
};

// Declared ahead of DiffValue because the two templates call each other for nested records.
template <class R>
void DiffFields(const R& a, const R& b, const std::string& path, std::vector<std::string>& out);

template <class T>
void DiffValue(const T& a, const T& b, const std::string& path, std::vector<std::string>& out)
{
    // A nested record is walked field by field under the same path.
    if constexpr (std::is_base_of_v<HVTL::IXmlSerializable, T>) {
        DiffFields(a, b, path, out);
    } else if constexpr (IsRecordVector<T>::value) {
        // When the counts differ, one "path (count)" entry is reported and no entries are
        // compared, since the indexes would not line up.
        if (a.size() != b.size()) {
            out.push_back(path + " (count)");
            return;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            // Entries get an index in the path, for example "/Message[1]/Subject".
            DiffFields(a[i], b[i], path + "[" + std::to_string(i) + "]", out);
        }
    } else if (!(a == b)) {
        out.push_back(path);
    }
}

template <class R>
void DiffFields(const R& a, const R& b, const std::string& path, std::vector<std::string>& out)
{
    // XmlFields() gives a tuple of descriptors, each holding a member pointer and an element name.
    // The comma fold visits them in tuple order, so differences are listed in field order.
    std::apply(
        [&](const auto&... field) {
            (DiffValue(a.*(field.member), b.*(field.member), path + "/" + field.name, out), ...);
        },
        R::XmlFields());
}

template <class R> std::vector<std::string> Differences(const R& a, const R& b)
{
    std::vector<std::string> out;
    // The root path is empty, so top-level differences read like "/Result". An empty list means
    // the two records match field by field.
    DiffFields(a, b, "", out);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Every field away from its constructed value: negative signed numbers, unsigned numbers above
// the signed range, 64-bit numbers beyond 32 bits, Korean text, several entries per collection.

CMASMessage FilledMessage(int n)
{
    CMASMessage m;
    // 4000000000 + n is above 2147483647, so it only survives if it is read as unsigned. Adding n
    // also keeps the two messages in req_send_message apart.
    m.MessageType = 4000000000u + n;
    m.MessageSubType = 7;
    m.Priority = 9;
    m.MessageClass = 3;
    // 0 differs from the constructed StoreLevel of 1 (see
    // NewMessageDefaultsAlsoFillWhatTheServerOmits), so a field that is silently left unread shows
    // up as a difference.
    m.StoreLevel = 0;
    m.CustomMessageID = u"CMID-" + kKoreanW;
    m.ReserveType = 1;
    m.ReserveTime = u"20240101120000";
    m.ReserveDTime = u"20240102120000";
    m.CdrId = u"cdr-7";
    m.CdrTime = u"20231231235959";
    m.CallbackNumber = "0212345678";
    m.ReceiveNumber = {"01011112222", "01033334444", "01055556666"};
    m.Subject = kKoreanW;
    // The '&', '<' and '>' must be escaped on the wire. KoreanTravelsAsUtf8 looks for the escaped
    // form.
    m.Content = kKorean8 + " & <b>";
    // The '&' in the query string is also escaped inside element text and must come back as a
    // single '&'.
    m.CallbackUrl = "http://127.0.0.1/cb?a=1&b=2";
    m.Attachment = {{"1", "/store/a.txt"}, {"2", "/store/" + kKorean8 + ".hwp"}};
    // 4294967295 is the largest unsigned 32-bit value.
    m.FileSize = 4294967295u;
    m.PageCount = 12;
    m.Duration = 61;
    return m;
}

CMASArrivalMessage FilledArrival(int n)
{
    CMASArrivalMessage m;
    // -3 - n keeps Result negative and different for each entry: -3 for the first entry and -4 for
    // the second.
    m.Result = -3 - n;
    m.ServiceProviderID = "sp";
    m.EndUserID = "user-" + kKorean8;
    m.JobID = "J" + std::to_string(n);
    m.MessageType = 3000000000u;
    m.MessageSubType = 2;
    m.SendNumber = "0101234";
    m.ReceiveNumber = "0105678";
    m.CallbackNumber = "0299";
    m.Subject = kKorean8;
    m.Content = "content " + kKorean8;
    m.CallbackUrl = "http://127.0.0.1/";
    m.Attachment = {{"1", "/in/1.pcm"}, {"7", "/in/7.tif"}};
    m.StartSubmitTime = "20240301000000";
    m.EndSubmitTime = "20240301000100";
    m.SuccessTime = "20240301000200";
    m.PageCount = 5;
    // 5000000000 does not fit in 32 bits.
    m.Duration = 5000000000ull;
    m.REPLY_INFO = "reply";
    // 18446744073709551615 is the largest unsigned 64-bit value, so all twenty digits must be
    // written and read back.
    m.FileSize = 18446744073709551615ull;
    return m;
}

CMASMessageHistory FilledHistory(int n)
{
    CMASMessageHistory m;
    // The number is turned into UTF-16 so each history entry gets its own JobID: "JOB0", "JOB1".
    m.JobID = u"JOB" + Platform::Utf8ToUtf16(std::to_string(n));
    m.GroupID = u"G1";
    m.SequenceNumber = n;
    m.MessageType = -1;
    m.MessageSubType = 2;
    m.Priority = 3;
    m.MessageClass = 4;
    m.ServiceType = 5;
    m.CustomMessageID = kKoreanW;
    m.SendNumber = "s";
    m.ReceiveNumber = "r";
    m.CallbackNumber = "c";
    m.Subject = kKoreanW;
    m.Content = kKorean8;
    m.CallbackUrl = "u";
    m.Status = 6;
    m.Result = -7;
    m.SubmitTime = u"20240101000000";
    m.ReserveTime = u"20240101000001";
    m.ReserveDTime = u"20240101000002";
    m.SuccessTime = u"20240101000003";
    m.FinishPage = 8;
    m.Duration = 9;
    m.RelpyInfo = "relpy";
    return m;
}

// There is one Fill overload per message type. The generic tests call Fill(record) for every type
// that ForEachMessageType yields, so a new message type needs an overload here and a row in
// kExpectedChildren.
void Fill(CMASRequestRegist& r)
{
    r.ServiceProviderID = "provider";
    r.EndUserID = kKorean8;
    r.AuthTicket = "ticket";
    r.AuthKey = -42;
    r.Version = "1.0.1.0";
    r.UserVersion = "user 2";
}
void Fill(CMASResponseRegist& r)
{
    r.Result = -1;
    r.SessionID = "S-" + kKorean8;
    // Three keyed entries, one with a negative key. Each becomes its own SendLimitPerSecond
    // element carrying a msgType attribute, as KeyedCollectionsCarryTheirKeyAttribute checks for
    // -2.
    r.SendLimitPerSecond = {{-2, 1}, {1, 10}, {3, 5}};
}
void Fill(CMASRequestUnregist& r)
{
    r.Reason = -9;
}
void Fill(CMASRequestStorage& r)
{
    r.Filename = kKorean8 + ".wav";
    r.CustomMessageID = "cm-1";
}
void Fill(CMASResponseStorage& r)
{
    r.Result = 57;
    r.AuthTicket = "dGlja2V0";
    r.Path = "/u/1";
    r.CustomMessageID = "cm-2";
}
void Fill(CMASRequestFinishUpload& r)
{
    r.Path = "/u/" + kKorean8;
    // -5000000000 lies below the signed 32-bit range.
    r.FileSize = -5000000000ll;
    r.CustomMessageID = "cm-3";
}
void Fill(CMASRequestConvert& r)
{
    r.ConvertType = u"FAX";
    r.CustomMessageID = kKoreanW;
    r.FaxCover = "cover";
    // Three paths become three Path elements, in vector order.
    r.Path = {"/a", "/b/" + kKorean8, "/c"};
}
void Fill(CMASRequestConvertData& r)
{
    r.Content = kKorean8;
    r.ConvertType = u"TTS";
    r.CustomMessageID = u"cm-4";
}
void Fill(CMASResponseConvert& r)
{
    r.Result = -2;
    r.Path = "/conv/1.tif";
    // 9000000000 needs more than 32 bits, and PageCount is negative.
    r.FileSize = 9000000000ull;
    r.PageCount = -1;
    r.CustomMessageID = kKoreanW;
}
void Fill(CMASRequestModifyArrivalInfo& r)
{
    r.MessageType = 4294967295u;
    r.Content = kKorean8;
    // The keys are text, and "10" has two characters, so keys are not single digits.
    r.Attachment = {{"1", "/ment.pcm"}, {"10", "/x"}, {"2", "/y"}};
    r.CustomMessageID = u"cm-5";
    r.UMS = "ums";
}
void Fill(CMASResponseModifyArrivalInfo& r)
{
    r.Result = 3;
    r.CustomMessageID = kKoreanW;
}
void Fill(CMASRequestSendMessage& r)
{
    // Two nested records, built from FilledMessage(0) and FilledMessage(1).
    r.Message = {FilledMessage(0), FilledMessage(1)};
}
void Fill(CMASResponseSendMessageAll& r)
{
    r.Result = -4;
    r.Time = u"19991231235959";
    r.CustomMessageID = kKoreanW;
    r.Count = 3;
    r.GroupID = u"GROUP";
    // The keys are -1, 0 and 1. KeyedCollectionsCarryTheirKeyAttribute looks for seqNo="0".
    r.JobID = {{-1, u"neg"}, {0, u"A1"}, {1, kKoreanW}};
}
void Fill(CMASRequestReport& r)
{
    r.ServiceProviderID = u"sp";
    r.EndUserID = kKoreanW;
    r.Result = -5;
    r.Time = u"20240101000000";
    r.FinishPage = 2;
    r.Duration = 3;
    r.CustomMessageID = u"cm";
    r.JobID = u"job";
    r.GroupID = u"grp";
    r.SequenceNumber = 4;
    r.MessageType = 5;
    r.SendNumber = "snd";
    r.ReceiveNumber = "rcv";
    r.CallbackNumber = "cb";
    r.RelpyInfo = kKorean8;
    r.TelcoInfo = 6;
    r.Fee = -7;
    r.STime = u"20240101000001";
    r.RTime = u"20240101000002";
}
void Fill(CMASResponseReport& r)
{
    r.JobID = kKoreanW;
    r.Result = -6;
}
void Fill(CMASRequestArrivalMessage& r)
{
    // Two nested arrivals with different JobID and Result values.
    r.Message = {FilledArrival(0), FilledArrival(1)};
}
void Fill(CMASResponseArrivalMessage& r)
{
    r.JobID = kKorean8;
    r.Result = 8;
}
void Fill(CMASRequestMessageHistory& r)
{
    r.ServiceProviderID = u"sp";
    r.EndUserID = kKoreanW;
    r.StartSubmitTime = u"20240101000000";
    r.EndSubmitTime = u"20240201000000";
    r.MessageType = -1;
    r.MessageSubType = 2;
    r.ServiceType = 3;
    r.ScheduleType = 4;
    r.Reserve = 5;
}
void Fill(CMASResponseMessageHistory& r)
{
    r.Result = -8;
    // Two history entries, so the Message list repeats on the wire.
    r.Message = {FilledHistory(0), FilledHistory(1)};
}
void Fill(CMASRequestDeleteMessage& r)
{
    r.ServiceProviderID = u"sp";
    r.EndUserID = kKoreanW;
    r.JobID = u"J-9";
}
void Fill(CMASResponseDeleteMessage& r)
{
    r.JobID = u"J-9";
    r.Result = -9;
}
void Fill(CMASRequestPing& r)
{
    r.Result = 11;
}
void Fill(CMASResponsePing& r)
{
    r.Result = -11;
}
void Fill(CMASRequestSet& r)
{
    r.SendReport = 1;
}
void Fill(CMASResponseSet& r)
{
    r.Result = -12;
}

// Every TEST_F here runs with the thread locale C.UTF-8, so text8 fields hold UTF-8 and kKorean8
// passes through unchanged.
class Catalogue : public ::testing::Test {
protected:
    // An ASSERT in SetUp ends the test before its body runs, so no text check runs under the wrong
    // codeset.
    void SetUp() override { ASSERT_TRUE(locale_.ok()) << "locale C.UTF-8 missing"; }

    // The member is built with the fixture, before SetUp checks it.
    ScopedThreadLocale locale_{"C.UTF-8"};
};

// ---------------------------------------------------------------------------------------------
// The table

TEST(CatalogueTable, ClientWritesExactlyTheThirteenOutgoingNames)
{
    // Sets drop duplicates, so a name listed twice in kMethods would bring all.size() below 25 and
    // fail.
    std::set<std::string_view> outgoing;
    std::set<std::string_view> all;
    for (const MethodInfo& info : kMethods) {
        all.insert(info.method);
        // The outgoing set holds two res_ names. The client answers req_report and
        // req_arrive_message, which the table marks as server-to-client.
        if (info.direction == Direction::ClientToServer) {
            outgoing.insert(info.method);
        }
    }
    EXPECT_EQ(all.size(), 25u);
    EXPECT_EQ(outgoing, (std::set<std::string_view>{
                            "req_regist", "req_storage", "req_finish_upload", "req_convert",
                            "req_convert_data", "req_modify_arrival_info", "req_send_message",
                            "res_report", "res_arrive_message", "req_messagehitory",
                            "req_delete_message", "req_ping", "req_set"}));
}

TEST(CatalogueTable, LookUpIsExactAndCaseSensitive)
{
    // The ASSERT comes first so the -> on the next line never dereferences nullptr.
    ASSERT_NE(FindMethod("req_messagehitory"), nullptr);
    EXPECT_EQ(FindMethod("req_messagehitory")->recordClass, "CMASRequestMessageHistory");
    EXPECT_EQ(FindMethod("req_report")->direction, Direction::ServerToClient);
    // Look-up is exact: a different spelling, upper case, a trailing space, the empty string and
    // an unknown name all give nullptr, and VisitMessageType returns false for each.
    for (const char* absent : {"req_messagehistory", "RES_PING", "res_ping ", "", "res_unknown"}) {
        EXPECT_EQ(FindMethod(absent), nullptr) << absent;
        EXPECT_FALSE(VisitMessageType(absent, [](auto) {})) << absent;
    }
    std::string visited;
    // The callback gets a tag whose nested type is the record class. Reading kMethod from that
    // type proves the matching record was chosen.
    EXPECT_TRUE(VisitMessageType("res_send_message_all",
                                 [&](auto type) { visited = decltype(type)::type::kMethod; }));
    EXPECT_EQ(visited, "res_send_message_all");
}

// ---------------------------------------------------------------------------------------------
// Element names and order, as they travel

struct ExpectedChildren {
    const char* method;
    // Names repeat once per collection entry, so their count follows what Fill puts in.
    const char* children; // direct children of <MAS> for the filled record, in order
};

// Rows must follow kMethods order, because the test below walks this array with one index
// alongside ForEachMessageType, and the ASSERT_STREQ there catches any shift.
const ExpectedChildren kExpectedChildren[] = {
    {"req_regist", "ServiceProviderID EndUserID AuthTicket AuthKey Version UserVersion"},
    {"res_regist", "Result SessionID SendLimitPerSecond SendLimitPerSecond SendLimitPerSecond"},
    {"req_unregist", "Reason"},
    {"req_storage", "Filename CustomMessageID"},
    {"res_storage", "Result AuthTicket Path CustomMessageID"},
    {"req_finish_upload", "Path FileSize CustomMessageID"},
    {"req_convert", "ConvertType CustomMessageID FaxCover Path Path Path"},
    {"req_convert_data", "Content ConvertType CustomMessageID"},
    {"res_convert", "Result Path FileSize PageCount CustomMessageID"},
    {"req_modify_arrival_info", "MessageType Content Attachment Attachment Attachment "
                                "CustomMessageID UMS"},
    {"res_modify_arrival_info", "Result CustomMessageID"},
    {"req_send_message", "Message Message"},
    {"res_send_message_all", "Result Time CustomMessageID Count GroupID JobID JobID JobID"},
    {"req_report", "ServiceProviderID EndUserID Result Time FinishPage Duration CustomMessageID "
                   "JobID GroupID SequenceNumber MessageType SendNumber ReceiveNumber "
                   "CallbackNumber RelpyInfo TelcoInfo Fee STime RTime"},
    {"res_report", "JobID Result"},
    {"req_arrive_message", "Message Message"},
    {"res_arrive_message", "JobID Result"},
    {"req_messagehitory", "ServiceProviderID EndUserID StartSubmitTime EndSubmitTime MessageType "
                          "MessageSubType ServiceType ScheduleType Reserve"},
    {"res_messagehitory", "Result Message Message"},
    {"req_delete_message", "ServiceProviderID EndUserID JobID"},
    {"res_delete_message", "JobID Result"},
    {"req_ping", "Result"},
    {"res_ping", "Result"},
    {"req_set", "SendReport"},
    {"res_set", "Result"},
};

TEST_F(Catalogue, EveryMessageWritesItsFieldsInWireOrder)
{
    // Equal sizes keep index from running past the end of the array.
    ASSERT_EQ(std::size(kExpectedChildren), kMethods.size());
    std::size_t index = 0;
    ForEachMessageType([&](auto type) {
        using R = typename decltype(type)::type;
        const ExpectedChildren& expected = kExpectedChildren[index++];
        // An ASSERT inside the lambda returns from this call only, so the remaining types are
        // still checked.
        ASSERT_STREQ(expected.method, R::kMethod);
        R record;
        Fill(record);
        const std::string doc = Write(record);
        // Matching the exact text through '>' also shows that the root carries no attribute
        // besides method.
        EXPECT_NE(doc.find(std::string("<MAS method=\"") + R::kMethod + "\">"), std::string::npos)
            << R::kMethod;
        EXPECT_EQ(ChildNames(doc), Split(expected.children)) << R::kMethod;
    });
}

TEST_F(Catalogue, NestedRecordsWriteTheirFieldsInWireOrder)
{
    // Each nested record is written alone under the bare root X, so its own children sit at depth
    // 1.
    CMASMessage message = FilledMessage(0);
    EXPECT_EQ(ChildNames(WriteNested(message)),
              Split("MessageType MessageSubType Priority MessageClass StoreLevel CustomMessageID "
                    "ReserveType ReserveTime ReserveDTime CdrId CdrTime CallbackNumber "
                    "ReceiveNumber ReceiveNumber ReceiveNumber Subject Content CallbackUrl "
                    "Attachment Attachment FileSize PageCount Duration"));

    CMASArrivalMessage arrival = FilledArrival(0);
    EXPECT_EQ(ChildNames(WriteNested(arrival)),
              Split("Result ServiceProviderID EndUserID JobID MessageType MessageSubType "
                    "SendNumber ReceiveNumber CallbackNumber Subject Content CallbackUrl "
                    "Attachment Attachment StartSubmitTime EndSubmitTime SuccessTime PageCount "
                    "Duration REPLY_INFO FileSize"));

    CMASMessageHistory history = FilledHistory(0);
    EXPECT_EQ(ChildNames(WriteNested(history)),
              Split("JobID GroupID SequenceNumber MessageType MessageSubType Priority "
                    "MessageClass ServiceType CustomMessageID SendNumber ReceiveNumber "
                    "CallbackNumber Subject Content CallbackUrl Status Result SubmitTime "
                    "ReserveTime ReserveDTime SuccessTime FinishPage Duration RelpyInfo"));

    // A constructed recommendation. Its Resource is itself a record and is written alone next.
    CRecommendServerRes recommend;
    EXPECT_EQ(ChildNames(WriteNested(recommend)), Split("Result Resource"));
    EXPECT_EQ(ChildNames(WriteNested(recommend.Resource)),
              Split("Category ResourceID Address Port"));
}

// The shape the server expects for the commonest message: one message to two receivers, no
// attachment, nothing set but the receivers (so the constructed defaults travel).
TEST_F(Catalogue, SendMessageWithTwoReceiversAndNoAttachment)
{
    // Only ReceiveNumber is set, so every other field travels with its constructed value.
    CMASRequestSendMessage request;
    request.Message.emplace_back();
    request.Message[0].ReceiveNumber = {"01011112222", "01033334444"};
    const std::string doc = Write(request);

    const std::size_t open = doc.find("<Message>");
    const std::size_t close = doc.find("</Message>");
    ASSERT_NE(open, std::string::npos);
    ASSERT_NE(close, std::string::npos);
    // 9 is the length of "<Message>". Wrapping the inner text in <X> puts Message's children at
    // depth 1 for ChildNames. An empty Attachment writes no element, which is why none appears
    // between CallbackUrl and FileSize.
    const std::string inner = "<X>" + doc.substr(open + 9, close - open - 9) + "</X>";
    EXPECT_EQ(ChildNames(inner),
              Split("MessageType MessageSubType Priority MessageClass StoreLevel CustomMessageID "
                    "ReserveType ReserveTime ReserveDTime CdrId CdrTime CallbackNumber "
                    "ReceiveNumber ReceiveNumber Subject Content CallbackUrl FileSize PageCount "
                    "Duration"));
    // These are the constructed values: Priority 2, MessageClass 1, StoreLevel 1 and MessageType
    // 0.
    EXPECT_NE(inner.find("<Priority>2</Priority>"), std::string::npos);
    EXPECT_NE(inner.find("<MessageClass>1</MessageClass>"), std::string::npos);
    EXPECT_NE(inner.find("<StoreLevel>1</StoreLevel>"), std::string::npos);
    EXPECT_NE(inner.find("<MessageType>0</MessageType>"), std::string::npos);
    // Empty text is written as a start tag and an end tag, not as a self-closing tag.
    EXPECT_NE(inner.find("<Subject></Subject>"), std::string::npos);
    // Receivers keep their vector order.
    EXPECT_LT(inner.find("<ReceiveNumber>01011112222</ReceiveNumber>"),
              inner.find("<ReceiveNumber>01033334444</ReceiveNumber>"));
}

TEST_F(Catalogue, KeyedCollectionsCarryTheirKeyAttribute)
{
    CMASRequestSendMessage send;
    Fill(send);
    const std::string sendDoc = Write(send);
    EXPECT_NE(sendDoc.find("<Attachment attachID=\"2\">/store/" + kKorean8 + ".hwp</Attachment>"),
              std::string::npos);

    CMASResponseRegist regist;
    Fill(regist);
    EXPECT_NE(Write(regist).find("<SendLimitPerSecond msgType=\"-2\">1</SendLimitPerSecond>"),
              std::string::npos);

    CMASResponseSendMessageAll all;
    Fill(all);
    EXPECT_NE(Write(all).find("<JobID seqNo=\"0\">A1</JobID>"), std::string::npos);
}

TEST_F(Catalogue, PingIsOneResultZero)
{
    // The ping is never filled, so Result keeps its constructed value of 0.
    CMASRequestPing ping;
    const std::string doc = Write(ping);
    // This ASSERT keeps substr(size() - 7) from being reached with an empty document.
    ASSERT_FALSE(doc.empty());
    EXPECT_NE(doc.find("<MAS method=\"req_ping\">"), std::string::npos);
    EXPECT_THAT(ChildNames(doc), ElementsAre("Result"));
    EXPECT_NE(doc.find("<Result>0</Result>"), std::string::npos);
    // The wire form: the root's end tag, then exactly one terminator.
    EXPECT_EQ(doc.substr(doc.size() - 7), std::string("</MAS>\0", 7));
    // Counting over the whole document shows the NUL appears only once, at the end.
    EXPECT_EQ(std::count(doc.begin(), doc.end(), '\0'), 1);
}

// HTTP frames the recommendation itself and takes the text without the session's terminator;
// a record that cannot be written leaves the caller's bytes as they were.
TEST_F(Catalogue, DocumentBytesDropOnlyTheTerminatorAndFailuresLeaveBytesAlone)
{
    CMASRequestPing ping;
    HVTL::CRefPtr<HVTL::CHeapStreamBuffer> document;
    // WriteMessageDocument produces the buffer that MessageBytes turns into bytes. DocumentBytes
    // can take the terminator or leave it off.
    ASSERT_EQ(WriteMessageDocument(ping, document.AdoptOut()), S_OK);
    const std::string kept = DocumentBytes(*document, Terminator::Keep);
    const std::string dropped = DocumentBytes(*document, Terminator::Drop);
    ASSERT_FALSE(dropped.empty());
    // Keep and Drop differ only by the single trailing NUL.
    EXPECT_EQ(kept, dropped + std::string(1, '\0'));
    EXPECT_EQ(dropped.substr(dropped.size() - 6), "</MAS>");

    CMASRequestRegist unwritable;
    unwritable.ServiceProviderID = "sp\x01"; // no XML 1.0 document may hold U+0001
    // The sentinel must come back unchanged: a failed write neither clears nor partly fills it.
    std::string bytes = "untouched";
    EXPECT_EQ(MessageBytes(unwritable, &bytes), HVTL::XML_E_INVALIDCHAR);
    EXPECT_EQ(bytes, "untouched");
}

// ---------------------------------------------------------------------------------------------
// Round trips: what one side writes, the other reads back field for field

TEST_F(Catalogue, EveryMessageRoundTrips)
{
    // For every type: fill it, write it, read it into a constructed record, and compare every
    // field.
    ForEachMessageType([&](auto type) {
        using R = typename decltype(type)::type;
        R sent;
        Fill(sent);
        const std::string doc = Write(sent);
        R received;
        // On a failed read the ASSERT returns from this lambda call, so Differences only runs on a
        // record that was read.
        ASSERT_EQ(Read(doc, received), S_OK) << R::kMethod;
        EXPECT_THAT(Differences(sent, received), IsEmpty()) << R::kMethod;
    });
}

TEST_F(Catalogue, RecommendationRoundTrips)
{
    CRecommendServerRes sent;
    sent.Result = -1;
    sent.Resource.Category = kKoreanW;
    sent.Resource.ResourceID = u"R-1";
    sent.Resource.Address = "127.0.0.1";
    // 65535 is the top of the unsigned 16-bit range.
    sent.Resource.Port = 65535;
    HVTL::CRefPtr<HVTL::CHeapStreamBuffer> document;
    ASSERT_EQ(WriteRecommendDocument(sent, document.AdoptOut()), S_OK);
    CRecommendServerRes received;
    EXPECT_EQ(ReadRecommendDocument(document->Stream(), received), S_OK);
    // A recommendation's root element is RCP, not MAS.
    EXPECT_NE(DocumentBytes(*document).find("<RCP>"), std::string::npos);
    EXPECT_THAT(Differences(sent, received), IsEmpty());
}

TEST_F(Catalogue, KoreanTravelsAsUtf8)
{
    CMASRequestSendMessage send;
    Fill(send);
    const std::string doc = Write(send);
    // Subject is TextW, so the expected bytes are its UTF-8 conversion. Content is text8 and is
    // already UTF-8 under the fixture's locale.
    EXPECT_NE(doc.find("<Subject>" + Platform::Utf16ToUtf8(kKoreanW) + "</Subject>"),
              std::string::npos);
    // '&' becomes &amp;, '<' becomes &lt; and '>' becomes &gt;.
    EXPECT_NE(doc.find("<Content>" + kKorean8 + " &amp; &lt;b&gt;</Content>"), std::string::npos);
}

// text8 is the caller's code page: EUC-KR bytes in the record, UTF-8 on the wire, EUC-KR again
// when read on the same kind of thread.
TEST(CatalogueCodePage, Text8FollowsTheThreadsNarrowCodeset)
{
    // This is a plain TEST with its own locale. When that locale is not installed, the test is
    // skipped with a hint instead of failing.
    ScopedThreadLocale euc(ORVMSG_EUCKR_LOCALE);
    if (!euc.ok()) {
        GTEST_SKIP() << ORVMSG_EUCKR_HINT;
    }
    const std::string eucKorean = "\xC7\xD1\xB1\xDB"; // "한글" in EUC-KR
    CMASRequestRegist sent;
    sent.EndUserID = eucKorean;
    const std::string doc = Write(sent);
    // The wire holds the converted UTF-8 bytes, not the EUC-KR bytes stored in the record.
    EXPECT_NE(doc.find("<EndUserID>\xED\x95\x9C\xEA\xB8\x80</EndUserID>"), std::string::npos);
    CMASRequestRegist received;
    ASSERT_EQ(Read(doc, received), S_OK);
    // Reading on the same thread converts the bytes back to the record's original EUC-KR.
    EXPECT_EQ(received.EndUserID, eucKorean);
}

TEST_F(Catalogue, ReadingRefusesAnotherMethodOrRoot)
{
    CMASResponsePing ping;
    ping.Result = 5;
    // The cases are, in order: another method, the right method in upper case, no method
    // attribute, and the right method under a lowercase root.
    const std::string cases[] = {
        "<MAS method=\"res_set\"><Result>1</Result></MAS>",
        "<MAS method=\"RES_PING\"><Result>1</Result></MAS>",
        "<MAS><Result>1</Result></MAS>",
        "<mas method=\"res_ping\"><Result>1</Result></mas>",
    };
    for (const std::string& doc : cases) {
        EXPECT_EQ(Read(doc, ping), E_INVALIDARG) << doc;
        // A refused document leaves the record as it was, so Result stays 5.
        EXPECT_EQ(ping.Result, 5) << doc;
    }
}

// ---------------------------------------------------------------------------------------------
// Documents as the server writes them: its own indentation, elements this client does not
// know (skipped with their content), keys repeated.

TEST_F(Catalogue, ServerRegistAnswer)
{
    CMASResponseRegist r;
    // This uses tab indentation. The unknown Extra is skipped along with its child and text, and
    // msgType 1 appears twice, so the later 20 replaces 10.
    ASSERT_EQ(Read(R"(<?xml version="1.0" encoding="UTF-8"?>
<MAS method="res_regist">
	<Result>0</Result>
	<Extra><Nested>1</Nested>text</Extra>
	<SessionID>SESS-한글</SessionID>
	<SendLimitPerSecond msgType="1">10</SendLimitPerSecond>
	<SendLimitPerSecond msgType="3">5</SendLimitPerSecond>
	<SendLimitPerSecond msgType="1">20</SendLimitPerSecond>
</MAS>)",
                   r),
              S_OK);
    EXPECT_EQ(r.Result, 0);
    EXPECT_EQ(r.SessionID, "SESS-한글");
    EXPECT_EQ(r.SendLimitPerSecond, (std::map<std::int32_t, std::int32_t>{{1, 20}, {3, 5}}));
}

TEST_F(Catalogue, ServerSmallMessages)
{
    {
        CMASRequestUnregist r;
        // An unknown element comes before the known one and does not disturb it.
        ASSERT_EQ(Read("<MAS method=\"req_unregist\"><Why>dup</Why><Reason>-2</Reason></MAS>", r),
                  S_OK);
        EXPECT_EQ(r.Reason, -2);
    }
    {
        CMASResponseStorage r;
        // The text fields keep '+', '/' and '=' exactly as sent, and the unknown Host sits between
        // known fields.
        ASSERT_EQ(Read(R"(<MAS method="res_storage"><Result>0</Result>
            <AuthTicket>QUJD+/==</AuthTicket><Path>/2024/01</Path><Host>x</Host>
            <CustomMessageID>cm-1</CustomMessageID></MAS>)",
                       r),
                  S_OK);
        EXPECT_EQ(r.AuthTicket, "QUJD+/==");
        EXPECT_EQ(r.Path, "/2024/01");
        EXPECT_EQ(r.CustomMessageID, "cm-1");
    }
    {
        CMASResponseConvert r;
        // FileSize needs more than 32 bits, a TextW field carries Korean, and an unknown nested
        // Pages follows the last known field.
        ASSERT_EQ(Read(R"(<MAS method="res_convert"><Result>-1</Result><Path>/c/1.tif</Path>
            <FileSize>5000000000</FileSize><PageCount>3</PageCount>
            <CustomMessageID>변환-1</CustomMessageID><Pages><P>1</P></Pages></MAS>)",
                       r),
                  S_OK);
        EXPECT_EQ(r.Result, -1);
        EXPECT_EQ(r.Path, "/c/1.tif");
        EXPECT_EQ(r.FileSize, 5000000000ull);
        EXPECT_EQ(r.PageCount, 3);
        EXPECT_EQ(r.CustomMessageID, u"변환-1");
    }
    {
        CMASResponseModifyArrivalInfo r;
        // An unknown self-closing element just before the end tag is also skipped.
        ASSERT_EQ(Read(R"(<MAS method="res_modify_arrival_info"><Result>7</Result>
            <CustomMessageID>m</CustomMessageID><Extra/></MAS>)",
                       r),
                  S_OK);
        EXPECT_EQ(r.Result, 7);
        EXPECT_EQ(r.CustomMessageID, u"m");
    }
    {
        CMASResponseDeleteMessage r;
        ASSERT_EQ(Read(R"(<MAS method="res_delete_message"><JobID>J-1</JobID>
            <Result>-3</Result><Extra>x</Extra></MAS>)",
                       r),
                  S_OK);
        EXPECT_EQ(r.JobID, u"J-1");
        EXPECT_EQ(r.Result, -3);
    }
    {
        CMASResponsePing r;
        // The preset 99 shows that 0 came from the document and not from the constructor.
        r.Result = 99;
        ASSERT_EQ(Read("<MAS method=\"res_ping\"><Extra>x</Extra><Result>0</Result></MAS>", r),
                  S_OK);
        EXPECT_EQ(r.Result, 0);
    }
    {
        CMASResponseSet r;
        ASSERT_EQ(Read("<MAS method=\"res_set\"><Result>1</Result><Result>4</Result></MAS>", r),
                  S_OK);
        EXPECT_EQ(r.Result, 4); // a scalar present twice keeps the last
    }
}

TEST_F(Catalogue, ServerSendAcknowledgement)
{
    CMASResponseSendMessageAll r;
    // This uses two-space indentation, an unknown element with a child, and JobID entries keyed by
    // seqNo.
    ASSERT_EQ(Read("\xEF\xBB\xBF"
                   R"(<?xml version="1.0" encoding="UTF-8"?>
<MAS method="res_send_message_all">
  <Result>0</Result>
  <Time>20240305070809</Time>
  <CustomMessageID>cm-77</CustomMessageID>
  <Count>2</Count>
  <GroupID>GRP-1</GroupID>
  <Unknown><X>1</X></Unknown>
  <JobID seqNo="0">A1</JobID>
  <JobID seqNo="1">A2</JobID>
</MAS>)",
                   r),
              S_OK);
    EXPECT_EQ(r.Result, 0);
    EXPECT_EQ(r.Time, u"20240305070809");
    EXPECT_EQ(r.CustomMessageID, u"cm-77");
    EXPECT_EQ(r.Count, 2);
    EXPECT_EQ(r.GroupID, u"GRP-1");
    EXPECT_EQ(r.JobID, (std::map<std::int32_t, TextW>{{0, u"A1"}, {1, u"A2"}}));
}

TEST_F(Catalogue, ServerDeliveryReport)
{
    CMASRequestReport r;
    // The unknown NewField sits between RelpyInfo and TelcoInfo, and the fields after it are still
    // read.
    ASSERT_EQ(Read(R"(<MAS method="req_report">
<ServiceProviderID>SP</ServiceProviderID><EndUserID>사용자</EndUserID><Result>-1</Result>
<Time>20240101000000</Time><FinishPage>2</FinishPage><Duration>30</Duration>
<CustomMessageID>cm</CustomMessageID><JobID>J1</JobID><GroupID>G1</GroupID>
<SequenceNumber>4</SequenceNumber><MessageType>5</MessageType><SendNumber>c25k</SendNumber>
<ReceiveNumber>cmN2</ReceiveNumber><CallbackNumber>Y2I=</CallbackNumber>
<RelpyInfo>cmVw</RelpyInfo><NewField>ignored</NewField><TelcoInfo>6</TelcoInfo><Fee>-7</Fee>
<STime>20240101000001</STime><RTime>20240101000002</RTime></MAS>)",
                   r),
              S_OK);
    EXPECT_EQ(r.ServiceProviderID, u"SP");
    EXPECT_EQ(r.EndUserID, u"사용자");
    EXPECT_EQ(r.Result, -1);
    EXPECT_EQ(r.Time, u"20240101000000");
    EXPECT_EQ(r.FinishPage, 2);
    EXPECT_EQ(r.Duration, 30);
    EXPECT_EQ(r.CustomMessageID, u"cm");
    EXPECT_EQ(r.JobID, u"J1");
    EXPECT_EQ(r.GroupID, u"G1");
    EXPECT_EQ(r.SequenceNumber, 4);
    EXPECT_EQ(r.MessageType, 5);
    // The text8 fields keep their characters exactly as sent.
    EXPECT_EQ(r.SendNumber, "c25k");
    EXPECT_EQ(r.ReceiveNumber, "cmN2");
    EXPECT_EQ(r.CallbackNumber, "Y2I=");
    EXPECT_EQ(r.RelpyInfo, "cmVw");
    EXPECT_EQ(r.TelcoInfo, 6);
    EXPECT_EQ(r.Fee, -7);
    EXPECT_EQ(r.STime, u"20240101000001");
    EXPECT_EQ(r.RTime, u"20240101000002");
}

TEST_F(Catalogue, ServerArrivals)
{
    CMASRequestArrivalMessage r;
    // The first Message has every field, an entry with no attachID, and an unknown trailing
    // element. The second Message has only a JobID.
    ASSERT_EQ(Read(R"(<MAS method="req_arrive_message">
  <Message>
    <Result>0</Result><ServiceProviderID>SP</ServiceProviderID><EndUserID>u1</EndUserID>
    <JobID>J1</JobID><MessageType>4000000000</MessageType><MessageSubType>1</MessageSubType>
    <SendNumber>s</SendNumber><ReceiveNumber>r</ReceiveNumber><CallbackNumber>c</CallbackNumber>
    <Subject>제목</Subject><Content>ct</Content><CallbackUrl>cu</CallbackUrl>
    <Attachment attachID="1">/a/1.pcm</Attachment><Attachment attachID="2">/a/2</Attachment>
    <Attachment>no key</Attachment>
    <StartSubmitTime>1</StartSubmitTime><EndSubmitTime>2</EndSubmitTime>
    <SuccessTime>3</SuccessTime><PageCount>4</PageCount><Duration>6000000000</Duration>
    <REPLY_INFO>ri</REPLY_INFO><FileSize>7000000000</FileSize><Later>x</Later>
  </Message>
  <Message><JobID>J2</JobID></Message>
</MAS>)",
                   r),
              S_OK);
    ASSERT_EQ(r.Message.size(), 2u);
    const CMASArrivalMessage& m = r.Message[0];
    EXPECT_EQ(m.Result, 0);
    EXPECT_EQ(m.ServiceProviderID, "SP");
    EXPECT_EQ(m.EndUserID, "u1");
    EXPECT_EQ(m.JobID, "J1");
    // 4000000000 is above the signed 32-bit range.
    EXPECT_EQ(m.MessageType, 4000000000u);
    EXPECT_EQ(m.MessageSubType, 1u);
    EXPECT_EQ(m.SendNumber, "s");
    EXPECT_EQ(m.ReceiveNumber, "r");
    EXPECT_EQ(m.CallbackNumber, "c");
    EXPECT_EQ(m.Subject, "제목");
    EXPECT_EQ(m.Content, "ct");
    EXPECT_EQ(m.CallbackUrl, "cu");
    // An entry without its key attribute lands under the empty key.
    EXPECT_EQ(m.Attachment, (AttachmentMap{{"", "no key"}, {"1", "/a/1.pcm"}, {"2", "/a/2"}}));
    EXPECT_EQ(m.StartSubmitTime, "1");
    EXPECT_EQ(m.EndSubmitTime, "2");
    EXPECT_EQ(m.SuccessTime, "3");
    EXPECT_EQ(m.PageCount, 4u);
    EXPECT_EQ(m.Duration, 6000000000ull);
    EXPECT_EQ(m.REPLY_INFO, "ri");
    EXPECT_EQ(m.FileSize, 7000000000ull);
    // The second message has only its JobID: the rest stays as constructed.
    EXPECT_EQ(r.Message[1].JobID, "J2");
    // The second message is compared with a constructed record that has only JobID set, so every
    // omitted field must still hold its constructed value.
    EXPECT_THAT(Differences(r.Message[1],
                            [] {
                                CMASArrivalMessage fresh;
                                fresh.JobID = "J2";
                                return fresh;
                            }()),
                IsEmpty());
}

TEST_F(Catalogue, ServerHistory)
{
    CMASResponseMessageHistory r;
    // The first entry ends with an unknown nested Extra. The two later entries carry only a JobID.
    ASSERT_EQ(Read(R"(<MAS method="res_messagehitory"><Result>0</Result>
<Message><JobID>J1</JobID><GroupID>G</GroupID><SequenceNumber>1</SequenceNumber>
<MessageType>2</MessageType><MessageSubType>3</MessageSubType><Priority>4</Priority>
<MessageClass>5</MessageClass><ServiceType>6</ServiceType><CustomMessageID>고객</CustomMessageID>
<SendNumber>s</SendNumber><ReceiveNumber>r</ReceiveNumber><CallbackNumber>c</CallbackNumber>
<Subject>제목</Subject><Content>ct</Content><CallbackUrl>cu</CallbackUrl><Status>-1</Status>
<Result>-2</Result><SubmitTime>t1</SubmitTime><ReserveTime>t2</ReserveTime>
<ReserveDTime>t3</ReserveDTime><SuccessTime>t4</SuccessTime><FinishPage>7</FinishPage>
<Duration>8</Duration><RelpyInfo>ri</RelpyInfo><Extra><Deep>1</Deep></Extra></Message>
<Message><JobID>J2</JobID></Message><Message><JobID>J3</JobID></Message>
</MAS>)",
                   r),
              S_OK);
    EXPECT_EQ(r.Result, 0);
    ASSERT_EQ(r.Message.size(), 3u);
    const CMASMessageHistory& m = r.Message[0];
    EXPECT_EQ(m.JobID, u"J1");
    EXPECT_EQ(m.GroupID, u"G");
    EXPECT_EQ(m.SequenceNumber, 1);
    EXPECT_EQ(m.MessageType, 2);
    EXPECT_EQ(m.MessageSubType, 3);
    EXPECT_EQ(m.Priority, 4);
    EXPECT_EQ(m.MessageClass, 5);
    EXPECT_EQ(m.ServiceType, 6);
    EXPECT_EQ(m.CustomMessageID, u"고객");
    EXPECT_EQ(m.SendNumber, "s");
    EXPECT_EQ(m.ReceiveNumber, "r");
    EXPECT_EQ(m.CallbackNumber, "c");
    EXPECT_EQ(m.Subject, u"제목");
    EXPECT_EQ(m.Content, "ct");
    EXPECT_EQ(m.CallbackUrl, "cu");
    EXPECT_EQ(m.Status, -1);
    EXPECT_EQ(m.Result, -2);
    EXPECT_EQ(m.SubmitTime, u"t1");
    EXPECT_EQ(m.ReserveTime, u"t2");
    EXPECT_EQ(m.ReserveDTime, u"t3");
    EXPECT_EQ(m.SuccessTime, u"t4");
    EXPECT_EQ(m.FinishPage, 7);
    EXPECT_EQ(m.Duration, 8);
    EXPECT_EQ(m.RelpyInfo, "ri");
    // The third entry is read too, so the count of 3 is not a coincidence of stopping early.
    EXPECT_EQ(r.Message[2].JobID, u"J3");
}

TEST_F(Catalogue, RecommendationDocument)
{
    CRecommendServerRes r;
    // The root is RCP with method="recommended". The unknown Weight inside Resource and Expires at
    // the root are skipped.
    StreamOf stream(R"(<?xml version="1.0" encoding="utf-8"?>
<RCP method="recommended">
  <Result>0</Result>
  <Resource>
    <Category>메시지</Category><ResourceID>mas-1</ResourceID>
    <Address>localhost</Address><Weight>3</Weight><Port>7001</Port>
  </Resource>
  <Expires>60</Expires>
</RCP>)");
    ASSERT_EQ(ReadRecommendDocument(stream.get(), r), S_OK);
    EXPECT_EQ(r.Result, 0);
    EXPECT_EQ(r.Resource.Category, u"메시지");
    EXPECT_EQ(r.Resource.ResourceID, u"mas-1");
    EXPECT_EQ(r.Resource.Address, "localhost");
    EXPECT_EQ(r.Resource.Port, 7001);

    CRecommendServerRes refused;
    // A MAS root is refused, and Result keeps its constructed value of 0.
    StreamOf mas("<MAS method=\"x\"><Result>3</Result></MAS>");
    EXPECT_EQ(ReadRecommendDocument(mas.get(), refused), E_INVALIDARG);
    EXPECT_EQ(refused.Result, 0);
}

// ---------------------------------------------------------------------------------------------
// Constructed values

TEST_F(Catalogue, NewMessageDefaultsAlsoFillWhatTheServerOmits)
{
    CMASMessage fresh;
    // These constructed values are what a reader keeps for any field the server leaves out.
    EXPECT_EQ(fresh.Priority, 2u);
    EXPECT_EQ(fresh.MessageClass, 1u);
    EXPECT_EQ(fresh.StoreLevel, 1u);
    for (std::uint32_t number : {fresh.MessageType, fresh.MessageSubType, fresh.ReserveType,
                                 fresh.FileSize, fresh.PageCount, fresh.Duration}) {
        EXPECT_EQ(number, 0u);
    }
    for (const TextW* text : {&fresh.CustomMessageID, &fresh.ReserveTime, &fresh.ReserveDTime,
                              &fresh.CdrId, &fresh.CdrTime, &fresh.Subject}) {
        EXPECT_TRUE(text->empty());
    }
    for (const Text8* text : {&fresh.CallbackNumber, &fresh.Content, &fresh.CallbackUrl}) {
        EXPECT_TRUE(text->empty());
    }
    EXPECT_TRUE(fresh.ReceiveNumber.empty());
    EXPECT_TRUE(fresh.Attachment.empty());

    // Each <Message> read starts from a new record, not from zeros.
    CMASRequestSendMessage request;
    // The second Message starts from a new record, so its Priority is back at 2, not the 5 read
    // for the first.
    ASSERT_EQ(Read("<MAS method=\"req_send_message\"><Message><Priority>5</Priority></Message>"
                   "<Message><MessageType>1</MessageType></Message></MAS>",
                   request),
              S_OK);
    ASSERT_EQ(request.Message.size(), 2u);
    EXPECT_EQ(request.Message[0].Priority, 5u);
    EXPECT_EQ(request.Message[0].MessageClass, 1u);
    EXPECT_EQ(request.Message[1].Priority, 2u);
    EXPECT_EQ(request.Message[1].StoreLevel, 1u);
}

TEST_F(Catalogue, AcknowledgementStartsWithTheLocalTimeAndKeepsIt)
{
    // The two calls bracket construction. Because the form is a fixed fourteen digits, comparing
    // the strings orders them in time.
    const std::string before = CurrentProtocolTime();
    CMASResponseSendMessageAll fresh;
    const std::string after = CurrentProtocolTime();
    const std::string time = Platform::Utf16ToUtf8(fresh.Time);
    ASSERT_EQ(time.size(), 14u) << time;
    EXPECT_TRUE(std::all_of(time.begin(), time.end(), [](unsigned char c) {
        return std::isdigit(c) != 0;
    })) << time;
    EXPECT_LE(before, time);
    EXPECT_LE(time, after);

    // This document has no Time, so the value set at construction stays.
    ASSERT_EQ(Read("<MAS method=\"res_send_message_all\"><Result>0</Result></MAS>", fresh), S_OK);
    EXPECT_EQ(Platform::Utf16ToUtf8(fresh.Time), time);
}

TEST(ProtocolTime, FormatsFourteenZeroPaddedDigits)
{
    // tm_year counts from 1900 and tm_mon from 0, so tm_mon 2 is written as "03".
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    EXPECT_EQ(FormatProtocolTime(t), "20240305070809");
    // Year 5 is padded to "0005", and tm_mon 11 becomes "12".
    t.tm_year = 5 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 60; // a leap second passes through
    EXPECT_EQ(FormatProtocolTime(t), "00051231235960");
}

} // namespace
