// The server's file storage: a small WebDAV endpoint (MKCOL, PUT, GET) on loopback that the
// storage client talks to with the tickets req_storage hands out.
//
// 1. Every request carries "Authorization: Bearer <token>" with a token this service issued;
//    anything else is 401. A token is good for its size limit and for any path of the store:
//    downloads name paths that were stored under other tickets.
// 2. URLs are BaseUrl() + the storage path, percent-encoded; a path with a "." or ".."
//    component, or that does not start with "/", is refused (400), so nothing outside Root()
//    is ever read or written. A GET opens its file without following symbolic links
//    (OpenStored): a link placed in the folder answers 404.
// 3. A PUT is written to a temporary file beside its target and renamed only when the whole
//    body arrived: an upload that is cut off leaves no file, so nothing half-stored can be
//    announced, downloaded or converted.
// 4. One thread per connection, keep-alive, HTTP/1.1 with Content-Length bodies (no chunked
//    uploads: 411). Stop shuts every connection down and joins every thread.
// cpp-httplib (used for the recommendation) refuses the MKCOL method before any handler sees
// it, hence this endpoint of its own.
#pragma once

#include "platform/comlite/hresult.h"
#include "platform/file/RegularFile.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Platform {
class CAtomicFile;
}

namespace OrvServer {

// Faults for the client's tests; both stay until changed.
struct StorageFaults {
    // Non-zero: every request after the credential check is answered with this status.
    int refuseStatus = 0;
    // 0 or more: a PUT or GET body is cut after this many bytes by closing the connection.
    long long dieAfterBytes = -1;
    // res_storage carries a ticket that does not decipher under the storage pass phrase.
    bool garbleTickets = false;
};

// For the client's tests, process-wide: while set, every storage service answers every GET
// with a credential, whatever path it names (one that would leave Root() too), 200 with these
// bytes. A storage that hands out what it likes, for checking where the client lets a
// download land. Reset with std::nullopt.
void PlantEveryStorageGet(std::optional<std::string> body);

// One file announced with req_finish_upload and found in the store.
struct StoredUpload {
    std::string serviceProviderId;
    std::string endUserId;
    std::string path; // storage path
    std::uint64_t size = 0;
};

class CStorageService {
public:
    using Log = std::function<void(const std::string& line)>;

    // `root` empty: a fresh temporary directory, removed with the object.
    CStorageService(std::string root, Log log);
    ~CStorageService();
    CStorageService(const CStorageService&) = delete;
    CStorageService& operator=(const CStorageService&) = delete;

    // Binds `address` (loopback only, checked by the caller) on `port` (0: any free one).
    HRESULT Start(const std::string& address, std::uint16_t port);
    void Stop();

    std::uint16_t Port() const { return port_.load(); }
    // "http://<address>:<port>/store"; storage paths are appended to it.
    std::string BaseUrl() const;
    const std::string& Root() const { return root_; }

    // A fresh credential for one ticket.
    std::string IssueToken(std::uint32_t sizeLimit);

    // The file under Root() for a storage path; false for a path that would leave it.
    bool LocalPathOf(std::string_view storagePath, std::string* local) const;
    // Opens the regular file of a storage path for reading without following a symbolic link
    // in any component below Root(): a link in the store never serves a file outside it.
    // 0, or an errno value (EINVAL for a path that would leave Root(), ELOOP or ENOTDIR for a
    // link); *file stays closed on failure.
    int OpenStored(std::string_view storagePath, Platform::CRegularFile* file) const;
    // Creates the directories of a storage path (for conversion results).
    HRESULT MakeParents(std::string_view storagePath);

    void SetFaults(const StorageFaults& faults);
    StorageFaults Faults() const;
    // The size limit written into new tickets.
    void SetTicketSizeLimit(std::uint32_t limit) { sizeLimit_.store(limit); }
    std::uint32_t TicketSizeLimit() const { return sizeLimit_.load(); }
    // Distinct numbers for the dated paths of tickets and conversions.
    std::uint64_t NextSequence() { return sequence_.fetch_add(1) + 1; }
    std::uint64_t MkcolCount() const { return mkcols_.load(); }

    void RecordUpload(StoredUpload upload);
    std::vector<StoredUpload> Uploads() const;

private:
    struct Connection;
    struct Exchange;
    void AcceptLoop();
    void Reap(bool all);

    // One connection's requests, in order, on its own thread. Serve runs each request through
    // the steps, then Route hands it to the handler of its method. Every step and handler
    // answers whether the connection goes on; one that ends it has written its answer.
    void Serve(Connection* connection);
    bool ReadHead(Exchange& exchange);        // 400 for a head too long or unreadable
    bool ReadLength(Exchange& exchange);      // 400 for a bad Content-Length, 411 for chunked
    bool CheckCredential(Exchange& exchange); // 401; takes the faults in force
    bool InjectRefusal(Exchange& exchange);   // StorageFaults::refuseStatus
    bool Route(Exchange& exchange);
    bool ResolvePath(Exchange& exchange); // 400 for a target outside the store
    bool HandleMkcol(Exchange& exchange);
    bool HandlePut(Exchange& exchange);
    bool ReceiveBody(Exchange& exchange, Platform::CAtomicFile* out, long long* received);
    bool HandleGet(Exchange& exchange);
    bool SendFile(Exchange& exchange, Platform::CRegularFile* stored);
    bool HandlePlantedGet(Exchange& exchange, const std::string& body);
    bool HandleUnsupported(Exchange& exchange);

    std::string root_;
    bool ownsRoot_ = false;
    Log log_;
    std::string address_;
    std::atomic<std::uint16_t> port_{0};
    int listenFd_ = -1;
    std::thread acceptor_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> mkcols_{0};
    std::atomic<std::uint32_t> sizeLimit_{256u * 1024u * 1024u};
    std::atomic<std::uint64_t> sequence_{0};

    // State below is protected by mutex_.
    mutable std::mutex mutex_;
    std::map<std::string, std::uint32_t> tokens_; // token -> size limit
    StorageFaults faults_;
    std::list<std::unique_ptr<Connection>> connections_;
    std::vector<StoredUpload> uploads_;
};

// The storage service of a running server, for the request handlers (which see only the
// server's state). Null while the server is stopped.
class CServerState;
std::shared_ptr<CStorageService> StorageOf(const CServerState& state);
void PublishStorage(const CServerState& state, std::shared_ptr<CStorageService> service);
void WithdrawStorage(const CServerState& state);

} // namespace OrvServer
