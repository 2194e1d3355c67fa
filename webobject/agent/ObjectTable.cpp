/*
 * Keeps page-made objects under random identifiers and lets each object take one call at a time. A
 * single mutex guards the map, the reservation and creation counters and every entry's queue
 * state; creation and each Invoke run with it dropped. A creation first reserves a slot, a call
 * takes a numbered turn on its entry's condition variable, and Release and SweepIdle take an entry
 * out of the map, mark it released through Retire and reset its object outside the lock.
 * StartSweeper's thread repeats SweepIdle until stopping_ is set.
 */
#include "webobject/agent/ObjectTable.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace PellorAgent {

using namespace Platform;

HRESULT NewObjectId(std::string* id)
{
    unsigned char bytes[16];
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked, so the loop reads until all 16 are filled;
    // EINTR is retried, any other error gives E_FAIL with *id left as it was.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return E_FAIL;
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text(32, '0');
    // Each byte gives two digits, high nibble first: 0xA7 becomes "a7", so 16 bytes make the 32
    // characters IsObjectIdForm expects.
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        text[2 * i] = kHex[bytes[i] >> 4];
        text[2 * i + 1] = kHex[bytes[i] & 0xF];
    }
    *id = std::move(text);
    return S_OK;
}

bool IsObjectIdForm(std::string_view text)
{
    // Upper-case hex digits fail, matching only what NewObjectId writes.
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

CObjectTable::CObjectTable(ObjectFactory factory, Limits limits)
    : factory_(std::move(factory)), limits_(limits)
{
}

CObjectTable::~CObjectTable()
{
    // The map is swapped out under the lock together with setting stopping_, so a creation
    // starting afterwards is refused instead of adding to a table that is ending.
    std::map<std::string, std::shared_ptr<Entry>> entries;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        entries.swap(entries_);
    }
    // Wakes the sweeper out of its wait_for so the join below does not wait a whole period.
    stopCv_.notify_all();
    if (sweeper_.joinable())
        sweeper_.join();
    // Each object is released on its own thread as its entry goes.
    entries.clear();
}

CallOutcome CObjectTable::Create(const std::string& origin, const std::u16string& progId,
                                 std::string* id)
{
    // The ObjectFactory gives no reason text, so the why pointer is not used here.
    return CreateWith(
        origin, [&](IUnknown** object, std::string*) { return factory_(progId, object); }, id);
}

CallOutcome CObjectTable::CreateControl(const std::string& origin, const std::u16string& clsid,
                                        std::string* id)
{
    // Without a control factory the request is refused before any slot is reserved.
    if (!controlFactory_) {
        CallOutcome refused;
        refused.hr = E_ACCESSDENIED;
        refused.message = "this agent hosts no controls";
        return refused;
    }
    return CreateWith(
        origin,
        [&](IUnknown** object, std::string* why) { return controlFactory_(clsid, object, why); },
        id);
}

CallOutcome CObjectTable::CreateWith(const std::string& origin, const CHostedObject::Maker& make,
                                     std::string* id)
{
    CallOutcome outcome;
    {
        std::lock_guard lock(mutex_);
        // reserved_ counts creations still under way, so concurrent ones cannot pass maxObjects
        // together: with 31 entries and one creation running, 31 + 1 >= 32 refuses the next.
        if (stopping_ || entries_.size() + reserved_ >= limits_.maxObjects) {
            outcome.hr = E_OUTOFMEMORY;
            outcome.message = "too many objects";
            return outcome;
        }
        ++reserved_;
    }
    auto unreserve = [this] {
        std::lock_guard lock(mutex_);
        --reserved_;
    };

    std::unique_ptr<CHostedObject> object;
    // Creation runs without the lock because it starts a thread and runs the maker there.
    outcome = CHostedObject::Create(make, &object);
    std::string newId;
    // The identifier is drawn only once the object exists; if drawing fails, the object goes with
    // its unique_ptr and the slot is given back.
    if (SUCCEEDED(outcome.hr))
        outcome.hr = NewObjectId(&newId);
    if (FAILED(outcome.hr)) {
        unreserve();
        return outcome;
    }
    // Shared ownership lets a Call that already holds the entry keep it alive after it leaves the
    // map.
    auto entry = std::make_shared<Entry>();
    entry->object = std::move(object);
    entry->origin = origin;
    {
        std::lock_guard lock(mutex_);
        // The reservation turns into an entry under one lock, so the count seen by other creations
        // never dips in between.
        --reserved_;
        entry->lastUsed = Clock::now();
        entries_.emplace(newId, entry);
        ++created_;
    }
    *id = std::move(newId);
    return outcome;
}

