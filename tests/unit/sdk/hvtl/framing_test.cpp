// Framing: zero-terminated documents cut out of a byte stream, the size limit, delivery
// through the client, and writing one record as a queued document.
#include "sdk/hvtl/CXmlArchive.h"
#include "tests/unit/sdk/hvtl/TransportTestKit.h"

#include <atomic>

using namespace transporttest;
using orvtest::LoopbackListener;

namespace {

using Buffer = CSocketReceiveBufferXml;

// Chunks are fed in order to CutMessages; messages are the completed buffers expected, and
// leftover is the text of the buffer still in progress.
struct CutCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> messages; // terminators included
    std::string leftover;              // the message still in progress
};

class CutTest : public ::testing::TestWithParam<CutCase> {};

std::string Text(const Buffer& b)
{
    // Size counts the terminator; TextSize is one less, as the checks below expect.
    return std::string(reinterpret_cast<const char*>(b.Data()), b.Size());
}

using namespace std::string_literals;

// A record with one field, as the catalogue's ping records have.
class PingRecord : public IXmlSerializable {
public:
    // Writing emits one Result element; reading skips any other child and copies the value into
    // result so it outlives the read.
    HRESULT Serialize(XmlMode mode, std::string_view name, CXmlReader* reader,
                      CXmlWriter* writer) override
    {
        if (mode == XML_MODE_WRITE)
            return writer->WriteElement("Result", result);
        if (name != "Result")
            return reader->SkipElement();
        std::string_view value;
        HRESULT hr = reader->ReadElementValue(&value);
        if (SUCCEEDED(hr))
            result = std::string(value);
        return hr;
    }
    // The default "0" is what the write test expects to find on the wire.
    std::string result = "0";
};

} // namespace

TEST_P(CutTest, ChunksBecomeWholeMessagesInOrder)
{
    const CutCase& c = GetParam();
    CRefPtr<Buffer> inProgress;
    std::vector<CRefPtr<Buffer>> completed;
    // inProgress is shared across calls, which is what lets one message span chunks.
    for (const auto& chunk : c.chunks) {
        ASSERT_EQ(CutMessages(inProgress, reinterpret_cast<const std::uint8_t*>(chunk.data()),
                              chunk.size(), completed, nullptr),
                  S_OK);
    }
    ASSERT_EQ(completed.size(), c.messages.size());
    for (std::size_t i = 0; i < completed.size(); ++i) {
        EXPECT_EQ(Text(*completed[i]), c.messages[i]) << i;
        EXPECT_TRUE(completed[i]->IsComplete());
        EXPECT_EQ(completed[i]->TextSize(), c.messages[i].size() - 1);
    }
    // A null inProgress means no partial message, compared as "".
    EXPECT_EQ(inProgress ? Text(*inProgress) : "", c.leftover);
}

// SpansAndCompletesTwo traced: "<a" waits; the second chunk completes "<a/>\0" and "<b/>\0" and
// starts "<c"; the third adds "/>", leaving "<c/>". EmptyMessages shows a lone terminator is
// itself a complete empty message.
INSTANTIATE_TEST_SUITE_P(
    Cases, CutTest,
    ::testing::Values(
        CutCase{"TwoInOneChunk", {"<a/>\0<b/>\0"s}, {"<a/>\0"s, "<b/>\0"s}, ""},
        CutCase{"TerminatorAloneInThirdChunk", {"<MAS>", "</MAS>", "\0"s}, {"<MAS></MAS>\0"s}, ""},
        CutCase{"OneAndAStart", {"<a/>\0<b"s}, {"<a/>\0"s}, "<b"},
        CutCase{
            "SpansAndCompletesTwo", {"<a", "/>\0<b/>\0<c"s, "/>"}, {"<a/>\0"s, "<b/>\0"s}, "<c/>"},
        CutCase{"EmptyMessages", {"\0\0"s}, {"\0"s, "\0"s}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FramingTest, MessagesUpToTheLimitPassAndOneByteMoreIsRefused)
{
    // atLimit is limit-1 'x' plus its NUL, exactly limit bytes; overLimit is one byte more.
    const std::size_t limit = Buffer::kMaxMessage; // terminator included
    std::string atLimit(limit - 1, 'x');
    atLimit.push_back('\0');
    std::string overLimit(limit, 'x');
    overLimit.push_back('\0');

    CRefPtr<Buffer> inProgress;
    std::vector<CRefPtr<Buffer>> completed;
    auto cut = [&](const std::string& bytes, const CLogger* logger) {
        HRESULT hr = S_OK;
        // Fed in 8192-byte chunks like socket reads, stopping at the first failure so the refusal
        // comes from the chunk that crosses the limit.
        for (std::size_t at = 0; at < bytes.size() && SUCCEEDED(hr); at += 8192) {
            std::size_t n = std::min<std::size_t>(8192, bytes.size() - at);
            hr = CutMessages(inProgress, reinterpret_cast<const std::uint8_t*>(bytes.data()) + at,
                             n, completed, logger);
        }
        return hr;
    };
    ASSERT_EQ(cut(atLimit, nullptr), S_OK);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0]->Size(), limit);

    auto log = std::make_shared<LogCapture>();
    auto logger = MakeLogger(log);
    completed.clear();
    EXPECT_EQ(cut(overLimit, logger.get()), HR_BAD_LENGTH);
    EXPECT_EQ(static_cast<std::uint32_t>(HR_BAD_LENGTH), 0x80070018u);
    EXPECT_TRUE(completed.empty());
    EXPECT_FALSE(inProgress); // the invalid message is dropped
    auto lines = log->Matching("OnReceive : Invalid message");
    ASSERT_EQ(lines.size(), 1u);
    // The last chunk: 1,048,577 bytes in total, 128 chunks of 8192 before it.
    EXPECT_EQ(lines[0].rfind("OnReceive : Invalid message, size=1, hr=0x80070018, ", 0), 0u)
        << lines[0];
}

