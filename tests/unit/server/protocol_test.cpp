// The protocol side against raw clients: registration, keep-alive, settings, the requests not
// served yet, framing from the client's side, and the faults the control interface injects.
#include "tests/unit/server/ServerFixture.h"

#include "platform/text/CodePage.h"
#include "sdk/hvtl/CSocketBufferXml.h"
#include "sdk/protocol/FieldCipher.h"
#include "server/protocol/RequestBuffer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <latch>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvtest {
namespace {

using namespace Protocol;
using OrvServer::CRequestBuffer;
using OrvServer::SessionState;
using OrvServer::TranscriptDirection;
using OrvServer::ResultCode::kAlreadyRegistered;
using OrvServer::ResultCode::kBadCredentials;
using OrvServer::ResultCode::kBadRequest;
using OrvServer::ResultCode::kNotRegistered;
using OrvServer::ResultCode::kOk;
using OrvServer::ResultCode::kUnknownAccount;

class ProtocolTest : public ServerFixture {};

CMASRequestRegist Regist(std::string sp, std::string user, std::string ticket, int key)
{
    CMASRequestRegist regist;
    regist.ServiceProviderID = std::move(sp);
    regist.EndUserID = std::move(user);
    regist.AuthTicket = std::move(ticket);
    regist.AuthKey = key;
    regist.Version = "1.0.1.0";
    regist.UserVersion = "test";
    return regist;
}

// The Result of `regist` sent on `client`; nothing when no answer came.
std::optional<std::int32_t> Register(RawClient& client, CMASRequestRegist regist)
{
    if (!client.Send(regist)) {
        return std::nullopt;
    }
    const auto answer = client.NextAs<CMASResponseRegist>();
    return answer ? std::optional<std::int32_t>(answer->Result) : std::nullopt;
}

std::optional<std::int32_t> Ping(RawClient& client, int timeoutMs = 5000)
{
    CMASRequestPing ping;
    if (!client.Send(ping)) {
        return std::nullopt;
    }
    auto answer = client.NextAs<CMASResponsePing>(timeoutMs);
    return answer ? std::optional<std::int32_t>(answer->Result) : std::nullopt;
}

TEST_F(ProtocolTest, RegistrationChecksTheAccount)
{
    struct Case {
        const char* name;
        CMASRequestRegist request;
        std::int32_t result;
    };
    const Case cases[] = {
        {"demo account", Regist("demo-sp", "demo-user", "demo-ticket", 0), kOk},
        {"unknown user", Regist("demo-sp", "nobody", "demo-ticket", 0), kUnknownAccount},
        {"unknown provider", Regist("other-sp", "demo-user", "demo-ticket", 0), kUnknownAccount},
        {"wrong ticket", Regist("demo-sp", "demo-user", "stolen", 0), kBadCredentials},
        {"wrong key", Regist("demo-sp", "demo-user", "demo-ticket", 7), kBadCredentials},
        {"ticket differs in case", Regist("demo-sp", "demo-user", "DEMO-TICKET", 0),
         kBadCredentials},
        {"empty ticket", Regist("demo-sp", "demo-user", "", 0), kBadRequest},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        std::uint64_t id = 0;
        auto client = Connect(&id);
        ASSERT_TRUE(client->Send(c.request));
        auto answer = client->NextAs<CMASResponseRegist>();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->Result, c.result);
        const auto info = server_->Session(id);
        ASSERT_TRUE(info);
        if (c.result == kOk) {
            EXPECT_EQ(info->state, SessionState::Registered);
            EXPECT_EQ(info->endUserId, "demo-user");
            EXPECT_EQ(info->version, "1.0.1.0");
            EXPECT_EQ(info->userVersion, "test");
            EXPECT_EQ(answer->SessionID, info->sessionId);
            EXPECT_FALSE(answer->SessionID.empty());
            EXPECT_EQ(answer->SendLimitPerSecond.size(), 4u);
        } else {
            // A refused registration leaves the connection open and unregistered.
            EXPECT_EQ(info->state, SessionState::Connected);
            EXPECT_TRUE(answer->SessionID.empty());
            EXPECT_EQ(Ping(*client), kOk);
        }
    }
}

TEST_F(ProtocolTest, SecondRegistrationOnOneConnectionIsRefused)
{
    std::uint64_t id = 0;
    auto client = ConnectRegistered(&id);
    const std::string first = server_->Session(id)->sessionId;
    EXPECT_EQ(client->RegisterDemo(), kAlreadyRegistered);
    EXPECT_EQ(server_->Session(id)->state, SessionState::Registered);
    EXPECT_EQ(server_->Session(id)->sessionId, first);
}

