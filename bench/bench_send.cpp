// Sending figures on loopback, against the local message server (in a child process):
//   BM_AsyncSend/R          asynchronous sends on one handle, R receivers per message; each
//                           iteration sends a batch and waits until every acknowledgement has
//                           reached the result callback. items_per_second = sends acknowledged
//                           per second; receivers_per_second counts the jobs.
//   BM_SyncSendRoundTrip    one synchronous send (one receiver) per iteration; counters give
//                           the median and the 99th percentile in microseconds
#include "ORVMSG_VAVU.h"

#include "bench/support/Latency.h"
#include "server/MessageServer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Credentials used by every Connect call in this file; built once during static initialisation.
const OrvServer::Account kDemo = OrvServer::DemoAccount();
// Sends per timed iteration. Each send is one ORV_MESSAGE with its own id, so one iteration waits
// for 200 acknowledgements whatever the receiver count.
constexpr int kBatch = 200;

// Opens a session with the demo account's credentials and writes the new handle through `handle`;
// the ORVConnect code is returned unchanged for the caller to compare with ORV_OK.
int Connect(int* handle)
{
    return ORVConnect(kDemo.serviceProviderId.c_str(), kDemo.endUserId.c_str(),
                      kDemo.keyText.c_str(), kDemo.authTicket.c_str(), kDemo.authKey, nullptr,
                      handle);
}

// Builds a "|"-separated list of `count` numbers, each "010" followed by the index padded to five
// digits; count 3 gives "01000000|01000001|01000002", and count 0 gives an empty string.
std::string Receivers(int count)
{
    std::string list;
    for (int i = 0; i < count; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%s010%05d", i ? "|" : "", i);
        list += number;
    }
    return list;
}

// Shared between the result callback and the benchmark thread; both counters only grow and are
// read or written under `mutex`.
struct Acks {
    std::mutex mutex;
    std::condition_variable changed;
    long count = 0;
    long failed = 0;

    // Registered with ORVSetResultCallbackFunc with the Acks object as `user`. Every result raises
    // `count`, failed ones included, so a failing send still lets the waiter finish.
    static void Callback(int, ORV_SEND_RESULT* result, void* user)
    {
        auto* self = static_cast<Acks*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        ++self->count;
        self->failed += result->Result != 0;
        self->changed.notify_all();
    }
};

void BM_AsyncSend(benchmark::State& state)
{
    // The receiver count per message, 1 or 100, from the Arg values registered below.
    const int receivers = static_cast<int>(state.range(0));
    int handle = 0;
    if (Connect(&handle) != ORV_OK) {
        state.SkipWithError("ORVConnect failed");
        return;
    }
    // Declared before the callback is registered, and ORVClose runs before it goes out of scope.
    Acks acks;
    ORVSetResultCallbackFunc(handle, &Acks::Callback, &acks);
    std::string to = Receivers(receivers);
    std::string content = "benchmark message";
    // Built once and reused by every iteration. ReceiveNumber and Content point into `to` and
    // `content`, which live until the function returns.
    std::vector<ORV_MESSAGE> messages(kBatch);
    for (int i = 0; i < kBatch; ++i) {
        ORV_MESSAGE& m = messages[static_cast<std::size_t>(i)];
        m.MessageType = 1;
        m.MessageSubType = 1;
        m.ReceiveNumber = to.data();
        m.Content = content.data();
        // Distinct ids: sends sharing one would take turns.
        std::snprintf(m.CustomMessageID, sizeof m.CustomMessageID, "b%d", i);
    }
    // Cumulative over all iterations, like acks.count, so the wait compares running totals and
    // nothing is reset between batches.
    long expected = 0;
    for ([[maybe_unused]] auto _ : state) {
        for (ORV_MESSAGE& m : messages) {
            // On failure only this batch loop is left; the sends already made are still waited for
            // below before the state loop stops.
            if (ORVSendMessageAsync(handle, &m, 1, nullptr, false) != ORV_OK) {
                state.SkipWithError("ORVSendMessageAsync failed");
                break;
            }
            ++expected;
        }
        std::unique_lock<std::mutex> lock(acks.mutex);
        // The predicate is checked under the mutex, so an acknowledgement that arrives before the
        // wait starts is not missed; after 60 seconds without the full total the run is marked as
        // failed.
        if (!acks.changed.wait_for(lock, std::chrono::seconds(60),
                                   [&] { return acks.count >= expected; })) {
            state.SkipWithError("acknowledgements missing");
            break;
        }
    }
    ORVClose(handle);
    state.SetItemsProcessed(acks.count);
    // kIsRate divides by the elapsed time. For example, 200 acknowledgements at 100 receivers
    // count as 20,000 jobs.
    state.counters["receivers_per_second"] = benchmark::Counter(
        static_cast<double>(acks.count) * receivers, benchmark::Counter::kIsRate);
    state.counters["failed"] = static_cast<double>(acks.failed);
}
// Wall-clock time, because the work finishes on whatever thread delivers the callbacks, not on the
// benchmark thread.
BENCHMARK(BM_AsyncSend)->Arg(1)->Arg(100)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SyncSendRoundTrip(benchmark::State& state)
{
    int handle = 0;
    if (Connect(&handle) != ORV_OK) {
        state.SkipWithError("ORVConnect failed");
        return;
    }
    std::string to = "01000001";
    std::string content = "benchmark message";
    ORV_MESSAGE m{};
    m.MessageType = 1;
    m.MessageSubType = 1;
    m.ReceiveNumber = to.data();
    m.Content = content.data();
    char items[256];
    BenchSupport::CLatency latency;
    for ([[maybe_unused]] auto _ : state) {
        // Reset each iteration and pointed at the `items` buffer with its size before the
        // synchronous send fills it.
        ORV_SEND_RESULT result{};
        result.ItemText = items;
        result.ItemTextSize = sizeof items;
        // A false return from the timed lambda, meaning the send returned other than ORV_OK, ends
        // the loop with an error.
        if (!latency.Time(
                [&] { return ORVSendMessage(handle, &m, 1, nullptr, false, &result) == ORV_OK; })) {
            state.SkipWithError("ORVSendMessage failed");
            break;
        }
    }
    ORVClose(handle);
    latency.Report(state);
}
BENCHMARK(BM_SyncSendRoundTrip)->UseRealTime();

} // namespace
