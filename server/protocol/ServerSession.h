// One client connection of the protocol side.
//
//   acceptor --> CServerSession(socket on its own strand)
//   strand   -- Read --> CutMessages --> Handle(document) --> DispatchRequest --> handler
//   handler  -- Respond --> silent? directive? (drop | delay timer | wrong kind | twice | kick
//               | hold for the account's next login) --> SendDocument --> write queue
//   control  -- Push / SendRaw / Kick / Close --> posted to the strand, in call order
//   strand   -- Finish --> socket closed, timers cancelled, record Closed, host told once
//
// Everything of a session runs on its strand, so the members below the public section need
// no lock; the public calls only post work there. Each pending operation holds a shared
// reference, so the session lives until its last completion has run; a stopped io_context
// destroys the rest.
//
// Closing: Finish is the one place the socket is closed. A graceful close or a kick with
// closeAfter first flushes the queue and shuts the sending side (FIN), then waits for the
// peer to close, at most ServerOptions::closeLinger; a reset closes at once with linger {1, 0}.
#pragma once

#include "server/ServerState.h"

#include "sdk/protocol/FieldCipher.h"
#include "sdk/protocol/MASMessages.h"
#include "server/protocol/RequestBuffer.h"

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>

namespace OrvServer {

class ISessionHost {
public:
    virtual CServerState& State() = 0;
    // The session has closed its socket; called once, on the session's strand.
    virtual void OnSessionClosed(std::uint64_t id) = 0;

protected:
    ~ISessionHost() = default;
};

// Writes a pushed document whose fields go out enciphered: `cipher` holds the session's key.
using EncipheredWriter = std::function<HRESULT(Protocol::CFieldCipher& cipher, std::string* bytes)>;

class CServerSession : public std::enable_shared_from_this<CServerSession> {
public:
    // `socket` must carry a strand executor: the session's handlers run there.
    CServerSession(asio::ip::tcp::socket socket, ISessionHost& host,
                   std::shared_ptr<CSessionRecord> record);
    CServerSession(const CServerSession&) = delete;
    CServerSession& operator=(const CServerSession&) = delete;

    std::uint64_t Id() const { return id_; }

    // Any thread: each call is queued to the strand.
    void Start();
    void Push(std::string method, std::string bytes);
    // As Push, the document written on the strand by `write` with the session's field cipher
    // (Cipher), so a document made on another thread shares the session's one key. Nothing
    // goes out when there is no key or `write` fails; either is logged.
    void PushEnciphered(std::string method, EncipheredWriter write);
    void SendRaw(std::string bytes);
    void Kick(std::int32_t reason, bool closeAfter);
    void Close(CloseMode mode);
    // Server stop: closes at once, without waiting for the peer.
    void Abort();

    // On the strand only: the request handlers' view of the session.
    template <Protocol::MASMessage R> void Respond(R& response)
    {
        std::string bytes;
        const HRESULT hr = Protocol::MessageBytes(response, &bytes);
        if (FAILED(hr)) {
            LogFailure("cannot write", R::kMethod, hr);
            return;
        }
        RespondBytes(R::kMethod, std::move(bytes));
    }
    bool Registered() const { return registered_; }
    // The registered user; meaningful once Registered().
    const Account& UserAccount() const { return account_; }
    void MarkRegistered(const Account& account, std::string sessionId, std::string version,
                        std::string userVersion);
    // The field cipher under the registered user's key text, derived on the first call after
    // registration and kept for the session; null before registration or when the key cannot
    // be derived. Owned by the session.
    Protocol::CFieldCipher* Cipher();
    // Deciphers a field of a request with that cipher into *plain; an empty field stays empty.
    // False when the field does not decipher, or when it is not empty and there is no key.
    bool DecipherField(const std::string& encoded, std::string* plain);
    CSessionRecord& Record() { return *record_; }
    CServerState& State() { return host_.State(); }

private:
    void Read();
    void OnRead(const std::error_code& ec, std::size_t bytes);
    HRESULT Handle(CRequestBuffer& document);
    // A response: silence and the directives apply.
    void RespondBytes(const char* method, std::string bytes);
    void SendWrongKind(const char* method);
    void KickNow(std::int32_t reason, bool closeAfter);
    // After a successful registration: what was held for this account on a closed session.
    void ReleaseHeld();
    // Any document: recorded and queued.
    void SendDocument(std::string method, std::string bytes);
    // Queues the bytes, or resets the session when they would pass mostQueuedBytes.
    void Enqueue(std::string bytes);
    // Drops what was queued once nothing writes from it any more.
    void ReleaseQueue();
    void WriteNext();
    void FlushGathered(); // ends a read's gathering: writes what it queued
    void CloseAfterFlush();
    void ShutdownSend();
    void Finish(bool reset);
    void LogFailure(const char* what, const char* method, HRESULT hr) const;

    const std::uint64_t id_;
    ISessionHost& host_;
    const std::shared_ptr<CSessionRecord> record_;

    // Members below are touched only on the session's strand.
    asio::ip::tcp::socket socket_;
    std::array<std::uint8_t, 16384> readBuffer_;
    HVTL::CRefPtr<CRequestBuffer> inProgress_;
    std::deque<std::string> queue_; // front is being written while writing_
    std::size_t queuedBytes_ = 0;   // what queue_ holds, bounded by mostQueuedBytes
    bool writing_ = false;
    // While the documents of one read are handled, their answers gather in the queue and go
    // out together afterwards: one send and one wake-up of the client for the lot.
    bool gathering_ = false;
    bool closeAfterFlush_ = false; // no new writes; FIN once the queue is empty
    bool sendShut_ = false;
    bool closed_ = false;
    std::list<std::shared_ptr<asio::steady_timer>> timers_; // delays and the linger
    bool registered_ = false;
    Account account_;
    Protocol::CFieldCipher cipher_; // keyed with account_.keyText while cipherKeyed_
    bool cipherKeyed_ = false;
};

} // namespace OrvServer
