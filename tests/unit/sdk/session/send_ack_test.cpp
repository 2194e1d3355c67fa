// Sending against a scripted peer, which answers exactly as a test needs: a request with
// several CustomMessageIDs answered once, stray and late answers, dropped answers and the
// expiry that ends the wait for them, with the connection kept up throughout.
#include "tests/support/DebugOutputCapture.h"
#include "tests/unit/sdk/session/SessionTestKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sessiontest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRequestMs = 400; // the request time-out of ConfigFor

// One ORV_MESSAGE with the strings it points to.
struct Message {
    std::string to;
    std::string content = "hello";
    ORV_MESSAGE record{};

    explicit Message(std::string receivers, const char* id = "") : to(std::move(receivers))
    {
        record.MessageType = 1;
        record.MessageSubType = 1;
        std::snprintf(record.CustomMessageID, sizeof record.CustomMessageID, "%s", id);
        record.ReceiveNumber = to.data();
        record.Content = content.data();
    }
};

struct Result {
    char items[256] = {};
    ORV_SEND_RESULT record{};
    Result()
    {
        record.ItemText = items;
        record.ItemTextSize = sizeof items;
    }
};

// What the result callback saw: copies, since the record lives only during the call.
struct Outcome {
    int handle;
    int result;
    int count;
    std::string id, group, items;
};

class Outcomes {
public:
    static void Callback(int handle, ORV_SEND_RESULT* r, void* user)
    {
        auto* self = static_cast<Outcomes*>(user);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->seen_.push_back(
            {handle, r->Result, r->Count, r->CustomMessageID, r->GroupID, r->ItemText});
        self->changed_.notify_all();
    }
    bool WaitFor(std::size_t n,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(kBound))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return seen_.size() >= n; });
    }
    std::vector<Outcome> Seen()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Outcome> seen_;
};

// res_send_message_all as a server writes it: `jobs` numbered from 1.
std::string Ack(const std::string& id, int result, int count, const std::string& group,
                std::vector<std::string> jobs)
{
    Protocol::CMASResponseSendMessageAll ack;
    ack.Result = result;
    ack.CustomMessageID = std::u16string(id.begin(), id.end());
    ack.Count = count;
    ack.GroupID = std::u16string(group.begin(), group.end());
    std::int32_t seq = 1;
    for (const std::string& job : jobs)
        ack.JobID[seq++] = std::u16string(job.begin(), job.end());
    return Bytes(ack);
}

// A request the client reads as an order to run the kickout callback: the peer sends it
// behind other documents to learn when the client has handled them (one connection
// delivers its documents one at a time, in order).
std::string UnregistDocument(int reason)
{
    Protocol::CMASRequestUnregist unregist;
    unregist.Reason = reason;
    return Bytes(unregist);
}

class SendAck : public ::testing::Test {
protected:
    void SetUp() override
    {
        client = MakeClient(ConfigFor(peer.Port(), refused.Port()));
        ASSERT_TRUE(client);
        client->SetHandle(7);
        client->kickout.Exchange(&KickoutLog::Callback, &kicks);
        client->result.Exchange(&Outcomes::Callback, &outcomes);
        ASSERT_EQ(client->Connect(), S_OK);
        ASSERT_TRUE(peer.Accept());
        auto registered = std::async(std::launch::async, [this] {
            return client->Register("sp", "user", "key", "ticket", 0, nullptr);
        });
        ASSERT_EQ(MethodOf(peer.Read()), "req_regist");
        ASSERT_TRUE(peer.SendResult("res_regist", 0));
        ASSERT_EQ(registered.get(), 0);
    }
    void TearDown() override
    {
        if (client)
            client->Terminate();
    }

    std::future<int> SendAsync(std::vector<ORV_MESSAGE> records, ORV_SEND_RESULT* result)
    {
        return std::async(std::launch::async, [this, records, result]() mutable {
            return client->Sending().Send(records.data(), static_cast<unsigned>(records.size()),
                                          result);
        });
    }
    // Reads the next req_send_message and answers with `bytes`.
    void ReadSendAndAnswer(const std::string& bytes)
    {
        ASSERT_EQ(MethodOf(peer.Read()), "req_send_message");
        ASSERT_TRUE(peer.Send(bytes));
    }
    // Waits until the client has handled everything the peer sent so far.
    void Fence()
    {
        const std::size_t before = kicks.Calls().size();
        ASSERT_TRUE(peer.Send(UnregistDocument(90)));
        ASSERT_TRUE(kicks.WaitFor(before + 1));
    }

