/*
 * Checks the XML archive against records that list their members in `XmlFields` as a tuple of
 * `XmlField` and `XmlKeyedField` entries. `Read` feeds bytes through a heap stream into `ReadHead`
 * and then `ReadBody`, the two-step order a session uses. `Write` takes the finished bytes of
 * `WriteDocument`. `Compact` removes indentation so written output can be compared as one string,
 * and `Mas` wraps a body in a `MAS` root. `CFailingStream` fails exactly one chosen `Read` or
 * `Write` call. Reading tests cover framing, number and text parsing, unknown and repeated
 * elements, hostile input, size and depth limits, and stream errors. Writing tests cover layout,
 * round trips, refused characters, stream errors and concurrent use.
 */
#include "sdk/hvtl/CXmlArchive.h"
#include "sdk/hvtl/XmlSerialize.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace HVTL {
namespace {

// Records covering every field form.

class CPing : public CXmlRecord<CPing> {
public:
    // Defaults to 7 so that a read which never reaches `Result` leaves a value that can be seen
    // (see the root test).
    std::int32_t Result = 7;
    // A single-field record; each `XmlField` pairs an element name with the member it is read into
    // and written from.
    static constexpr auto XmlFields() { return std::tuple(XmlField("Result", &CPing::Result)); }
};

class CResource : public CXmlRecord<CResource> {
public:
    // The wide and narrow string members are both filled from UTF-8 element text, so one record
    // checks both conversions.
    std::u16string Category;
    std::string Address;
    std::uint16_t Port = 0;
    static constexpr auto XmlFields()
    {
        return std::tuple(XmlField("Category", &CResource::Category),
                          XmlField("Address", &CResource::Address),
                          XmlField("Port", &CResource::Port));
    }
    // The defaulted comparison lets round-trip tests compare whole records, nested ones included.
    bool operator==(const CResource&) const = default;
};

class CItem : public CXmlRecord<CItem> {
public:
    // Defaults to 2; a `Message` element without `Priority` keeps it, and writing an untouched
    // item emits 2.
    std::uint32_t Priority = 2;
    // A vector member is written as one element per entry under the same name, and reading appends
    // one entry per element.
    std::vector<std::string> ReceiveNumber;
    std::u16string Subject;
    static constexpr auto XmlFields()
    {
        return std::tuple(XmlField("Priority", &CItem::Priority),
                          XmlField("ReceiveNumber", &CItem::ReceiveNumber),
                          XmlField("Subject", &CItem::Subject));
    }
    bool operator==(const CItem&) const = default;
};

class CEvery : public CXmlRecord<CEvery> {
public:
    // One member for each form the archive supports: every integer width, both string kinds, lists
    // of strings and of records, three keyed maps and a nested record.
    std::int32_t I32 = 0;
    std::uint32_t U32 = 0;
    std::uint16_t U16 = 0;
    std::int64_t I64 = 0;
    std::uint64_t U64 = 0;
    std::string Text8;
    std::u16string TextW;
    std::vector<std::string> Path;
    std::vector<CItem> Message;
    std::map<std::string, std::string> Attachment;
    std::map<std::int32_t, std::u16string> JobID;
    std::map<std::int32_t, std::int32_t> SendLimitPerSecond;
    CResource Resource;

    // `XmlKeyedField` adds an attribute name that carries the map key, for example `<JobID
    // seqNo="1">A1</JobID>` reads into key 1.
    static constexpr auto XmlFields()
    {
        return std::tuple(
            XmlField("I32", &CEvery::I32), XmlField("U32", &CEvery::U32),
            XmlField("U16", &CEvery::U16), XmlField("I64", &CEvery::I64),
            XmlField("U64", &CEvery::U64), XmlField("Text8", &CEvery::Text8),
            XmlField("TextW", &CEvery::TextW), XmlField("Path", &CEvery::Path),
            XmlField("Message", &CEvery::Message),
            XmlKeyedField("Attachment", "attachID", &CEvery::Attachment),
            XmlKeyedField("JobID", "seqNo", &CEvery::JobID),
            XmlKeyedField("SendLimitPerSecond", "msgType", &CEvery::SendLimitPerSecond),
            XmlField("Resource", &CEvery::Resource));
    }
    // The defaulted comparison covers every member, so one check confirms a complete round trip.
    bool operator==(const CEvery&) const = default;
};

// Helpers.

struct StreamRef {
    CRefPtr<CHeapStream> p;
    // Preloads the bytes into a fresh heap stream; failures are recorded with `EXPECT` and the
    // test goes on.
    explicit StreamRef(std::string_view bytes)
    {
        EXPECT_EQ(CHeapStream::Create(p.AdoptOut()), S_OK);
        EXPECT_EQ(p->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr), S_OK);
    }
};

