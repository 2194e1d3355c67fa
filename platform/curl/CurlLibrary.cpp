#include "platform/curl/CurlLibrary.h"

#include "platform/debugout/DebugOutput.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace Platform {
namespace {

std::atomic<const char*> g_fileName{kCurlLibrary};

const char* LoaderReason()
{
    const char* reason = ::dlerror();
    return reason != nullptr ? reason : "no reason given";
}

// Takes `symbol` from `library` into *function; false (and a line) when it is not there.
template <class Function>
bool Resolve(void* library, const char* fileName, const char* symbol, Function* function)
{
    ::dlerror(); // a stale message would be taken for this look-up's reason
    void* address = ::dlsym(library, symbol);
    if (address == nullptr) {
        DebugPrintf("LoadCurl(%s) - hr=0x%08x, %s: %s\r\n", fileName,
                    static_cast<unsigned>(HR_CURL_PROC_NOT_FOUND), symbol, LoaderReason());
        return false;
    }
    *function = reinterpret_cast<Function>(address);
    return true;
}

} // namespace

HRESULT LoadCurlFunctions(const char* fileName, CurlFunctions* table, void** library) noexcept
{
    *table = CurlFunctions{};
    *library = nullptr;
    // RTLD_NOW: a dependency of libcurl that cannot be bound fails here, once, and not in the
    // middle of a transfer. RTLD_LOCAL: libcurl's symbols stay out of the process's namespace.
    void* opened = ::dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (opened == nullptr) {
        DebugPrintf("LoadCurl(%s) - hr=0x%08x, %s\r\n", fileName,
                    static_cast<unsigned>(HR_CURL_MODULE_NOT_FOUND), LoaderReason());
        return HR_CURL_MODULE_NOT_FOUND;
    }
    CurlFunctions loaded;
    bool complete = true;
#define ORV_CURL_RESOLVE(member)                                                                   \
    complete = complete && Resolve(opened, fileName, "curl_" #member, &loaded.member);
    ORV_CURL_FUNCTIONS(ORV_CURL_RESOLVE)
#undef ORV_CURL_RESOLVE
    if (!complete) {
        ::dlclose(opened);
        return HR_CURL_PROC_NOT_FOUND;
    }
    *table = loaded;
    *library = opened;
    return S_OK;
}

HRESULT LoadCurl(const CurlFunctions** functions)
{
    static std::once_flag once;
    static HRESULT result = E_FAIL;
    static CurlFunctions table;
    std::call_once(once, [] {
        const char* fileName = g_fileName.load();
        void* library = nullptr;
        result = LoadCurlFunctions(fileName, &table, &library);
        if (FAILED(result))
            return;
        const CURLcode init = table.global_init(CURL_GLOBAL_DEFAULT);
        if (init != CURLE_OK) {
            DebugPrintf("LoadCurl(%s) - hr=0x%08x, curl_global_init: %s\r\n", fileName,
                        static_cast<unsigned>(E_FAIL), table.easy_strerror(init));
            table = CurlFunctions{};
            ::dlclose(library);
            result = E_FAIL;
        }
    });
    *functions = SUCCEEDED(result) ? &table : nullptr;
    return result;
}

void SetCurlLibraryForTesting(const char* fileName) noexcept
{
    g_fileName.store(fileName != nullptr ? fileName : kCurlLibrary);
}

} // namespace Platform