std::shared_ptr<CObjectTable::Entry> CObjectTable::Find(const std::string& id,
                                                        const std::string& origin) const
{
    // The caller holds mutex_; an identifier made by another origin answers exactly like an
    // unknown one.
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second->origin != origin)
        return nullptr;
    return it->second;
}

CallOutcome CObjectTable::Call(const std::string& id, const std::string& origin,
                               const std::u16string& member, WORD flags,
                               std::vector<CVariant>& args)
{
    CallOutcome outcome;
    std::unique_lock lock(mutex_);
    const std::shared_ptr<Entry> entry = Find(id, origin);
    if (!entry) {
        outcome.hr = RPC_E_DISCONNECTED;
        return outcome;
    }
    // busy rises before the wait, so SweepIdle never takes an entry that has a call waiting.
    ++entry->busy;
    // One call at a time, in the order they came. A release while this one waits ends it.
    const unsigned long long ticket = entry->queued++;
    entry->turn.wait(
        lock, [&] { return entry->released || (!entry->running && entry->served == ticket); });
    if (entry->released) {
        --entry->busy;
        outcome.hr = RPC_E_DISCONNECTED;
        return outcome;
    }
    // running tells Retire that a call has the object and must be waited for.
    entry->running = true;
    ++entry->served;
    lock.unlock();
    // Invoke runs without the lock, so calls to other objects and other table operations go on
    // meanwhile.
    outcome = entry->object->Invoke(member, flags, args);
    lock.lock();
    entry->running = false;
    --entry->busy;
    entry->lastUsed = Clock::now();
    // The same condition variable wakes both the next ticket and a Retire waiting for running to
    // go false.
    entry->turn.notify_all();
    lock.unlock();
    return outcome;
    // If the object was released meanwhile, the releasing thread ends it once this call is
    // over; the entry itself goes with its last owner.
}

void CObjectTable::Retire(Entry& entry, std::unique_lock<std::mutex>& lock)
{
    entry.released = true;
    entry.turn.notify_all();
    // The wait drops the lock until the running call clears running and notifies.
    entry.turn.wait(lock, [&] { return !entry.running; });
}

bool CObjectTable::Release(const std::string& id, const std::string& origin)
{
    std::shared_ptr<Entry> entry;
    {
        std::unique_lock lock(mutex_);
        entry = Find(id, origin);
        if (!entry)
            return false;
        // Erased before Retire, so no new Call can find the entry while the lock is dropped in the
        // wait.
        entries_.erase(id);
        Retire(*entry, lock);
    }
    // Resetting ends the object's apartment thread, so it is done without the lock.
    entry->object.reset();
    return true;
}

std::size_t CObjectTable::SweepIdle(Clock::time_point now)
{
    std::vector<std::shared_ptr<Entry>> idle;
    {
        std::unique_lock lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            // The comparison is strict: an entry idle for exactly the limit stays.
            if (it->second->busy == 0 && now - it->second->lastUsed > limits_.idle) {
                idle.push_back(std::move(it->second));
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& entry : idle)
            Retire(*entry, lock); // none is busy: nothing to wait for
    }
    for (auto& entry : idle)
        entry->object.reset();
    return idle.size();
}

void CObjectTable::StartSweeper(std::chrono::milliseconds period)
{
    std::lock_guard lock(mutex_);
    // A second start, or one after the table began stopping, is ignored.
    if (sweeper_.joinable() || stopping_)
        return;
    sweeper_ = std::thread([this, period] {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            // wait_for returns true only when stopping_ was set; otherwise the period passed and a
            // sweep is due.
            if (stopCv_.wait_for(lock, period, [this] { return stopping_; }))
                break;
            // SweepIdle takes the mutex itself, so it is dropped around the sweep.
            lock.unlock();
            (void)SweepIdle(Clock::now());
            lock.lock();
        }
    });
}

std::size_t CObjectTable::Count() const
{
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::size_t CObjectTable::Created() const
{
    std::lock_guard lock(mutex_);
    return created_;
}

DWORD CObjectTable::ThreadIdOf(const std::string& id) const
{
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    return it == entries_.end() ? 0 : it->second->object->ThreadId();
}

int CObjectTable::CallsOf(const std::string& id) const
{
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    return it == entries_.end() ? 0 : it->second->busy;
}

} // namespace PellorAgent
