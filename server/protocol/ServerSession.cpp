/*
 * Runs one client connection on its strand: it reads bytes, cuts them into documents, hands each
 * to the dispatcher and sends the answers through a bounded write queue. The public calls only
 * post lambdas to the socket's executor, and each lambda holds a shared reference, so the session
 * outlives its pending work. Responses pass RespondBytes, where silence and per-method directives
 * may drop, duplicate, delay, substitute, kick or hold them, and every outgoing document is
 * recorded by SendDocument and queued by Enqueue. WriteNext tries non-blocking sends first and
 * falls back to async_write, and answers from one read gather until FlushGathered. Finish is the
 * only place the socket is closed: it cancels timers, releases the queue and tells the host before
 * marking the record Closed.
 */
#include "server/protocol/ServerSession.h"

#include "server/protocol/Dispatch.h"

#include "sdk/hvtl/CXmlArchive.h"
#include "sdk/hvtl/ISocketBuffer.h"

#include <asio/post.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace OrvServer {

namespace {

// The bytes as a transcript shows them: without the wire's terminator.
std::string WithoutTerminator(std::string bytes)
{
    // Only one trailing NUL is removed, so "<a/>\0" becomes "<a/>"; an empty string, or one
    // without a final NUL, comes back unchanged.
    if (!bytes.empty() && bytes.back() == '\0') {
        bytes.pop_back();
    }
    return bytes;
}

} // namespace

// id_ is declared before record_, so record still points at the record when its id is read;
// record_ only takes the pointer afterwards.
CServerSession::CServerSession(asio::ip::tcp::socket socket, ISessionHost& host,
                               std::shared_ptr<CSessionRecord> record)
    : id_(record->Info().id), host_(host), record_(std::move(record)), socket_(std::move(socket))
{
}

void CServerSession::Start()
{
    // Posting puts the mode switch and the first read on the strand; shared_from_this needs the
    // session to be owned by a shared_ptr before Start is called.
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        // WriteNext writes on the strand directly; a full socket must answer "would block"
        // instead of holding the strand.
        std::error_code ignored;
        // A failure here is ignored: WriteNext checks socket_.non_blocking(), so a socket left
        // blocking sends everything through async_write instead.
        self->socket_.non_blocking(true, ignored);
        self->Read();
    });
}

void CServerSession::Push(std::string method, std::string bytes)
{
    asio::post(socket_.get_executor(), [self = shared_from_this(), method = std::move(method),
                                        bytes = std::move(bytes)]() mutable {
        self->SendDocument(std::move(method), std::move(bytes));
    });
}

void CServerSession::PushEnciphered(std::string method, EncipheredWriter write)
{
    asio::post(socket_.get_executor(), [self = shared_from_this(), method = std::move(method),
                                        write = std::move(write)]() mutable {
        // The cipher is looked up on the strand because registered_ and the key state are only
        // touched there.
        Protocol::CFieldCipher* const cipher = self->Cipher();
        std::string bytes;
        // With no key, the writer is never called and E_UNEXPECTED is logged as the failure.
        const HRESULT hr = cipher == nullptr ? E_UNEXPECTED : write(*cipher, &bytes);
        if (FAILED(hr)) {
            self->LogFailure("cannot write", method.c_str(), hr);
            return;
        }
        self->SendDocument(std::move(method), std::move(bytes));
    });
}

void CServerSession::SendRaw(std::string bytes)
{
    asio::post(
        socket_.get_executor(), [self = shared_from_this(), bytes = std::move(bytes)]() mutable {
            // Raw bytes skip silence and directives; once the session is closing they are
            // discarded without a log line.
            if (self->closed_ || self->closeAfterFlush_) {
                return;
            }
            self->State().Log("session %llu: > %zu raw bytes",
                              static_cast<unsigned long long>(self->id_), bytes.size());
            // Recorded with an empty method name, because raw bytes carry no parsed method.
            self->record_->Add(TranscriptDirection::Sent, std::string(), WithoutTerminator(bytes));
            self->Enqueue(std::move(bytes));
        });
}

