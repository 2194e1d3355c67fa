// Compiled into libORVMSG_VAVU.so only: when the library is loaded it offers its internal entry
// points to a development-aids library in the host process, when there is one. Nothing here is
// exported; the look-up goes from the library to the host, by name, at run time.
#include "sdk/api/DevAidsEntries.h"

#include "sdk/api/CClientTable.h"
#include "sdk/api/ResultCodes.h"
#include "sdk/devaids/ORVDevAids.h"
#include "sdk/session/SessionConfig.h"
#include "sdk/session/StorageRules.h"
#include "stow/StowErrors.h"

#include <cstring>
#include <dlfcn.h>
#include <string>

namespace {

int ServerSessionId(int handle, char* buffer, std::size_t size) noexcept
{
    if (buffer == nullptr)
        return ORV_ERR_INVALID_ARG;
    try {
        OrvApi::CClientTable::Lookup found = OrvApi::CClientTable::Instance().Find(handle);
        if (!found.found)
            return ORV_ERR_INVALID_HANDLE;
        const std::string id =
            found.client ? found.client->GetCredentials().serverSessionId : std::string();
        if (id.size() >= size)
            return ORV_ERR_INVALID_ARG;
        std::memcpy(buffer, id.c_str(), id.size() + 1);
        return ORV_OK;
    } catch (...) {
        return ORV_ERR_INTERNAL;
    }
}

int GetTimers(ORV_DEV_TIMERS* out) noexcept
{
    if (out == nullptr)
        return ORV_ERR_INVALID_ARG;
    const Session::SessionTimers t = Session::CurrentTimers();
    *out = {t.connectMs, t.requestMs, t.pingMs, t.recommendConnectMs, t.recommendTotalMs};
    return ORV_OK;
}

int SetTimers(const ORV_DEV_TIMERS* in) noexcept
{
    if (in == nullptr || in->connectMs == 0 || in->requestMs == 0 || in->pingMs == 0 ||
        in->recommendConnectMs == 0 || in->recommendTotalMs == 0)
        return ORV_ERR_INVALID_ARG;
    Session::SessionTimers t;
    t.connectMs = in->connectMs;
    t.requestMs = in->requestMs;
    t.pingMs = in->pingMs;
    t.recommendConnectMs = in->recommendConnectMs;
    t.recommendTotalMs = in->recommendTotalMs;
    Session::SetTimersForTesting(t);
    return ORV_OK;
}

void SetProgressHook(void (*hook)(long long, long long)) noexcept
{
    Session::SetStorageProgressHook(hook);
}

const char* ResultCodeName(int code) noexcept
{
    if (const OrvApi::ResultCodeInfo* info = OrvApi::FindResultCode(code))
        return info->name;
    // A storage client's error number, passed through by the storage exports.
    return Stow::StowErrorName(code);
}

const char* ResultCodeText(int code) noexcept
{
    return OrvApi::ResultCodeText(code);
}

int WorkbookRows(int handle, char* buffer, std::size_t size, std::size_t* length) noexcept
{
    try {
        OrvApi::CClientTable::Lookup found = OrvApi::CClientTable::Instance().Find(handle);
        if (!found.found)
            return ORV_ERR_INVALID_HANDLE;
        std::string text;
        if (found.client) {
            for (const Session::CSendFlow::WorkbookRow& row :
                 found.client->Sending().WorkbookRows())
                text += std::to_string(row.row) + '\t' + row.receivers + '\n';
        }
        if (length != nullptr)
            *length = text.size() < size ? text.size() : text.size() + 1;
        if (buffer == nullptr || text.size() >= size)
            return ORV_ERR_INVALID_ARG;
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        return ORV_OK;
    } catch (...) {
        return ORV_ERR_INTERNAL;
    }
}

constexpr ORVDevAidsEntries kEntries = {
    sizeof(ORVDevAidsEntries), &ServerSessionId, &GetTimers,      &SetTimers,
    &SetProgressHook,          &ResultCodeName,  &ResultCodeText, &WorkbookRows,
};

DevAidsAttachFunc FindAttach()
{
    return reinterpret_cast<DevAidsAttachFunc>(::dlsym(RTLD_DEFAULT, kDevAidsAttachName));
}

// Constructors of a shared library run before the host's main and before any export can be
// called, so the aids see the library before their first use.
__attribute__((constructor)) void OfferEntries()
{
    if (DevAidsAttachFunc attach = FindAttach())
        attach(&kEntries);
}

// The aids must not call into an unloaded library.
__attribute__((destructor)) void WithdrawEntries()
{
    if (DevAidsAttachFunc attach = FindAttach())
        attach(nullptr);
}

} // namespace