TEST_F(ProtocolTest, AccountsAddedWhileRunningCanRegister)
{
    ASSERT_EQ(server_->AddAccount({"sp2", "alice", "t-1", 3, "alice key"}), S_OK);
    std::uint64_t id = 0;
    auto client = Connect(&id);
    EXPECT_EQ(Register(*client, Regist("sp2", "alice", "t-1", 3)), kOk);
}

TEST_F(ProtocolTest, PingsAreAnsweredUnlessSwitchedOff)
{
    std::uint64_t id = 0;
    auto client = Connect(&id); // pings need no registration
    EXPECT_EQ(Ping(*client), kOk);

    server_->SetAnswerPings(false);
    EXPECT_FALSE(Ping(*client, 300));
    EXPECT_EQ(server_->TranscriptMethods(id, TranscriptDirection::Received),
              (std::vector<std::string>{"req_ping", "req_ping"}));

    server_->SetAnswerPings(true);
    EXPECT_EQ(Ping(*client), kOk);
    EXPECT_EQ(server_->TranscriptMethods(id, TranscriptDirection::Sent),
              (std::vector<std::string>{"res_ping", "res_ping"}));
}

TEST_F(ProtocolTest, SetStoresTheSessionsReportSetting)
{
    std::uint64_t id = 0;
    auto client = Connect(&id);
    CMASRequestSet set;
    set.SendReport = 1;
    ASSERT_TRUE(client->Send(set));
    auto refused = client->NextAs<CMASResponseSet>();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Result, kNotRegistered);
    EXPECT_FALSE(server_->Session(id)->sendReport);

    ASSERT_EQ(client->RegisterDemo(), kOk);
    for (int value : {1, 0}) {
        set.SendReport = value;
        ASSERT_TRUE(client->Send(set));
        auto answer = client->NextAs<CMASResponseSet>();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->Result, kOk);
        EXPECT_EQ(server_->Session(id)->sendReport, value);
    }
}

// The fields of a send are deciphered with the key of the account the session registered,
// kept for the session: a field that does not decipher refuses that send only, and the sends
// after it, on the same connection, are read as before.
TEST_F(ProtocolTest, SendFieldsAreDecipheredWithTheSessionsKey)
{
    ASSERT_EQ(server_->AddAccount({"sp2", "alice", "t-1", 3, "alice key"}), S_OK);
    const std::string demoKey = OrvServer::DemoAccount().keyText;
    const auto enciphered = [](const std::string& key, const std::string& plain) {
        std::string out;
        EXPECT_EQ(EncryptField(key, plain, out), S_OK);
        return out;
    };
    struct Case {
        const char* name;
        std::string key;                    // enciphers the receivers and the content
        std::vector<std::string> receivers; // plain numbers, or kept as given when `raw`
        bool raw;
        std::int32_t result;
        std::int32_t count;
    };
    const std::string good = enciphered(demoKey, "01011112222");
    const std::string twoBlocks = enciphered(demoKey, "0101111222233334444");
    const std::vector<Case> cases = {
        {"two receivers", demoKey, {"01011112222", "01033334444"}, false, kOk, 2},
        {"another account's key", "alice key", {"01011112222"}, false, kBadRequest, 0},
        {"cut Base64", demoKey, {good.substr(0, good.size() - 3)}, true, kBadRequest, 0},
        {"first block of two", demoKey, {twoBlocks.substr(0, 22)}, true, kBadRequest, 0},
        {"deciphers to nothing", demoKey, {""}, false, kBadRequest, 0},
        {"after the failures", demoKey, {"01055556666"}, false, kOk, 1},
    };
    std::uint64_t id = 0;
    auto client = ConnectRegistered(&id);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMASRequestSendMessage send;
        send.Message.resize(1);
        CMASMessage& m = send.Message[0];
        m.CustomMessageID = u"cm-cipher";
        m.MessageType = 1;
        m.Content = enciphered(c.key, "hello");
        for (const std::string& r : c.receivers)
            m.ReceiveNumber.push_back(c.raw ? r : enciphered(c.key, r));
        ASSERT_TRUE(client->Send(send));
        auto answer = client->NextAs<CMASResponseSendMessageAll>();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->Result, c.result);
        if (c.result == kOk) {
            EXPECT_EQ(answer->Count, c.count);
            EXPECT_EQ(answer->JobID.size(), static_cast<std::size_t>(c.count));
        }
    }

    // Another session's key is its own account's.
    auto alice = Connect(&id);
    ASSERT_EQ(Register(*alice, Regist("sp2", "alice", "t-1", 3)), kOk);
    for (const auto& [key, result] : {std::pair{demoKey, kBadRequest}, {"alice key", kOk}}) {
        SCOPED_TRACE(key);
        CMASRequestSendMessage send;
        send.Message.resize(1);
        send.Message[0].CustomMessageID = u"cm-alice";
        send.Message[0].ReceiveNumber.push_back(enciphered(key, "01077778888"));
        ASSERT_TRUE(alice->Send(send));
        auto answer = alice->NextAs<CMASResponseSendMessageAll>();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->Result, result);
    }
}