void CServerSession::Kick(std::int32_t reason, bool closeAfter)
{
    asio::post(socket_.get_executor(), [self = shared_from_this(), reason, closeAfter] {
        self->KickNow(reason, closeAfter);
    });
}

// Strand-only. The record turns KickedOut only after the unregister document has been encoded; if
// encoding fails, the state stays as it was and nothing is sent.
void CServerSession::KickNow(std::int32_t reason, bool closeAfter)
{
    if (closed_ || closeAfterFlush_) {
        return;
    }
    Protocol::CMASRequestUnregist unregist;
    unregist.Reason = reason;
    std::string bytes;
    const HRESULT hr = Protocol::MessageBytes(unregist, &bytes);
    if (FAILED(hr)) {
        LogFailure("cannot write", unregist.kMethod, hr);
        return;
    }
    record_->SetState(SessionState::KickedOut);
    SendDocument(unregist.kMethod, std::move(bytes));
    // CloseAfterFlush runs after SendDocument, so the unregister document is already queued and
    // goes out before the FIN.
    if (closeAfter) {
        CloseAfterFlush();
    }
}

void CServerSession::Close(CloseMode mode)
{
    asio::post(socket_.get_executor(), [self = shared_from_this(), mode] {
        // Reset aborts the connection through linger {1, 0}; any other mode flushes the queue
        // first and then shuts the sending side.
        if (mode == CloseMode::Reset) {
            self->Finish(true);
        } else {
            self->CloseAfterFlush();
        }
    });
}

void CServerSession::Abort()
{
    // Unlike a reset close, this closes without the zero linger and without waiting for queued
    // bytes or for the peer.
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->Finish(false); });
}

void CServerSession::MarkRegistered(const Account& account, std::string sessionId,
                                    std::string version, std::string userVersion)
{
    registered_ = true;
    account_ = account;
    // Clearing cipherKeyed_ makes the next Cipher call derive the key from the newly registered
    // account's key text.
    cipherKeyed_ = false;
    record_->SetRegistered(account, std::move(sessionId), std::move(version),
                           std::move(userVersion));
}

Protocol::CFieldCipher* CServerSession::Cipher()
{
    if (!registered_) {
        return nullptr;
    }
    if (!cipherKeyed_) {
        // On failure cipherKeyed_ stays false, so each later call tries again and logs again.
        const HRESULT hr = cipher_.SetPassPhrase(account_.keyText);
        if (FAILED(hr)) {
            LogFailure("cannot derive the field key of", "the session", hr);
            return nullptr;
        }
        cipherKeyed_ = true;
    }
    return &cipher_;
}

bool CServerSession::DecipherField(const std::string& encoded, std::string* plain)
{
    plain->clear();
    // An empty field needs no key: it succeeds even before registration.
    if (encoded.empty()) {
        return true;
    }
    Protocol::CFieldCipher* const cipher = Cipher();
    return cipher != nullptr && SUCCEEDED(cipher->Decrypt(encoded, *plain));
}

void CServerSession::Read()
{
    // Once Finish has run, the read loop stops here; OnRead otherwise calls Read again after each
    // batch.
    if (closed_) {
        return;
    }
    // Only one read is outstanding at a time, because every read reuses the single 16384-byte
    // readBuffer_ that OnRead consumes.
    socket_.async_read_some(
        asio::buffer(readBuffer_),
        [self = shared_from_this()](const std::error_code& ec, std::size_t bytes) {
            self->OnRead(ec, bytes);
        });
}