// Reads a MAS document as the session does: head, then body.
HRESULT Read(std::string_view bytes, IXmlSerializable& record, std::string* method = nullptr)
{
    // The head must be read first; `ReadBody` returns `E_UNEXPECTED` when it is called without a
    // prior `ReadHead`.
    StreamRef stream(bytes);
    CXmlArchive archive;
    // Preset to `"untouched"` so a caller can see whether `ReadHead` stored a method name, because
    // the copy below happens even on failure.
    std::string head = "untouched";
    HRESULT hr = archive.ReadHead(stream.p.get(), "MAS", "method", &head);
    if (SUCCEEDED(hr)) {
        hr = archive.ReadBody(record, "MAS");
    }
    if (method != nullptr) {
        *method = head;
    }
    return hr;
}

// Returns the written bytes including the trailing zero byte; an empty string if no document came
// back.
std::string Write(IXmlSerializable& record, std::string_view method = "req_test")
{
    CRefPtr<CHeapStreamBuffer> document;
    const HRESULT hr =
        CXmlArchive::WriteDocument("MAS", "method", method, record, document.AdoptOut());
    EXPECT_EQ(hr, S_OK);
    if (!document) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(document->Data()), document->Size());
}

// The document without the writer's indentation and without the terminator.
std::string Compact(std::string bytes)
{
    // Drops the single terminator that `WriteDocument` appends, so the result compares as plain
    // text.
    if (!bytes.empty() && bytes.back() == '\0') {
        bytes.pop_back();
    }
    std::string out;
    // Whitespace is dropped only when it lies between a `>` and the next `<`: `>\n  <a` becomes
    // `><a`, while `> x<` keeps its space.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out.push_back(bytes[i]);
        if (bytes[i] != '>') {
            continue;
        }
        std::size_t next = i + 1;
        while (next < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[next]))) {
            ++next;
        }
        if (next < bytes.size() && bytes[next] == '<') {
            // Points `i` one before the `<`, so the loop's increment lands on it and copies it
            // next.
            i = next - 1;
        }
    }
    return out;
}

std::string Mas(std::string_view body)
{
    // The body is inserted as given, so a test can also pass malformed content inside the root.
    return "<MAS method=\"res_test\">" + std::string(body) + "</MAS>";
}

// ------------------------------------------------------------------------------------------
// Reading

TEST(XmlArchiveRead, PingDocumentInEveryFramingGivesResultAndMethod)
{
    const std::string doc = "<MAS method=\"res_ping\"><Result>0</Result></MAS>";
    // The same document with nothing around it, with a zero terminator, with a byte-order mark,
    // with a declaration, and with comments and a processing instruction outside the root.
    const std::string framings[] = {
        doc,
        doc + std::string(1, '\0'), // as cut from the wire
        "\xEF\xBB\xBF" + doc,       // byte-order mark
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + doc + std::string(1, '\0'),
        "<?xml version=\"1.0\"?><!-- note --><?pi x?>\n" + doc + "<!-- end -->\n",
    };
    for (const std::string& bytes : framings) {
        SCOPED_TRACE(bytes);
        CPing ping;
        std::string method;
        ASSERT_EQ(Read(bytes, ping, &method), S_OK);
        EXPECT_EQ(ping.Result, 0);
        EXPECT_EQ(method, "res_ping");
    }
}

TEST(XmlArchiveRead, HeadRefusesAnotherRootAndToleratesAMissingMethod)
{
    CPing ping;
    std::string method;
    // The root name is compared case-sensitively, so `mas` is refused with `E_INVALIDARG` before
    // any field is read.
    EXPECT_EQ(Read("<mas method=\"res_ping\"><Result>0</Result></mas>", ping, &method),
              E_INVALIDARG);
    EXPECT_EQ(ping.Result, 7);
    // A failed head leaves both the record and the method output as they were.
    EXPECT_EQ(method, "untouched");

    ASSERT_EQ(Read("<MAS><Result>3</Result></MAS>", ping, &method), S_OK);
    // A root without the method attribute is accepted and reports an empty method name.
    EXPECT_EQ(method, "");
    EXPECT_EQ(ping.Result, 3);

    ASSERT_EQ(Read("<MAS method=\"x\"/>", ping, &method), S_OK); // empty root reads nothing
    EXPECT_EQ(ping.Result, 3);

    CXmlArchive archive;
    EXPECT_EQ(archive.ReadBody(ping, "MAS"), E_UNEXPECTED); // no head read yet
    StreamRef stream("<MAS/>");
    std::string head;
    ASSERT_EQ(archive.ReadHead(stream.p.get(), "MAS", "method", &head), S_OK);
    // The head was read for `MAS`, so asking for the body under `RCP` is refused with
    // `E_INVALIDARG`.
    EXPECT_EQ(archive.ReadBody(ping, "RCP"), E_INVALIDARG);
}