// Answers are written as the socket takes them and queued behind the first one it does not
// take whole: a client that reads nothing while it sends many requests still gets every answer
// whole and in order once it reads (several MB: more than a loopback socket holds).
TEST_F(ProtocolTest, AnswersOutgrowingTheSocketArriveWholeAndInOrder)
{
    constexpr int kRequests = 30000;
    std::uint64_t id = 0;
    auto client = Connect(&id);
    std::string burst;
    for (int i = 0; i < kRequests; ++i) {
        CMASRequestDeleteMessage del;
        del.JobID =
            u"J-" + std::u16string(1, u'a' + i % 26) + std::u16string((i % 7 + 1) * 40, u'x');
        del.JobID += Platform::Utf8ToUtf16(std::to_string(i));
        std::string bytes;
        ASSERT_EQ(MessageBytes(del, &bytes), S_OK);
        burst += bytes;
    }
    ASSERT_TRUE(client->SendBytes(burst));
    for (int i = 0; i < kRequests; ++i) {
        auto answer = client->NextAs<CMASResponseDeleteMessage>(20000);
        ASSERT_TRUE(answer) << "answer " << i;
        const std::u16string expected = u"J-" + std::u16string(1, u'a' + i % 26) +
                                        std::u16string((i % 7 + 1) * 40, u'x') +
                                        Platform::Utf8ToUtf16(std::to_string(i));
        ASSERT_EQ(answer->JobID, expected) << "answer " << i;
        EXPECT_EQ(answer->Result, kNotRegistered);
    }
}

// Each request kind that waits for an answer gets one at once, with the identifier the client
// matches it by.
// A request that needs a registered session is refused at once, with its identifiers echoed,
// so a client never waits out its time-out.
TEST_F(ProtocolTest, RequestsBeforeRegistrationAreRefusedAtOnce)
{
    std::uint64_t id = 0;
    auto client = Connect(&id);
    {
        const std::int32_t expected = kNotRegistered;

        CMASRequestSendMessage send;
        send.Message.resize(1);
        send.Message[0].CustomMessageID = u"cm-1";
        ASSERT_TRUE(client->Send(send));
        auto sent = client->NextAs<CMASResponseSendMessageAll>();
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->Result, expected);
        EXPECT_EQ(sent->CustomMessageID, u"cm-1");

        CMASRequestDeleteMessage del;
        del.JobID = u"J-9";
        ASSERT_TRUE(client->Send(del));
        auto deleted = client->NextAs<CMASResponseDeleteMessage>();
        ASSERT_TRUE(deleted);
        EXPECT_EQ(deleted->Result, expected);
        EXPECT_EQ(deleted->JobID, u"J-9");

        CMASRequestStorage storage;
        storage.CustomMessageID = "cm-2";
        ASSERT_TRUE(client->Send(storage));
        auto stored = client->NextAs<CMASResponseStorage>();
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->Result, expected);
        EXPECT_EQ(stored->CustomMessageID, "cm-2");

        CMASRequestConvertData convert;
        convert.CustomMessageID = u"cm-3";
        ASSERT_TRUE(client->Send(convert));
        auto converted = client->NextAs<CMASResponseConvert>();
        ASSERT_TRUE(converted);
        EXPECT_EQ(converted->Result, expected);
        EXPECT_EQ(converted->CustomMessageID, u"cm-3");

        CMASRequestModifyArrivalInfo modify;
        modify.CustomMessageID = u"cm-4";
        ASSERT_TRUE(client->Send(modify));
        auto modified = client->NextAs<CMASResponseModifyArrivalInfo>();
        ASSERT_TRUE(modified);
        EXPECT_EQ(modified->Result, expected);

        CMASRequestMessageHistory history;
        ASSERT_TRUE(client->Send(history));
        auto listed = client->NextAs<CMASResponseMessageHistory>();
        ASSERT_TRUE(listed);
        EXPECT_EQ(listed->Result, expected);
        EXPECT_TRUE(listed->Message.empty());
    }
}

