#include "sdk/api/CClientTable.h"

#include <climits>
#include <new>

namespace OrvApi {

int CClientTable::Insert(const ClientRef& client)
{
    std::lock_guard lock(mutex_);
    int candidate = counter_;
    while (clients_.count(candidate) != 0) {
        // Wrap past INT_MAX back to 1: a long-lived process may hand out that many.
        candidate = candidate == INT_MAX ? 1 : candidate + 1;
    }
    try {
        clients_.emplace(candidate, client);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    counter_ = candidate == INT_MAX ? 1 : candidate + 1;
    return candidate;
}

CClientTable::Lookup CClientTable::Find(int handle) const
{
    std::lock_guard lock(mutex_);
    auto it = clients_.find(handle);
    if (it == clients_.end())
        return {};
    return {true, it->second};
}

ClientRef CClientTable::Remove(int handle)
{
    std::lock_guard lock(mutex_);
    auto it = clients_.find(handle);
    if (it == clients_.end())
        return {};
    if (handle < counter_)
        counter_ = handle;
    ClientRef client = std::move(it->second);
    clients_.erase(it);
    return client;
}

CClientTable& CClientTable::Instance()
{
    // Never destroyed: exports may run from other threads while the process exits.
    static auto* table = new CClientTable;
    return *table;
}

} // namespace OrvApi
