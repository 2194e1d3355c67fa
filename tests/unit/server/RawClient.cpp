/*
 * Connects a TCP socket to a loopback port, writes raw bytes to it, and keeps what it reads in
 * pending_, from which zero-terminated documents or raw byte counts are cut. ReadSome is the only
 * reader: each call does one poll and at most one recv, then either appends to pending_ or sets
 * closed_. Next, WaitClosed and ReadRaw each fix one deadline on entry and pass ReadSome only the
 * time left, so a call never waits longer than its own limit in total. HttpRequest sends a whole
 * request with "Connection: close" on a RawClient of its own and takes the server's close as the
 * end of the answer. RegisterDemo sends req_regist with the demo account.
 */
#include "tests/unit/server/RawClient.h"

#include "server/MessageServer.h"

#include "sdk/hvtl/CXmlArchive.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvtest {

namespace {

int Remaining(std::chrono::steady_clock::time_point deadline)
{
    // Clamped at zero, because poll with a negative timeout would wait without limit; once the
    // deadline has passed, each read becomes a check that does not block.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

std::string MethodOf(const std::string& text)
{
    HVTL::CRefPtr<HVTL::CHeapStream> stream;
    // Any failure, in the stream or in reading the head, gives the empty string the header
    // promises.
    if (FAILED(HVTL::CHeapStream::Create(stream.AdoptOut()))) {
        return {};
    }
    std::string method;
    HVTL::CXmlArchive archive;
    if (FAILED(stream->Write(text.data(), static_cast<ULONG>(text.size()), nullptr)) ||
        FAILED(archive.ReadHead(stream.get(), "MAS", "method", &method))) {
        method.clear();
    }
    return method;
}

RawClient::RawClient(std::uint16_t port)
{
    // If this fails, fd_ stays negative and Connected() reports false; SOCK_CLOEXEC keeps the
    // socket out of processes started with exec.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        // Reset to -1 so the destructor does not close the socket a second time and Connected()
        // reports false.
        fd_ = -1;
        return;
    }
    // TCP_NODELAY sends small documents at once, without waiting for more data. The result of
    // setsockopt is ignored.
    int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

RawClient::~RawClient()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool RawClient::SendBytes(const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the test process. Partial sends loop on, EINTR retries, and 0 or any
        // other error gives false.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool RawClient::ReadSome(int timeoutMs)
{
    if (closed_ || fd_ < 0) {
        return false;
    }
    pollfd p{fd_, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    // A time-out returns false without setting closed_, so a later call can still read.
    if (rc <= 0) {
        return false;
    }
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
        closed_ = true; // end of stream or reset
        return false;
    }
    pending_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

std::optional<std::string> RawClient::Next(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // pending_ is checked before any read, so documents that came in one recv are handed out
        // one per call. For example, "A\0B\0" gives "A" and leaves "B\0" for the next call.
        const std::size_t end = pending_.find('\0');
        if (end != std::string::npos) {
            std::string document = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return document;
        }
        if (!ReadSome(Remaining(deadline))) {
            // This happens on time-out or close; a partial document without its zero byte stays in
            // pending_.
            return std::nullopt;
        }
    }
}

bool RawClient::WaitClosed(int timeoutMs, std::string* rest)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!closed_ && Remaining(deadline) > 0) {
        ReadSome(Remaining(deadline));
    }
    if (rest) {
        *rest = pending_;
    }
    // pending_ is emptied whether or not rest was given, so a later Next or ReadRaw sees only
    // bytes that arrive afterwards.
    pending_.clear();
    return closed_;
}

std::string RawClient::ReadRaw(std::size_t count, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The loop body is empty: it reads until enough bytes are held or ReadSome fails. A recv can
    // bring more than count; the surplus stays in pending_. For example, count 22 and 30 bytes
    // read gives 22 bytes back and leaves 8.
    while (pending_.size() < count && ReadSome(Remaining(deadline))) {
    }
    std::string taken = pending_.substr(0, std::min(count, pending_.size()));
    pending_.erase(0, taken.size());
    return taken;
}

HttpAnswer HttpGet(std::uint16_t port, const std::string& path, int timeoutMs)
{
    return HttpRequest(port, "GET", path, std::nullopt, timeoutMs);
}

HttpAnswer HttpRequest(std::uint16_t port, const std::string& method, const std::string& path,
                       const std::optional<std::string>& body, int timeoutMs,
                       const std::vector<std::string>& headerLines)
{
    HttpAnswer answer;
    RawClient client(port);
    // A Host among the lines replaces the default one.
    const bool host =
        std::any_of(headerLines.begin(), headerLines.end(),
                    [](const std::string& line) { return line.rfind("Host:", 0) == 0; });
    // The "Host:" check above is a case-sensitive prefix test. Every line supplied by the caller
    // follows the default lines.
    std::string request = method + " " + path + " HTTP/1.1\r\n" +
                          (host ? "" : "Host: 127.0.0.1\r\n") + "Connection: close\r\n";
    for (const std::string& line : headerLines) {
        request += line + "\r\n";
    }
    if (body) {
        request += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body->size()) +
                   "\r\n\r\n" + *body;
    } else {
        request += "\r\n";
    }
    if (!client.Connected() || !client.SendBytes(request)) {
        return answer;
    }
    std::string all;
    // No Content-Length parsing takes place: the answer is whatever was read before the server
    // closed.
    if (!client.WaitClosed(timeoutMs, &all)) {
        return answer; // no whole answer in time
    }
    const std::size_t head = all.find("\r\n\r\n");
    // An answer that is not HTTP/1.1 or has no blank line leaves status 0.
    if (all.compare(0, 9, "HTTP/1.1 ") != 0 || head == std::string::npos) {
        return answer;
    }
    // For example, "HTTP/1.1 403 Forbidden\r\nX: y\r\n\r\nno" gives status 403, the head "HTTP/1.1
    // 403 Forbidden\r\nX: y\r\n" and the body "no".
    answer.status = std::atoi(all.c_str() + 9);
    answer.head = all.substr(0, head + 2);
    answer.body = all.substr(head + 4);
    return answer;
}

int RawClient::RegisterDemo()
{
    const OrvServer::Account demo = OrvServer::DemoAccount();
    Protocol::CMASRequestRegist regist;
    regist.ServiceProviderID = demo.serviceProviderId;
    regist.EndUserID = demo.endUserId;
    regist.AuthTicket = demo.authTicket;
    regist.AuthKey = demo.authKey;
    regist.Version = "1.0.1.0";
    if (!Send(regist)) {
        return -1;
    }
    auto answer = NextAs<Protocol::CMASResponseRegist>();
    // Gives -1 if the send fails or if no res_regist can be parsed within the default 5 s.
    return answer ? answer->Result : -1;
}

} // namespace orvtest