// Unknown methods, server-only methods and acknowledgements get no answer and do not end the
// session: the ping behind them is still answered, and it is the only answer.
TEST_F(ProtocolTest, DocumentsWithoutAnAnswerAreIgnored)
{
    std::uint64_t id = 0;
    auto client = ConnectRegistered(&id);
    const std::string documents[] = {
        R"(<?xml version="1.0"?><MAS method="res_unknown"><Result>0</Result></MAS>)",
        R"(<MAS method="res_regist"><Result>0</Result></MAS>)",
        R"(<MAS method="req_unregist"><Reason>1</Reason></MAS>)",
        R"(<MAS method="res_report"><JobID>J1</JobID><Result>0</Result></MAS>)",
        R"(<MAS method="req_finish_upload"><Path>x</Path></MAS>)",
        R"(<MAS><Result>0</Result></MAS>)", // no method at all
    };
    for (const std::string& document : documents) {
        ASSERT_TRUE(client->SendBytes(document + '\0'));
    }
    CMASRequestPing ping;
    ASSERT_TRUE(client->Send(ping));
    auto answer = client->Next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(MethodOf(*answer), "res_ping");
    EXPECT_EQ(StateOf(id), SessionState::Registered);
    EXPECT_EQ(server_->TranscriptMethods(id, TranscriptDirection::Received).size(), 8u);
}

TEST_F(ProtocolTest, FramingFromTheClientSide)
{
    std::uint64_t id = 0;
    auto client = Connect(&id);
    std::string ping;
    CMASRequestPing record;
    ASSERT_EQ(Protocol::MessageBytes(record, &ping), S_OK);
    ASSERT_EQ(ping.back(), '\0');

    // Two documents in one write: two answers, in order.
    CMASRequestSet set;
    std::string setBytes;
    ASSERT_EQ(Protocol::MessageBytes(set, &setBytes), S_OK);
    ASSERT_TRUE(client->SendBytes(ping + setBytes));
    EXPECT_EQ(MethodOf(client->Next().value_or("")), "res_ping");
    EXPECT_EQ(MethodOf(client->Next().value_or("")), "res_set");

    // One document in three writes, the terminator alone in the last: answered once.
    const std::size_t half = ping.size() / 2;
    ASSERT_TRUE(client->SendBytes(ping.substr(0, half)));
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(client->SendBytes(ping.substr(half, ping.size() - 1 - half)));
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(client->Next(100)); // nothing until the terminator
    ASSERT_TRUE(client->SendBytes(std::string(1, '\0')));
    EXPECT_EQ(MethodOf(client->Next().value_or("")), "res_ping");
    EXPECT_FALSE(client->Next(100));

    // A request past the 1 MiB a client accepts (a send to every row of a large workbook) is
    // still one document to the server.
    std::string large = ping;
    large.insert(large.rfind('<'), std::size_t{3} << 20, ' ');
    ASSERT_TRUE(client->SendBytes(large));
    EXPECT_EQ(MethodOf(client->Next().value_or("")), "res_ping");
}

TEST_F(ProtocolTest, BadInputFromTheClientClosesTheSession)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"not xml", std::string("\x01\x02 garbage") + '\0'},
        {"not well-formed", std::string(R"(<MAS method="req_ping"><Result>0</Resu)") + '\0'},
        {"another root", std::string(R"(<RCP method="req_ping"></RCP>)") + '\0'},
        {"body of a known method unreadable",
         std::string(R"(<MAS method="req_ping"><Result>0</Result></MAS><x/>)") + '\0'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint64_t id = 0;
        auto client = Connect(&id);
        ASSERT_TRUE(client->SendBytes(c.bytes));
        EXPECT_TRUE(client->WaitClosed());
        EXPECT_TRUE(WaitState(id, SessionState::Closed));
    }
}

