// The protocol side: a loopback acceptor and its sessions on a private io_context.
//
//   Start  -- bind, listen --> workers run io_
//   accept -- new socket on its own strand --> CServerSession::Start
//          -- out of descriptors --> spare closed, pending connections accepted and closed,
//             spare reopened --> backoff_ --> accept
//   Stop   -- acceptor closed, every session aborted --> sessions report closed
//          -- work guard dropped --> workers return (io_.stop() after a grace) --> joined
//
// One object serves one Start..Stop; CMessageServer makes a new one for every Start.
#pragma once

#include "server/protocol/ServerSession.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace OrvServer {

class CProtocolServer final : public ISessionHost {
public:
    // How long Stop lets sessions close by themselves before it stops the io_context.
    static constexpr std::chrono::milliseconds kStopGrace{2000};
    // How long the acceptor rests after it met the open-file limit: the listener stays
    // readable while connections wait, so accepting again at once would spin.
    static constexpr std::chrono::milliseconds kDescriptorBackoff{50};

    explicit CProtocolServer(CServerState& state);
    ~CProtocolServer();
    CProtocolServer(const CProtocolServer&) = delete;
    CProtocolServer& operator=(const CProtocolServer&) = delete;

    // Binds `address` (loopback only, else E_INVALIDARG) and starts `threads` workers.
    HRESULT Start(const std::string& address, std::uint16_t port, unsigned threads);
    void Stop();
    std::uint16_t Port() const { return port_; }

    // An open session, or nullptr.
    std::shared_ptr<CServerSession> Find(std::uint64_t id) const;

    // ISessionHost
    CServerState& State() override { return state_; }
    void OnSessionClosed(std::uint64_t id) override;

private:
    void Accept();
    // At the open-file limit: refuses what waits on the listener (accepted with the spare
    // descriptor's slot and closed at once, so a client learns at once instead of timing
    // out), then accepts again after kDescriptorBackoff.
    void RefuseWhileOutOfDescriptors(const std::error_code& ec);

    CServerState& state_;
    asio::io_context io_; // first member in, last out: sessions and handlers die before it
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    asio::ip::tcp::acceptor acceptor_; // on its own strand
    // Touched only on the acceptor's strand (and by Start before the workers run):
    asio::steady_timer backoff_;
    int spare_ = -1; // a descriptor held for the one accept that refuses at the limit
    std::uint16_t port_ = 0;
    std::vector<std::thread> workers_;

    // State below is protected by mutex_.
    mutable std::mutex mutex_;
    std::condition_variable sessionsGone_;
    std::map<std::uint64_t, std::shared_ptr<CServerSession>> sessions_;
    bool stopping_ = false;
};

} // namespace OrvServer