TEST(XmlArchiveRead, OneStepReadOfTheRecommendationDocument)
{
    // A record declared inside the test works like the others, because only its `XmlFields` list
    // is used.
    class CRecommend : public CXmlRecord<CRecommend> {
    public:
        std::int32_t Result = -1;
        CResource Resource;
        static constexpr auto XmlFields()
        {
            return std::tuple(XmlField("Result", &CRecommend::Result),
                              XmlField("Resource", &CRecommend::Resource));
        }
    };
    StreamRef stream("<RCP method=\"res_recommend\"><Result>0</Result><Resource>"
                     "<Category>msg</Category><Address>127.0.0.1</Address><Port>8443</Port>"
                     "</Resource></RCP>");
    CRecommend rcp;
    std::string method;
    // `ReadDocument` does the head and the body in one call for the given root name and fills the
    // method output.
    ASSERT_EQ(CXmlArchive::ReadDocument(stream.p.get(), "RCP", rcp, &method), S_OK);
    EXPECT_EQ(method, "res_recommend");
    EXPECT_EQ(rcp.Result, 0);
    EXPECT_EQ(rcp.Resource.Category, u"msg");
    EXPECT_EQ(rcp.Resource.Address, "127.0.0.1");
    EXPECT_EQ(rcp.Resource.Port, 8443);
}