// A request past the bound is not read but answered: the method's response with Result 413,
// naming the request as the client matches it, and the session goes on. Only a document that
// never ends (no terminator within kMostSkipped) closes it.
TEST_F(ProtocolTest, RequestsPastTheBoundAreAnsweredNotRead)
{
    std::uint64_t id = 0;
    auto client = ConnectRegistered(&id);
    const auto padded = [](std::string document) {
        const std::string padding =
            "<Padding>" + std::string(CRequestBuffer::kMaxRequest, 'x') + "</Padding>";
        document.insert(document.rfind("</MAS>"), padding);
        return document;
    };
    CMASRequestSendMessage send;
    send.Message.resize(1);
    send.Message[0].CustomMessageID = u"cm-too-large";
    send.Message[0].ReceiveNumber.push_back("not read");
    std::string bytes;
    ASSERT_EQ(MessageBytes(send, &bytes), S_OK);
    ASSERT_TRUE(client->SendBytes(padded(bytes)));
    const auto sent = client->NextAs<CMASResponseSendMessageAll>(20000);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->Result, OrvServer::ResultCode::kTooLarge);
    EXPECT_EQ(sent->CustomMessageID, u"cm-too-large");
    EXPECT_TRUE(sent->JobID.empty());

    CMASRequestDeleteMessage del;
    del.JobID = u"J-too-large";
    ASSERT_EQ(MessageBytes(del, &bytes), S_OK);
    ASSERT_TRUE(client->SendBytes(padded(bytes)));
    const auto deleted = client->NextAs<CMASResponseDeleteMessage>(20000);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->Result, OrvServer::ResultCode::kTooLarge);
    EXPECT_EQ(deleted->JobID, u"J-too-large");

    EXPECT_EQ(Ping(*client), kOk);
    EXPECT_EQ(StateOf(id), SessionState::Registered);

    // A document without end: sent in pieces until the server closes, which it does once the
    // bound of what it skips is passed.
    const std::string piece(4u << 20, ' ');
    ASSERT_TRUE(client->SendBytes(R"(<MAS method="req_ping">)"));
    std::uint64_t total = 0;
    while (total <= CRequestBuffer::kMostSkipped + piece.size() && client->SendBytes(piece))
        total += piece.size();
    EXPECT_GT(total, std::uint64_t{CRequestBuffer::kMaxRequest});
    EXPECT_TRUE(client->WaitClosed());
    EXPECT_TRUE(WaitState(id, SessionState::Closed));
}

TEST_F(ProtocolTest, KickPushesUnregistThenCloses)
{
    std::uint64_t id = 0;
    auto client = ConnectRegistered(&id);
    ASSERT_EQ(server_->Kick(id, 5), S_OK);
    auto unregist = client->NextAs<CMASRequestUnregist>();
    ASSERT_TRUE(unregist);
    EXPECT_EQ(unregist->Reason, 5);
    EXPECT_TRUE(client->WaitClosed());
    client.reset(); // as the client library does on end of stream
    EXPECT_TRUE(WaitState(id, SessionState::Closed));
    EXPECT_EQ(server_->TranscriptMethods(id, TranscriptDirection::Sent),
              (std::vector<std::string>{"res_regist", "req_unregist"}));
    EXPECT_EQ(server_->Kick(id, 5), OrvServer::HR_NO_SESSION);
}

TEST_F(ProtocolTest, KickWithoutCloseKeepsTheConnection)
{
    std::uint64_t id = 0;
    auto client = ConnectRegistered(&id);
    ASSERT_EQ(server_->Kick(id, 3, false), S_OK);
    auto unregist = client->NextAs<CMASRequestUnregist>();
    ASSERT_TRUE(unregist);
    EXPECT_EQ(unregist->Reason, 3);
    EXPECT_EQ(StateOf(id), SessionState::KickedOut);
    EXPECT_EQ(Ping(*client), kOk);
}

TEST_F(ProtocolTest, CloseSessionGracefullyOrWithReset)
{
    for (auto mode : {OrvServer::CloseMode::Graceful, OrvServer::CloseMode::Reset}) {
        std::uint64_t id = 0;
        auto client = ConnectRegistered(&id);
        ASSERT_EQ(server_->CloseSession(id, mode), S_OK);
        EXPECT_TRUE(client->WaitClosed());
        client.reset();
        EXPECT_TRUE(WaitState(id, SessionState::Closed));
    }
    EXPECT_EQ(server_->CloseSession(12345), OrvServer::HR_NO_SESSION);
}

// A graceful close does not wait forever for a peer that never closes its side.
class ShortLingerTest : public ServerFixture {
    OrvServer::ServerOptions Options() override
    {
        OrvServer::ServerOptions options = ServerFixture::Options();
        options.closeLinger = 100ms;
        return options;
    }
};

