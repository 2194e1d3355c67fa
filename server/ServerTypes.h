// The local server's shared vocabulary: its options, accounts, sessions and transcripts, and
// the Result values it writes. Every part of the server (store, protocol side, report desk,
// recommendation, control) includes this rather than the server's facade, so nothing below
// CMessageServer depends on it.
#pragma once

#include "platform/comlite/Win32Errors.h"
#include "platform/http/HttpServer.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OrvServer {

// The session argument of a fault directive that applies to whichever session answers next.
constexpr std::uint64_t kAnySession = 0;

// The session id names no open session.
constexpr HRESULT HR_NO_SESSION = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

// The Result values this server writes, the one list of them. The client passes them through
// to its caller, so they are part of what a test may assert on.
namespace ResultCode {
constexpr std::int32_t kOk = 0;
constexpr std::int32_t kBadRequest = 400;        // a required field is empty
constexpr std::int32_t kUnknownAccount = 401;    // no account for ServiceProviderID + EndUserID
constexpr std::int32_t kBadCredentials = 403;    // AuthTicket or AuthKey does not match
constexpr std::int32_t kNoSuchJob = 404;         // req_delete_message for a job the user lacks
constexpr std::int32_t kNoSuchFile = 404;        // a conversion names a path with no file
constexpr std::int32_t kAlreadyRegistered = 409; // a second req_regist on one connection
constexpr std::int32_t kTooLarge = 413;          // a request past the request bound, not read
constexpr std::int32_t kNotRegistered = 412;     // a request that needs a registered session
constexpr std::int32_t kInternal = 500;          // the store failed
constexpr std::int32_t kNotServed = 501;         // a request kind this server does not serve yet
} // namespace ResultCode

// One user the server accepts. keyText never travels: it is the pass phrase of the field
// cipher for this user's enciphered fields.
struct Account {
    std::string serviceProviderId;
    std::string endUserId;
    std::string authTicket;
    std::int32_t authKey = 0;
    std::string keyText;

    bool operator==(const Account&) const = default;
};

// "demo-sp" / "demo-user" / "demo-ticket" / 0 / "demo-key".
Account DemoAccount();

// How the recommendation endpoint answers; the non-normal modes exist for the client's
// fallback tests.
enum class RecommendMode {
    Normal,        // Result 0, Address and Port of this server's protocol side
    ResultNonZero, // as Normal but Result = RecommendAnswer::result
    EmptyAddress,  // Result 0, empty Address
    Garbage,       // HTTP 200 with a body that is not a document
    HttpError,     // HTTP 500, no document
    Silent,        // accepts the request and never answers (until the mode changes or Stop)
};

struct RecommendAnswer {
    RecommendMode mode = RecommendMode::Normal;
    std::int32_t result = 503; // ResultNonZero only
    std::string address;       // empty: the server's own bind address
    std::uint16_t port = 0;    // 0: the protocol port
};

// One line of the server's log, without line end. Called from any server thread, possibly at
// the same time; must not call back into the server.
using LogSink = std::function<void(std::string_view line)>;

// The answer to one admin command line that arrived as the body of POST /admin on the HTTP
// port: the reply text, and whether it is an error (HTTP 400 instead of 200).
struct AdminAnswer {
    std::string text;
    bool error = false;
};
// Runs one admin command line. Called on an HTTP worker thread, possibly while another command
// runs elsewhere; it may use the server's control calls but must not Stop the server (it runs
// on one of the threads Stop joins).
using AdminHandler = std::function<AdminAnswer(std::string_view line)>;

