// Idle open handles up to the open-file limit, printed as one JSON line:
//
//   probe_idle COUNT
//
// Opens COUNT registered handles (one socket each) and leaves them idle; reports the heap
// (glibc's in-use bytes) and resident memory they added per handle, and the threads of the
// process once they have been idle for a while (the library's pool, plus this main thread). Then
// takes every descriptor left and reports how long the ORVConnect that meets the open-file limit
// took: it must fail at once, not wait out a time-out.
#include "bench/probes/ProbeCommon.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace Probe;

long StatusField(const char* name)
{
    long value = -1;
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const std::size_t length = std::strlen(name);
        while (std::fgets(line, sizeof line, f)) {
            if (std::strncmp(line, name, length) == 0 && line[length] == ':')
                value = std::atol(line + length + 1);
        }
        std::fclose(f);
    }
    return value;
}

} // namespace

int main(int argc, char** argv)
{
    const long count = argc == 2 ? std::atol(argv[1]) : 0;
    if (count <= 0) {
        std::fprintf(stderr, "usage: probe_idle COUNT\n");
        return 2;
    }
    // glibc's per-thread cache would hold freed blocks out of the in-use figure's reach.
    mallopt(M_ARENA_MAX, 1);
    const Account account = Account::FromEnvironment();
    std::vector<int> handles;
    handles.reserve(static_cast<std::size_t>(count) + 1000);
    int first = 0;
    if (const int code = account.Connect(&first); code != ORV_OK)
        Fail("ORVConnect", code);
    handles.push_back(first); // the library's process-wide parts exist from here on
    const long threadsWithOne = StatusField("Threads");
    malloc_trim(0);
    const double heapBefore = static_cast<double>(mallinfo2().uordblks);
    const double residentBefore = static_cast<double>(StatusField("VmRSS")) * 1024;
    const auto start = Clock::now();
    while (static_cast<long>(handles.size()) < count) {
        int handle = 0;
        if (const int code = account.Connect(&handle); code != ORV_OK)
            Fail("ORVConnect before the count was reached", code);
        handles.push_back(handle);
    }
    const double openSeconds = MicrosSince(start) / 1e6;
    malloc_trim(0);
    const double added = static_cast<double>(count - 1);
    const double heap = (static_cast<double>(mallinfo2().uordblks) - heapBefore) / added;
    const double resident =
        (static_cast<double>(StatusField("VmRSS")) * 1024 - residentBefore) / added;
    // Right after the connects the pool may still hold workers it added while handlers
    // overlapped; idle handles are what is measured, so the count is taken after a quiet
    // spell longer than an added worker's idle time-out.
    const long threadsAfterConnects = StatusField("Threads");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const long threads = StatusField("Threads");

    // At the limit: the descriptors this process may still open are taken by copies of
    // /dev/null, so the next ORVConnect meets the limit in this process, not in the server's
    // (which holds as many connections and would leave the handshake unanswered).
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    std::vector<int> fillers;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        fillers.push_back(fd);
    int handle = 0;
    const auto attempt = Clock::now();
    const int failCode = account.Connect(&handle);
    const double failMs = MicrosSince(attempt) / 1e3;
    if (failCode == ORV_OK)
        handles.push_back(handle);
    for (int fd : fillers)
        ::close(fd);
    const long opened = static_cast<long>(handles.size());
    for (int handle : handles)
        ORVClose(handle);
    std::printf("{\"handles\": %ld, \"heap_bytes_per_handle\": %.0f, \"rss_bytes_per_handle\": "
                "%.0f, \"threads\": %ld, \"threads_after_connects\": %ld, \"threads_with_one\": "
                "%ld, \"pool_expected\": %ld, "
                "\"open_seconds\": %.2f, "
                "\"open_at_limit\": %ld, \"fd_limit\": %lu, \"fail_ms\": %.2f, "
                "\"fail_code\": %d}\n",
                count, heap, resident, threads, threadsAfterConnects, threadsWithOne,
                std::max(2L, static_cast<long>(sysconf(_SC_NPROCESSORS_ONLN))), openSeconds, opened,
                static_cast<unsigned long>(limit.rlim_cur), failMs, failCode);
    return 0; // the caller judges fail_code and fail_ms
}
