// Sending figures of one process against whatever server the environment names (the minimal
// acking peer or the local server), printed as one JSON line:
//
//   probe_send sync ROUNDS             ORVSendMessage round trips, one receiver: median, p99 (us),
//                                      and the process's context switches per measured round
//   probe_send async SENDS RECEIVERS   ORVSendMessageAsync on one handle with at most a window
//                                      of sends unacknowledged; the clock stops at the last
//                                      result callback: sends/s and receivers/s
//   probe_send workbook FILE.xls       one message to every row of a workbook, asynchronously:
//                                      the time until the send call returns (expansion, request
//                                      building, written) and until its acknowledgement
#include "bench/probes/ProbeCommon.h"

#include <condition_variable>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <sys/resource.h>

namespace {

using namespace Probe;

// Receivers of unacknowledged sends at most: keeps the pending table small, and the last send
// of a full window inside the request time-out even against a slow server.
constexpr long kWindowReceivers = 1000;

struct Acks {
    std::mutex mutex;
    std::condition_variable changed;
    long count = 0;
    long failed = 0;
    int lastResult = 0;
    int lastCount = 0;
    int firstFailure = 0; // the Result of the first send that failed
    Clock::time_point last;

    static void Callback(int, ORV_SEND_RESULT* result, void* user)
    {
        auto* self = static_cast<Acks*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        ++self->count;
        if (result->Result != 0 && self->failed++ == 0)
            self->firstFailure = result->Result;
        self->lastResult = result->Result;
        self->lastCount = result->Count;
        self->last = Clock::now();
        self->changed.notify_all();
    }

    // False when the acknowledgements stop coming for 30 s.
    bool WaitFor(long expected)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return count >= expected; });
    }
};

std::string Receivers(long count)
{
    std::string list;
    for (long i = 0; i < count; ++i) {
        char number[24];
        std::snprintf(number, sizeof number, "%s010%08ld", i ? "|" : "", i);
        list += number;
    }
    return list;
}

ORV_MESSAGE Message(std::string& to, std::string& content)
{
    ORV_MESSAGE m{};
    m.MessageType = 1;
    m.MessageSubType = 1;
    m.ReceiveNumber = to.data();
    m.Content = content.data();
    return m;
}

// Voluntary and involuntary context switches of every thread of this process so far.
long ContextSwitches()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

int Sync(int handle, long rounds)
{
    std::string to = "01000000001", content = "benchmark message";
    ORV_MESSAGE m = Message(to, content);
    char items[256];
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(rounds));
    long switchesBefore = 0;
    for (long i = -rounds / 10; i < rounds; ++i) { // the first tenth warms up, unrecorded
        if (i == 0)
            switchesBefore = ContextSwitches();
        ORV_SEND_RESULT result{};
        result.ItemText = items;
        result.ItemTextSize = sizeof items;
        const auto start = Clock::now();
        const int code = ORVSendMessage(handle, &m, 1, nullptr, false, &result);
        if (code != ORV_OK || result.Result != 0)
            Fail("ORVSendMessage", code != ORV_OK ? code : result.Result);
        if (i >= 0)
            micros.push_back(MicrosSince(start));
    }
    const double switches =
        rounds > 0 ? static_cast<double>(ContextSwitches() - switchesBefore) / rounds : 0.0;
    const double median = Quantile(micros, 0.5), p99 = Quantile(micros, 0.99);
    std::printf("{\"median_us\": %.2f, \"p99_us\": %.2f, \"rounds\": %ld, "
                "\"switches_per_round\": %.2f}\n",
                median, p99, rounds, switches);
    return 0;
}