struct ServerOptions {
    std::string bindAddress = "127.0.0.1"; // loopback only (see 2.)
    std::uint16_t protocolPort = 0;        // 0: any free port
    bool recommendEnabled = true;          // false: no HTTP endpoint at all
    std::uint16_t recommendPort = 0;       // 0: any free port
    // The HTTP port's request deadline and connection caps (platform/http/HttpServer.h).
    Platform::Http::Limits http;
    std::string databasePath = ":memory:"; // a file keeps accounts and history across runs
    bool demoAccount = true;               // add DemoAccount() at Start
    std::vector<Account> accounts;         // added (or updated) at Start
    unsigned threads = 2;                  // protocol workers
    std::size_t transcriptRetention = 256; // closed sessions whose transcripts are kept
    // What a session's transcript keeps: its newest entries that come to at most this many
    // bytes, each entry's text, method and bookkeeping counted (the newest always whole); older
    // ones are dropped, so a session that pings for days, or floods, holds no more than this
    // after it closes. Far above what a test or a person reads of one session.
    std::size_t transcriptBytes = 16 * 1024 * 1024;
    // After its FIN (graceful close, kick) the server waits this long for the peer to close.
    std::chrono::milliseconds closeLinger{2000};
    // Bytes of answers and pushes a session holds that its socket has not taken yet. A client
    // that sends and does not read would otherwise grow the queue without end; past this its
    // connection is reset (and logged) and the queue freed. Several times the largest answer a
    // client accepts (1 MiB), so a client that reads, however slowly, never meets it.
    std::size_t mostQueuedBytes = 4u * 1024 * 1024;
    // The sequence number res_send_message_all gives the first job of a request: 1 as this
    // server counts, 0 for a server that counts from zero (the client must handle both).
    std::int32_t jobSequenceBase = 1;
    // Where the storage endpoint keeps its files. Empty: a fresh temporary folder (removed
    // with the server object) when the database is ":memory:", else the state folder beside
    // the default database ($XDG_STATE_HOME/orvmsg/storage). A folder named here is kept.
    std::string storageRoot;
    LogSink log;        // empty: silent
    AdminHandler admin; // empty: POST /admin answers 404
    // What the HTTP port asks of every request but the recommendation (see
    // server/control/AccessToken.h). Empty: nothing, every local process is let in (in-process
    // tests; the program always sets one unless started with --no-token).
    std::string accessToken;
};

// --- reports, arrivals and queries
// What the server does with the jobs of sent messages once they are due (not held by a
// reservation whose time has not come): after `delay` it decides each job's outcome, the
// next entry of `outcomes` in turn (0 = delivered), stores it, and sends req_report to the
// sender's open sessions whose report setting (req_set SendReport) is on.
struct ReportPolicy {
    bool enabled = true;
    std::chrono::milliseconds delay{300};
    std::vector<std::int32_t> outcomes{0};
    std::int32_t fee = 10;
};
// --- end reports, arrivals and queries

enum class SessionState {
    Connected,  // accepted, no successful req_regist yet
    Registered, // res_regist with Result 0 sent
    KickedOut,  // req_unregist pushed
    Closed,
};
const char* SessionStateName(SessionState state);

struct SessionInfo {
    std::uint64_t id = 0; // the number the control calls and admin commands take
    std::string peer;     // "127.0.0.1:port" of the client
    SessionState state = SessionState::Connected;
    std::string serviceProviderId; // once registered
    std::string endUserId;
    std::string sessionId; // the SessionID sent in res_regist
    std::string version;   // Version and UserVersion of the req_regist
    std::string userVersion;
    std::optional<std::int32_t> sendReport; // SendReport of the last req_set
    std::uint64_t received = 0;             // documents read
    std::uint64_t sent = 0;                 // documents and raw blocks written
};

enum class TranscriptDirection {
    Received,
    Sent,
    Dropped, // a response the server was told to drop; never written
};

// One document (or raw block) of a session, in the order the session handled them.
struct TranscriptEntry {
    TranscriptDirection direction = TranscriptDirection::Received;
    std::string method; // empty for a document whose head is unreadable, and for raw blocks
    std::string text;   // the bytes without the zero terminator
};

enum class CloseMode {
    Graceful, // pending writes are flushed, then the server's side is shut down (FIN)
    Reset,    // at once, with a reset (RST); pending writes are lost
};

} // namespace OrvServer
