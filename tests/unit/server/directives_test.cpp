// The response directives that script a misbehaving server: an answer of the wrong kind, an
// answer sent twice, a kickout in place of an answer, an answer held until the account's next
// session, silence, and an acknowledgement nobody asked for; and their admin commands.
#include "server/control/AdminCommands.h"
#include "tests/unit/server/ServerFixture.h"

namespace orvtest {
namespace {

using namespace Protocol;
using OrvServer::RunAdminCommand;
using OrvServer::SessionState;
using OrvServer::TranscriptDirection;
using OrvServer::ResultCode::kOk;

// Scripts a misbehaving server through directives armed on `server_` before a request, then checks
// from the client side what arrived and, through the server's transcript, what was sent, received
// or dropped. Each test arms a directive, sends with the helpers, and reads with `NextMethod` or
// `NextAs`. A short wait of 200 or 300 ms that yields "" is how the tests show a response was
// withheld. Most directives are one-shot, so a test re-arms before each case and checks that the
// request after it is answered normally.
class DirectivesTest : public ServerFixture {
protected:
    // The method of the next document, "" when none came within the limit.
    static std::string NextMethod(RawClient& client, int timeoutMs = 5000)
    {
        // `Next` yields nothing when no whole document arrives within `timeoutMs`; that becomes
        // "", so a call with a short limit doubles as the check that nothing more was sent.
        auto text = client.Next(timeoutMs);
        return text ? MethodOf(*text) : std::string();
    }
    static bool SendSet(RawClient& client)
    {
        CMASRequestSet set;
        // SendReport is 1, so the set request asks for reports.
        set.SendReport = 1;
        return client.Send(set);
    }
    static bool SendMessage(RawClient& client, const std::u16string& customId)
    {
        CMASRequestSendMessage send;
        // Exactly one message, carrying `customId`; the tests find that id again in the
        // acknowledgements.
        send.Message.resize(1);
        send.Message[0].CustomMessageID = customId;
        send.Message[0].ReceiveNumber = {"01011112222"};
        send.Message[0].Content = "hello";
        return client.Send(send);
    }
    std::vector<std::string> Methods(std::uint64_t id, TranscriptDirection direction)
    {
        // Names of the documents the server recorded for session `id` in one direction, in order;
        // Dropped holds responses it built but withheld.
        return server_->TranscriptMethods(id, direction);
    }
};

TEST_F(DirectivesTest, WrongKindAnswersWithAnotherMethod)
{
    std::uint64_t id = 0;
    auto client = ConnectRegistered(&id);
    struct Case {
        const char* name;
        std::function<bool(RawClient&)> request;
        const char* answered;
    };
    const Case cases[] = {
        {"req_set gets res_delete_message", SendSet, "res_delete_message"},
        {"req_send_message gets res_set", [](RawClient& c) { return SendMessage(c, u"cm-w"); },
         "res_set"},
        {"req_ping gets res_set",
         [](RawClient& c) {
             CMASRequestPing ping;
             return c.Send(ping);
         },
         "res_set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Armed again on each pass because the directive is consumed by one response.
        server_->AnswerNextWithWrongKind(id);
        ASSERT_TRUE(c.request(*client));
        EXPECT_EQ(NextMethod(*client), c.answered);
        // The 200 ms wait shows that the wrong kind replaces the real answer and is not sent
        // beside it.
        EXPECT_EQ(NextMethod(*client, 200), "") << "nothing else: the real answer is withheld";
    }
    // Nothing is armed now, so the set gets its own res_set.
    ASSERT_TRUE(SendSet(*client));
    EXPECT_EQ(NextMethod(*client), "res_set") << "one-shot";
}

TEST_F(DirectivesTest, FilteredDirectivesWaitForTheirResponse)
{
    std::uint64_t id = 0;
    auto client = ConnectRegistered(&id);
    // Filtered to res_send_message_all: other responses leave the directive armed until an
    // acknowledgement goes out.
    server_->DuplicateNextResponse("res_send_message_all", id);
    // A response of another method passes the filtered directive by.
    ASSERT_TRUE(SendSet(*client));
    EXPECT_EQ(NextMethod(*client), "res_set");
    EXPECT_EQ(NextMethod(*client, 200), "");
    ASSERT_TRUE(SendMessage(*client, u"cm-dup"));
    // The one send is acknowledged twice, both with the same custom id.
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        auto ack = client->NextAs<CMASResponseSendMessageAll>();
        ASSERT_TRUE(ack);
        EXPECT_EQ(ack->CustomMessageID, u"cm-dup");
    }
    EXPECT_EQ(NextMethod(*client, 200), "");
    ASSERT_TRUE(SendMessage(*client, u"cm-once"));
    EXPECT_EQ(NextMethod(*client), "res_send_message_all");
    EXPECT_EQ(NextMethod(*client, 200), "") << "one-shot";
}

TEST_F(DirectivesTest, KickInPlaceOfTheAcknowledgement)
{
    std::uint64_t id = 0;
    auto client = ConnectRegistered(&id);
    // Reason 9 comes back in the unregist request sent in place of the acknowledgement.
    server_->KickAtNextResponse(9, "res_send_message_all");
    ASSERT_TRUE(SendSet(*client));
    EXPECT_EQ(NextMethod(*client), "res_set");
    ASSERT_TRUE(SendMessage(*client, u"cm-k"));
    auto unregist = client->NextAs<CMASRequestUnregist>();
    ASSERT_TRUE(unregist);
    EXPECT_EQ(unregist->Reason, 9);
    EXPECT_TRUE(client->WaitClosed()) << "closed after the kick";
    // The withheld acknowledgement is recorded as dropped and nothing else is.
    const auto dropped = Methods(id, TranscriptDirection::Dropped);
    EXPECT_EQ(dropped, std::vector<std::string>{"res_send_message_all"});
    EXPECT_EQ(Methods(id, TranscriptDirection::Received).back(), "req_send_message")
        << "the send was read before the kick";
}

// Answers to the documents of one read leave together, after the last is handled; a kick
// among them still goes out after the answers before it, and only then ends the session.
TEST_F(DirectivesTest, KickAmongDocumentsOfOneReadFollowsTheAnswersBeforeIt)
{
    std::uint64_t id = 0;
    auto client = ConnectRegistered(&id);
    server_->KickAtNextResponse(9, "res_send_message_all");
    CMASRequestSet set;
    CMASRequestSendMessage send;
    send.Message.resize(1);
    send.Message[0].CustomMessageID = u"cm-one-read";
    send.Message[0].ReceiveNumber = {"01011112222"};
    CMASRequestPing ping;
    std::string setBytes;
    std::string sendBytes;
    std::string pingBytes;
    ASSERT_EQ(MessageBytes(set, &setBytes), S_OK);
    ASSERT_EQ(MessageBytes(send, &sendBytes), S_OK);
    ASSERT_EQ(MessageBytes(ping, &pingBytes), S_OK);
    // All four documents go in one write, so the server may read them together: ping, set, send,
    // ping.
    ASSERT_TRUE(client->SendBytes(pingBytes + setBytes + sendBytes + pingBytes));
    EXPECT_EQ(NextMethod(*client), "res_ping");
    EXPECT_EQ(NextMethod(*client), "res_set");
    auto unregist = client->NextAs<CMASRequestUnregist>();
    ASSERT_TRUE(unregist);
    EXPECT_EQ(unregist->Reason, 9);
    EXPECT_TRUE(client->WaitClosed()) << "the ping after the kick is not answered";
    // res_regist comes from the registration; no res_send_message_all and no answer to the
    // trailing ping follow the kick.
    EXPECT_EQ(Methods(id, TranscriptDirection::Sent),
              (std::vector<std::string>{"res_regist", "res_ping", "res_set", "req_unregist"}));
}

TEST_F(DirectivesTest, HeldResponseGoesToTheAccountsNextSession)
{
    std::uint64_t first = 0;
    auto a = ConnectRegistered(&first);
    // The acknowledgement for the next send in session `first` is held back instead of being sent.
    server_->HoldNextResponseForNextLogin("res_send_message_all", first);
    ASSERT_TRUE(SendMessage(*a, u"cm-late"));
    // Nothing in 300 ms: the acknowledgement did not go to the session that asked.
    EXPECT_EQ(NextMethod(*a, 300), "");
    // While the first session lives, a second one of the account gets nothing.
    std::uint64_t second = 0;
    auto b = ConnectRegistered(&second);
    EXPECT_EQ(NextMethod(*b, 300), "");
    a.reset();
    // The hold is released only once the first session has closed.
    ASSERT_TRUE(WaitState(first, SessionState::Closed));
    // An unregistered session and the registration of another account are not the account's.
    std::uint64_t third = 0;
    auto c = Connect(&third);
    CMASRequestPing ping;
    ASSERT_TRUE(c->Send(ping));
    // Still unregistered, `c` gets only its ping answer; the held acknowledgement waits.
    EXPECT_EQ(NextMethod(*c), "res_ping");
    EXPECT_EQ(NextMethod(*c, 200), "");
    ASSERT_EQ(c->RegisterDemo(), kOk);
    // It arrives right after `c` registers, carrying the id sent by the first session.
    auto late = c->NextAs<CMASResponseSendMessageAll>();
    ASSERT_TRUE(late);
    EXPECT_EQ(late->CustomMessageID, u"cm-late");
    // Released once only.
    b.reset();
    std::uint64_t fourth = 0;
    auto d = ConnectRegistered(&fourth);
    // A later registration gets nothing: the held response was delivered once.
    EXPECT_EQ(NextMethod(*d, 200), "");
}

TEST_F(DirectivesTest, HoldOnAnUnregisteredSessionSendsAsUsual)
{
    std::uint64_t id = 0;
    auto client = Connect(&id);
    // Armed with no arguments; the next response, the ping's answer, is sent anyway and the
    // directive is used up.
    server_->HoldNextResponseForNextLogin();
    CMASRequestPing ping;
    ASSERT_TRUE(client->Send(ping));
    EXPECT_EQ(NextMethod(*client), "res_ping");
    // Registration is answered with kOk, so the registration answer was not held.
    ASSERT_EQ(client->RegisterDemo(), kOk) << "the directive was used up";
}

TEST_F(DirectivesTest, SilenceWithholdsEveryResponseUntilLifted)
{
    std::uint64_t quiet = 0;
    std::uint64_t other = 0;
    auto a = ConnectRegistered(&quiet);
    auto b = ConnectRegistered(&other);
    server_->SetSilent(quiet, true);
    EXPECT_TRUE(server_->Silent(quiet));
    EXPECT_FALSE(server_->Silent(other));
    CMASRequestPing ping;
    ASSERT_TRUE(a->Send(ping));
    ASSERT_TRUE(SendSet(*a));
    ASSERT_TRUE(SendMessage(*a, u"cm-q"));
    EXPECT_EQ(NextMethod(*a, 300), "");
    ASSERT_TRUE(SendSet(*b));
    EXPECT_EQ(NextMethod(*b), "res_set");
    // Every answer to the silenced session was dropped, in the order the requests came; session
    // `other` is answered normally.
    EXPECT_EQ(Methods(quiet, TranscriptDirection::Dropped),
              (std::vector<std::string>{"res_ping", "res_set", "res_send_message_all"}));
    // Pushes still go out: silence is about answers.
    ASSERT_EQ(server_->PushAcknowledgement(quiet, "cm-push"), S_OK);
    EXPECT_EQ(NextMethod(*a), "res_send_message_all");

    server_->SetSilent(quiet, false);
    ASSERT_TRUE(SendSet(*a));
    EXPECT_EQ(NextMethod(*a), "res_set");

    // kAnySession covers the open sessions and sessions that connect later.
    server_->SetSilent(OrvServer::kAnySession, true);
    EXPECT_TRUE(server_->Silent(other));
    std::uint64_t later = 0;
    auto c = Connect(&later);
    ASSERT_TRUE(c->Send(ping));
    EXPECT_EQ(NextMethod(*c, 300), "") << "also sessions that come later";
    server_->SetSilent(OrvServer::kAnySession, false);
    // Lifting silence for kAnySession also clears it for the session that connected while it was
    // on.
    EXPECT_FALSE(server_->Silent(later));
}

TEST_F(DirectivesTest, AcknowledgementForAnyCustomMessageId)
{
    std::uint64_t id = 0;
    auto client = ConnectRegistered(&id);
    // The id matches no message sent in the session; Result 5 is passed through as given.
    ASSERT_EQ(server_->PushAcknowledgement(id, "nobody-sent-this", 5), S_OK);
    auto ack = client->NextAs<CMASResponseSendMessageAll>();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->CustomMessageID, u"nobody-sent-this");
    EXPECT_EQ(ack->Result, 5);
    // Count is 0 and Time is 14 characters long.
    EXPECT_EQ(ack->Count, 0);
    EXPECT_EQ(ack->Time.size(), 14u);
    // An id with no open session is refused with HR_NO_SESSION and nothing is sent.
    EXPECT_EQ(server_->PushAcknowledgement(id + 100, "x"), OrvServer::HR_NO_SESSION);
}

TEST_F(DirectivesTest, AdminCommands)
{
    for (const char* line :
         {"wrong-kind x", "wrong-kind 1 2", "twice", "twice any x", "kick-at any", "kick-at any x",
          "kick-at any 5 x", "hold", "hold any 1 2", "silence", "silence maybe", "silence on x",
          "ack", "ack 1", "ack x id", "ack 1 id x"}) {
        SCOPED_TRACE(line);
        // `rfind` at position 0 tests only whether the reply text starts with the usage prefix.
        EXPECT_EQ(RunAdminCommand(*server_, line).text.rfind("error: usage: ", 0), 0u);
    }
    std::uint64_t id = 0;
    auto client = ConnectRegistered(&id);
    const std::string n = std::to_string(id);
    // Session 999 is not open, so the ack command fails with a plain error and no usage text.
    EXPECT_EQ(RunAdminCommand(*server_, "ack 999 cm").text, "error: no open session 999\n");
    EXPECT_EQ(RunAdminCommand(*server_, "ack " + n + " cm-a 3").text,
              "res_send_message_all for cm-a sent to " + n + "\n");
    auto ack = client->NextAs<CMASResponseSendMessageAll>();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->Result, 3);

