/*
 * Runs a small WebDAV store over TCP: one acceptor thread takes connections, and each connection
 * gets its own thread that reads requests one after another. Each request passes through head
 * parsing, the length check, the credential check and the fault check before Route hands it to the
 * MKCOL, PUT or GET handler. Tokens, faults, the connection list and recorded uploads share
 * mutex_, while the planted GET body and the registry keyed by server state each have a mutex of
 * their own. Start must succeed before anything is served, and Stop shuts the listener, then every
 * connection, and joins every thread; the destructor calls Stop before removing a temporary root.
 */
#include "server/storage/StorageService.h"

#include "server/control/AccessToken.h"

#include "platform/comlite/Win32Errors.h"
#include "platform/file/AtomicFile.h"
#include "server/storage/DavRequest.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OrvServer {

namespace {

// ReadHead refuses with 400 once its buffer passes this size without a blank line. The check runs
// before each recv, so the buffer may grow up to 8191 bytes past it first.
constexpr std::size_t kMaxHead = 16 * 1024;
// Buffer size for each read of a PUT body and of a GET file: a 1 MiB file goes out in four reads.
constexpr std::size_t kChunk = 256 * 1024;

// send may take only part of the buffer, so this loops and retries on EINTR. MSG_NOSIGNAL turns a
// vanished peer into a false return instead of SIGPIPE; an error or a zero-byte send also returns
// false.
bool SendAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A status not listed here goes out with the word "Status" as its reason.
const char* Reason(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 500:
        return "Internal Server Error";
    case 507:
        return "Insufficient Storage";
    default:
        return "Status";
    }
}

// For example, SendStatus(fd, 404, false) writes "HTTP/1.1 404 Not Found", Content-Length: 0 and a
// blank line. With close set it adds Connection: close, because no further request will be read.
bool SendStatus(int fd, int status, bool close)
{
    char head[256];
    const int n = std::snprintf(head, sizeof head, "HTTP/1.1 %d %s\r\nContent-Length: 0\r\n%s\r\n",
                                status, Reason(status), close ? "Connection: close\r\n" : "");
    return SendAll(fd, head, static_cast<std::size_t>(n));
}

} // namespace

// The thread sets done as its last act, so Reap(false) joins it without waiting long. The
// descriptor is closed only after that join.
struct CStorageService::Connection {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
};

namespace {

std::mutex g_plantedMutex;
// PlantedGet returns a copy taken under the lock, so a GET in progress keeps its body even if the
// body is replaced or reset meanwhile.
std::optional<std::string> g_planted; // protected by g_plantedMutex

std::optional<std::string> PlantedGet()
{
    std::lock_guard<std::mutex> lock(g_plantedMutex);
    return g_planted;
}

} // namespace

void PlantEveryStorageGet(std::optional<std::string> body)
{
    std::lock_guard<std::mutex> lock(g_plantedMutex);
    g_planted = std::move(body);
}

// An empty root makes a unique directory under $TMPDIR, or /tmp when that is unset or empty, and
// marks it for removal in the destructor. If mkdtemp fails, root_ stays empty and Start returns
// E_FAIL. A given root is created with its parents, and errors are ignored.
CStorageService::CStorageService(std::string root, Log log)
    : root_(std::move(root)), log_(std::move(log))
{
    if (root_.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/orvmsg-storage-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) {
            root_ = pattern;
            ownsRoot_ = true;
        }
    } else {
        std::error_code ec;
        std::filesystem::create_directories(root_, ec);
    }
}

CStorageService::~CStorageService()
{
    Stop();
    if (ownsRoot_) {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
}

HRESULT CStorageService::Start(const std::string& address, std::uint16_t port)
{
    if (root_.empty())
        return E_FAIL;
    // The same address as the other listeners, IPv4 or IPv6.
    sockaddr_storage storage{};
    socklen_t length = 0;
    // v4 and v6 alias the same zeroed storage; IPv4 text is tried first, and only the family that
    // parses is filled in, with length to match.
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    } else {
        return E_INVALIDARG;
    }
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Platform::HResultFromErrno(errno);
    // SO_REUSEADDR lets a restarted service bind the port while old connections linger in
    // TIME_WAIT.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 64) != 0) {
        const int err = errno;
        ::close(fd);
        return Platform::HResultFromErrno(err);
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
    address_ = address;
    port_.store(ntohs(storage.ss_family == AF_INET6 ? v6->sin6_port : v4->sin_port));
    listenFd_ = fd;
    // Cleared before the acceptor starts, so a Start after a Stop accepts again.
    stopping_.store(false);
    acceptor_ = std::thread([this] { AcceptLoop(); });
    return S_OK;
}