TEST(FramingTest, SendBufferHandsOutTheDocumentPieceByPiece)
{
    auto buffer = MakeSendBuffer("abcdefghij");
    char out[4];
    EXPECT_EQ(buffer->Size(), 10u);
    EXPECT_EQ(buffer->CopyNext(out, 4), 4u);
    EXPECT_EQ(std::string(out, 4), "abcd");
    EXPECT_EQ(buffer->Remaining(), 6u);
    EXPECT_EQ(buffer->CopyNext(out, 4), 4u);
    EXPECT_EQ(std::string(out, 4), "efgh");
    EXPECT_EQ(buffer->CopyNext(out, 4), 2u);
    EXPECT_EQ(std::string(out, 2), "ij");
    EXPECT_EQ(buffer->CopyNext(out, 4), 0u);
    EXPECT_EQ(buffer->Remaining(), 0u);
}

// Both documents go out in one send and the log shows one receive, so both are cut from one read;
// events[0] is the connect.
TEST(FramingTest, TwoDocumentsInOneReadAreDeliveredInOrderWithoutTheLock)
{
    LoopbackListener listener;
    CThreadPoolORG pool;
    auto log = std::make_shared<LogCapture>();
    auto c = Connect(listener, pool, log);
    ASSERT_TRUE(c.peer->Send("<MAS method=\"a\"/>\0<MAS method=\"b\"/>\0"s));
    ASSERT_TRUE(c.client->WaitFor("message", 2));
    auto events = c.client->Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].text, "<MAS method=\"a\"/>");
    EXPECT_EQ(events[2].text, "<MAS method=\"b\"/>");
    // The handler runs without the client's lock held.
    EXPECT_FALSE(events[1].lockHeld);
    EXPECT_EQ(log->Count(" bytes received"), 1);
    c.client->Close(S_OK);
}

TEST(FramingTest, OneDocumentOverThreeReadsWithTheTerminatorAloneInTheThird)
{
    LoopbackListener listener;
    CThreadPoolORG pool;
    auto log = std::make_shared<LogCapture>();
    auto c = Connect(listener, pool, log);
    const char* parts[] = {"<MAS method=", "\"res_ping\"></MAS>"};
    int reads = 0;
    for (const char* part : parts) {
        ASSERT_TRUE(c.peer->Send(part));
        // Waiting for each receive line before the next send keeps each part in its own read; no
        // message may appear before the terminator arrives.
        ASSERT_TRUE(log->WaitFor(" bytes received", ++reads));
        EXPECT_EQ(c.client->Count("message"), 0);
    }
    ASSERT_TRUE(c.peer->Send("\0"s));
    ASSERT_TRUE(c.client->WaitFor("message"));
    EXPECT_EQ(log->Count(" bytes received"), 3);
    EXPECT_EQ(c.client->Events()[1].text, "<MAS method=\"res_ping\"></MAS>");
    c.client->Close(S_OK);
}

TEST(FramingTest, UnterminatedDocumentPastTheLimitClosesWithBadLength)
{
    LoopbackListener listener;
    CThreadPoolORG pool;
    auto log = std::make_shared<LogCapture>();
    auto c = Connect(listener, pool, log);
    // kMaxMessage+1 bytes with no terminator, so the client refuses it before any document ends.
    std::string flood(Buffer::kMaxMessage + 1, '<');
    c.peer->Send(flood); // may fail part-way once the client resets
    ASSERT_TRUE(c.client->WaitFor("close"));
    auto events = c.client->Events();
    // Only connect and close: the refused bytes never reach OnMessage.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].hr, HR_BAD_LENGTH);
    EXPECT_EQ(log->Count("OnReceive : Invalid message"), 1);
}