void CServerSession::OnRead(const std::error_code& ec, std::size_t bytes)
{
    // A read that completes after Finish, for example as aborted by the close, is ignored.
    if (closed_) {
        return;
    }
    if (ec) {
        // The client library ends a session by closing its socket, which arrives as the end
        // of the stream or, when unread bytes were left behind, as a reset: both are the
        // ordinary end of a session, not a fault.
        if (ec == asio::error::eof || ec == asio::error::connection_reset) {
            State().Log("session %llu: the client closed the connection",
                        static_cast<unsigned long long>(id_));
        } else {
            State().Log("session %llu: receive failed: %s", static_cast<unsigned long long>(id_),
                        ec.message().c_str());
        }
        // An end of stream or a receive error closes without a reset.
        Finish(false);
        return;
    }
    std::vector<HVTL::CRefPtr<CRequestBuffer>> completed;
    // CutMessages adds the new bytes to the partial document in inProgress_ and moves each
    // terminated document into completed; an unterminated tail stays in inProgress_ for the next
    // read.
    const HRESULT cut =
        HVTL::CutMessages(inProgress_, readBuffer_.data(), bytes, completed, nullptr);
    // Documents completed ahead of a bad one are still handled, in order.
    gathering_ = true;
    for (const auto& document : completed) {
        // A handler can end the session (Enqueue over the bound calls Finish), and the remaining
        // documents are then not handled.
        if (closed_) {
            return;
        }
        if (FAILED(Handle(*document))) {
            Finish(true);
            return;
        }
    }
    // Flushing comes before the check on cut, so answers to the documents ahead of an overlong one
    // are offered to the socket before the reset.
    FlushGathered();
    if (FAILED(cut)) {
        State().Log("session %llu: document longer than %llu bytes without terminator"
                    " (hr=0x%08X); closing",
                    static_cast<unsigned long long>(id_),
                    static_cast<unsigned long long>(CRequestBuffer::kMostSkipped),
                    static_cast<unsigned>(cut));
        Finish(true);
        return;
    }
    // Re-arms the read only after every document of this batch is handled, so requests are
    // processed in arrival order.
    Read();
}

HRESULT CServerSession::Handle(CRequestBuffer& document)
{
    HVTL::CXmlArchive archive;
    std::string method;
    HRESULT hr = archive.ReadHead(document.Stream(), Protocol::kMessageRoot,
                                  Protocol::kMethodAttribute, &method);
    // The document is recorded before the head check, so an unreadable one still appears in the
    // transcript with an empty method.
    record_->Add(TranscriptDirection::Received, SUCCEEDED(hr) ? method : std::string(),
                 std::string(reinterpret_cast<const char*>(document.Data()), document.TextSize()));
    if (FAILED(hr)) {
        // The client's own rule: a document that cannot be read ends the connection.
        State().Log("session %llu: unreadable document (hr=0x%08X); closing",
                    static_cast<unsigned long long>(id_), static_cast<unsigned>(hr));
        // A failed result makes OnRead reset the connection.
        return hr;
    }
    State().Log("session %llu: < %s", static_cast<unsigned long long>(id_),
                method.empty() ? "(no method)" : method.c_str());
    RequestContext context{*this, State()};
    // An oversized document's body is not parsed; the request is refused with kTooLarge, as the
    // log line states.
    if (document.Oversized()) {
        State().Log("session %llu: %s of %llu bytes is past the request bound of %u bytes: not"
                    " read, answered with Result %d",
                    static_cast<unsigned long long>(id_), method.c_str(),
                    static_cast<unsigned long long>(document.Length()),
                    static_cast<unsigned>(CRequestBuffer::kMaxRequest),
                    static_cast<int>(ResultCode::kTooLarge));
        return RefuseRequest(context, method, archive, ResultCode::kTooLarge);
    }
    // A dispatch failure is logged and returned, which makes OnRead reset the session.
    hr = DispatchRequest(context, method, archive);
    if (FAILED(hr)) {
        LogFailure("cannot read the body of", method.c_str(), hr);
    }
    return hr;
}

