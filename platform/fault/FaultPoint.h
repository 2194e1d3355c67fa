// Failure injection: a place that can fail for real (a socket completion, an allocation, a
// file open or write, a transfer, a database step) asks FailHere(kind) first and, when told
// to, behaves exactly as its real failure would. Tests arm one kind with a number n: the
// n-th call of that kind (counting from 0) fails, once; every other call goes through.
//
// Disarmed, FailHere is one relaxed atomic load and costs nothing else, so the points stay
// in the shipped code. The state is one inline object per linked image: a test that wants
// to reach points inside a shared library links that library's objects into itself.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Platform::Fault {

enum class Kind : std::uint8_t {
    SocketWrite, // a send completion reports a reset connection
    SocketRead,  // a receive completion reports a reset connection
    Alloc,       // an allocation with a failure path returns null
    FileOpen,    // a local file open fails with EIO
    FileWrite,   // a local file read or write fails with EIO
    Transfer,    // a storage transfer ends with a send/receive failure
    Sql,         // a database step returns SQLITE_IOERR
    Count
};

inline constexpr std::size_t kKinds = static_cast<std::size_t>(Kind::Count);

struct State {
    std::atomic<bool> armed{false};
    std::atomic<int> kind{-1};
    std::atomic<std::int64_t> failAt{-1};
    std::atomic<std::int64_t> calls[kKinds]{};
    std::atomic<std::int64_t> injected[kKinds]{};
};

inline State g_state;

inline bool FailHereArmed(Kind kind)
{
    const auto k = static_cast<std::size_t>(kind);
    const std::int64_t n = g_state.calls[k].fetch_add(1, std::memory_order_acq_rel);
    if (g_state.kind.load(std::memory_order_acquire) != static_cast<int>(k) ||
        n != g_state.failAt.load(std::memory_order_acquire))
        return false;
    g_state.injected[k].fetch_add(1, std::memory_order_acq_rel);
    return true;
}

// True when this call is the one armed to fail. The caller then fails as for real.
inline bool FailHere(Kind kind)
{
    if (!g_state.armed.load(std::memory_order_relaxed)) [[likely]]
        return false;
    return FailHereArmed(kind);
}

// Tests only. Counting starts over; the n-th call of `kind` fails once.
inline void Arm(Kind kind, std::int64_t n)
{
    g_state.armed.store(false, std::memory_order_release);
    for (std::size_t k = 0; k < kKinds; ++k) {
        g_state.calls[k].store(0, std::memory_order_relaxed);
        g_state.injected[k].store(0, std::memory_order_relaxed);
    }
    g_state.kind.store(static_cast<int>(kind), std::memory_order_release);
    g_state.failAt.store(n, std::memory_order_release);
    g_state.armed.store(true, std::memory_order_release);
}

// Tests only. Stops failing; the counts of the last arming stay readable.
inline void Disarm()
{
    g_state.armed.store(false, std::memory_order_release);
    g_state.kind.store(-1, std::memory_order_release);
}

// How many calls of `kind` were counted, and how many of them failed, since the last Arm.
inline std::int64_t Calls(Kind kind)
{
    return g_state.calls[static_cast<std::size_t>(kind)].load(std::memory_order_acquire);
}
inline std::int64_t Injected(Kind kind)
{
    return g_state.injected[static_cast<std::size_t>(kind)].load(std::memory_order_acquire);
}

} // namespace Platform::Fault
