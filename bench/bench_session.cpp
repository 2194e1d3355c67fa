// Session figures on loopback, against the local message server:
//   BM_ConnectRegisterClose  ORVConnect (recommendation, connect, req_regist) + ORVClose per
//                            iteration; items_per_second = cycles per second
//   BM_SetConfigRoundTrip    one synchronous req_set / res_set per iteration; counters give
//                            the median and the 99th percentile in microseconds
//   BM_IdleHandleMemory      1000 open, registered, idle handles; heap and resident bytes per
//                            handle
// The server runs in a child process forked before any thread exists, so the memory figure
// is the client's alone and the server's threads do not compete inside this process.
#include "ORVMSG_VAVU.h"

#include "bench/support/Latency.h"
#include "server/MessageServer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const OrvServer::Account kDemo = OrvServer::DemoAccount();

int Connect(int* handle)
{
    return ORVConnect(kDemo.serviceProviderId.c_str(), kDemo.endUserId.c_str(),
                      kDemo.keyText.c_str(), kDemo.authTicket.c_str(), kDemo.authKey, nullptr,
                      handle);
}

void BM_ConnectRegisterClose(benchmark::State& state)
{
    for ([[maybe_unused]] auto _ : state) {
        int handle = 0;
        if (Connect(&handle) != ORV_OK) {
            state.SkipWithError("ORVConnect failed");
            break;
        }
        ORVClose(handle);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConnectRegisterClose)->UseRealTime();

void BM_SetConfigRoundTrip(benchmark::State& state)
{
    int handle = 0;
    if (Connect(&handle) != ORV_OK) {
        state.SkipWithError("ORVConnect failed");
        return;
    }
    BenchSupport::CLatency latency;
    for ([[maybe_unused]] auto _ : state) {
        if (!latency.Time([&] { return ORVSetConfig(handle, 1) == ORV_OK; })) {
            state.SkipWithError("ORVSetConfig failed");
            break;
        }
    }
    ORVClose(handle);
    latency.Report(state);
}
BENCHMARK(BM_SetConfigRoundTrip)->UseRealTime();

long ResidentBytes()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

void BM_IdleHandleMemory(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    for ([[maybe_unused]] auto _ : state) {
        state.PauseTiming();
        malloc_trim(0);
        const std::size_t heapBefore = mallinfo2().uordblks;
        const long residentBefore = ResidentBytes();
        state.ResumeTiming();
        std::vector<int> handles;
        for (int i = 0; i < count; ++i) {
            int handle = 0;
            if (Connect(&handle) != ORV_OK)
                break;
            handles.push_back(handle);
        }
        state.PauseTiming();
        const double heap = static_cast<double>(mallinfo2().uordblks - heapBefore);
        const double resident = static_cast<double>(ResidentBytes() - residentBefore);
        for (int handle : handles)
            ORVClose(handle);
        state.ResumeTiming();
        if (handles.size() != static_cast<std::size_t>(count)) {
            state.SkipWithError("ORVConnect failed");
            break;
        }
        state.counters["heap_bytes_per_handle"] = heap / count;
        state.counters["rss_bytes_per_handle"] = resident / count;
    }
}
BENCHMARK(BM_IdleHandleMemory)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