TEST_F(ShortLingerTest, GracefulCloseGivesUpOnASilentPeer)
{
    std::uint64_t id = 0;
    auto client = Connect(&id);
    ASSERT_EQ(server_->CloseSession(id), S_OK);
    ASSERT_TRUE(client->WaitClosed()); // our FIN
    EXPECT_TRUE(WaitState(id, SessionState::Closed));
}

TEST_F(ProtocolTest, GarbageAndOversizeReachTheClient)
{
    std::uint64_t id = 0;
    auto client = ConnectRegistered(&id);

    ASSERT_EQ(server_->SendGarbage(id), S_OK);
    auto garbage = client->Next();
    ASSERT_TRUE(garbage);
    EXPECT_FALSE(garbage->empty());
    EXPECT_EQ(MethodOf(*garbage), "");

    ASSERT_EQ(server_->SendOversize(id), S_OK);
    const std::size_t limit = HVTL::CSocketReceiveBufferXml::kMaxMessage;
    const std::string bytes = client->ReadRaw(limit + 1);
    ASSERT_EQ(bytes.size(), limit + 1);
    EXPECT_EQ(bytes.find('\0'), std::string::npos);
    EXPECT_EQ(server_->Transcript(id).back().text.size() > limit, true);
}

TEST_F(ProtocolTest, DroppedAndDelayedResponses)
{
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    auto a = Connect(&first);
    auto b = Connect(&second);

    // A directive aimed at one session leaves the other alone.
    server_->DropNextResponse(second);
    EXPECT_EQ(Ping(*a), kOk);
    EXPECT_FALSE(Ping(*b, 300));
    EXPECT_EQ(Ping(*b), kOk);
    const auto transcript = server_->Transcript(second);
    ASSERT_EQ(transcript.size(), 4u);
    EXPECT_EQ(transcript[1].direction, TranscriptDirection::Dropped);
    EXPECT_EQ(transcript[1].method, "res_ping");

    server_->DelayNextResponse(400ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Ping(*a, 150));
    EXPECT_TRUE(a->Next());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
    EXPECT_EQ(Ping(*a), kOk); // one-shot
}

TEST_F(ProtocolTest, ForcedResultAppliesOnce)
{
    std::uint64_t id = 0;
    auto client = ConnectRegistered(&id);
    server_->ForceNextResult("req_set", 7);
    CMASRequestSet set;
    for (std::int32_t expected : {7, 0}) {
        ASSERT_TRUE(client->Send(set));
        auto answer = client->NextAs<CMASResponseSet>();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->Result, expected);
    }
    // Forcing 0 over a refused registration must not register anybody.
    std::uint64_t other = 0;
    auto stranger = Connect(&other);
    server_->ForceNextResult("req_regist", 0);
    auto regist = Regist("demo-sp", "demo-user", "wrong", 0);
    ASSERT_TRUE(stranger->Send(regist));
    auto answer = stranger->NextAs<CMASResponseRegist>();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Result, kOk);
    EXPECT_EQ(StateOf(other), SessionState::Connected);
}

TEST_F(ProtocolTest, PushSendsAnyServerMessageUnsolicited)
{
    std::uint64_t id = 0;
    auto client = ConnectRegistered(&id);
    CMASResponseSet late;
    late.Result = 42;
    server_->DropNextResponse(); // pushes are not responses: no directive applies
    ASSERT_EQ(server_->Push(id, late), S_OK);
    auto answer = client->NextAs<CMASResponseSet>();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Result, 42);
    EXPECT_EQ(server_->Push(999, late), OrvServer::HR_NO_SESSION);
}

TEST_F(ProtocolTest, TranscriptKeepsTheRawText)
{
    std::uint64_t id = 0;
    auto client = ConnectRegistered(&id);
    ASSERT_EQ(Ping(*client), kOk);
    const auto transcript = server_->Transcript(id);
    ASSERT_EQ(transcript.size(), 4u);
    EXPECT_NE(transcript[0].text.find(R"(<MAS method="req_regist">)"), std::string::npos);
    EXPECT_NE(transcript[0].text.find("<EndUserID>demo-user</EndUserID>"), std::string::npos);
    EXPECT_NE(transcript[1].text.find("<SessionID>"), std::string::npos);
    for (const auto& entry : transcript) {
        EXPECT_EQ(entry.text.find('\0'), std::string::npos);
    }
    client.reset();
    ASSERT_TRUE(WaitState(id, SessionState::Closed));
    EXPECT_EQ(server_->Transcript(id).size(), 4u); // kept after the close
}

