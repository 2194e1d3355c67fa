// A manual-reset event: once Set it stays signalled, releasing every waiter, until Reset.
//
// Besides blocking waits it accepts asynchronous waiters, which is how a pool wait
// registration (CThreadPoolWaitORG) learns that the event was signalled without tying up a
// thread. A waiter runs on the thread that calls Set, after the event's own lock is
// released, so it must only hand work on (post it to the pool), never block.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace HVTL {

class CEvent {
public:
    using Waiter = std::function<void()>;
    static constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

    explicit CEvent(bool signalled = false) : signalled_(signalled) {}
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    void Set()
    {
        std::vector<std::pair<std::uint64_t, Waiter>> waiters;
        {
            // Notified under the lock: a woken waiter may destroy the event at once, and
            // nothing below touches it.
            std::lock_guard<std::mutex> lock(mutex_);
            signalled_ = true;
            waiters.swap(waiters_);
            cv_.notify_all();
        }
        for (auto& w : waiters)
            w.second();
    }

    void Reset()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_ = false;
    }

    bool IsSet() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return signalled_;
    }

    // True when the event was signalled within the time limit (kInfinite: no limit).
    bool Wait(std::uint32_t milliseconds = kInfinite) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (milliseconds == kInfinite) {
            cv_.wait(lock, [this] { return signalled_; });
            return true;
        }
        return cv_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                            [this] { return signalled_; });
    }

    // Calls `waiter` once when the event is signalled; at once (on this thread) when it
    // already is, in which case 0 is returned. Otherwise returns a cookie for RemoveWaiter.
    std::uint64_t AddWaiter(Waiter waiter)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!signalled_) {
                std::uint64_t cookie = ++nextCookie_;
                waiters_.emplace_back(cookie, std::move(waiter));
                return cookie;
            }
        }
        waiter();
        return 0;
    }

    // Drops a waiter that has not run yet; the waiter (and what it captured) is destroyed
    // on this thread. Unknown or spent cookies are ignored.
    void RemoveWaiter(std::uint64_t cookie)
    {
        // The waiter may hold the last reference to a registration: destroy it unlocked.
        Waiter dropped;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
                if (it->first == cookie) {
                    dropped = std::move(it->second);
                    waiters_.erase(it);
                    break;
                }
            }
        }
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool signalled_;
    std::uint64_t nextCookie_ = 0;
    std::vector<std::pair<std::uint64_t, Waiter>> waiters_;
};

} // namespace HVTL