void CStorageService::Stop()
{
    if (listenFd_ < 0)
        return;
    stopping_.store(true);
    // Wakes accept(); the descriptor is closed only once the acceptor has left.
    ::shutdown(listenFd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listenFd_);
    listenFd_ = -1;
    {
        // Shutting each socket wakes its thread from a blocked recv or send, so the Reap(true)
        // that follows can join them all.
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& connection : connections_)
            ::shutdown(connection->fd, SHUT_RDWR);
    }
    Reap(true);
    port_.store(0);
}

// Connections are moved out under mutex_ but joined and closed outside it, because a serving
// thread may still need mutex_ (CheckCredential) before it can finish. With all false, only
// connections whose thread has set done are taken.
void CStorageService::Reap(bool all)
{
    std::list<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (all || (*it)->done.load()) {
                finished.push_back(std::move(*it));
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& connection : finished) {
        connection->thread.join();
        ::close(connection->fd);
    }
}

void CStorageService::AcceptLoop()
{
    // The loop ends on stopping_ or on any accept error other than EINTR and ECONNABORTED, such as
    // the one Stop's shutdown causes.
    while (!stopping_.load()) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            break;
        }
        // Heads and bodies go out as separate writes; without it the second waits for the
        // client's delayed acknowledgement.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Finished connections are cleared on each accept, so the list holds live connections plus
        // those finished since the last accept.
        Reap(false);
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        Connection* raw = connection.get();
        // The lock is held from the stopping_ check through push_back and the thread start. A
        // connection accepted just as Stop begins is closed here instead of being added to the
        // list.
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_.load()) {
            ::close(fd);
            break;
        }
        connections_.push_back(std::move(connection));
        // raw stays valid: connections_ owns the Connection, and only Reap destroys it, after
        // joining this thread.
        raw->thread = std::thread([this, raw] {
            Serve(raw);
            // The peer learns at once that the connection is over (a cut transfer included);
            // the descriptor itself is closed when the thread is joined.
            ::shutdown(raw->fd, SHUT_RDWR);
            raw->done.store(true);
        });
    }
}

std::string CStorageService::BaseUrl() const
{
    // RFC 3986: an IPv6 address stands in brackets.
    const bool v6 = address_.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + address_ + "]" : address_) + ":" + std::to_string(port_.load()) +
           std::string(Dav::kPrefix);
}

std::string CStorageService::IssueToken(std::uint32_t sizeLimit)
{
    // Tokens are never removed from tokens_, so a token stays valid for the service's lifetime,
    // and PUTs under it may reach its sizeLimit.
    std::string token = RandomHex(16);
    std::lock_guard<std::mutex> lock(mutex_);
    tokens_[token] = sizeLimit;
    return token;
}

bool CStorageService::LocalPathOf(std::string_view storagePath, std::string* local) const
{
    if (!Dav::IsConfinedPath(storagePath))
        return false;
    *local = root_ + std::string(storagePath);
    return true;
}

int CStorageService::OpenStored(std::string_view storagePath, Platform::CRegularFile* file) const
{
    // A path that fails the confinement check gives EINVAL before any open is tried.
    if (!Dav::IsConfinedPath(storagePath))
        return EINVAL;
    return file->OpenBeneath(root_.c_str(), storagePath);
}

HRESULT CStorageService::MakeParents(std::string_view storagePath)
{
    std::string local;
    if (!LocalPathOf(storagePath, &local))
        return E_INVALIDARG;
    std::error_code ec;
    // Creates only the parent of the last component: for "/conv/1/out.tif" it creates /conv/1
    // under the root. Directories that already exist are not an error.
    std::filesystem::create_directories(std::filesystem::path(local).parent_path(), ec);
    return ec ? E_FAIL : S_OK;
}

void CStorageService::SetFaults(const StorageFaults& faults)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied whole under mutex_, so Faults() and CheckCredential never see half of one setting and
    // half of another.
    faults_ = faults;
}

StorageFaults CStorageService::Faults() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

void CStorageService::RecordUpload(StoredUpload upload)
{
    std::lock_guard<std::mutex> lock(mutex_);
    uploads_.push_back(std::move(upload));
}

