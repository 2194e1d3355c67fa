// The door every callback of a client goes through, so that "nothing is called after
// ORVClose returns" holds without forbidding ORVClose inside a callback.
//
// A callback runs only while the gate is open. Shut closes it and then waits until no
// callback runs on any other thread; callbacks on the calling thread (ORVClose called from
// inside a callback) are not waited for, since they are the caller itself.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace Session {

class CCallbackGate {
public:
    // False once shut: the callback must not run.
    bool Enter()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shut_)
            return false;
        running_.push_back(std::this_thread::get_id());
        return true;
    }
    void Leave()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find(running_.begin(), running_.end(), std::this_thread::get_id());
        if (it != running_.end())
            running_.erase(it);
        drained_.notify_all();
    }
    // Shuts the gate and waits for callbacks running on other threads. Must not be called
    // with a lock held that a callback may take.
    void Shut()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        shut_ = true;
        const std::thread::id self = std::this_thread::get_id();
        drained_.wait(lock, [&] {
            return std::all_of(running_.begin(), running_.end(),
                               [&](std::thread::id id) { return id == self; });
        });
    }
    bool IsShut() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return shut_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable drained_;
    bool shut_ = false;                    // guarded by mutex_
    std::vector<std::thread::id> running_; // guarded by mutex_; one entry per running call
};

} // namespace Session