TEST(FramingTest, GarbageFailsTheHeadReadAndClosesWithItsError)
{
    LoopbackListener listener;
    CThreadPoolORG pool;
    auto log = std::make_shared<LogCapture>();
    auto c = Connect(listener, pool, log);
    std::atomic<HRESULT> headResult{S_OK};
    c.client->onMessage = [&](TestClient& self, CSocketReceiveBufferXml& message) {
        CXmlArchive archive;
        std::string method;
        HRESULT hr = self.ReadMessageHead(message, archive, &method);
        headResult = hr;
        return hr;
    };
    // The garbage document and a valid one arrive together; the failed head read is returned from
    // the handler, which closes the connection with that code.
    ASSERT_TRUE(c.peer->Send("\x01\xff garbage <<\0<MAS method=\"never\"/>\0"s));
    ASSERT_TRUE(c.client->WaitFor("close"));
    HRESULT hr = headResult.load();
    EXPECT_TRUE(FAILED(hr));
    auto events = c.client->Events();
    ASSERT_EQ(events.size(), 3u); // connect, the garbage, close: the second is never handed on
    EXPECT_EQ(events[2].hr, hr);
    EXPECT_EQ(log->Count("Xml Message Parse Error : hr="), 1);
    // The refused document is also written to the byte sink, ending in CR LF.
    EXPECT_NE(log->Bytes().find(" garbage <<\r\n"), std::string::npos); // dumped at error level
}

TEST(FramingTest, HandlerClosingItsOwnConnectionGetsOneClose)
{
    LoopbackListener listener;
    CThreadPoolORG pool;
    auto log = std::make_shared<LogCapture>();
    auto c = Connect(listener, pool, log);
    const HRESULT code = MakeHResult(0x80004004u);
    c.client->onMessage = [&](TestClient& self, CSocketReceiveBufferXml&) {
        // Two closes from inside the handler: the close event is expected once, with this code.
        self.Close(code); // from inside an I/O handler: no wait on itself
        self.Close(code);
        return S_OK;
    };
    ASSERT_TRUE(c.peer->Send("<MAS method=\"a\"/>\0<MAS method=\"b\"/>\0"s));
    ASSERT_TRUE(c.client->WaitFor("close"));
    // The message event is recorded only after the handler returns, so both waits are needed
    // before counting.
    ASSERT_TRUE(c.client->WaitFor("message"));
    c.client->Close(S_OK);
    // "b" came in the same read but is never handed on after the close.
    EXPECT_EQ(c.client->Count("message"), 1);
    EXPECT_EQ(c.client->Count("close"), 1);
    for (const auto& e : c.client->Events()) {
        if (e.what == "close") {
            EXPECT_EQ(e.hr, code);
        }
    }
}

TEST(FramingTest, WriteMessageQueuesOneTerminatedDocumentAndLogsIt)
{
    LoopbackListener listener;
    CThreadPoolORG pool;
    auto log = std::make_shared<LogCapture>();
    auto c = Connect(listener, pool, log);
    PingRecord ping;
    ASSERT_EQ(c.client->WriteMessage("req_ping", ping), S_OK);
    // Read a byte at a time until the first NUL, so exactly one document is taken off the wire.
    std::string wire = c.peer->ReceiveExactly(1); // at least the start
    while (wire.empty() || wire.back() != '\0') {
        std::string more = c.peer->ReceiveExactly(1);
        ASSERT_FALSE(more.empty());
        wire += more;
    }
    EXPECT_EQ(wire.rfind("<?xml", 0), 0u);
    EXPECT_NE(wire.find("<MAS method=\"req_ping\">"), std::string::npos);
    EXPECT_NE(wire.find("<Result>0</Result>"), std::string::npos);
    EXPECT_EQ(wire.find('\0'), wire.size() - 1); // exactly one terminator, at the end
    EXPECT_EQ(log->Count("Send : hr=0x00000000"), 1);
    // The byte log holds the document without its terminator, followed by CR LF.
    EXPECT_EQ(log->Bytes(), wire.substr(0, wire.size() - 1) + "\r\n");

    // The peer answers; the client reads the head and the body of the reply.
    std::atomic<bool> parsed{false};
    c.client->onMessage = [&](TestClient& self, CSocketReceiveBufferXml& message) {
        CXmlArchive archive;
        std::string method;
        HRESULT hr = self.ReadMessageHead(message, archive, &method);
        if (FAILED(hr))
            return hr;
        self.LogReceived(message, method == "res_ping");
        PingRecord reply;
        // Cleared so that "7" can only come from the reply's body.
        reply.result = "";
        hr = archive.ReadBody(reply, "MAS");
        parsed = SUCCEEDED(hr) && method == "res_ping" && reply.result == "7";
        return hr;
    };
    ASSERT_TRUE(c.peer->Send("<MAS method=\"res_ping\"><Result>7</Result></MAS>\0"s));
    ASSERT_TRUE(c.client->WaitFor("message"));
    EXPECT_TRUE(parsed.load());
    EXPECT_EQ(log->Count("XML Received"), 1);
    c.client->Close(S_OK);
    // The test's own Close gives the only close event.
    EXPECT_EQ(c.client->Count("close"), 1);
}