std::vector<StoredUpload> CStorageService::Uploads() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return uploads_;
}

// One request as the steps and handlers below see it. Each of them answers whether the
// connection goes on to its next request; one that ends it has written whatever answer there is.
struct CStorageService::Exchange {
    // pending refers to Serve's buffer, so bytes read past one request carry over into the next
    // Exchange.
    Exchange(int socket, std::string& bytes) : fd(socket), pending(bytes) {}

    const int fd;
    // The connection's bytes read past the last head: the start of this request's body, or of
    // the next request.
    std::string& pending;
    Dav::Request request;
    long long length = 0; // Content-Length, 0 when absent
    // What the credential allows and the faults in force when the request arrived.
    std::uint32_t sizeLimit = 0;
    StorageFaults faults;
    // The storage path the target names, and its file under Root() without trailing slashes.
    std::string path;
    std::string local;
};

namespace {

// Any refusal before a body was read ends the connection: the body is never drained.
bool Refuse(int fd, int status)
{
    (void)SendStatus(fd, status, true);
    // Always false, so a step can end with return Refuse(...).
    return false;
}

// The head of a 200 answer whose body of `size` bytes follows.
bool SendBodyHead(int fd, long long size)
{
    // Big enough: the fixed text plus at most 20 characters for the size.
    char head[200];
    const int n = std::snprintf(head, sizeof head,
                                "HTTP/1.1 200 OK\r\nContent-Length: %lld\r\n"
                                "Content-Type: application/octet-stream\r\n\r\n",
                                size);
    return SendAll(fd, head, static_cast<std::size_t>(n));
}

} // namespace

void CStorageService::Serve(Connection* connection)
{
    std::string pending;
    for (;;) {
        // A fresh Exchange per request keeps the request, length, limit, faults and path from
        // leaking into the next one; only pending carries over. The chain stops at the first step
        // that returns false, and the thread then shuts the socket.
        Exchange exchange(connection->fd, pending);
        if (!ReadHead(exchange) || !ReadLength(exchange) || !CheckCredential(exchange) ||
            !InjectRefusal(exchange) || !Route(exchange))
            return;
    }
}

bool CStorageService::ReadHead(Exchange& exchange)
{
    std::string& buffer = exchange.pending;
    char chunk[8192];
    std::size_t headEnd;
    // Example: a buffer holding "GET /x HTTP/1.1\r\nA: b\r\n\r\nXY" has headEnd 21. ParseHead gets
    // the first 23 bytes, ending with the last header's CRLF, and erasing 25 leaves "XY" for the
    // body.
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > kMaxHead)
            return Refuse(exchange.fd, 400);
        const ssize_t n = ::recv(exchange.fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // A closed or failed socket ends the connection quietly, with no answer.
        if (n <= 0)
            return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    if (!Dav::ParseHead(buffer.substr(0, headEnd + 2), &exchange.request))
        return Refuse(exchange.fd, 400);
    buffer.erase(0, headEnd + 4);
    return true;
}

// Bodies come with a Content-Length only: a chunked one is refused (411).
bool CStorageService::ReadLength(Exchange& exchange)
{
    const auto& headers = exchange.request.headers;
    // Content-Length wins when Transfer-Encoding is also present. "12" gives 12, while "", "12x"
    // and "-1" give 400.
    if (auto it = headers.find("content-length"); it != headers.end()) {
        char* end = nullptr;
        exchange.length = std::strtoll(it->second.c_str(), &end, 10);
        if (end == it->second.c_str() || *end != '\0' || exchange.length < 0)
            return Refuse(exchange.fd, 400);
    } else if (headers.count("transfer-encoding") != 0) {
        return Refuse(exchange.fd, 411);
    }
    return true;
}

// "Authorization: Bearer <token>" with a token this service issued, else 401. The faults are
// read under the same lock, so a request sees one setting whole.
bool CStorageService::CheckCredential(Exchange& exchange)
{
    bool known = false;
    {
        // The header is looked up before the lock, because the exchange's headers are its own. The
        // faults are copied even when the token is unknown.
        const auto it = exchange.request.headers.find("authorization");
        std::lock_guard<std::mutex> lock(mutex_);
        exchange.faults = faults_;
        if (it != exchange.request.headers.end() && it->second.rfind("Bearer ", 0) == 0) {
            // "Bearer " is 7 characters, so everything after it is the token.
            const auto token = tokens_.find(it->second.substr(7));
            if (token != tokens_.end()) {
                known = true;
                exchange.sizeLimit = token->second;
            }
        }
    }
    return known || Refuse(exchange.fd, 401);
}