    Peer peer;
    orvtest::RefusingPort refused;
    KickoutLog kicks;
    Outcomes outcomes;
    ClientPtr client;
};

TEST_F(SendAck, OneAnswerCompletesASynchronousSendWithSeveralIds)
{
    Message a("0101", "A"), b("0102|0103", "B");
    Result r;
    auto sent = SendAsync({a.record, b.record}, &r.record);
    const std::string request = peer.Read();
    ASSERT_EQ(MethodOf(request), "req_send_message");
    EXPECT_NE(request.find("<CustomMessageID>B</CustomMessageID>"), std::string::npos);
    // Answered once, under the first record's id, with every record's jobs.
    ASSERT_TRUE(peer.Send(Ack("A", 0, 3, "G1", {"j1", "j2", "j3"})));
    ASSERT_EQ(sent.wait_for(std::chrono::milliseconds(kBound)), std::future_status::ready);
    EXPECT_EQ(sent.get(), 0);
    EXPECT_EQ(r.record.Result, 0);
    EXPECT_EQ(r.record.Count, 3);
    EXPECT_STREQ(r.record.GroupID, "G1");
    EXPECT_STREQ(r.record.ItemText, "j1|j2|j3");
    EXPECT_STREQ(r.record.CustomMessageID, "B") << "the result record names the last record";
}

TEST_F(SendAck, AnAnswerForAnyOfTheIdsCompletesTheSend)
{
    Message a("0101", "A"), b("0102", "B");
    Result r;
    auto sent = SendAsync({a.record, b.record}, &r.record);
    ReadSendAndAnswer(Ack("B", 409, 0, "", {}));
    EXPECT_EQ(sent.get(), 409);
    EXPECT_EQ(r.record.Result, 409);
}

TEST_F(SendAck, OneAnswerGivesAnAsynchronousSendExactlyOneCallback)
{
    Message a("0101", "A"), b("0102", "B");
    ASSERT_EQ(SendAsync({a.record, b.record}, nullptr).get(), 0);
    ReadSendAndAnswer(Ack("A", 0, 2, "G1", {"j1", "j2"}));
    // The stray second answer, for the send's other id, finds nothing.
    ASSERT_TRUE(peer.Send(Ack("B", 0, 5, "stray", {"x"})));
    Fence();
    ASSERT_TRUE(outcomes.WaitFor(1));
    const auto seen = outcomes.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].handle, 7);
    EXPECT_EQ(seen[0].result, 0);
    EXPECT_EQ(seen[0].count, 2);
    EXPECT_EQ(seen[0].id, "A");
    EXPECT_EQ(seen[0].group, "G1");
    EXPECT_EQ(seen[0].items, "j1|j2");
}

TEST_F(SendAck, AStraySecondAnswerDoesNotTouchTheNextSend)
{
    Message a("0101", "A"), b("0102", "B");
    Result first;
    auto sent = SendAsync({a.record, b.record}, &first.record);
    ReadSendAndAnswer(Ack("A", 0, 2, "G1", {"j1", "j2"}) + Ack("B", 0, 9, "stray", {"s1"}));
    EXPECT_EQ(sent.get(), 0);
    Fence(); // the stray answer has been read and dropped

    Message next("0104", "B");
    Result second;
    auto again = SendAsync({next.record}, &second.record);
    ReadSendAndAnswer(Ack("B", 0, 1, "G2", {"j4"}));
    ASSERT_EQ(again.wait_for(std::chrono::milliseconds(kBound)), std::future_status::ready);
    EXPECT_EQ(again.get(), 0);
    EXPECT_EQ(second.record.Count, 1);
    EXPECT_STREQ(second.record.GroupID, "G2");
    EXPECT_STREQ(second.record.ItemText, "j4");
    EXPECT_TRUE(outcomes.Seen().empty()) << "synchronous sends never reach the callback";
}

TEST_F(SendAck, AnUnansweredSynchronousSendExpiresAndTheConnectionStays)
{
    TestSupport::DebugOutputCapture debug;
    Message m("0101", "S");
    Result r;
    const auto start = Clock::now();
    auto sent = SendAsync({m.record}, &r.record);
    EXPECT_EQ(MethodOf(peer.Read()), "req_send_message");
    ASSERT_EQ(sent.wait_for(std::chrono::milliseconds(kBound)), std::future_status::ready);
    EXPECT_EQ(sent.get(), ORV_ERR_TIMEOUT);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(kRequestMs - 50));
    EXPECT_EQ(r.record.Result, ORV_ERR_TIMEOUT);
    EXPECT_STREQ(r.record.CustomMessageID, "S");
    EXPECT_TRUE(debug.Contains("CMASClient::Send - no acknowledgement for [S]"));

    // The answer that comes after the expiry is dropped; the connection is still up and the
    // id is free for the next send, which gets its own answer.
    ASSERT_TRUE(peer.Send(Ack("S", 0, 1, "late", {"late"})));
    Fence();
    EXPECT_TRUE(client->IsConnected());
    Result next;
    auto again = SendAsync({m.record}, &next.record);
    ReadSendAndAnswer(Ack("S", 0, 1, "G2", {"j2"}));
    EXPECT_EQ(again.get(), 0);
    EXPECT_STREQ(next.record.ItemText, "j2");
    EXPECT_TRUE(outcomes.Seen().empty());
    EXPECT_EQ(kicks.Reasons(), (std::vector<int>{90})) << "no close, so no kickout 14";
}

