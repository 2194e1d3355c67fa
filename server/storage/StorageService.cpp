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

constexpr std::size_t kMaxHead = 16 * 1024;
constexpr std::size_t kChunk = 256 * 1024;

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

bool SendStatus(int fd, int status, bool close)
{
    char head[256];
    const int n = std::snprintf(head, sizeof head, "HTTP/1.1 %d %s\r\nContent-Length: 0\r\n%s\r\n",
                                status, Reason(status), close ? "Connection: close\r\n" : "");
    return SendAll(fd, head, static_cast<std::size_t>(n));
}

} // namespace

struct CStorageService::Connection {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
};

namespace {

std::mutex g_plantedMutex;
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
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& connection : connections_)
            ::shutdown(connection->fd, SHUT_RDWR);
    }
    Reap(true);
    port_.store(0);
}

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
        Reap(false);
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        Connection* raw = connection.get();
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_.load()) {
            ::close(fd);
            break;
        }
        connections_.push_back(std::move(connection));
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
    std::filesystem::create_directories(std::filesystem::path(local).parent_path(), ec);
    return ec ? E_FAIL : S_OK;
}

void CStorageService::SetFaults(const StorageFaults& faults)
{
    std::lock_guard<std::mutex> lock(mutex_);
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

void CStorageService::Serve(Connection* connection)
{
    const int fd = connection->fd;
    std::string buffer;
    char chunk[8192];
    for (;;) {
        // The head.
        std::size_t headEnd;
        while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (buffer.size() > kMaxHead)
                return (void)SendStatus(fd, 400, true);
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        Dav::Request request;
        if (!Dav::ParseHead(buffer.substr(0, headEnd + 2), &request))
            return (void)SendStatus(fd, 400, true);
        buffer.erase(0, headEnd + 4);

        long long length = 0;
        if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
            char* end = nullptr;
            length = std::strtoll(it->second.c_str(), &end, 10);
            if (end == it->second.c_str() || *end != '\0' || length < 0)
                return (void)SendStatus(fd, 400, true);
        } else if (request.headers.count("transfer-encoding") != 0) {
            return (void)SendStatus(fd, 411, true);
        }

        // Credential.
        std::uint32_t sizeLimit = 0;
        StorageFaults faults;
        bool known = false;
        {
            const auto it = request.headers.find("authorization");
            std::lock_guard<std::mutex> lock(mutex_);
            faults = faults_;
            if (it != request.headers.end() && it->second.rfind("Bearer ", 0) == 0) {
                const auto token = tokens_.find(it->second.substr(7));
                if (token != tokens_.end()) {
                    known = true;
                    sizeLimit = token->second;
                }
            }
        }
        // Any refusal before a body was read ends the connection: the body is never drained.
        if (!known)
            return (void)SendStatus(fd, 401, true);
        if (faults.refuseStatus != 0)
            return (void)SendStatus(fd, faults.refuseStatus, true);
        if (std::optional<std::string> planted = PlantedGet(); planted && request.method == "GET") {
            const std::string& body = *planted;
            char head[200];
            const int n = std::snprintf(head, sizeof head,
                                        "HTTP/1.1 200 OK\r\nContent-Length: %zu\r\n"
                                        "Content-Type: application/octet-stream\r\n\r\n",
                                        body.size());
            if (!SendAll(fd, head, static_cast<std::size_t>(n)) ||
                !SendAll(fd, body.data(), body.size()))
                return;
            log_("storage: GET " + request.target + " answered with the planted body");
            continue;
        }

        std::string decoded;
        std::string local;
        const std::string_view target(request.target);
        if (!Dav::StoragePathOf(target, &decoded) || !LocalPathOf(decoded, &local))
            return (void)SendStatus(fd, 400, true);
        while (local.size() > root_.size() + 1 && local.back() == '/')
            local.pop_back();
        const std::filesystem::path file(local);

        if (request.method == "MKCOL") {
            mkcols_.fetch_add(1);
            if (length != 0)
                return (void)SendStatus(fd, 415, true);
            struct stat st {};
            int status = 201;
            if (::stat(local.c_str(), &st) == 0)
                status = 405;
            else if (::mkdir(local.c_str(), 0755) != 0)
                status = errno == ENOENT || errno == ENOTDIR ? 409 : 500;
            if (!SendStatus(fd, status, false))
                return;
            continue;
        }

        if (request.method == "PUT") {
            if (length > static_cast<long long>(sizeLimit))
                return (void)SendStatus(fd, 413, true);
            struct stat st {};
            if (::stat(file.parent_path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                return (void)SendStatus(fd, 409, true);
            if (Dav::Lower(request.headers["expect"]) == "100-continue" &&
                !SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n", 25))
                return;
            // The upload takes the stored name only once every byte arrived.
            const bool existed = ::stat(local.c_str(), &st) == 0;
            Platform::CAtomicFile out;
            if (out.Open(local.c_str(), Platform::AtomicMode::Replace, ".part") != 0)
                return (void)SendStatus(fd, 500, true);
            long long received = 0;
            bool ok = true;
            auto write = [&](const char* data, std::size_t size) {
                ok = ok && out.Write(data, size) == 0;
            };
            const std::size_t head = static_cast<std::size_t>(
                std::min<long long>(length, static_cast<long long>(buffer.size())));
            write(buffer.data(), head);
            buffer.erase(0, head);
            received = static_cast<long long>(head);
            std::vector<char> big(kChunk);
            while (ok && received < length) {
                if (faults.dieAfterBytes >= 0 && received >= faults.dieAfterBytes) {
                    ok = false;
                    break;
                }
                const std::size_t want = static_cast<std::size_t>(
                    std::min<long long>(length - received, static_cast<long long>(big.size())));
                const ssize_t n = ::recv(fd, big.data(), want, 0);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    ok = false;
                    break;
                }
                write(big.data(), static_cast<std::size_t>(n));
                received += n;
            }
            if (!ok || out.Commit() != 0) {
                log_("storage: PUT " + decoded + " cut off after " + std::to_string(received) +
                     " bytes");
                return;
            }
            if (!SendStatus(fd, existed ? 204 : 201, false))
                return;
            continue;
        }

        if (request.method == "GET") {
            Platform::CRegularFile stored;
            if (OpenStored(decoded, &stored) != 0) {
                if (!SendStatus(fd, 404, false))
                    return;
                continue;
            }
            char head[200];
            const int n = std::snprintf(head, sizeof head,
                                        "HTTP/1.1 200 OK\r\nContent-Length: %lld\r\n"
                                        "Content-Type: application/octet-stream\r\n\r\n",
                                        static_cast<long long>(stored.Size()));
            bool ok = SendAll(fd, head, static_cast<std::size_t>(n));
            std::vector<char> big(kChunk);
            long long sent = 0;
            while (ok) {
                std::size_t want = big.size();
                if (faults.dieAfterBytes >= 0) {
                    if (sent >= faults.dieAfterBytes) {
                        ok = false;
                        break;
                    }
                    want = static_cast<std::size_t>(std::min<long long>(
                        faults.dieAfterBytes - sent, static_cast<long long>(want)));
                }
                std::size_t r = 0;
                if (stored.ReadSome(big.data(), want, &r) != 0) {
                    ok = false; // shorter than announced: only a close tells the client
                    break;
                }
                if (r == 0)
                    break;
                ok = SendAll(fd, big.data(), r);
                sent += static_cast<long long>(r);
            }
            if (!ok)
                return;
            continue;
        }

        if (!SendStatus(fd, 405, true))
            return;
        return;
    }
}

namespace {

std::mutex g_registryMutex;
std::map<const CServerState*, std::shared_ptr<CStorageService>>& Registry()
{
    static std::map<const CServerState*, std::shared_ptr<CStorageService>> registry;
    return registry;
}

} // namespace

std::shared_ptr<CStorageService> StorageOf(const CServerState& state)
{
    std::lock_guard<std::mutex> lock(g_registryMutex);
    const auto it = Registry().find(&state);
    return it == Registry().end() ? nullptr : it->second;
}

void PublishStorage(const CServerState& state, std::shared_ptr<CStorageService> service)
{
    std::lock_guard<std::mutex> lock(g_registryMutex);
    Registry()[&state] = std::move(service);
}

void WithdrawStorage(const CServerState& state)
{
    std::lock_guard<std::mutex> lock(g_registryMutex);
    Registry().erase(&state);
}

} // namespace OrvServer
