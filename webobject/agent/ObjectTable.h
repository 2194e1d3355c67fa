// The objects pages made, by identifier. An identifier is 128 random bits (getrandom), so a
// page can reach only the objects it was told about; each object also remembers the origin
// that made it and answers no other.
//
// An object ends when its page says so (the release beacon sent on page hide), when it has
// been idle longer than the idle limit (a page that went away without a beacon), or with the
// table. An object busy in a call is never idle.
//
// Thread facts: every function may be called from any thread except an object's own
// apartment thread. Calls to one object are taken one at a time, in arrival order; calls to
// different objects run side by side. A release (or the sweep) ends the calls still waiting
// for their turn at once: they answer RPC_E_DISCONNECTED and never run. Only the call
// already running is waited for.
#pragma once

#include "webobject/agent/HostedObject.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace PellorAgent {

// 32 lower-case hex digits from getrandom. E_FAIL when the kernel gives no randomness.
HRESULT NewObjectId(std::string* id);
// The form NewObjectId makes; anything else is not looked up.
bool IsObjectIdForm(std::string_view text);

class CObjectTable {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        std::chrono::milliseconds idle{std::chrono::minutes(10)};
        std::size_t maxObjects = 32; // each one is a thread
    };

    CObjectTable(ObjectFactory factory, Limits limits);
    // Stops the sweeper and releases every object.
    ~CObjectTable();
    CObjectTable(const CObjectTable&) = delete;
    CObjectTable& operator=(const CObjectTable&) = delete;

    // Makes an object for origin. S_OK with *id set; E_OUTOFMEMORY when the table is full;
    // else the creation's failure (CHostedObject::Create).
    CallOutcome Create(const std::string& origin, const std::u16string& progId, std::string* id);
    // The same for a page's <object classid>: the control factory makes it (E_ACCESSDENIED
    // when none is set), then the same safety rule, ids, origin and lifetime apply.
    CallOutcome CreateControl(const std::string& origin, const std::u16string& clsid,
                              std::string* id);
    // Set before the table is used.
    void SetControlFactory(ControlFactory factory) { controlFactory_ = std::move(factory); }
    // RPC_E_DISCONNECTED for an unknown id or one that origin did not make.
    CallOutcome Call(const std::string& id, const std::string& origin, const std::u16string& member,
                     WORD flags, std::vector<Platform::CVariant>& args);
    // False for an unknown id or one that origin did not make. Waits for a running call;
    // the calls queued behind it answer RPC_E_DISCONNECTED without running.
    bool Release(const std::string& id, const std::string& origin);

    // Releases the objects idle since before now - idle limit; returns how many.
    std::size_t SweepIdle(Clock::time_point now);
    // Sweeps on a thread of its own every period until the table ends.
    void StartSweeper(std::chrono::milliseconds period);

    std::size_t Count() const;
    // Objects made since the table started, released or not.
    std::size_t Created() const;
    // The apartment thread of an object, 0 when unknown (tests).
    DWORD ThreadIdOf(const std::string& id) const;
    // The calls running or waiting on an object, 0 when unknown (tests).
    int CallsOf(const std::string& id) const;

private:
    struct Entry {
        // Set at creation; reset by whoever took the entry out of the table, once no call
        // runs (running false, released true).
        std::unique_ptr<CHostedObject> object;
        std::string origin;
        // Below guarded by CObjectTable::mutex_.
        Clock::time_point lastUsed;
        int busy = 0;                  // calls running or waiting
        bool running = false;          // a call (or the release) has the object
        bool released = false;         // out of the table: no further call runs
        unsigned long long queued = 0; // turns handed out, in arrival order
        unsigned long long served = 0; // turns begun
        std::condition_variable turn;  // running, released or served changed
    };

    CallOutcome CreateWith(const std::string& origin, const CHostedObject::Maker& make,
                           std::string* id);
    std::shared_ptr<Entry> Find(const std::string& id, const std::string& origin) const;
    // Marks a taken-out entry released, wakes its waiting calls and waits (on lock) until the
    // running call, if any, is over. The caller then ends the object without the lock.
    void Retire(Entry& entry, std::unique_lock<std::mutex>& lock);

    ObjectFactory factory_;
    ControlFactory controlFactory_;
    Limits limits_;

    mutable std::mutex mutex_; // guards everything below
    std::map<std::string, std::shared_ptr<Entry>> entries_;
    std::size_t reserved_ = 0; // creations under way, counted against maxObjects
    std::size_t created_ = 0;
    bool stopping_ = false;
    std::condition_variable stopCv_;
    std::thread sweeper_;
};

} // namespace PellorAgent
