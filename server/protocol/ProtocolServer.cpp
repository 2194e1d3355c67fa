/*
 * Runs the loopback listener and the sessions it accepts. Start binds and listens, queues the
 * first accept, then runs io_ on worker threads. Each accepted socket gets its own strand and a
 * CServerSession, entered in sessions_ under mutex_ unless Stop has begun. The accept loop re-arms
 * itself after each completion. At the descriptor limit it turns to RefuseWhileOutOfDescriptors
 * and backoff_. Sessions leave the table through OnSessionClosed, which also wakes a Stop waiting
 * for the table to empty.
 */
#include "server/protocol/ProtocolServer.h"

#include "server/http/LoopbackGuard.h"

#include "platform/comlite/Win32Errors.h"

#include <asio/ip/address.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace OrvServer {

namespace {

HRESULT FromAsio(const std::error_code& ec)
{
    // Errno values map through HResultFromErrno; an error of any other category becomes E_FAIL.
    return ec.category() == asio::error::get_system_category()
               ? Platform::HResultFromErrno(ec.value())
               : E_FAIL;
}

int OpenSpare()
{
    // Returns -1 on failure; callers treat a negative spare_ as having none.
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

bool OutOfDescriptors(const std::error_code& ec)
{
    // EMFILE is the per-process limit and ENFILE the system-wide one; both are treated alike.
    return ec.category() == asio::error::get_system_category() &&
           (ec.value() == EMFILE || ec.value() == ENFILE);
}

std::string PeerText(const asio::ip::tcp::socket& socket)
{
    std::error_code ec;
    const auto peer = socket.remote_endpoint(ec);
    // An IPv6 peer prints without brackets, for example "::1:50123"; "?" means the endpoint could
    // not be read.
    return ec ? std::string("?") : peer.address().to_string() + ":" + std::to_string(peer.port());
}

} // namespace

CProtocolServer::CProtocolServer(CServerState& state)
    : state_(state), acceptor_(asio::make_strand(io_)), backoff_(acceptor_.get_executor())
{
}

CProtocolServer::~CProtocolServer()
{
    // Stop returns at once when Start never set work_.
    Stop();
    if (spare_ >= 0) {
        ::close(spare_);
    }
}

HRESULT CProtocolServer::Start(const std::string& address, std::uint16_t port, unsigned threads)
{
    if (!IsLoopbackAddress(address)) {
        return E_INVALIDARG;
    }
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(address), port);
    std::error_code ec;
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) {
        // Lets a restarted server bind the port while earlier connections linger in TIME_WAIT.
        acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    }
    if (!ec) {
        acceptor_.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        state_.Log("protocol: cannot listen on %s:%u: %s", address.c_str(),
                   static_cast<unsigned>(port), ec.message().c_str());
        std::error_code ignored;
        acceptor_.close(ignored);
        return FromAsio(ec);
    }
    // With port 0 the system picks a free port, and Port() reports the one actually bound.
    port_ = acceptor_.local_endpoint(ec).port();
    spare_ = OpenSpare(); // without one the limit is still met, only less politely
    // Without the guard, io_.run would return as soon as no handler was queued; Stop resets it.
    work_.emplace(io_.get_executor());
    Accept();
    // A threads value of 0 still starts one worker.
    for (unsigned i = 0; i < std::max(1u, threads); ++i) {
        workers_.emplace_back([this] { io_.run(); });
    }
    return S_OK;
}