TEST_F(ProtocolTest, ManySessionsAtOnce)
{
    constexpr int kClients = 48;
    std::vector<std::thread> threads;
    std::atomic<int> registered{0};
    std::atomic<int> pinged{0};
    std::mutex mutex;
    std::set<std::string> sessionIds;
    // Each client connects, registers and pings, then stays open until all are counted.
    std::latch arrived(kClients);
    std::latch release(1);
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&] {
            RawClient client(server_->ProtocolPort());
            auto regist = Regist("demo-sp", "demo-user", "demo-ticket", 0);
            if (client.Send(regist)) {
                auto answer = client.NextAs<CMASResponseRegist>();
                if (answer && answer->Result == kOk) {
                    ++registered;
                    std::lock_guard<std::mutex> lock(mutex);
                    sessionIds.insert(answer->SessionID);
                }
            }
            if (Ping(client) == kOk) {
                ++pinged;
            }
            arrived.count_down();
            release.wait();
        });
    }
    arrived.wait();
    const auto sessions = server_->Sessions();
    release.count_down();
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(sessions.size(), static_cast<std::size_t>(kClients));
    EXPECT_EQ(registered.load(), kClients);
    EXPECT_EQ(pinged.load(), kClients);
    EXPECT_EQ(sessionIds.size(), static_cast<std::size_t>(kClients));
    EXPECT_TRUE(server_->WaitUntil([&] { return server_->Sessions().empty(); }, 5s));
}

TEST_F(ProtocolTest, StopClosesOpenSessionsQuicklyAndCanStartAgain)
{
    std::vector<std::unique_ptr<RawClient>> clients;
    std::vector<std::uint64_t> ids(8);
    for (int i = 0; i < 8; ++i) {
        clients.push_back(i % 2 ? ConnectRegistered(&ids[i]) : Connect(&ids[i]));
    }
    const std::uint64_t id = ids.back();
    server_->DelayNextResponse(60s); // a pending delay must not hold Stop up
    CMASRequestPing ping;
    ASSERT_TRUE(clients[0]->Send(ping));
    ASSERT_TRUE(server_->WaitUntil(
        [&] {
            return server_->TranscriptMethods(ids[0], TranscriptDirection::Received).size() == 1;
        },
        5s));

    const auto start = std::chrono::steady_clock::now();
    server_->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(server_->Running());
    EXPECT_EQ(server_->ProtocolPort(), 0);
    EXPECT_TRUE(server_->Sessions().empty());
    for (auto& client : clients) {
        EXPECT_TRUE(client->WaitClosed(2000));
    }
    EXPECT_EQ(server_->Kick(id, 1), OrvServer::HR_NO_SESSION);

    // Same store and accounts; session numbers go on.
    ASSERT_EQ(server_->Start(), S_OK);
    EXPECT_EQ(server_->Start(), E_UNEXPECTED);
    std::uint64_t next = 0;
    auto again = ConnectRegistered(&next);
    EXPECT_GT(next, id);
}

TEST(ProtocolOptionsTest, OnlyLoopbackAddressesAreBound)
{
    for (const char* address : {"0.0.0.0", "192.168.1.10", "10.0.0.1", "::", "localhost", ""}) {
        SCOPED_TRACE(address);
        OrvServer::ServerOptions options;
        options.bindAddress = address;
        OrvServer::CMessageServer server(options);
        EXPECT_EQ(server.Start(), E_INVALIDARG);
        EXPECT_FALSE(server.Running());
    }
    for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
        SCOPED_TRACE(address);
        OrvServer::ServerOptions options;
        options.bindAddress = address;
        OrvServer::CMessageServer server(options);
        EXPECT_EQ(server.Start(), S_OK);
        EXPECT_NE(server.ProtocolPort(), 0);
    }
}

TEST(ProtocolOptionsTest, APortInUseFailsStartAndLeavesNothingRunning)
{
    OrvServer::CMessageServer first;
    ASSERT_EQ(first.Start(), S_OK);
    OrvServer::ServerOptions options;
    options.protocolPort = first.ProtocolPort();
    OrvServer::CMessageServer second(options);
    EXPECT_TRUE(FAILED(second.Start()));
    EXPECT_FALSE(second.Running());

    options.protocolPort = 0;
    options.recommendPort = first.RecommendPort();
    OrvServer::CMessageServer third(options);
    EXPECT_TRUE(FAILED(third.Start()));
    EXPECT_FALSE(third.Running());
}

} // namespace
} // namespace orvtest

