/*
 * Keeps the module's lock count, which each CComObjectRoot raises when constructed and lowers when
 * destroyed. It also looks IIDs up in interface maps and records the creating thread for apartment
 * checks.
 */
#include "platform/comlite/ComObject.h"

namespace Platform::Com {

namespace {
std::atomic<long>& LockCount()
{
    // A function-local static is built on first use, whatever order the module's other statics are
    // initialized in.
    static std::atomic<long> count{0};
    return count;
}
} // namespace

void ModuleLock()
{
    LockCount().fetch_add(1, std::memory_order_relaxed);
}

void ModuleUnlock()
{
    LockCount().fetch_sub(1, std::memory_order_acq_rel);
}

long ModuleLockCount()
{
    return LockCount().load(std::memory_order_acquire);
}

void* FindInterface(std::span<const InterfaceEntry> map, void* object, REFIID riid)
{
    for (const InterfaceEntry& entry : map) {
        if (IsEqualGUID(*entry.iid, riid))
            return entry.cast(object);
    }
    return nullptr;
}

CComObjectRoot::CComObjectRoot() : apartment_(std::this_thread::get_id())
{
    ModuleLock();
}

CComObjectRoot::~CComObjectRoot()
{
    ModuleUnlock();
}

HRESULT CComObjectRoot::CheckApartment() const
{
    return std::this_thread::get_id() == apartment_ ? S_OK : RPC_E_WRONG_THREAD;
}

} // namespace Platform::Com