void CServerSession::RespondBytes(const char* method, std::string bytes)
{
    const auto id = static_cast<unsigned long long>(id_);
    // Silence is checked before TakeDirective, so a withheld response leaves any directive for its
    // method untouched.
    if (State().Silent(id_)) {
        State().Log("session %llu: %s withheld, the session is silenced", id, method);
        record_->Add(TranscriptDirection::Dropped, method, WithoutTerminator(std::move(bytes)));
        return;
    }
    const std::optional<ResponseDirective> directive = State().TakeDirective(id_, method);
    // Without a directive the response is sent at once.
    const ResponseAction action = directive ? directive->action : ResponseAction::Send;
    switch (action) {
    case ResponseAction::Send:
        break;
    case ResponseAction::Drop:
        State().Log("session %llu: %s dropped as directed", id, method);
        record_->Add(TranscriptDirection::Dropped, method, WithoutTerminator(std::move(bytes)));
        return;
    case ResponseAction::WrongKind:
        // The real answer is recorded as dropped, and a different, well-formed response goes out
        // in its place.
        record_->Add(TranscriptDirection::Dropped, method, WithoutTerminator(std::move(bytes)));
        SendWrongKind(method);
        return;
    case ResponseAction::Duplicate:
        State().Log("session %llu: %s sent twice as directed", id, method);
        // The first send copies bytes and the second moves them, so both copies carry the same
        // document.
        SendDocument(method, bytes);
        SendDocument(method, std::move(bytes));
        return;
    case ResponseAction::Kick:
        State().Log("session %llu: kicked out instead of %s as directed", id, method);
        record_->Add(TranscriptDirection::Dropped, method, WithoutTerminator(std::move(bytes)));
        // The directive's reason goes into the unregister document, and closeAfter is always true
        // here.
        KickNow(directive->reason, true);
        return;
    case ResponseAction::HoldForNextLogin:
        if (!registered_) {
            break; // nobody to hold it for: sent as usual
        }
        State().Log("session %llu: %s held for the account's next session", id, method);
        // The bytes are copied for the transcript because the original moves into the held entry.
        record_->Add(TranscriptDirection::Dropped, method, WithoutTerminator(bytes));
        State().Hold(HeldResponse{account_.serviceProviderId, account_.endUserId, id_, method,
                                  std::move(bytes)});
        return;
    }
    if (!directive || directive->delay.count() <= 0) {
        SendDocument(method, std::move(bytes));
        // Only this immediate path releases held answers; they are queued after the registration
        // answer. A dropped, duplicated or delayed registration answer releases nothing.
        // registered_ is true here only when OnRegist marked the session before responding.
        if (registered_ && std::string_view(method) == Protocol::CMASResponseRegist::kMethod) {
            ReleaseHeld();
        }
        return;
    }
    State().Log("session %llu: %s delayed by %lld ms as directed", id, method,
                static_cast<long long>(directive->delay.count()));
    // Other documents are not held back: a later ping answer may overtake a delayed response,
    // as it would on a server that is slow for one request only.
    auto timer = std::make_shared<asio::steady_timer>(socket_.get_executor(), directive->delay);
    // A std::list iterator stays valid while other timers are added or removed, so the handler can
    // later erase exactly its own entry.
    auto position = timers_.insert(timers_.end(), timer);
    timer->async_wait([self = shared_from_this(), position, method = std::string(method),
                       bytes = std::move(bytes)](const std::error_code& ec) mutable {
        if (ec || self->closed_) {
            return; // cancelled by Finish, which cleared the list
        }
        // The timer leaves the list before sending, so a later Finish does not cancel a timer that
        // has already fired.
        self->timers_.erase(position);
        self->SendDocument(std::move(method), std::move(bytes));
    });
}

void CServerSession::SendWrongKind(const char* method)
{
    // A well-formed answer that the client recognises, but to a request it did not make.
    std::string bytes;
    HRESULT hr;
    std::string substitute;
    // The substitute is res_set unless the original was res_set, in which case it is
    // res_delete_message, so the substitute's method always differs from the one expected.
    if (std::string_view(method) != Protocol::CMASResponseSet::kMethod) {
        Protocol::CMASResponseSet other;
        substitute = other.kMethod;
        hr = Protocol::MessageBytes(other, &bytes);
    } else {
        Protocol::CMASResponseDeleteMessage other;
        substitute = other.kMethod;
        hr = Protocol::MessageBytes(other, &bytes);
    }
    if (FAILED(hr)) {
        LogFailure("cannot write", substitute.c_str(), hr);
        return;
    }
    State().Log("session %llu: %s answered with %s as directed",
                static_cast<unsigned long long>(id_), method, substitute.c_str());
    SendDocument(std::move(substitute), std::move(bytes));
}

