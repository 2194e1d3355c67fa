// One handle, sixteen threads sending synchronously with shared and distinct CustomMessageIDs,
// one thread querying the history, and one closing the handle at a random moment; round after
// round. Every call must end with a code the header documents for its moment (ORV_OK while the
// handle is open, ORV_ERR_INVALID_HANDLE once ORVClose returned, and in between only what a
// close may cause), every thread must come back within a bound, and nothing may be called back
// once ORVClose returned.
#include "tests/load/LoadKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace load {
namespace {

using namespace std::chrono_literals;

constexpr unsigned kSenders = 16;
// Distinct senders share these ids, so sends wait for each other's answers.
constexpr unsigned kSharedIds = 3;
// The latest moment of the close after the threads start.
constexpr int kMaxCloseDelayMs = 150;
// Every call ends at once when the handle closes, and the local server answers in
// milliseconds; a round whose threads are not back by then hangs (the library's own request
// time-out, 20 s, would be the only other way out).
constexpr auto kRoundBound = 15s;

// What one round's calls and callbacks did wrong; the first offence of each kind is kept.
struct Faults {
    std::mutex mutex;
    std::vector<std::string> seen;
    std::atomic<unsigned> count{0};

    void Add(std::string what)
    {
        ++count;
        std::lock_guard<std::mutex> lock(mutex);
        if (seen.size() < 20)
            seen.push_back(std::move(what));
    }
};

// The close's progress as the calling threads see it.
struct CloseState {
    std::atomic<bool> begun{false};
    std::atomic<bool> ended{false};
};

enum class Moment { Open, AfterClose, Overlapping };

struct Round {
    int handle = 0;
    unsigned number = 0;
    CloseState close;
    Faults* faults = nullptr;
    std::string startTime; // the history query's start: the round's first second

    // Calls made in each moment, and the codes of sends overlapping the close, for the figures.
    std::atomic<unsigned> open{0};
    std::atomic<unsigned> overlapping{0};
    std::atomic<unsigned> afterClose{0};
    std::atomic<unsigned> cutOff{0};     // 16: the close ended its wait
    std::atomic<unsigned> notWritten{0}; // 14
    std::atomic<unsigned> handleGone{0}; // 24
    Clock::duration closeTook{};         // written by the closing thread before it finishes

    // Threads back from their work; the main thread waits for all of them with a bound.
    std::mutex mutex;
    std::condition_variable back;
    unsigned finished = 0;

    void Finish()
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++finished;
        back.notify_all();
    }
    // Where a call stood, from `ended` read before it and `begun` read after it returned:
    // started once the close had returned, ended before the close began, or neither.
    Moment Classify(bool endedBeforeCall, bool begunAfterCall)
    {
        if (endedBeforeCall) {
            ++afterClose;
            return Moment::AfterClose;
        }
        if (!begunAfterCall) {
            ++open;
            return Moment::Open;
        }
        ++overlapping;
        return Moment::Overlapping;
    }
    void Fault(const char* call, Moment moment, const std::string& what)
    {
        static const char* const kMoments[] = {"open", "after close", "overlapping the close"};
        faults->Add("round " + std::to_string(number) + ": " + call + " " +
                    kMoments[static_cast<int>(moment)] + ": " + what);
    }
};

