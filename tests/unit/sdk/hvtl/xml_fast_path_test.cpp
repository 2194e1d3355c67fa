// The reader's two paths: a document of the plain form is read by one scan of its own, any
// other by libxml2. Every document here is read through both, by a record that writes down
// every call and result (XmlTraceKit.h), and the two traces must be equal; the path column
// says which path must have read it when the scan is on.
#include "tests/unit/sdk/hvtl/XmlTraceKit.h"

#include "sdk/hvtl/XmlSerialize.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace HVTL {
namespace {

using XmlTraceKit::Trace;

// Which reader must have taken a document when the scan is switched on: Fast for the plain form,
// LibXml for anything the scan declines and hands on.
enum class Path { Fast, LibXml };

// One input. The name is shown through SCOPED_TRACE on failure, bytes are fed unchanged to both
// readers, and path is the reader expected with the scan on.
struct Case {
    const char* name;
    std::string bytes;
    Path path;
};

// The prefix before the body is 59 bytes (38 for the declaration, 1 for the line feed, 20 for the
// root's start tag). So Mas("<A>1</A>").substr(0, 60) keeps just the '<' of the first field, and
// insert(60, ...) puts the NUL between '<' and 'A'.
std::string Mas(std::string_view body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MAS method=\"req_x\">" +
           std::string(body) + "</MAS>";
}

// Reads c.bytes once with the scan allowed and once with it switched off. The scan passes only if
// every call and result it gives matches libxml2's, errors included.
void ExpectSameTrace(const Case& c)
{
    SCOPED_TRACE(c.name);
    bool fast = false;
    const std::string viaScan = Trace(c.bytes, true, &fast);
    // Starts true so that a Trace which never writes the flag fails the check below.
    bool slow = true;
    const std::string viaLibXml = Trace(c.bytes, false, &slow);
    EXPECT_FALSE(slow); // the switch really keeps documents from the scan
    EXPECT_EQ(viaScan, viaLibXml);
    // Checked both ways: a LibXml case that the scan accepts fails here just as a Fast case it
    // declines does.
    EXPECT_EQ(fast, c.path == Path::Fast);
}

TEST(XmlFastPath, PlainDocumentsReadAsLibXmlReadsThem)
{
    // Cases up to the blank line are in the scan's form; each case after it carries one thing the
    // scan must decline, such as a byte-order mark, a CR, markup other than elements, a reference
    // or byte outside its rules, or a broken or empty document.
    const Case cases[] = {
        {"fields", Mas("<Result>0</Result><Count>10</Count>"), Path::Fast},
        {"no declaration", "<MAS method=\"m\"><Result>1</Result></MAS>", Path::Fast},
        {"declaration forms",
         "<?xml version='1.0' encoding='utf-8' standalone='yes'?><MAS method='m'><A>1</A></MAS>",
         Path::Fast},
        {"declaration without encoding", "<?xml version=\"1.0\"?><MAS><A>1</A></MAS>", Path::Fast},
        {"no method", "<MAS><A>1</A></MAS>", Path::Fast},
        {"empty root", "<MAS method=\"m\"/>", Path::Fast},
        {"empty root, both tags", "<MAS method=\"m\"></MAS>", Path::Fast},
        {"empty fields both forms", Mas("<A/><B></B><C />"), Path::Fast},
        {"predefined entities", Mas("<A>&lt;&gt;&amp;&quot;&apos;</A><B>x &amp; y</B>"),
         Path::Fast},
        {"character references",
         Mas("<A>&#65;&#x42;&#x0063;&#0068;</A><B>&#xE9;&#x20AC;&#x1F600;&#233;</B>"), Path::Fast},
        {"references of white space", Mas("<A>&#32;</A><B>&#9;&#10;&#13;</B><C> &#13; x</C>"),
         Path::Fast},
        {"references of markup", Mas("<A>&#60;b&#62;</A><B>&#38;amp;</B>"), Path::Fast},
        {"multi-byte UTF-8", Mas("<A>caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80</A>"), Path::Fast},
        {"white space values", Mas("<A> </A><B>\n\t \n</B><C>  x  </C>"), Path::Fast},
        {"white space around fields", Mas("\n  <A>1</A>\n  <B>2</B>\n"), Path::Fast},
        {"text at any depth", Mas("<A>x<i>y</i> <j/>z</A><B> <i/> </B><C> <i> </i> </C>"),
         Path::Fast},
        {"text and white space between fields", Mas("loose<A>1</A> more <B>2</B>"), Path::Fast},
        {"attributes in both quotes",
         Mas("<A a='1' seqNo=\"2\">v</A><B a=\"it's\" seqNo='say \"x\"'/>"), Path::Fast},
        {"attribute references", Mas("<A a=\"&lt;&amp;&#9;&#10;&#13;&#x20AC;\">v</A>"), Path::Fast},
        {"attribute with '>' and spaces around '='", Mas("<A a = \"x>y\"  >v</A>"), Path::Fast},
        {"empty attribute", Mas("<A a=\"\" seqNo=''>v</A>"), Path::Fast},
        {"space in end tag and empty tag", Mas("<A >1</A ><B\n/><C\ta='1'\n>2</C\n>"), Path::Fast},
        {"nested records", Mas("<R1><A a='1'>x</A><R2><B>y</B></R2><C/></R1><D>z</D>"), Path::Fast},
        {"unknown elements skipped", Mas("<S1><x><y>1</y></x>t</S1><S2/><A>2</A>"), Path::Fast},
        {"partly read children", Mas("<P1 a='q'><x>1</x>tail</P1><P2/><P3></P3><A>2</A>"),
         Path::Fast},
        {"failing child", Mas("<A>1</A><E1>x</E1><B>2</B>"), Path::Fast},
        {"calls on a consumed element", Mas("<D1 a='z'>v</D1><D2/><D3></D3><A>2</A>"), Path::Fast},
        {"another root", "<MAX method=\"m\"><A>1</A></MAX>", Path::Fast},
        {"root name as a prefix", "<MASS><A>1</A></MASS>", Path::Fast},
        {"white space after the root", Mas("<A>1</A>") + "\n \t\n", Path::Fast},
        {"terminator and junk after it", Mas("<A>1</A>") + std::string(1, '\0') + "<junk",
         Path::Fast},
        {"names with digits, dots, dashes", Mas("<A.b-c_1>1</A.b-c_1><_x>2</_x>"), Path::Fast},
        {"']]' and '>' in text", Mas("<A>]]</A><B>a]b>c</B><C>]]&gt;</C>"), Path::Fast},
        {"DEL and the top of Unicode", Mas("<A>\x7F\xF4\x8F\xBF\xBD\xEF\xBF\xBD</A>"), Path::Fast},
        {"deep but allowed", Mas("<R1><R2><R3><R4><A>deep</A></R4></R3></R2></R1>"), Path::Fast},

        {"byte-order mark", "\xEF\xBB\xBF" + Mas("<A>1</A>"), Path::LibXml},
        {"CR in text", Mas("<A>1\r\n2</A>"), Path::LibXml},
        {"CR between fields", Mas("<A>1</A>\r\n<B>2</B>"), Path::LibXml},
        {"tab in an attribute", Mas("<A a=\"x\ty\">1</A>"), Path::LibXml},
        {"line feed in an attribute", Mas("<A a=\"x\ny\">1</A>"), Path::LibXml},
        {"comment", Mas("<!-- c --><A>1</A>"), Path::LibXml},
        {"comment after the root", Mas("<A>1</A>") + "<!-- c -->", Path::LibXml},
        {"processing instruction", Mas("<?pi x?><A>1</A>"), Path::LibXml},
        {"CDATA", Mas("<A><![CDATA[<x>]]></A>"), Path::LibXml},
        {"doctype", "<!DOCTYPE MAS><MAS><A>1</A></MAS>", Path::LibXml},
        {"namespace", "<MAS xmlns=\"urn:x\"><A>1</A></MAS>", Path::LibXml},
        {"prefixed names", Mas("<x:A xmlns:x='urn:x'>1</x:A>"), Path::LibXml},
        {"undeclared prefix", Mas("<x:A>1</x:A>"), Path::LibXml},
        {"other encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><MAS><A>\xE9</A></MAS>",
         Path::LibXml},
        {"version 1.1", "<?xml version=\"1.1\"?><MAS><A>1</A></MAS>", Path::LibXml},
        {"space before the declaration", " <?xml version=\"1.0\"?><MAS><A>1</A></MAS>",
         Path::LibXml},
        {"other entity", Mas("<A>&nbsp;</A>"), Path::LibXml},
        {"bare ampersand", Mas("<A>a & b</A>"), Path::LibXml},
        {"reference without semicolon", Mas("<A>&amp</A>"), Path::LibXml},
        {"reference to NUL", Mas("<A>&#0;</A>"), Path::LibXml},
        {"reference to a control", Mas("<A>&#1;</A>"), Path::LibXml},
        {"reference to a surrogate", Mas("<A>&#xD800;</A>"), Path::LibXml},
        {"reference past Unicode", Mas("<A>&#x110000;</A>"), Path::LibXml},
        {"reference to U+FFFE", Mas("<A>&#xFFFE;</A>"), Path::LibXml},
        {"upper-case X in a reference", Mas("<A>&#X41;</A>"), Path::LibXml},
        {"']]>' in text", Mas("<A>a]]>b</A>"), Path::LibXml},
        {"'<' in an attribute", Mas("<A a=\"<\">1</A>"), Path::LibXml},
        {"duplicate attribute", Mas("<A a='1' a='2'>1</A>"), Path::LibXml},
        {"attributes without space", Mas("<A a='1'seqNo='2'>1</A>"), Path::LibXml},
        {"unquoted attribute", Mas("<A a=1>1</A>"), Path::LibXml},
        {"control character", Mas("<A>\x01</A>"), Path::LibXml},
        {"overlong UTF-8", Mas("<A>\xC0\xAF</A>"), Path::LibXml},
        {"encoded surrogate", Mas("<A>\xED\xA0\x80</A>"), Path::LibXml},
        {"cut UTF-8", Mas("<A>\xE2\x82</A>"), Path::LibXml},
        {"Latin-1 byte", Mas("<A>\xE9</A>"), Path::LibXml},
        {"U+FFFF", Mas("<A>\xEF\xBF\xBF</A>"), Path::LibXml},
        {"non-ASCII name", Mas("<\xC3\xA9>1</\xC3\xA9>"), Path::LibXml},
        {"name starting with a digit", Mas("<1A>1</1A>"), Path::LibXml},
        {"mismatched end tag", Mas("<A>1</B>"), Path::LibXml},
        {"truncated", Mas("<A>1</A>").substr(0, 60), Path::LibXml},
        {"truncated in a tag", "<MAS method=\"m\"><A", Path::LibXml},
        {"truncated after the root's start", "<MAS method=\"m\">", Path::LibXml},
        {"zero byte inside", Mas("<A>1</A>").insert(60, 1, '\0'), Path::LibXml},
        {"content after the root", Mas("<A>1</A>") + "<MAS/>", Path::LibXml},
        {"text after the root", Mas("<A>1</A>") + "x", Path::LibXml},
        {"text before the root", "x<MAS><A>1</A></MAS>", Path::LibXml},
        {"empty", "", Path::LibXml},
        {"declaration only", "<?xml version=\"1.0\"?>", Path::LibXml},
        {"white space only", " \n ", Path::LibXml},
        {"not XML", "hello", Path::LibXml},
        {"UTF-16", std::string("<\0M\0A\0S\0/\0>\0", 12), Path::LibXml},
    };
    for (const Case& c : cases) {
        ExpectSameTrace(c);
    }
}

// With the root as level one, `levels` counts all open elements: 64 means the root plus 63 R
// elements and must stay on the scan, while 65 and 300 must go to libxml2.
TEST(XmlFastPath, NestingBeyondTheScansLimitGoesToLibXml)
{
    // The root counts as the first level.
    for (const int levels : {63, 64, 65, 300}) {
        std::string body;
        // Starts at 1, so levels - 1 R elements are opened here; the MAS root makes up the count.
        for (int i = 1; i < levels; ++i) {
            body += "<R>";
        }
        // Puts text at the deepest level so the innermost R is not empty.
        body += "x";
        for (int i = 1; i < levels; ++i) {
            body += "</R>";
        }
        ExpectSameTrace(
            {"levels", "<MAS>" + body + "</MAS>", levels <= 64 ? Path::Fast : Path::LibXml});
    }
}

// Mixed white space and text split at every place relative to libxml2's input pieces.
TEST(XmlFastPath, LongTextsAndManyFieldsReadAlike)
{
    // Different pad sizes make the runs of spaces and 'y' end at different offsets. With pad 4000,
    // A's run of spaces starts at byte 62 and ends at 4061, just before the 'x'.
    for (const std::size_t pad : {4000u, 4090u, 16380u, 70000u}) {
        // A has white space before text, B holds only white space, and C ends a long run with a
        // reference, so a reference is decoded right after a long plain stretch.
        std::string body = "<A>" + std::string(pad, ' ') + "x</A><B>" + std::string(pad, ' ') +
                           "</B><C>" + std::string(pad, 'y') + "&amp;</C>";
        // Adds 300 fields, each with an attribute, a value with a trailing space and a space
        // between fields.
        for (int i = 0; i < 300; ++i) {
            body += "<N a='" + std::to_string(i) + "'>" + std::to_string(i) + " </N> ";
        }
        ExpectSameTrace({"long", Mas(body), Path::Fast});
    }
}

// Records of the shape of the protocol's answer to a send and of a send request.
class CSendAll : public CXmlRecord<CSendAll> {
public:
    std::int32_t Result = 0;
    std::u16string Time;
    std::u16string CustomMessageID;
    std::int32_t Count = 0;
    std::u16string GroupID;
    // Filled from repeated JobID elements, each keyed by the integer in its seqNo attribute.
    std::map<std::int32_t, std::u16string> JobID;
    // Pairs element names with members, and it is what both writing and reading go through for
    // this record.
    static constexpr auto XmlFields()
    {
        return std::tuple(XmlField("Result", &CSendAll::Result), XmlField("Time", &CSendAll::Time),
                          XmlField("CustomMessageID", &CSendAll::CustomMessageID),
                          XmlField("Count", &CSendAll::Count),
                          XmlField("GroupID", &CSendAll::GroupID),
                          XmlKeyedField("JobID", "seqNo", &CSendAll::JobID));
    }
    // Lets a record read back be compared whole with the one that was written.
    bool operator==(const CSendAll&) const = default;
};

class CMessage : public CXmlRecord<CMessage> {
public:
    std::int32_t MessageType = 0;
    std::uint32_t Priority = 2;
    std::u16string CallbackNumber;
    // Written and read as one ReceiveNumber element per entry, so empty and padded entries must
    // each survive.
    std::vector<std::string> ReceiveNumber;
    std::u16string Subject;
    std::u16string Content;
    // Keyed by the attachID attribute of each Attachment element, as JobID is by seqNo.
    std::map<std::string, std::string> Attachment;
    std::int64_t FileSize = 0;
    static constexpr auto XmlFields()
    {
        return std::tuple(XmlField("MessageType", &CMessage::MessageType),
                          XmlField("Priority", &CMessage::Priority),
                          XmlField("CallbackNumber", &CMessage::CallbackNumber),
                          XmlField("ReceiveNumber", &CMessage::ReceiveNumber),
                          XmlField("Subject", &CMessage::Subject),
                          XmlField("Content", &CMessage::Content),
                          XmlKeyedField("Attachment", "attachID", &CMessage::Attachment),
                          XmlField("FileSize", &CMessage::FileSize));
    }
    bool operator==(const CMessage&) const = default;
};

class CSend : public CXmlRecord<CSend> {
public:
    // Nested records; each Message element holds a whole CMessage.
    std::vector<CMessage> Message;
    static constexpr auto XmlFields() { return std::tuple(XmlField("Message", &CSend::Message)); }
    bool operator==(const CSend&) const = default;
};

// Writes the record under a MAS root whose method attribute is `method`. It gives back an empty
// string when no buffer is returned, so callers fail an expectation instead of dereferencing null.
std::string Document(IXmlSerializable& record, const char* method)
{
    CRefPtr<CHeapStreamBuffer> document;
    EXPECT_EQ(CXmlArchive::WriteDocument("MAS", "method", method, record, document.AdoptOut()),
              S_OK);
    if (!document) {
        return {};
    }
    // Sized from the buffer first, then filled by one Read from its stream.
    std::string bytes(document->Size(), '\0');
    ULONG got = 0;
    EXPECT_EQ(document->Stream()->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got), S_OK);
    return bytes;
}