namespace orvtest {
namespace {

// The server's log lines, kept for inspection. They live as long as the server's last
// reference to the sink: the server stops after this fixture's own members are gone.
class CloseLoggingTest : public ServerFixture {
protected:
    struct Lines {
        std::mutex mutex;
        std::vector<std::string> lines;
    };

    OrvServer::ServerOptions Options() override
    {
        OrvServer::ServerOptions options;
        options.log = [lines = lines_](std::string_view line) {
            std::lock_guard lock(lines->mutex);
            lines->lines.emplace_back(line);
        };
        return options;
    }
    bool Logged(const std::string& part)
    {
        std::lock_guard lock(lines_->mutex);
        for (const std::string& line : lines_->lines) {
            if (line.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

    std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
};

// A client that closes its socket, plainly (end of stream) or with a reset, ends its session
// the ordinary way: the log says so and reports no receive failure.
TEST_F(CloseLoggingTest, ClientCloseIsLoggedAsANormalClose)
{
    for (const bool reset : {false, true}) {
        std::uint64_t id = 0;
        auto client = ConnectRegistered(&id);
        if (reset) {
            // The raw client's socket is not reachable from here: reset through a second,
            // registered connection of our own.
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(server_->ProtocolPort());
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
            ASSERT_TRUE(server_->WaitUntil(
                [&] {
                    for (const auto& s : server_->Sessions())
                        if (s.id > id)
                            return (lastId_ = s.id), true;
                    return false;
                },
                5s));
            id = lastId_;
            const linger abort{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            ::close(fd);
        } else {
            client.reset();
        }
        ASSERT_TRUE(WaitState(id, OrvServer::SessionState::Closed)) << reset;
        EXPECT_TRUE(Logged("session " + std::to_string(id) + ": the client closed the connection"))
            << reset;
    }
    EXPECT_FALSE(Logged("receive failed"));
}

// A client that sends and never reads: the server holds at most mostQueuedBytes of its answers
// (beyond what the sockets buffer), then resets the connection and says why in the log. A client
// that reads stays connected.
class QueueBoundTest : public CloseLoggingTest {
protected:
    static constexpr std::size_t kBound = 64 * 1024;
    static constexpr std::size_t kTranscriptBytes = 16 * 1024;

    OrvServer::ServerOptions Options() override
    {
        OrvServer::ServerOptions options = CloseLoggingTest::Options();
        options.mostQueuedBytes = kBound;
        options.transcriptBytes = kTranscriptBytes;
        return options;
    }
};

TEST_F(QueueBoundTest, AClientThatNeverReadsIsClosedOnceItsAnswersPassTheBound)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // A small receive window, so the answers pile up in the server rather than in our socket.
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(server_->ProtocolPort());
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    std::string ping;
    CMASRequestPing request;
    ASSERT_EQ(MessageBytes(request, &ping), S_OK);
    std::string burst;
    while (burst.size() < (256u << 10))
        burst += ping;
    // Without a bound the server takes every ping: give up after far more answers than the
    // sockets and the bound hold together (the server's send buffer grows to 4 MiB).
    const timeval wait{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    std::size_t sent = 0;
    bool refused = false;
    while (!refused && sent < (48u << 20)) {
        const ssize_t n = ::send(fd, burst.data(), burst.size(), MSG_NOSIGNAL);
        refused = n < 0 && errno != EINTR && errno != EAGAIN;
        sent += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    ::close(fd);
    EXPECT_TRUE(refused) << sent << " bytes of pings taken";
    ASSERT_TRUE(server_->WaitUntil(
        [&] {
            const auto sessions = server_->Sessions();
            return std::all_of(sessions.begin(), sessions.end(),
                               [](const auto& s) { return s.state == SessionState::Closed; });
        },
        5s));
    EXPECT_TRUE(Logged("the client reads nothing"));
    // What stays of the closed session is its transcript's newest entries, within their bound.
    std::size_t kept = 0;
    for (const auto& entry : server_->Transcript(1)) // the first session of this server
        kept += sizeof entry + entry.method.size() + entry.text.size();
    EXPECT_GT(kept, 0u);
    EXPECT_LE(kept, kTranscriptBytes);

    // A client that reads its answers is never near the bound.
    std::uint64_t id = 0;
    auto reader = ConnectRegistered(&id);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(Ping(*reader), kOk) << i;
    EXPECT_EQ(StateOf(id), SessionState::Registered);
}

} // namespace
} // namespace orvtest
