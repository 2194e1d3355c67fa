// The protocol server at the process's open-file limit: a connection it cannot serve is
// closed at once (the client learns in milliseconds instead of waiting out its time-out), the
// acceptor does not spin, and it serves again once descriptors are free.
//
// The limit is lowered in this process only while the case runs; the client sockets are made
// before that, so only the server's accepts meet it.
#include "tests/unit/server/ServerFixture.h"

#include "sdk/protocol/MASMessages.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

// The sanitizers' runtimes need descriptors of their own (ASan and UBSan probe whether memory
// can be read through a pipe): at the lowered limit they report faults that are not there, such
// as an "invalid vptr" on the error category of the failed accept.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DESCRIPTOR_LIMIT_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DESCRIPTOR_LIMIT_UNDER_SANITIZER 1
#endif
#endif

namespace orvtest {
namespace {

// What one connection saw within the time it was given.
enum class Fate { Served, Closed, Silent };

void PrintTo(Fate fate, std::ostream* out)
{
    *out << (fate == Fate::Served ? "served" : fate == Fate::Closed ? "closed" : "silent");
}

// Lowers the soft open-file limit for its lifetime.
class LoweredFileLimit {
public:
    explicit LoweredFileLimit(rlim_t limit)
    {
        ok_ = ::getrlimit(RLIMIT_NOFILE, &saved_) == 0;
        rlimit lowered = saved_;
        lowered.rlim_cur = limit;
        ok_ = ok_ && ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~LoweredFileLimit()
    {
        if (ok_) {
            ::setrlimit(RLIMIT_NOFILE, &saved_);
        }
    }
    LoweredFileLimit(const LoweredFileLimit&) = delete;
    LoweredFileLimit& operator=(const LoweredFileLimit&) = delete;
    bool Ok() const { return ok_; }

private:
    rlimit saved_{};
    bool ok_ = false;
};

class DescriptorLimitTest : public ServerFixture {
protected:
    OrvServer::ServerOptions Options() override
    {
        OrvServer::ServerOptions options = ServerFixture::Options();
        options.log = [this](std::string_view line) {
            std::lock_guard<std::mutex> lock(mutex_);
            log_.emplace_back(line);
        };
        return options;
    }

    void TearDown() override
    {
        server_.reset(); // its log writes into this fixture's members
        for (int fd : sockets_) {
            ::close(fd);
        }
    }

    int NewSocket()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_GE(fd, 0);
        sockets_.push_back(fd);
        return fd;
    }

    bool ConnectTo(int fd)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(server_->ProtocolPort());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }

    // Sends a ping and waits up to `limitMs` for the answer or the end of the connection.
    static Fate PingFate(int fd, int limitMs)
    {
        std::string ping;
        Protocol::CMASRequestPing record;
        if (FAILED(Protocol::MessageBytes(record, &ping)) ||
            ::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(ping.size())) {
            return Fate::Closed; // a refused connection may already have been reset
        }
        std::string received;
        pollfd waiting{fd, POLLIN, 0};
        while (::poll(&waiting, 1, limitMs) == 1) {
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                return Fate::Closed;
            }
            received.append(chunk, static_cast<std::size_t>(n));
            if (received.find('\0') != std::string::npos) {
                return MethodOf(received.substr(0, received.find('\0'))) == "res_ping"
                           ? Fate::Served
                           : Fate::Silent;
            }
        }
        return Fate::Silent;
    }

    bool Logged(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& line : log_) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    std::vector<int> sockets_;
    std::mutex mutex_;
    std::vector<std::string> log_;
};

// The lowest descriptor number not in use.
int LowestFreeDescriptor()
{
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
    }
    return fd;
}

TEST_F(DescriptorLimitTest, ConnectionsPastTheLimitAreClosedAtOnceAndServingResumes)
{
#ifdef DESCRIPTOR_LIMIT_UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizer's runtime needs descriptors at the lowered limit";
#endif
    constexpr int kClients = 6;
    std::vector<int> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(NewSocket());
    }
    const int later = NewSocket(); // for after the first ones have gone
    // One session served before the limit, so the server's paths have run once: nothing in
    // the window below should need a descriptor of its own (a sanitizer's memory probe opens
    // a pipe, and test messages are built only after the limit is back).
    const int warm = NewSocket();
    ASSERT_TRUE(ConnectTo(warm));
    ASSERT_EQ(PingFate(warm, 2000), Fate::Served);

    std::vector<Fate> fates;
    bool allClosed = false;
    Fate afterwards = Fate::Silent;
    {
        // Room for two accepted connections at most; the server holds its spare already.
        const int lowest = LowestFreeDescriptor();
        ASSERT_GE(lowest, 0);
        LoweredFileLimit limit(static_cast<rlim_t>(lowest + 2));
        ASSERT_TRUE(limit.Ok());
        for (int fd : clients) {
            if (!ConnectTo(fd)) { // the kernel completes it whether or not it is accepted
                break;
            }
        }
        for (int fd : clients) {
            fates.push_back(PingFate(fd, 2000));
        }
        // Still at the lowered limit: once the served sessions have gone, a new client is
        // served, so the spare came back and the acceptor kept going.
        for (int fd : clients) {
            ::shutdown(fd, SHUT_RDWR);
        }
        ::shutdown(warm, SHUT_RDWR);
        allClosed = server_->WaitUntil(
            [&] {
                for (const auto& s : server_->Sessions()) {
                    if (s.state != OrvServer::SessionState::Closed) {
                        return false;
                    }
                }
                return true;
            },
            5s);
        if (allClosed && ConnectTo(later)) {
            afterwards = PingFate(later, 2000);
        }
    }

    ASSERT_EQ(fates.size(), static_cast<std::size_t>(kClients));
    int served = 0;
    int closed = 0;
    for (int i = 0; i < kClients; ++i) {
        EXPECT_NE(fates[i], Fate::Silent) << "client " << i; // a client left waiting is the fault
        served += fates[i] == Fate::Served;
        closed += fates[i] == Fate::Closed;
    }
    EXPECT_GE(served, 1);
    EXPECT_LE(served, 2);
    EXPECT_GE(closed, kClients - 2);
    EXPECT_TRUE(Logged("out of file descriptors"));
    EXPECT_TRUE(allClosed);
    EXPECT_EQ(afterwards, Fate::Served);
}

} // namespace
} // namespace orvtest