// Reads `bytes` into a new R through the chosen path.
template <class R> R ReadAs(const std::string& bytes, bool fast)
{
    // Feeds the bytes through a heap stream, the same way a received document reaches
    // ReadDocument.
    CRefPtr<CHeapStream> stream;
    EXPECT_EQ(CHeapStream::Create(stream.AdoptOut()), S_OK);
    EXPECT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr), S_OK);
    // The switch is global to the reader, so it is set just for this read and turned back on
    // below. Every check in between is an EXPECT, so that line is always reached.
    XmlScan::SetFastPathEnabled(fast);
    R record;
    std::string method;
    EXPECT_EQ(CXmlArchive::ReadDocument(stream.get(), "MAS", record, &method), S_OK);
    // With fast true this also proves the scan really read the document rather than passing it to
    // libxml2.
    EXPECT_EQ(XmlScan::LastReadWasFast(), fast);
    XmlScan::SetFastPathEnabled(true);
    return record;
}

TEST(XmlFastPath, ProtocolDocumentsReadAlike)
{
    CSendAll answer;
    // Markup characters and non-ASCII text force the writer to escape and both readers to decode.
    answer.CustomMessageID = u"20240305070809-000001 <&> \u00e9\u20ac";
    answer.Count = 10;
    answer.GroupID = u"G20240305070809000123";
    for (std::int32_t seq = 0; seq < 10; ++seq) {
        // Ten keys from 0 to 9, each value ending in its own digit; seq 3 gives
        // "J20240305070809000123".
        answer.JobID[seq] =
            u"J2024030507080900012" + std::u16string(1, static_cast<char16_t>(u'0' + seq));
    }
    const std::string answerBytes = Document(answer, "res_send_message_all");
    ExpectSameTrace({"res_send_message_all", answerBytes, Path::Fast});
    // The same bytes must yield the written record on each path, not just equal traces.
    EXPECT_EQ(ReadAs<CSendAll>(answerBytes, true), answer);
    EXPECT_EQ(ReadAs<CSendAll>(answerBytes, false), answer);

    CSend send;
    send.Message.resize(2);
    // 20000 numbers make the document long; i = 0 gives "01012341000" and i = 19999 gives
    // "010123420999".
    for (int i = 0; i < 20000; ++i) {
        send.Message[0].ReceiveNumber.push_back("0101234" + std::to_string(1000 + i));
    }
    // Quotes, apostrophes, a tab and a line feed in text must come back unchanged on both paths.
    send.Message[0].Subject = u"subject \"quoted\" & 'apostrophes'\tend\nline";
    send.Message[0].Content = u"  leading and trailing  ";
    // A value of white space alone must not be dropped or trimmed.
    send.Message[1].Content = u"\n\t ";
    send.Message[1].Attachment["1"] = "a b.txt";
    // Raw UTF-8 bytes in a std::string value must be passed through as they are.
    send.Message[1].Attachment["2"] = "\xC3\xA9.bin";
    send.Message[1].ReceiveNumber = {"1", "", " 2 "};
    const std::string sendBytes = Document(send, "req_send_message");
    // The writer's own output, with its indenting and escapes, must fall within the scan's form.
    ExpectSameTrace({"req_send_message", sendBytes, Path::Fast});
    EXPECT_EQ(ReadAs<CSend>(sendBytes, true), send);
    EXPECT_EQ(ReadAs<CSend>(sendBytes, false), send);
}