TEST_F(SendAck, AnUnansweredAsynchronousSendGetsOneCallbackWithSixteen)
{
    Message m("0101", "Q");
    ASSERT_EQ(SendAsync({m.record}, nullptr).get(), 0);
    EXPECT_EQ(MethodOf(peer.Read()), "req_send_message");
    ASSERT_TRUE(outcomes.WaitFor(1, std::chrono::milliseconds(kRequestMs + kBound)));
    ASSERT_TRUE(peer.Send(Ack("Q", 0, 1, "late", {"late"})));
    Fence();
    const auto seen = outcomes.Seen();
    ASSERT_EQ(seen.size(), 1u) << "the late answer gives no second callback";
    EXPECT_EQ(seen[0].result, ORV_ERR_TIMEOUT);
    EXPECT_EQ(seen[0].id, "Q");
    EXPECT_EQ(seen[0].count, 0);
    EXPECT_EQ(seen[0].items, "");
    EXPECT_TRUE(client->IsConnected());
}

// Every send without a CustomMessageID shares the empty one: one lost answer used to hold
// them all for good.
TEST_F(SendAck, SendsBehindALostAnswerGoOnWithinTheTimeOut)
{
    Message lost("0101");
    ASSERT_EQ(SendAsync({lost.record}, nullptr).get(), 0);
    EXPECT_EQ(MethodOf(peer.Read()), "req_send_message"); // never answered

    Message behind("0102");
    const auto start = Clock::now();
    auto queued = SendAsync({behind.record}, nullptr);
    ASSERT_EQ(queued.wait_for(std::chrono::milliseconds(kRequestMs + kBound)),
              std::future_status::ready)
        << "the asynchronous send waited past the time-out";
    EXPECT_EQ(queued.get(), 0);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kRequestMs / 2))
        << "it did wait for the first one";
    ReadSendAndAnswer(Ack("", 0, 1, "G2", {"j2"}));
    ASSERT_TRUE(outcomes.WaitFor(2));
    const auto seen = outcomes.Seen();
    EXPECT_EQ(seen[0].result, ORV_ERR_TIMEOUT);
    EXPECT_EQ(seen[1].result, 0);
    EXPECT_EQ(seen[1].items, "j2");

    // And a synchronous one behind a lost asynchronous answer.
    ASSERT_EQ(SendAsync({lost.record}, nullptr).get(), 0);
    EXPECT_EQ(MethodOf(peer.Read()), "req_send_message");
    Result r;
    auto sync = SendAsync({behind.record}, &r.record);
    ReadSendAndAnswer(Ack("", 0, 1, "G3", {"j3"}));
    EXPECT_EQ(sync.get(), 0);
    EXPECT_STREQ(r.record.ItemText, "j3");
}

// The acknowledgement and a document behind it arrive in one write. The synchronous sender
// is woken before the next document's callback runs, so a callback that waits for the sender
// to return does not hold it until its deadline.
TEST_F(SendAck, ACallbackBehindTheAnswerDoesNotHoldTheSynchronousSender)
{
    Message m("0101", "S");
    Result r;
    // Handed to the callback under a lock: what orders the two is the peer's traffic.
    std::mutex handOver;
    std::shared_future<int> sent;
    Clock::time_point answered;
    std::future_status seenByCallback = std::future_status::timeout;
    Clock::duration waited{};
    kicks.SetOnCall([&](int, int) {
        std::shared_future<int> send;
        Clock::time_point since;
        {
            std::lock_guard<std::mutex> lock(handOver);
            send = sent;
            since = answered;
        }
        seenByCallback = send.wait_for(std::chrono::milliseconds(kBound));
        waited = Clock::now() - since;
    });
    {
        std::lock_guard<std::mutex> lock(handOver);
        sent = SendAsync({m.record}, &r.record).share();
    }
    ASSERT_EQ(MethodOf(peer.Read()), "req_send_message");
    {
        std::lock_guard<std::mutex> lock(handOver);
        answered = Clock::now();
    }
    ASSERT_TRUE(peer.Send(Ack("S", 0, 1, "G1", {"j1"}) + UnregistDocument(90)));
    ASSERT_TRUE(kicks.WaitFor(1));
    EXPECT_EQ(seenByCallback, std::future_status::ready);
    // Its deadline is kRequestMs after it was sent.
    EXPECT_LT(waited, std::chrono::milliseconds(kRequestMs / 2)) << "woken only at its deadline";
    EXPECT_EQ(sent.get(), 0);
    EXPECT_STREQ(r.record.ItemText, "j1");
}