TEST(XmlArchiveRead, NumberFieldsTakeLeadingDigitsAndSaturate)
{
    struct Case {
        const char* element;
        // Kept in 64 bits so every width fits; the U64 cases use -1, which is all ones once `U64`
        // is cast below.
        std::int64_t expected;
    };
    const Case cases[] = {
        {"<I32>12abc</I32>", 12},
        {"<I32></I32>", 0},
        {"<I32/>", 0},
        {"<I32>abc</I32>", 0},
        {"<I32>\n  -42\n</I32>", -42},
        {"<I32>+5</I32>", 5},
        {"<I32>0x10</I32>", 0},
        {"<I32>2147483648</I32>", std::numeric_limits<std::int32_t>::max()},
        {"<I32>-2147483649</I32>", std::numeric_limits<std::int32_t>::min()},
        {"<U32>4294967295</U32>", 4294967295},
        {"<U32>4294967296</U32>", 4294967295},
        {"<U32>-1</U32>", 4294967295}, // negated in 32 bits, as strtoul does
        {"<U32>-4294967295</U32>", 1},
        {"<U32>-4294967296</U32>", 4294967295},
        {"<U16>65535</U16>", 65535},
        {"<U16>70000</U16>", 4464}, // low 16 bits of the 32-bit result
        {"<U16>99999999999</U16>", 65535},
        {"<U16>-1</U16>", 65535},
        {"<I64>-9223372036854775808</I64>", std::numeric_limits<std::int64_t>::min()},
        {"<I64>99999999999999999999999</I64>", std::numeric_limits<std::int64_t>::max()},
        {"<I64>-99999999999999999999999</I64>", std::numeric_limits<std::int64_t>::min()},
        {"<U64>18446744073709551616</U64>", -1}, // saturates to all ones
        {"<U64>-1</U64>", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        CEvery every;
        // Every integer starts at 77, so a field the read failed to set would be seen.
        every.I32 = every.U32 = every.U16 = every.I64 = every.U64 = 77;
        ASSERT_EQ(Read(Mas(c.element), every), S_OK);
        // The three characters after `<` name the field, for example `<U16>70000</U16>` gives
        // `U16`.
        const std::string name(c.element + 1, 3);
        const std::int64_t got = name == "I32"   ? every.I32
                                 : name == "U32" ? every.U32
                                 : name == "U16" ? every.U16
                                 : name == "I64" ? every.I64
                                                 : static_cast<std::int64_t>(every.U64);
        // Only leading decimal digits count, so `0x10` reads as 0; `70000` in `U16` keeps its low
        // 16 bits, 70000 - 65536 = 4464; `-4294967295` in `U32` negates 4294967295 in 32 bits,
        // which gives 1.
        EXPECT_EQ(got, c.expected);
    }
}

TEST(XmlArchiveRead, ElementValueCollectsTextAtAnyDepth)
{
    struct Case {
        const char* element;
        const char16_t* expected;
    };
    const Case cases[] = {
        {"<TextW>a<b>c</b>d</TextW>", u"acd"},
        {"<TextW>a<b>c<i>e</i></b><![CDATA[<x>&]]>d</TextW>", u"ace<x>&d"},
        {"<TextW> </TextW>", u" "}, // whitespace-only value is kept
        {"<TextW>\n  \t</TextW>", u"\n  \t"},
        {"<TextW>\n  <b>x</b>\n</TextW>", u"x"}, // indentation is not text
        {"<TextW>a<!-- c -->b<?pi?></TextW>", u"ab"},
        {"<TextW>&amp;&lt;&#x41;&#54620;</TextW>", u"&<A\uD55C"},
        {"<TextW>a&#13;b\r\nc</TextW>", u"a\rb\nc"}, // only the reference keeps CR
        {"<TextW>\xED\x95\x9C\xEA\xB8\x80</TextW>", u"\uD55C\uAE00"},
        {"<TextW>\xF0\x9F\x98\x80</TextW>", u"\U0001F600"},
        {"<TextW></TextW>", u""},
        {"<TextW/>", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        CEvery every;
        // Starts non-empty, so the empty-element cases prove that reading clears an earlier value.
        every.TextW = u"before";
        ASSERT_EQ(Read(Mas(c.element), every), S_OK);
        // Text from nested elements and CDATA is joined in order, while comments, processing
        // instructions and whitespace-only runs between child tags add nothing.
        EXPECT_EQ(every.TextW, c.expected);
    }
}

TEST(XmlArchiveRead, UnknownElementsAreSkippedWithTheirContent)
{
    CEvery every;
    ASSERT_EQ(Read(Mas("<Extra>x</Extra><I32>1</I32>"
                       "<Unknown><X>1</X><I32>99</I32><Deep><U32>5</U32></Deep></Unknown>"
                       "<Empty/><U32>2</U32>text between fields<i32>3</i32>"),
                   every),
              S_OK);
    // Element names match exactly and only directly under the root, so `i32` and everything inside
    // `Unknown` or `Deep` are skipped.
    EXPECT_EQ(every.I32, 1); // neither the nested I32 nor the lower-case one
    EXPECT_EQ(every.U32, 2u);
}

TEST(XmlArchiveRead, RepeatsReplaceScalarsAppendListsAndSetKeys)
{
    CEvery every;
    every.Message.resize(1); // existing entries stay; reading appends
    ASSERT_EQ(Read(Mas("<I32>1</I32><I32>2</I32>"
                       "<Path>a</Path><Path></Path><Path>c</Path>"
                       "<SendLimitPerSecond msgType=\"1\">10</SendLimitPerSecond>"
                       "<SendLimitPerSecond msgType=\"3\">5</SendLimitPerSecond>"
                       "<SendLimitPerSecond msgType=\"1\">20</SendLimitPerSecond>"
                       "<JobID seqNo=\"0\">A1</JobID><JobID seqNo=\"1\">A2</JobID>"
                       "<Attachment>no key</Attachment><Attachment attachID=\"k\">v</Attachment>"
                       "<Message><Subject>s</Subject><ReceiveNumber>1</ReceiveNumber>"
                       "<ReceiveNumber>2</ReceiveNumber></Message><Message/>"
                       "<Resource><Port>1</Port></Resource><Resource><Address>h</Address>"
                       "</Resource>"),
                   every),
              S_OK);
    // A scalar read twice keeps the last value, here 2.
    EXPECT_EQ(every.I32, 2);
    EXPECT_EQ(every.Path, (std::vector<std::string>{"a", "", "c"}));
    // A repeated key overwrites: `msgType="1"` is read with 10 and then with 20, so the map holds
    // 20.
    EXPECT_EQ(every.SendLimitPerSecond, (std::map<std::int32_t, std::int32_t>{{1, 20}, {3, 5}}));
    EXPECT_EQ(every.JobID, (std::map<std::int32_t, std::u16string>{{0, u"A1"}, {1, u"A2"}}));
    // An element without its key attribute is stored under the empty key.
    EXPECT_EQ(every.Attachment, (std::map<std::string, std::string>{{"", "no key"}, {"k", "v"}}));
    // One entry existed before the read and two `Message` elements are appended, giving 3.
    ASSERT_EQ(every.Message.size(), 3u);
    EXPECT_EQ(every.Message[1].Subject, u"s");
    EXPECT_EQ(every.Message[1].Priority, 2u); // absent: the constructed value
    EXPECT_EQ(every.Message[1].ReceiveNumber, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(every.Message[2], CItem{});
    // A nested record present twice reads into the same record.
    EXPECT_EQ(every.Resource.Port, 1);
    EXPECT_EQ(every.Resource.Address, "h");
}

// A failure code of the test's own choosing, compared by value only.
constexpr HRESULT kRecordFailure = MakeHResult(0x80004004u);

TEST(XmlArchiveRead, FailuresOfTheRecordAndHandWrittenRecordsAreHandled)
{
    // Reads "Result", fails on "Stop", and leaves every other child unread.
    class CHandWritten : public IXmlSerializable {
    public:
        std::string result;
        // Called once per child element of the root with its name; a child it returns from without
        // reading is skipped by the archive, children included.
        HRESULT Serialize(XmlMode mode, std::string_view name, CXmlReader* reader,
                          CXmlWriter*) override
        {
            EXPECT_EQ(mode, XML_MODE_READ);
            if (name == "Stop") {
                return kRecordFailure;
            }
            std::string_view value;
            if (name == "Result") {
                const HRESULT hr = reader->ReadElementValue(&value);
                result.assign(value);
                return hr;
            }
            return S_OK;
        }
    };
    CHandWritten record;
    ASSERT_EQ(Read(Mas("<Skip><Result>no</Result><a><b/></a></Skip><Result>yes</Result>"), record),
              S_OK);
    // The `Result` inside `Skip` was never read, because the record returned `S_OK` for `Skip`
    // without reading it.
    EXPECT_EQ(record.result, "yes");
    // The record's failure is returned as is and ends the read, so the later `Result` is never
    // applied.
    EXPECT_EQ(Read(Mas("<Stop/><Result>late</Result>"), record), kRecordFailure);
    EXPECT_EQ(record.result, "yes");
}

TEST(XmlArchiveRead, BrokenOrHostileDocumentsFailCleanlyQuicklyAndSilently)
{
    // 10000 nested elements that are never closed, far beyond the nesting limit.
    std::string deep = "<MAS><Unknown>";
    for (int i = 0; i < 10000; ++i) {
        deep += "<a>";
    }
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE MAS [<!ENTITY l0 \"lol\">";
    // Entities `l1` to `l9` each hold ten references to the one before, so `&l9;` would expand to
    // 10^9 copies of `lol`.
    for (int i = 1; i < 10; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) {
            laughs += "&l" + std::to_string(i - 1) + ";";
        }
        laughs += "\">";
    }
    laughs += "]><MAS><Result>&l9;</Result></MAS>";

    struct Case {
        std::string name;
        std::string bytes;
        HRESULT hr; // S_OK: any failure
    };
    const Case cases[] = {
        {"empty", "", XML_E_INPUTEND},
        {"only a terminator", std::string(1, '\0'), XML_E_INPUTEND},
        {"declaration only", "<?xml version=\"1.0\"?>", XML_E_INPUTEND},
        {"truncated", "<MAS method=\"res_ping\"><Result>0</Res", S_OK},
        {"truncated after a field", "<MAS method=\"res_ping\"><Result>0</Result>", S_OK},
        {"cut by a zero byte", Mas("<Result>0</Result>").insert(30, 1, '\0'), S_OK},
        {"mismatched end tag", Mas("<Result>0</Resultx>"), XML_E_MALFORMED},
        {"bare ampersand", Mas("<Result>a & b</Result>"), XML_E_MALFORMED},
        {"undeclared prefix", Mas("<x:Result>0</x:Result>"), XML_E_MALFORMED},
        {"content after the root", Mas("") + "<MAS/>", XML_E_MALFORMED},
        {"content after a long root", Mas(std::string(20000, ' ')) + "x", XML_E_MALFORMED},
        {"not XML", "hello", XML_E_MALFORMED},
        {"doctype", "<!DOCTYPE MAS><MAS/>", XML_E_DTDPROHIBITED},
        {"external entity",
         "<!DOCTYPE MAS [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><MAS><Result>&x;</Result>"
         "</MAS>",
         XML_E_DTDPROHIBITED},
        {"billion laughs", laughs, XML_E_DTDPROHIBITED},
        {"10,000 levels", deep, XML_E_MAXDEPTH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        // Captures stderr so the check below can require that nothing was printed while the bad
        // input was parsed.
        testing::internal::CaptureStderr();
        CPing ping;
        std::string method;
        const HRESULT hr = Read(c.bytes, ping, &method);
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(FAILED(hr));
        if (c.hr != S_OK) {
            EXPECT_EQ(hr, c.hr) << std::hex << hr;
        }
        EXPECT_EQ(printed, "");
        // Each case must fail within two seconds, which rules out expanding the entities or
        // walking the whole depth.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
}

// A stream that fails its n-th Write or Read with a distinctive code.
class CFailingStream final : public IStream {
public:
    // A code of the test's own choosing, so a returned error can be traced to the injected
    // failure.
    static constexpr HRESULT kInjected = MakeHResult(0x8007001Fu);

    // Arguments are zero-based call indexes; -1 never matches, so that direction never fails.
    CFailingStream(int failWrite, int failRead) : failWrite_(failWrite), failRead_(failRead)
    {
        EXPECT_EQ(CHeapStream::Create(inner_.AdoptOut()), S_OK);
    }

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        return inner_->QueryInterface(riid, object);
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override { return --refs_; } // lives on the test's stack
    HRESULT Read(void* pv, ULONG cb, ULONG* read) override
    {
        // Only the call whose index matches fails; earlier and later reads go through to the inner
        // stream.
        return reads_++ == failRead_ ? kInjected : inner_->Read(pv, cb, read);
    }
    HRESULT Write(const void* pv, ULONG cb, ULONG* written) override
    {
        return writes_++ == failWrite_ ? kInjected : inner_->Write(pv, cb, written);
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override
    {
        return inner_->Seek(move, origin, position);
    }
    HRESULT SetSize(ULARGE_INTEGER size) override { return inner_->SetSize(size); }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override
    {
        return E_NOTIMPL;
    }
    HRESULT Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG* stat, DWORD flag) override { return inner_->Stat(stat, flag); }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

    // Public so a test can preload the inner stream and then check that references were balanced.
    CRefPtr<CHeapStream> inner_;
    int refs_ = 0;

private:
    int failWrite_;
    int failRead_;
    int writes_ = 0;
    int reads_ = 0;
};

// The server reads requests of many MB: a single value past libxml2's default bound of
// 10,000,000 bytes is read whole, whether it stands alone or between references, while the
// nesting bound stays where the documentation puts it (256 elements, the root counted).
TEST(XmlArchiveRead, LongValuesAreReadWholeAndNestingStaysBounded)
{
    const std::string big = [] { // large on purpose: one byte past the bound
        std::string text;
        text.resize(10'000'001, 'x');
        return text;
    }();
    // Each half stays under the bound but the decoded value is 6000000 + 1 + 6000000 = 12000001
    // bytes, since `&amp;` becomes one `&`.
    const std::string split = std::string(6'000'000, 'a') + "&amp;" + std::string(6'000'000, 'b');
    for (const std::string* text : {&big, &split}) {
        CEvery record;
        ASSERT_EQ(Read(Mas("<I32>5</I32><Text8>" + *text + "</Text8><U32>6</U32>"), record), S_OK);
        EXPECT_EQ(record.Text8.size(), text == &big ? big.size() : 12'000'001u);
        EXPECT_EQ(record.Text8.front(), text == &big ? 'x' : 'a');
        EXPECT_EQ(record.U32, 6u);
    }
    // The root, `Unknown` and `levels - 2` elements `a` make exactly `levels` elements, so 256 is
    // allowed and 257 is refused.
    for (const int levels : {256, 257}) {
        SCOPED_TRACE(levels);
        std::string nested = "<Unknown>";
        for (int i = 2; i < levels; ++i)
            nested += "<a>";
        for (int i = 2; i < levels; ++i)
            nested += "</a>";
        nested += "</Unknown><Result>3</Result>";
        CPing ping;
        EXPECT_EQ(Read(Mas(nested), ping), levels <= 256 ? S_OK : XML_E_MAXDEPTH);
    }
}

TEST(XmlArchiveRead, AFailingStreamReadEndsTheReadWithItsError)
{
    // A long document so that libxml2 reads it in several pieces.
    CEvery source;
    // 2000 paths make the document long enough that it is read through several stream calls.
    source.Path.assign(2000, "path/to/a/file");
    const std::string bytes = Write(source);
    bool succeeded = false;
    // Fails call 0, then 1, and so on, until `n` passes the number of reads the document needs and
    // the read succeeds; 1000 is a safety cap.
    for (int n = 0; !succeeded && n < 1000; ++n) {
        SCOPED_TRACE(n);
        CFailingStream stream(-1, n);
        ASSERT_EQ(stream.inner_->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr),
                  S_OK);
        CEvery record;
        std::string method;
        const HRESULT hr = CXmlArchive::ReadDocument(&stream, "MAS", record, &method);
        succeeded = SUCCEEDED(hr);
        if (!succeeded) {
            EXPECT_EQ(hr, CFailingStream::kInjected);
            // An injected failure leaves the method output empty.
            EXPECT_EQ(method, "");
        } else {
            EXPECT_EQ(record, source);
        }
        // Every `AddRef` the archive made on the stream was matched by a `Release`, on failure as
        // well.
        EXPECT_EQ(stream.refs_, 0); // the archive released the stream
    }
    EXPECT_TRUE(succeeded);
}

// ------------------------------------------------------------------------------------------
// Writing

TEST(XmlArchiveWrite, DocumentEndsWithTheRootEndTagAndOneZeroByte)
{
    CPing ping;
    ping.Result = 0;
    // Receives a pointer that carries one reference for the caller, released below.
    CHeapStreamBuffer* document = nullptr;
    ASSERT_EQ(CXmlArchive::WriteDocument("MAS", "method", "req_ping", ping, &document), S_OK);
    const std::string bytes(reinterpret_cast<const char*>(document->Data()), document->Size());
    // Preset to 99 so the check shows `Seek` wrote the position.
    ULARGE_INTEGER position = 99;
    EXPECT_EQ(document->Stream()->Seek(0, STREAM_SEEK_CUR, &position), S_OK);
    // The stream is left at position 0, so the caller can read or send it without seeking.
    EXPECT_EQ(position, 0u); // ready to be read or sent
    EXPECT_EQ(document->Release(), 0u);

    EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\"", 0), 0u) << bytes;
    ASSERT_GE(bytes.size(), 7u);
    EXPECT_EQ(bytes.substr(bytes.size() - 7), std::string("</MAS>") + '\0');
    // The zero byte appears only once and only at the end.
    EXPECT_EQ(bytes.find('\0'), bytes.size() - 1);
    const std::string compact = Compact(bytes);
    EXPECT_EQ(compact.substr(compact.find("?>") + 2),
              "<MAS method=\"req_ping\"><Result>0</Result></MAS>");
}

TEST(XmlArchiveWrite, FieldsAppearInOrderInTheirFormsWithFullEndTags)
{
    CEvery every;
    every.I32 = -1;
    every.U64 = 18446744073709551615u;
    // The expected text shows that only `<`, `>` and `&` are escaped in element text, while quotes
    // stay literal.
    every.Text8 = "a<b>&\"c\"";
    every.Path = {"p1", "p2"};
    every.Message.resize(1);
    every.Message[0].ReceiveNumber = {"010", "011", "012"};
    // `std::map` orders its keys, so "1" is written before "2" regardless of the order given here.
    every.Attachment = {{"2", "y"}, {"1", "x"}};
    every.JobID = {{1, u"J\"1"}};
    every.SendLimitPerSecond = {{-3, 0}};
    const std::string compact = Compact(Write(every, "req_send_message"));
    EXPECT_EQ(compact.substr(compact.find("?>") + 2),
              "<MAS method=\"req_send_message\">"
              "<I32>-1</I32><U32>0</U32><U16>0</U16><I64>0</I64><U64>18446744073709551615</U64>"
              "<Text8>a&lt;b&gt;&amp;\"c\"</Text8><TextW></TextW><Path>p1</Path><Path>p2</Path>"
              "<Message><Priority>2</Priority><ReceiveNumber>010</ReceiveNumber>"
              "<ReceiveNumber>011</ReceiveNumber><ReceiveNumber>012</ReceiveNumber>"
              "<Subject></Subject></Message>"
              "<Attachment attachID=\"1\">x</Attachment><Attachment attachID=\"2\">y</Attachment>"
              "<JobID seqNo=\"1\">J\"1</JobID>"
              "<SendLimitPerSecond msgType=\"-3\">0</SendLimitPerSecond>"
              "<Resource><Category></Category><Address></Address><Port>0</Port></Resource>"
              "</MAS>");
    // Empty values are written with start and end tags, never in the self-closing form.
    EXPECT_EQ(compact.find("/>"), std::string::npos);
}

TEST(XmlArchiveWrite, EveryKindSurvivesARoundTrip)
{
    CEvery source;
    source.I32 = std::numeric_limits<std::int32_t>::min();
    source.U32 = std::numeric_limits<std::uint32_t>::max();
    source.U16 = 65535;
    source.I64 = std::numeric_limits<std::int64_t>::min();
    source.U64 = std::numeric_limits<std::uint64_t>::max();
    source.Text8 = "\xEC\x95\x88\xEB\x85\x95 <&> \"q\" 'a'\r\n\ttab  "; // Korean, narrow UTF-8
    // Carriage returns must come back unchanged; since reading turns a literal CR LF into LF, the
    // writer has to carry them as character references.
    source.TextW = u"\uC548\uB155\uD558\uC138\uC694 \U0001F600 \r\r\n";
    source.Path = {"", "  ", "C:\\x\\y.pcm"};
    source.Message.resize(2);
    source.Message[0].Subject = u"\uC81C\uBAA9";
    source.Message[1].Priority = 0;
    source.Message[1].ReceiveNumber = {"01012345678"};
    source.Attachment = {{"1", "\xED\x8C\x8C\xEC\x9D\xBC.txt"}, {"a\tb\n\"c\"", " "}};
    source.JobID = {{0, u"A1"}, {-5, u""}};
    source.SendLimitPerSecond = {{1, 10}, {3, -5}};
    source.Resource.Category = u"\uBD84\uB958";
    source.Resource.Address = "127.0.0.1";
    source.Resource.Port = 8080;

    const std::string bytes = Write(source);
    CEvery copy;
    std::string method;
    ASSERT_EQ(Read(bytes, copy, &method), S_OK) << bytes;
    EXPECT_EQ(method, "req_test");
    EXPECT_TRUE(copy == source) << bytes;
}

TEST(XmlArchiveWrite, ValuesXmlCannotCarryFailTheWriteAndLeaveNothingBehind)
{
    // A control character, an embedded zero byte and one more byte sequence, each of which must
    // make the write fail.
    const std::string bad[] = {std::string("a\x01"), std::string("a\0b", 3), "\xEF\xBF\xBF"};
    for (const std::string& text : bad) {
        CEvery every;
        every.Text8 = text;
        // A non-null sentinel, so the check can tell that a failed write sets the output to
        // `nullptr`.
        CHeapStreamBuffer* document = reinterpret_cast<CHeapStreamBuffer*>(1);
        EXPECT_EQ(CXmlArchive::WriteDocument("MAS", "method", "x", every, &document),
                  XML_E_INVALIDCHAR);
        EXPECT_EQ(document, nullptr);
    }
    // Malformed UTF-8 is not refused: it becomes U+FFFD like any other text conversion.
    CEvery every;
    // The literal is split so that `b` is not taken into the `\xFF` hex escape.
    every.Text8 = "a\xFF"
                  "b";
    CEvery copy;
    ASSERT_EQ(Read(Write(every), copy), S_OK);
    EXPECT_EQ(copy.Text8, "a\xEF\xBF\xBD"
                          "b");
}

TEST(XmlArchiveWrite, EachFailingStreamWriteEndsTheWriteWithItsError)
{
    CEvery source;
    source.Path.assign(500, "long enough to need several output chunks");
    bool succeeded = false;
    // Fails write call 0, then 1, and so on, until the document needs fewer writes than `n + 1`;
    // each failure must be returned as the injected code.
    for (int n = 0; !succeeded && n < 1000; ++n) {
        SCOPED_TRACE(n);
        CFailingStream stream(n, -1);
        const HRESULT hr = CXmlArchive::WriteDocument(&stream, "MAS", "method", "x", source);
        succeeded = SUCCEEDED(hr);
        if (!succeeded) {
            EXPECT_EQ(hr, CFailingStream::kInjected);
        } else {
            CEvery copy;
            std::string method;
            // After the one write that succeeds, the same stream is read back to show that the
            // document written to it is complete.
            ASSERT_EQ(CXmlArchive::ReadDocument(&stream, "MAS", copy, &method), S_OK);
            EXPECT_EQ(copy, source);
        }
    }
    EXPECT_TRUE(succeeded);
}

TEST(XmlArchive, ThreadsReadAndWriteDocumentsIndependently)
{
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // Each thread counts failures only in its own slot, so the vector is never written by two
        // threads at once.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 50; ++i) {
                CEvery source;
                source.I32 = t * 1000 + i;
                source.TextW = u"\uD55C" + std::u16string(static_cast<std::size_t>(i), u'x');
                CEvery copy;
                if (Read(Write(source), copy) != S_OK || !(copy == source)) {
                    ++failures[static_cast<std::size_t>(t)];
                }
                CPing ping;
                // A truncated document must fail on each thread, while other threads are reading
                // and writing at the same time.
                if (SUCCEEDED(Read("<MAS><Result>1</Res", ping))) {
                    ++failures[static_cast<std::size_t>(t)];
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

} // namespace
} // namespace HVTL
