// One callback slot of a client: a C function pointer and the user value handed back with it.
#pragma once

#include <mutex>
#include <utility>

namespace Session {

// The pointer and its user value are replaced together, so a notification never pairs a
// new function with the previous function's user value. A notification takes a copy and
// calls it outside the lock: setting a slot while a notification is delivered is safe, and
// the notification uses whichever pair it read.
template <class Fn> class CCallbackSlot {
public:
    struct Entry {
        Fn fn = nullptr;
        void* user = nullptr;
        explicit operator bool() const { return fn != nullptr; }
    };

    // Stores the pair and returns the previous one.
    Entry Exchange(Fn fn, void* user)
    {
        std::lock_guard lock(mutex_);
        return std::exchange(entry_, Entry{fn, user});
    }

    Entry Load() const
    {
        std::lock_guard lock(mutex_);
        return entry_;
    }

private:
    mutable std::mutex mutex_;
    Entry entry_;
};

} // namespace Session