int Async(int handle, long sends, long receivers)
{
    Acks acks;
    ORVSetResultCallbackFunc(handle, &Acks::Callback, &acks);
    std::string to = Receivers(receivers), content = "benchmark message";
    ORV_MESSAGE m = Message(to, content);
    const long warmUp = std::min(sends / 10, 2000L);
    const long window = std::max(1L, kWindowReceivers / receivers);
    Clock::time_point start;
    for (long i = -warmUp; i < sends; ++i) {
        if (i == 0) {
            if (!acks.WaitFor(warmUp))
                Fail("warm-up acknowledgements missing", ORV_ERR_TIMEOUT);
            start = Clock::now();
        }
        if (i >= window && !acks.WaitFor(warmUp + i - window))
            Fail("acknowledgements stopped", ORV_ERR_TIMEOUT);
        // Distinct ids: sends sharing one take turns.
        std::snprintf(m.CustomMessageID, sizeof m.CustomMessageID, "p%ld", i + warmUp);
        const int code = ORVSendMessageAsync(handle, &m, 1, nullptr, false);
        if (code != ORV_OK)
            Fail("ORVSendMessageAsync", code);
    }
    if (!acks.WaitFor(warmUp + sends))
        Fail("acknowledgements missing", ORV_ERR_TIMEOUT);
    const double seconds = std::chrono::duration<double>(acks.last - start).count();
    ORVSetResultCallbackFunc(handle, nullptr, nullptr);
    std::printf("{\"per_second\": %.0f, \"receivers_per_second\": %.0f, \"sends\": %ld, "
                "\"receivers\": %ld, \"failed\": %ld, \"first_failure\": %d}\n",
                static_cast<double>(sends) / seconds,
                static_cast<double>(sends * receivers) / seconds, sends, receivers, acks.failed,
                acks.firstFailure);
    return 0; // failed sends are part of the figure: the caller judges them
}

int Workbook(int handle, const char* path)
{
    Acks acks;
    ORVSetResultCallbackFunc(handle, &Acks::Callback, &acks);
    std::string to = "-", content = "benchmark message to every row";
    ORV_MESSAGE m = Message(to, content);
    std::snprintf(m.CustomMessageID, sizeof m.CustomMessageID, "workbook");
    std::wstring wide(std::strlen(path) + 1, L'\0');
    const std::size_t length = std::mbstowcs(wide.data(), path, wide.size());
    if (length == static_cast<std::size_t>(-1))
        Fail("workbook path", ORV_ERR_INVALID_ARG);
    wide.resize(length);
    const auto start = Clock::now();
    const int code = ORVSendMessageAsync(handle, &m, 1, wide.c_str(), false);
    const double prepared = MicrosSince(start);
    if (code != ORV_OK)
        Fail("ORVSendMessageAsync with a workbook", code);
    // A lost connection ends a pending asynchronous send without a callback: then the send
    // call's time is still reported, with no acknowledgement time.
    const bool answered = acks.WaitFor(1);
    const double acknowledged =
        answered ? std::chrono::duration<double, std::micro>(acks.last - start).count() : -1e3;
    std::printf("{\"prepare_ms\": %.2f, \"acknowledged_ms\": %.2f, \"result\": %d, "
                "\"count\": %d}\n",
                prepared / 1e3, acknowledged / 1e3, answered ? acks.lastResult : -1,
                acks.lastCount);
    return 0; // the caller judges result and the times
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool known = (mode == "sync" && argc == 3) || (mode == "async" && argc == 4) ||
                       (mode == "workbook" && argc == 3);
    if (!known) {
        std::fprintf(stderr, "usage: probe_send sync ROUNDS | async SENDS RECEIVERS | "
                             "workbook FILE.xls\n");
        return 2;
    }
    int handle = 0;
    if (const int code = Account::FromEnvironment().Connect(&handle); code != ORV_OK)
        Fail("ORVConnect", code);
    int status = 0;
    if (mode == "sync")
        status = Sync(handle, std::atol(argv[2]));
    else if (mode == "async")
        status = Async(handle, std::atol(argv[2]), std::atol(argv[3]));
    else
        status = Workbook(handle, argv[2]);
    ORVClose(handle);
    return status;
}