bool CStorageService::InjectRefusal(Exchange& exchange)
{
    const int status = exchange.faults.refuseStatus;
    return status == 0 || Refuse(exchange.fd, status);
}

// A planted GET is answered before its target is read: it may name any path at all.
bool CStorageService::Route(Exchange& exchange)
{
    const std::string& method = exchange.request.method;
    if (method == "GET") {
        // Checked before ResolvePath, so a planted GET's target is never validated.
        if (std::optional<std::string> planted = PlantedGet())
            return HandlePlantedGet(exchange, *planted);
    }
    if (!ResolvePath(exchange))
        return false;
    static constexpr struct {
        std::string_view method;
        bool (CStorageService::*handle)(Exchange&);
    } kHandlers[] = {
        {"MKCOL", &CStorageService::HandleMkcol},
        {"PUT", &CStorageService::HandlePut},
        {"GET", &CStorageService::HandleGet},
    };
    for (const auto& handler : kHandlers) {
        if (method == handler.method)
            return (this->*handler.handle)(exchange);
    }
    return HandleUnsupported(exchange);
}

bool CStorageService::ResolvePath(Exchange& exchange)
{
    if (!Dav::StoragePathOf(exchange.request.target, &exchange.path) ||
        !LocalPathOf(exchange.path, &exchange.local))
        return Refuse(exchange.fd, 400);
    std::string& local = exchange.local;
    // Trailing slashes are trimmed, but never below the root plus one character: ".../root/dir//"
    // becomes ".../root/dir", so stat and mkdir see the bare name.
    while (local.size() > root_.size() + 1 && local.back() == '/')
        local.pop_back();
    return true;
}

bool CStorageService::HandleMkcol(Exchange& exchange)
{
    // Counts every MKCOL that reaches its handler, refused ones included.
    mkcols_.fetch_add(1);
    if (exchange.length != 0)
        return Refuse(exchange.fd, 415);
    const char* local = exchange.local.c_str();
    struct stat st {};
    int status = 201;
    // Anything already at the path gives 405. From mkdir, ENOENT or ENOTDIR means the parent is
    // missing or is not a directory, so 409.
    if (::stat(local, &st) == 0)
        status = 405;
    else if (::mkdir(local, 0755) != 0)
        status = errno == ENOENT || errno == ENOTDIR ? 409 : 500;
    return SendStatus(exchange.fd, status, false);
}