void CServerSession::ReleaseHeld()
{
    // Entries are taken by service provider and end user, so any session of the same account picks
    // up what an earlier session held, and each is sent through SendDocument in the order
    // returned.
    for (HeldResponse& held : State().TakeHeld(account_.serviceProviderId, account_.endUserId)) {
        State().Log("session %llu: %s held from session %llu", static_cast<unsigned long long>(id_),
                    held.method.c_str(), static_cast<unsigned long long>(held.origin));
        SendDocument(std::move(held.method), std::move(held.bytes));
    }
}

void CServerSession::SendDocument(std::string method, std::string bytes)
{
    // Once closing has begun, no new document is recorded or queued.
    if (closed_ || closeAfterFlush_) {
        State().Log("session %llu: %s not sent, the session is closing",
                    static_cast<unsigned long long>(id_), method.c_str());
        return;
    }
    State().Log("session %llu: > %s", static_cast<unsigned long long>(id_), method.c_str());
    // The transcript drops the terminator, while the queued bytes keep it for the wire.
    record_->Add(TranscriptDirection::Sent, std::move(method), WithoutTerminator(bytes));
    Enqueue(std::move(bytes));
}

void CServerSession::Enqueue(std::string bytes)
{
    const std::size_t bound = State().Options().mostQueuedBytes;
    // The min keeps the subtraction from underflowing. For example, with a bound of 1000 and 900
    // bytes queued, 150 new bytes exceed the 100 left, so the session is reset.
    if (bytes.size() > bound - std::min(queuedBytes_, bound)) {
        State().Log("session %llu: the client reads nothing: %zu bytes wait to be sent and %zu"
                    " more would pass the bound of %zu; closing",
                    static_cast<unsigned long long>(id_), queuedBytes_, bytes.size(), bound);
        Finish(true);
        return;
    }
    queuedBytes_ += bytes.size();
    queue_.push_back(std::move(bytes));
    // If a write is in flight, its completion calls WriteNext; while gathering, FlushGathered
    // does.
    if (!writing_ && !gathering_) {
        WriteNext();
    }
}

void CServerSession::FlushGathered()
{
    gathering_ = false;
    // If a write is in flight, its completion drains the rest of the queue and performs any
    // deferred shutdown.
    if (closed_ || writing_) {
        return;
    }
    if (!queue_.empty()) {
        WriteNext();
    } else if (closeAfterFlush_ && !sendShut_) {
        ShutdownSend();
    }
}