    RunAdminCommand(*server_, "silence on " + n);
    EXPECT_TRUE(server_->Silent(id));
    RunAdminCommand(*server_, "silence off " + n);
    EXPECT_FALSE(server_->Silent(id));

    // Filtered to res_send_message_all, so the set below gets a single res_set and the directive
    // stays armed.
    EXPECT_EQ(RunAdminCommand(*server_, "twice res_send_message_all " + n).text,
              "next res_send_message_all sent twice\n");
    ASSERT_TRUE(SendSet(*client));
    EXPECT_EQ(NextMethod(*client), "res_set");
    EXPECT_EQ(NextMethod(*client, 200), "");

    RunAdminCommand(*server_, "wrong-kind " + n);
    ASSERT_TRUE(SendSet(*client));
    EXPECT_EQ(NextMethod(*client), "res_delete_message");

    // With `any`, the kick replaces the next response of whatever session answers next, here the
    // set's answer.
    EXPECT_EQ(RunAdminCommand(*server_, "kick-at any 4").text,
              "kick with reason 4 instead of the next response\n");
    ASSERT_TRUE(SendSet(*client));
    auto unregist = client->NextAs<CMASRequestUnregist>();
    ASSERT_TRUE(unregist);
    EXPECT_EQ(unregist->Reason, 4);
}

} // namespace
} // namespace orvtest
