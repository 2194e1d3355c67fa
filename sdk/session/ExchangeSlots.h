// The two meeting points of a synchronous exchange: the slot where the one waiting request
// parks its event, and the per-kind slots where responses are left for it.
//
// A request (caller's thread, request lock held) places its waiter, writes, and waits. The
// receive dispatch (pool thread, no lock of the session) takes the waiter only if it waits
// for that kind of response, leaves the response in the kind's slot and signals. Exactly one
// side takes a waiter: whoever finds the slot empty must not touch the waiter again, and a
// requester that finds its waiter taken waits for the signal that is on its way before the
// waiter (on its stack) goes away.
#pragma once

#include "sdk/hvtl/CEvent.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace Session {

// What a waiter waits for: the connect outcome, or one response kind.
enum class WaitKind {
    Connect,
    Regist,
    DeleteMessage,
    Set,
    Storage,
    Convert, // shared by req_convert and req_convert_data
    ModifyArrivalInfo,
    MessageHistory,
};

struct CWaiter {
    explicit CWaiter(WaitKind k) : kind(k) {}
    const WaitKind kind;
    HVTL::CEvent event; // manual reset; set once by whoever took the waiter
};

// At most one waiter at a time (requests are serialised by the request lock).
class CWaitSlot {
public:
    // False when a waiter is parked already (a caller bug: requests are serialised).
    bool Place(CWaiter* waiter)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (waiter_ != nullptr)
            return false;
        waiter_ = waiter;
        return true;
    }
    // Takes the waiter if it waits for `kind`; nullptr otherwise. A response of a kind
    // nobody waits for never wakes a request that waits for another kind.
    CWaiter* Take(WaitKind kind)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (waiter_ == nullptr || waiter_->kind != kind)
            return nullptr;
        return std::exchange(waiter_, nullptr);
    }
    // Takes whatever waits: a close ends every wait.
    CWaiter* TakeAny()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(waiter_, nullptr);
    }
    // The requester withdraws its own waiter: true when it was still parked. False means
    // someone took it and will signal it; the requester must wait for that signal.
    bool Withdraw(CWaiter* waiter)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (waiter_ != waiter)
            return false;
        waiter_ = nullptr;
        return true;
    }

private:
    std::mutex mutex_;
    CWaiter* waiter_ = nullptr; // guarded by mutex_; not owned
};

// Holds at most one parsed response. Storing replaces (and destroys) what was there; taking
// empties the slot. Only atomic exchanges: the dispatch never blocks on it.
template <class R> class CResponseSlot {
public:
    CResponseSlot() = default;
    ~CResponseSlot() { delete slot_.exchange(nullptr); }
    CResponseSlot(const CResponseSlot&) = delete;
    CResponseSlot& operator=(const CResponseSlot&) = delete;

    void Store(std::unique_ptr<R> response) { delete slot_.exchange(response.release()); }
    // The caller owns what it takes.
    std::unique_ptr<R> Take() { return std::unique_ptr<R>(slot_.exchange(nullptr)); }

private:
    std::atomic<R*> slot_{nullptr};
};

} // namespace Session
