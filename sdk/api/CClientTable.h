// The process-wide table from handles to client objects.
#pragma once

#include "sdk/hvtl/CObject.h"
#include "sdk/session/CMASClient.h"

#include <mutex>
#include <unordered_map>

namespace OrvApi {

using ClientRef = HVTL::CRefPtr<Session::CMASClient>;

// Handles are small positive integers; 0 is never a handle. A new handle is the lowest
// free one at or above the counter; closing a handle below the counter lowers the counter
// to it, so the next connect reuses it. The lock is held only for look-ups, inserts and
// removals, never across network waits or callbacks.
class CClientTable {
public:
    CClientTable() = default;
    CClientTable(const CClientTable&) = delete;
    CClientTable& operator=(const CClientTable&) = delete;

    // Inserts the client (the table takes a reference; an empty reference is stored as a
    // handle without an object) and returns its new handle, or 0 when memory runs out.
    int Insert(const ClientRef& client);

    struct Lookup {
        bool found = false; // the handle is in the table
        ClientRef client;   // with a reference taken for the caller; may still be empty
    };
    Lookup Find(int handle) const;

    // Removes the handle (lowering the counter to it when smaller) and hands the table's
    // reference to the caller; an empty reference when the handle is not in the table.
    ClientRef Remove(int handle);

    // The process-wide table.
    static CClientTable& Instance();

private:
    mutable std::mutex mutex_;
    std::unordered_map<int, ClientRef> clients_; // guarded by mutex_
    int counter_ = 1;                            // guarded by mutex_
};

} // namespace OrvApi