bool CStorageService::HandlePut(Exchange& exchange)
{
    const int fd = exchange.fd;
    const std::string& local = exchange.local;
    // The limit is the one from this request's token; a zero-length PUT always passes.
    if (exchange.length > static_cast<long long>(exchange.sizeLimit))
        return Refuse(fd, 413);
    struct stat st {};
    const std::filesystem::path file(local);
    // PUT never creates directories, so the parent must already exist, for example from an earlier
    // MKCOL.
    if (::stat(file.parent_path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Refuse(fd, 409);
    // The interim 100 Continue is sent only after the limit and parent checks, so the client hears
    // a refusal before it sends its body. 25 is the length of the literal.
    if (Dav::Lower(exchange.request.headers["expect"]) == "100-continue" &&
        !SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n", 25))
        return false;
    // The upload takes the stored name only once every byte arrived.
    const bool existed = ::stat(local.c_str(), &st) == 0;
    Platform::CAtomicFile out;
    if (out.Open(local.c_str(), Platform::AtomicMode::Replace, ".part") != 0)
        return Refuse(fd, 500);
    long long received = 0;
    // On a cut or failed write, no status is written and Commit is not reached. The client learns
    // of the failure only from the thread's shutdown.
    if (!ReceiveBody(exchange, &out, &received) || out.Commit() != 0) {
        log_("storage: PUT " + exchange.path + " cut off after " + std::to_string(received) +
             " bytes");
        return false;
    }
    return SendStatus(fd, existed ? 204 : 201, false);
}

// The PUT's body into `out`: what came with the head first, then the rest from the socket.
// False when the peer left, a write failed or the fault cut the transfer; *received counts the
// bytes taken either way.
bool CStorageService::ReceiveBody(Exchange& exchange, Platform::CAtomicFile* out,
                                  long long* received)
{
    const long long length = exchange.length;
    const long long dieAfter = exchange.faults.dieAfterBytes;
    std::string& pending = exchange.pending;
    // Only the bytes of pending that belong to this body are taken. With length 10 and 25 bytes
    // pending, 10 are written and 15 stay for the next request.
    const std::size_t head = static_cast<std::size_t>(
        std::min<long long>(length, static_cast<long long>(pending.size())));
    bool ok = out->Write(pending.data(), head) == 0;
    pending.erase(0, head);
    *received = static_cast<long long>(head);
    std::vector<char> big(kChunk);
    while (ok && *received < length) {
        // The cut is checked only before each recv, after the bytes from pending. With dieAfter 0
        // and nothing pending the transfer is cut at once, but a body that came whole with its
        // head is never cut, and one recv can carry received past dieAfter.
        if (dieAfter >= 0 && *received >= dieAfter)
            return false;
        const std::size_t want = static_cast<std::size_t>(
            std::min<long long>(length - *received, static_cast<long long>(big.size())));
        const ssize_t n = ::recv(exchange.fd, big.data(), want, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        ok = out->Write(big.data(), static_cast<std::size_t>(n)) == 0;
        *received += n;
    }
    return ok;
}

bool CStorageService::HandleGet(Exchange& exchange)
{
    Platform::CRegularFile stored;
    // Any open failure, including EINVAL or a symbolic link, answers 404 and keeps the connection.
    if (OpenStored(exchange.path, &stored) != 0)
        return SendStatus(exchange.fd, 404, false);
    return SendBodyHead(exchange.fd, static_cast<long long>(stored.Size())) &&
           SendFile(exchange, &stored);
}

// The file's bytes after its head, up to the fault's cut. A file that reads shorter than its
// announced size ends the connection: only a close tells the client.
bool CStorageService::SendFile(Exchange& exchange, Platform::CRegularFile* stored)
{
    const long long dieAfter = exchange.faults.dieAfterBytes;
    std::vector<char> big(kChunk);
    long long sent = 0;
    for (;;) {
        std::size_t want = big.size();
        // Reads are capped so that exactly dieAfter bytes go out. With dieAfter 300000, reads of
        // 262144 and then 37856 are sent, and the next pass ends the connection; a file shorter
        // than that ends normally when a read returns 0.
        if (dieAfter >= 0) {
            if (sent >= dieAfter)
                return false;
            want = static_cast<std::size_t>(
                std::min<long long>(dieAfter - sent, static_cast<long long>(want)));
        }
        std::size_t r = 0;
        if (stored->ReadSome(big.data(), want, &r) != 0)
            return false;
        if (r == 0)
            return true;
        if (!SendAll(exchange.fd, big.data(), r))
            return false;
        sent += static_cast<long long>(r);
    }
}

bool CStorageService::HandlePlantedGet(Exchange& exchange, const std::string& body)
{
    // The planted copy goes out whatever the target names; the target is only logged.
    if (!SendBodyHead(exchange.fd, static_cast<long long>(body.size())) ||
        !SendAll(exchange.fd, body.data(), body.size()))
        return false;
    log_("storage: GET " + exchange.request.target + " answered with the planted body");
    return true;
}

// Every other method (DELETE, PROPFIND, ...) is refused and ends the connection.
bool CStorageService::HandleUnsupported(Exchange& exchange)
{
    return Refuse(exchange.fd, 405);
}

namespace {

std::mutex g_registryMutex;
std::map<const CServerState*, std::shared_ptr<CStorageService>>& Registry()
{
    // A function-local static, built on first use under g_registryMutex.
    static std::map<const CServerState*, std::shared_ptr<CStorageService>> registry;
    return registry;
}

} // namespace

std::shared_ptr<CStorageService> StorageOf(const CServerState& state)
{
    std::lock_guard<std::mutex> lock(g_registryMutex);
    const auto it = Registry().find(&state);
    // Returns a shared_ptr copy, so a caller keeps the service alive even after WithdrawStorage.
    return it == Registry().end() ? nullptr : it->second;
}

void PublishStorage(const CServerState& state, std::shared_ptr<CStorageService> service)
{
    std::lock_guard<std::mutex> lock(g_registryMutex);
    // Publishing again for the same state replaces the previous service.
    Registry()[&state] = std::move(service);
}

void WithdrawStorage(const CServerState& state)
{
    std::lock_guard<std::mutex> lock(g_registryMutex);
    Registry().erase(&state);
}

} // namespace OrvServer