void Sender(Round& round, unsigned thread)
{
    for (unsigned n = 0;; ++n) {
        const bool endedBefore = round.close.ended.load();
        // Every third send carries two records, one id of its own and one shared.
        const std::string own = "T" + std::to_string(thread) + "-" + std::to_string(n);
        const std::string shared = "S" + std::to_string((thread + n) % kSharedIds);
        Message first(n % 2 == 0 ? shared : own);
        Message second(shared);
        ORV_MESSAGE records[2] = {first.record, second.record};
        const unsigned count = n % 3 == 2 ? 2 : 1;
        if (count == 2)
            std::snprintf(records[0].CustomMessageID, sizeof records[0].CustomMessageID, "%s",
                          own.c_str());
        char items[256] = {};
        ORV_SEND_RESULT result{};
        result.ItemText = items;
        result.ItemTextSize = sizeof items;
        result.Result = -1;
        const int code = ORVSendMessage(round.handle, records, count, nullptr, false, &result);
        const Moment moment = round.Classify(endedBefore, round.close.begun.load());
        const std::string got =
            "code " + std::to_string(code) + ", Result " + std::to_string(result.Result);
        switch (moment) {
        case Moment::Open:
            if (code != ORV_OK || result.Result != 0)
                round.Fault("ORVSendMessage", moment, got);
            break;
        case Moment::AfterClose:
            if (code != ORV_ERR_INVALID_HANDLE)
                round.Fault("ORVSendMessage", moment, got);
            break;
        case Moment::Overlapping:
            // Answered before the close, cut off by it (16 with Result 16), not written
            // because the connection was gone (14), or the handle already gone (24).
            if (!(code == ORV_OK && result.Result == 0) &&
                !(code == ORV_ERR_TIMEOUT && result.Result == ORV_ERR_TIMEOUT) &&
                code != ORV_ERR_NETWORK && code != ORV_ERR_INVALID_HANDLE)
                round.Fault("ORVSendMessage", moment, got);
            round.cutOff += code == ORV_ERR_TIMEOUT;
            round.notWritten += code == ORV_ERR_NETWORK;
            round.handleGone += code == ORV_ERR_INVALID_HANDLE;
            break;
        }
        if (endedBefore)
            return; // one call after the close is enough
    }
}

void Querier(Round& round)
{
    constexpr int kUntouched = -7;
    for (;;) {
        const bool endedBefore = round.close.ended.load();
        int count = kUntouched;
        // The records are not read: once the close begins they may go at any moment.
        const ORV_MESSAGE_HISTORY* history =
            ORVGetMessageHistory(round.handle, round.startTime.c_str(), "", 0, 0, 0, &count);
        const Moment moment = round.Classify(endedBefore, round.close.begun.load());
        const std::string got = std::string(history != nullptr ? "records" : "NULL") + ", count " +
                                std::to_string(count);
        switch (moment) {
        case Moment::Open:
            if (history == nullptr || count < 0)
                round.Fault("ORVGetMessageHistory", moment, got);
            break;
        case Moment::AfterClose:
            // An unknown handle leaves the count untouched.
            if (history != nullptr || count != kUntouched)
                round.Fault("ORVGetMessageHistory", moment, got);
            break;
        case Moment::Overlapping:
            if (!(history != nullptr && count >= 0) &&
                !(history == nullptr && (count == 0 || count == kUntouched)))
                round.Fault("ORVGetMessageHistory", moment, got);
            break;
        }
        if (endedBefore)
            return;
    }
}

// Callbacks: this run makes no asynchronous send and the server kicks nobody out, so a result
// or kickout callback is wrong at any time; none of the four may run once ORVClose returned.
// One watch per round, kept to the end of the run, so a callback that comes however late
// still finds it.
struct Watch {
    Faults* faults = nullptr;
    unsigned round = 0;
    std::atomic<bool> closed{false}; // set once ORVClose returned

    void Called(const char* which, bool alwaysWrong)
    {
        const bool late = closed.load();
        if (alwaysWrong || late)
            faults->Add(std::string(which) + " callback" +
                        (late ? " after ORVClose returned" : "") + " in round " +
                        std::to_string(round));
    }
};

void OnKickout(int, int, void* user)
{
    static_cast<Watch*>(user)->Called("kickout", true);
}
void OnResult(int, ORV_SEND_RESULT*, void* user)
{
    static_cast<Watch*>(user)->Called("result", true);
}
void OnReport(int, ORV_REPORT, void* user)
{
    static_cast<Watch*>(user)->Called("report", false);
}
void OnArrival(int, ORV_ARRIVAL_MESSAGE, void* user)
{
    static_cast<Watch*>(user)->Called("arrival", false);
}

std::string ProtocolTimeNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[16] = {};
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    return text;
}