// Two documents open at once on one thread each keep their own nodes and texts.
TEST(XmlFastPath, ArchivesOpenTogetherOnOneThreadReadTheirOwnDocuments)
{
    // Both documents are scanned up to their heads before either body is read, so the reader
    // cannot keep one document's nodes or texts in state shared on the thread.
    CSendAll first;
    first.CustomMessageID = u"first &";
    first.JobID[1] = u"J1";
    CSendAll second;
    second.CustomMessageID = u"second <";
    second.JobID[2] = u"J2";
    second.JobID[3] = u"J3";
    const std::string bytes[] = {Document(first, "res_one"), Document(second, "res_two")};
    CRefPtr<CHeapStream> streams[2];
    CXmlArchive archives[2];
    std::string methods[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(CHeapStream::Create(streams[i].AdoptOut()), S_OK);
        ASSERT_EQ(streams[i]->Write(bytes[i].data(), static_cast<ULONG>(bytes[i].size()), nullptr),
                  S_OK);
        // Reads only the root and its method attribute; the fields wait for ReadBody below.
        ASSERT_EQ(archives[i].ReadHead(streams[i].get(), "MAS", "method", &methods[i]), S_OK);
        EXPECT_TRUE(XmlScan::LastReadWasFast());
    }
    CSendAll read[2];
    // Bodies are read in the reverse order of the heads, so the first archive is read after the
    // second has already been opened and fully read.
    EXPECT_EQ(archives[1].ReadBody(read[1], "MAS"), S_OK);
    EXPECT_EQ(archives[0].ReadBody(read[0], "MAS"), S_OK);
    // The methods were taken from each head before any body was read.
    EXPECT_EQ(methods[0], "res_one");
    EXPECT_EQ(methods[1], "res_two");
    EXPECT_EQ(read[0], first);
    EXPECT_EQ(read[1], second);
}

} // namespace
} // namespace HVTL
