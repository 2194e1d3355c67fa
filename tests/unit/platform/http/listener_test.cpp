// The loopback HTTP listener (platform/http) with one route, against raw connections: replies
// in one piece on kept-alive TCP_NODELAY connections, requests bounded by their deadline
// whatever their pace, and the per-peer cap.
#include "platform/http/HttpServer.h"
#include "tests/support/HttpProbe.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using orvtest::ConnectLoopback;
using orvtest::Exchange;
using orvtest::HttpReply;

const std::string kRequest = "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

class ListenerTest : public ::testing::Test {
protected:
    void Start(const Platform::Http::Limits& limits)
    {
        TearDown();
        server_ = Platform::Http::NewServer(limits);
        // Large enough that a head and a body written apart would arrive apart.
        server_->Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(1000, 'h'), "text/plain");
        });
        port_ = static_cast<std::uint16_t>(server_->bind_to_any_port("127.0.0.1"));
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running())
            std::this_thread::sleep_for(1ms);
    }
    void TearDown() override
    {
        if (server_) {
            server_->stop();
            thread_.join();
            server_.reset();
        }
    }

    // Waits (bounded) until `done` holds.
    template <class F> static bool Eventually(F done)
    {
        for (auto until = std::chrono::steady_clock::now() + 5s;
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms)) {
            if (done())
                return true;
        }
        return done();
    }

    std::unique_ptr<httplib::Server> server_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// A reply written as head and body on a socket with Nagle's algorithm on waits for the
// client's delayed acknowledgement (~40 ms a call); browsers keep a connection for many calls.
TEST_F(ListenerTest, RepliesInOnePieceOnANoDelayConnectionKeptForManyRequests)
{
    Start({});
    auto client = ConnectLoopback(port_);
    ASSERT_TRUE(client);
    for (int i = 0; i < 50; ++i) {
        const HttpReply reply = Exchange(*client, kRequest);
        ASSERT_EQ(reply.status, 200) << "request " << i << " on the same connection";
        EXPECT_EQ(reply.body.size(), 1000u);
        EXPECT_TRUE(reply.oneRead) << "request " << i << ": head and body came apart";
        EXPECT_EQ(reply.head.find("Connection: close"), std::string::npos) << "request " << i;
    }
    const int end = orvtest::ServerEndOf(*client);
    ASSERT_GE(end, 0);
    EXPECT_TRUE(orvtest::NoDelay(end));
}

// Connections that send a byte at a time hold only their own threads, and lose their
// connection when the request's deadline passes although bytes keep coming.
TEST_F(ListenerTest, TricklingRequestsNeitherHoldOthersUpNorOutliveTheirDeadline)
{
    Platform::Http::Limits limits;
    limits.request = 300ms;
    Start(limits);
    orvtest::Tricklers slow(port_, 12, 20); // more than a pool of workers would have
    ASSERT_EQ(slow.Connected(), 12u);
    EXPECT_TRUE(slow.AllTaken()) << "some connections were never read";
    for (int i = 0; i < 3; ++i) {
        auto client = ConnectLoopback(port_);
        ASSERT_TRUE(client);
        EXPECT_EQ(Exchange(*client, kRequest, 2000).status, 200)
            << "an ordinary request waited behind trickling ones";
    }
    EXPECT_TRUE(Eventually([&] { return slow.Closed() == 12; }))
        << slow.Closed() << " of 12 trickling requests closed at their deadline";
}

// All local programs connect from 127.0.0.1; a peer is the user owning the other end. At its
// cap, or at the listener's total, an idle connection gives way to a new one; connections
// reading a request never do, and the new one is refused.
TEST_F(ListenerTest, AtACapAnIdleConnectionGivesWayElseTheNewOneIsRefused)
{
    const struct {
        const char* name;
        std::size_t perPeer;
        std::size_t connections;
    } cases[] = {{"per peer", 3, 256}, {"in total", 32, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Platform::Http::Limits limits;
        limits.perPeer = c.perPeer;
        limits.connections = c.connections;
        Start(limits);
        std::vector<std::unique_ptr<orvtest::LoopbackConnection>> idle;
        for (int i = 0; i < 3; ++i) {
            idle.push_back(ConnectLoopback(port_));
            ASSERT_EQ(Exchange(*idle.back(), kRequest).status, 200);
        }
        auto fourth = ConnectLoopback(port_);
        EXPECT_EQ(Exchange(*fourth, kRequest).status, 200);
        // One of the three gave way (the oldest idle one: which that is depends on when each
        // thread, having written its reply, marked its connection idle again).
        int served = 0;
        for (auto& connection : idle)
            served += Exchange(*connection, kRequest).status == 200 ? 1 : 0;
        EXPECT_EQ(served, 2) << "more connections than the cap, or more than one lost";
        idle.clear();
        fourth.reset();
        // Until the server has let go of them: a connection it is still ending is reading (an
        // end of stream), not idle, and would keep a new one out.
        EXPECT_TRUE(Eventually([&] { return orvtest::AcceptedOn(port_) == 0; }))
            << orvtest::AcceptedOn(port_) << " closed connections still held";

        // One at a time: a connection that has sent nothing yet is idle, and may give way.
        std::vector<std::unique_ptr<orvtest::Tricklers>> slow;
        for (int i = 0; i < 3; ++i) {
            slow.push_back(std::make_unique<orvtest::Tricklers>(port_, 1, 20));
            ASSERT_TRUE(slow.back()->AllTaken());
        }
        auto refused = ConnectLoopback(port_);
        ASSERT_TRUE(refused);
        bool closed = false;
        const std::string answer = refused->ReceiveUntilClosed(2000, &closed);
        EXPECT_TRUE(closed);
        EXPECT_EQ(answer.rfind("HTTP/1.1 503 ", 0), 0u) << answer;
        for (const auto& one : slow)
            EXPECT_EQ(one->Closed(), 0u) << "a connection reading its request was given up";
    }
}

TEST(PeerOfTest, NamesTheUserOwningTheOtherEnd)
{
    orvtest::LoopbackListener listener;
    ASSERT_TRUE(listener.ok());
    auto mine = ConnectLoopback(listener.Port());
    auto accepted = listener.Accept();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(Platform::Http::PeerOf(accepted->Handle()), "uid " + std::to_string(getuid()));

    if (getuid() != 0)
        GTEST_SKIP() << "a connection of another user needs root to make";
    int hold[2];
    ASSERT_EQ(pipe(hold), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls from here: the parent runs threads.
        close(hold[1]);
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(listener.Port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
            _exit(3);
        char byte;
        (void)read(hold[0], &byte, 1); // until the parent has looked
        _exit(0);
    }
    close(hold[0]);
    auto theirs = listener.Accept();
    ASSERT_TRUE(theirs);
    EXPECT_EQ(Platform::Http::PeerOf(theirs->Handle()), "uid 65534");
    close(hold[1]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