TEST(Load, Threads)
{
    LocalServer server;
    ASSERT_TRUE(server.Running()) << server.Problem();
    const auto runLength = RunLength(4s);
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> closeDelay(0, kMaxCloseDelayMs);

    Faults faults;
    std::vector<std::unique_ptr<Watch>> watches;
    unsigned rounds = 0;
    unsigned long long open = 0;
    unsigned long long overlapping = 0;
    unsigned long long afterClose = 0;
    unsigned long long cutOff = 0;
    unsigned long long notWritten = 0;
    unsigned long long handleGone = 0;
    auto slowestRound = Clock::duration::zero();
    auto slowestClose = Clock::duration::zero();
    const auto end = Clock::now() + runLength;
    while (rounds < 3 || Clock::now() < end) {
        Round round;
        round.number = ++rounds;
        round.faults = &faults;
        round.startTime = ProtocolTimeNow();
        ASSERT_EQ(ConnectDemo(&round.handle), ORV_OK) << "round " << rounds;
        Watch& watch = *watches.emplace_back(std::make_unique<Watch>());
        watch.faults = &faults;
        watch.round = rounds;
        ASSERT_EQ(ORVSetKickoutCallbackFunc(round.handle, &OnKickout, &watch), ORV_OK);
        ASSERT_EQ(ORVSetResultCallbackFunc(round.handle, &OnResult, &watch), ORV_OK);
        ASSERT_EQ(ORVSetReportCallbackFunc(round.handle, &OnReport, &watch), ORV_OK);
        ASSERT_EQ(ORVSetArrivalMessageCallbackFunc(round.handle, &OnArrival, &watch), ORV_OK);

        const int delayMs = closeDelay(random);
        const auto started = Clock::now();
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < kSenders; ++t)
            threads.emplace_back([&round, t] {
                Sender(round, t);
                round.Finish();
            });
        threads.emplace_back([&round] {
            Querier(round);
            round.Finish();
        });
        threads.emplace_back([&round, &watch, delayMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            round.close.begun.store(true);
            const auto closing = Clock::now();
            const int code = ORVClose(round.handle);
            watch.closed.store(true);
            round.close.ended.store(true);
            round.closeTook = Clock::now() - closing;
            if (code != ORV_OK)
                round.faults->Add("ORVClose returned " + std::to_string(code));
            round.Finish();
        });

        bool allBack = false;
        {
            std::unique_lock<std::mutex> lock(round.mutex);
            allBack = round.back.wait_for(lock, kRoundBound,
                                          [&] { return round.finished == threads.size(); });
        }
        if (!allBack) {
            // The stuck threads hold this frame's objects: nothing can be cleaned up.
            std::fprintf(stderr,
                         "round %u: %u of %zu threads back after %lld s (close after %d ms, "
                         "close %s)\n",
                         rounds, round.finished, threads.size(),
                         static_cast<long long>(
                             std::chrono::duration_cast<std::chrono::seconds>(kRoundBound).count()),
                         delayMs, round.close.ended.load() ? "returned" : "still running");
            std::abort();
        }
        for (std::thread& thread : threads)
            thread.join();
        slowestRound = std::max(slowestRound, Clock::now() - started);
        slowestClose = std::max(slowestClose, round.closeTook);
        open += round.open.load();
        overlapping += round.overlapping.load();
        afterClose += round.afterClose.load();
        cutOff += round.cutOff.load();
        notWritten += round.notWritten.load();
        handleGone += round.handleGone.load();
    }

    // A callback that ORVClose let through would run now.
    std::this_thread::sleep_for(200ms);
    std::printf("rounds %u; calls while open %llu, overlapping the close %llu, after it %llu; "
                "slowest round %lld ms, slowest ORVClose %lld ms\n",
                rounds, open, overlapping, afterClose,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(slowestRound).count()),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(slowestClose).count()));
    std::printf("sends overlapping the close: cut off (16) %llu, not written (14) %llu, handle "
                "gone (24) %llu\n",
                cutOff, notWritten, handleGone);
    std::fflush(stdout);
    for (const std::string& fault : faults.seen)
        ADD_FAILURE() << fault;
    EXPECT_EQ(faults.count.load(), 0u);
    EXPECT_GT(open, 0u) << "no call ran before a close: the rounds closed too early";
}

} // namespace
} // namespace load