void CProtocolServer::Accept()
{
    acceptor_.async_accept(asio::make_strand(io_), [this](const std::error_code& ec,
                                                          asio::ip::tcp::socket socket) {
        // This is how the loop ends after Stop closes the acceptor: no further accept is queued.
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) {
            return;
        }
        if (!ec) {
            std::error_code ignored;
            socket.set_option(asio::ip::tcp::no_delay(true), ignored);
            auto record = state_.NewSession(PeerText(socket));
            auto session = std::make_shared<CServerSession>(std::move(socket), *this, record);
            bool admitted;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Checking stopping_ under the same lock Stop uses means each session is either in
                // Stop's snapshot or refused here.
                admitted = !stopping_;
                if (admitted) {
                    sessions_.emplace(session->Id(), session);
                }
            }
            state_.Publish(record);
            state_.Log("session %llu: accepted from %s",
                       static_cast<unsigned long long>(session->Id()), record->Info().peer.c_str());
            if (admitted) {
                session->Start();
            } else {
                session->Abort(); // Stop already walked the table
            }
        } else if (OutOfDescriptors(ec)) {
            // No re-arm here; the backoff timer queues the next accept.
            RefuseWhileOutOfDescriptors(ec);
            return;
        } else {
            // The listener stays; the next accept may work.
            state_.Log("protocol: accept failed: %s", ec.message().c_str());
        }
        // Re-armed after a success and after any failure other than the descriptor limit.
        Accept();
    });
}

void CProtocolServer::RefuseWhileOutOfDescriptors(const std::error_code& ec)
{
    // The listener is non-blocking once asio has waited on it, so this drains only what
    // already waits. Each refused connection reuses the one slot the spare gave up.
    int refused = 0;
    if (spare_ >= 0) {
        ::close(spare_);
        spare_ = -1;
        // Bounds how long one pass keeps the acceptor's strand busy.
        constexpr int kMaxRefusedAtOnce = 1024;
        while (refused < kMaxRefusedAtOnce) {
            const int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR) {
                    continue;
                }
                // Any other error ends the pass: EAGAIN once the queue is empty, or the limit hit
                // again.
                break;
            }
            ::close(fd);
            ++refused;
        }
        // May fail if the freed slot was taken meanwhile; the log line then notes there is no
        // spare.
        spare_ = OpenSpare();
    }
    state_.Log("protocol: out of file descriptors (%s): %d connection(s) closed unserved%s",
               ec.message().c_str(), refused,
               spare_ < 0 ? "; no spare descriptor to refuse the next" : "");
    backoff_.expires_after(kDescriptorBackoff);
    backoff_.async_wait([this](const std::error_code& waited) {
        if (waited == asio::error::operation_aborted || !acceptor_.is_open()) {
            return;
        }
        Accept();
    });
}

std::shared_ptr<CServerSession> CProtocolServer::Find(std::uint64_t id) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sessions_.find(id);
    // The returned shared_ptr keeps the session alive even if it leaves the table while the caller
    // holds it.
    return it == sessions_.end() ? nullptr : it->second;
}

void CProtocolServer::OnSessionClosed(std::uint64_t id)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sessions_.erase(id);
        if (sessions_.empty()) {
            sessionsGone_.notify_all();
        }
    }
    state_.SessionClosed(id);
}

void CProtocolServer::Stop()
{
    std::vector<std::shared_ptr<CServerSession>> open;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A repeated Stop, or one without Start, only marks stopping_, so a later accept is
        // refused.
        if (stopping_ || !work_) {
            stopping_ = true;
            return;
        }
        stopping_ = true;
        for (const auto& [id, session] : sessions_) {
            open.push_back(session);
        }
    }
    // acceptor_ and backoff_ are touched only on their strand, so they close there. A pending
    // accept or wait then completes with operation_aborted.
    asio::post(acceptor_.get_executor(), [this] {
        std::error_code ignored;
        acceptor_.close(ignored);
        backoff_.cancel();
    });
    for (const auto& session : open) {
        // Called outside mutex_, which OnSessionClosed takes.
        session->Abort();
    }
    open.clear();
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Returns once the table is empty or after kStopGrace, whichever comes first.
        sessionsGone_.wait_for(lock, kStopGrace, [this] { return sessions_.empty(); });
    }
    work_.reset();
    // Whatever is still queued or in flight now has had its chance.
    io_.stop();
    for (std::thread& worker : workers_) {
        worker.join();
    }
    workers_.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    // Drops sessions that did not close within the grace, now that no worker runs their handlers.
    sessions_.clear();
}

} // namespace OrvServer