TEST_F(SendAck, ConnectionLossEndsWaitsAtOnceAndDropsAsynchronousSends)
{
    Message async("0101", "X"), sync("0102", "Y");
    ASSERT_EQ(SendAsync({async.record}, nullptr).get(), 0);
    EXPECT_EQ(MethodOf(peer.Read()), "req_send_message");
    Result r;
    auto waiting = SendAsync({sync.record}, &r.record);
    EXPECT_EQ(MethodOf(peer.Read()), "req_send_message");
    peer.Close();
    EXPECT_EQ(waiting.get(), ORV_ERR_TIMEOUT);
    EXPECT_EQ(r.record.Result, ORV_ERR_TIMEOUT);
    ASSERT_TRUE(kicks.WaitFor(1));
    // Past the time-out: no expiry callback for the dropped asynchronous send either.
    std::this_thread::sleep_for(std::chrono::milliseconds(kRequestMs + 200));
    EXPECT_TRUE(outcomes.Seen().empty());
}

// Many threads sending on one handle at once share the session's keyed ciphers: every
// request the peer reads deciphers under the session key to what its sender gave, and the
// session keeps no keyed cipher once its connection is gone or it is closed.
TEST_F(SendAck, ConcurrentSendsEncipherUnderTheSessionKeyAndCloseWipesTheCiphers)
{
    constexpr int kThreads = 6;
    constexpr int kPerThread = 20;
    std::vector<std::thread> senders;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const std::string tag = std::to_string(t) + "-" + std::to_string(i);
                Message m("0" + tag, ("T" + tag).c_str());
                m.content = "text " + tag;
                m.record.Content = m.content.data();
                if (client->Sending().Send(&m.record, 1, nullptr) != ORV_OK)
                    ++failures;
            }
        });
    }
    std::vector<std::string> wrong;
    for (int n = 0; n < kThreads * kPerThread; ++n) {
        const std::string document = peer.Read();
        ASSERT_EQ(MethodOf(document), "req_send_message") << n;
        const std::string tag = FieldOf(document, "CustomMessageID").substr(1);
        std::string content, receiver;
        if (Protocol::DecryptField("key", FieldOf(document, "Content"), content) != S_OK ||
            content != "text " + tag ||
            Protocol::DecryptField("key", FieldOf(document, "ReceiveNumber"), receiver) != S_OK ||
            receiver != "0" + tag)
            wrong.push_back(tag);
    }
    for (std::thread& t : senders)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(wrong.empty()) << wrong.front();
    EXPECT_GT(client->IdleCipherCount(), 0u); // kept for the next send

    peer.Close(); // the connection is lost: the ciphers go now, not with the handle
    const auto deadline = Clock::now() + std::chrono::milliseconds(kBound);
    while ((client->IsConnected() || client->IdleCipherCount() != 0) && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(client->IsConnected());
    EXPECT_EQ(client->IdleCipherCount(), 0u);
}

TEST_F(SendAck, TerminateLeavesNoKeyedCipherBehind)
{
    Message m("0101", "T");
    ASSERT_EQ(SendAsync({m.record}, nullptr).get(), 0);
    EXPECT_EQ(MethodOf(peer.Read()), "req_send_message");
    ASSERT_EQ(client->IdleCipherCount(), 1u);
    client->Terminate();
    EXPECT_EQ(client->IdleCipherCount(), 0u);
}

TEST_F(SendAck, NoCallbackAfterTerminateReturns)
{
    Message m("0101", "T");
    ASSERT_EQ(SendAsync({m.record}, nullptr).get(), 0);
    EXPECT_EQ(MethodOf(peer.Read()), "req_send_message");
    client->Terminate();
    std::this_thread::sleep_for(std::chrono::milliseconds(kRequestMs + 200));
    EXPECT_TRUE(outcomes.Seen().empty());
}

} // namespace
} // namespace sessiontest