void CServerSession::WriteNext()
{
    // Answers go out on the strand while the socket takes them whole: an idle connection's
    // answer then costs one send and no completion handed to a worker, and answers gathered
    // from one read go in one send. What the socket does not take waits for an asynchronous
    // write, and everything queued behind it with it.
    constexpr std::size_t kGather = 64; // documents per send at most
    // If the socket is not in non-blocking mode, this loop is skipped and the front goes out
    // through async_write.
    while (!queue_.empty() && socket_.non_blocking()) {
        std::array<asio::const_buffer, kGather> pieces;
        // Each attempt offers at most 64 queued documents as one scatter send.
        const std::size_t count = std::min(queue_.size(), kGather);
        std::size_t offered = 0;
        for (std::size_t i = 0; i < count; ++i) {
            pieces[i] = asio::buffer(queue_[i]);
            offered += queue_[i].size();
        }
        std::error_code ec;
        std::size_t written =
            socket_.write_some(std::span<const asio::const_buffer>(pieces.data(), count), ec);
        // The socket is full: whatever is left falls through to async_write below.
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            break;
        }
        if (ec) {
            State().Log("session %llu: send failed: %s", static_cast<unsigned long long>(id_),
                        ec.message().c_str());
            writing_ = false;
            Finish(false);
            return;
        }
        // For example, with "abc" and "defg" queued and 5 bytes written, "abc" is popped, 2 bytes
        // remain, and "defg" is trimmed to "fg".
        const bool whole = written == offered;
        queuedBytes_ -= written;
        while (!queue_.empty() && written >= queue_.front().size()) {
            written -= queue_.front().size();
            queue_.pop_front();
        }
        if (written > 0) {
            queue_.front().erase(0, written);
        }
        // A partial send means the socket is full, so the loop stops trying.
        if (!whole) {
            break;
        }
    }
    // With nothing left to write, a deferred graceful close sends its FIN now.
    if (queue_.empty()) {
        writing_ = false;
        if (closeAfterFlush_ && !sendShut_) {
            ShutdownSend();
        }
        return;
    }
    writing_ = true;
    // Only the front is written asynchronously; the completion pops it and calls WriteNext, which
    // tries direct sends again for the rest.
    asio::async_write(socket_, asio::buffer(queue_.front()),
                      [self = shared_from_this()](const std::error_code& ec, std::size_t) {
                          // Finish could not release the queue while this write held its front
                          // buffer, so the completion releases it now.
                          if (self->closed_) {
                              self->writing_ = false;
                              self->ReleaseQueue();
                              return;
                          }
                          if (ec) {
                              self->State().Log("session %llu: send failed: %s",
                                                static_cast<unsigned long long>(self->id_),
                                                ec.message().c_str());
                              self->writing_ = false;
                              self->Finish(false);
                              return;
                          }
                          // async_write completes only after the whole buffer is sent or an error
                          // occurs, so the front's full size has left the queue.
                          self->queuedBytes_ -= self->queue_.front().size();
                          self->queue_.pop_front();
                          self->WriteNext();
                      });
}

void CServerSession::CloseAfterFlush()
{
    if (closed_ || closeAfterFlush_) {
        return;
    }
    closeAfterFlush_ = true;
    // A write in flight or a gathering read defers the FIN to WriteNext or FlushGathered.
    if (!writing_ && !gathering_) {
        ShutdownSend();
    }
}

void CServerSession::ShutdownSend()
{
    sendShut_ = true;
    std::error_code ignored;
    // Shutdown errors are ignored; the linger timer still ends the session.
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    // The peer normally closes on our FIN; one that does not is not waited for long.
    auto timer =
        std::make_shared<asio::steady_timer>(socket_.get_executor(), State().Options().closeLinger);
    // Stored in timers_ so Finish cancels it; a cancelled wait reports an error and does not call
    // Finish again.
    timers_.push_back(timer);
    timer->async_wait([self = shared_from_this()](const std::error_code& ec) {
        if (!ec) {
            self->Finish(false);
        }
    });
}

void CServerSession::Finish(bool reset)
{
    if (closed_) {
        return;
    }
    // closed_ is set first, so a Finish re-entered from anything called below returns at once.
    closed_ = true;
    for (const auto& timer : timers_) {
        timer->cancel();
    }
    timers_.clear();
    std::error_code ignored;
    if (reset) {
        // A zero linger makes the close abortive: unsent data is discarded and the peer sees a
        // reset.
        socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    }
    socket_.close(ignored); // a write in flight completes as aborted; its buffer stays queued
    ReleaseQueue();
    // Drops any partial document left from the last read.
    inProgress_ = nullptr;
    State().Log("session %llu: closed%s", static_cast<unsigned long long>(id_),
                reset ? " (reset)" : "");
    // Out of the host's table first: whoever sees the state Closed finds no session to act on.
    host_.OnSessionClosed(id_);
    record_->SetState(SessionState::Closed);
}

void CServerSession::ReleaseQueue()
{
    if (writing_) {
        return; // the write's completion releases it
    }
    // Swapping with an empty deque frees the queue's storage, which clear would not do.
    std::deque<std::string>().swap(queue_);
    queuedBytes_ = 0;
}

void CServerSession::LogFailure(const char* what, const char* method, HRESULT hr) const
{
    host_.State().Log("session %llu: %s %s (hr=0x%08X)", static_cast<unsigned long long>(id_), what,
                      method, static_cast<unsigned>(hr));
}

} // namespace OrvServer
