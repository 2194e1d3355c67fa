// The state aids: forwarders to the entry points the client library offered at load.
#include "sdk/devaids/ORVDevAids.h"

#include "sdk/api/DevAidsEntries.h"

#include <atomic>
#include <cstddef>

namespace {

// Written by the client library's load and unload, read by any thread. Constant-initialised,
// so an attach that runs before this library's own constructors finds it ready.
constinit std::atomic<const ORVDevAidsEntries*> g_entries{nullptr};

// The table when it is attached and long enough to hold the entry at `offset` (every entry is
// one function pointer), else null.
const ORVDevAidsEntries* Attached(std::size_t offset)
{
    const ORVDevAidsEntries* entries = g_entries.load(std::memory_order_acquire);
    return entries != nullptr && entries->size >= offset + sizeof(void (*)()) ? entries : nullptr;
}

#define ORV_DEV_ENTRY(name) Attached(offsetof(ORVDevAidsEntries, name))

} // namespace

extern "C" {

// Visible so that the client library finds it in the host executable (see the link option
// of ORVMSG_DEVAIDS).
__attribute__((visibility("default"))) void ORVDevAidsAttach(const ORVDevAidsEntries* entries)
{
    g_entries.store(entries, std::memory_order_release);
}

int ORVDevServerSessionId(int handle, char* buffer, size_t size)
{
    const ORVDevAidsEntries* e = ORV_DEV_ENTRY(serverSessionId);
    return e ? e->serverSessionId(handle, buffer, size) : ORV_ERR_INTERNAL;
}

int ORVDevGetTimers(ORV_DEV_TIMERS* timers)
{
    const ORVDevAidsEntries* e = ORV_DEV_ENTRY(getTimers);
    return e ? e->getTimers(timers) : ORV_ERR_INTERNAL;
}

int ORVDevSetTimers(const ORV_DEV_TIMERS* timers)
{
    const ORVDevAidsEntries* e = ORV_DEV_ENTRY(setTimers);
    return e ? e->setTimers(timers) : ORV_ERR_INTERNAL;
}

int ORVDevSetStorageProgressHook(ORV_DEV_PROGRESS hook)
{
    const ORVDevAidsEntries* e = ORV_DEV_ENTRY(setStorageProgressHook);
    if (e == nullptr)
        return ORV_ERR_INTERNAL;
    e->setStorageProgressHook(hook);
    return ORV_OK;
}

const char* ORVDevResultCodeName(int code)
{
    const ORVDevAidsEntries* e = ORV_DEV_ENTRY(resultCodeName);
    return e ? e->resultCodeName(code) : nullptr;
}

const char* ORVDevResultCodeText(int code)
{
    const ORVDevAidsEntries* e = ORV_DEV_ENTRY(resultCodeText);
    return e ? e->resultCodeText(code) : "(the client library is not loaded)";
}

int ORVDevWorkbookRows(int handle, char* buffer, size_t size, size_t* length)
{
    const ORVDevAidsEntries* e = ORV_DEV_ENTRY(workbookRows);
    return e ? e->workbookRows(handle, buffer, size, length) : ORV_ERR_INTERNAL;
}

} // extern "C"
