// A thousand handles in one process, each sending asynchronously to the local server for the
// run's length, then closed while acknowledgements are still on their way. Every send must be
// answered once through the result callback or dropped by its handle's close, without a
// callback; nothing may be called back once ORVClose returned; the heap, the resident size and
// the threads must come back to where they were before the handles opened.
#include "tests/load/LoadKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace load {
namespace {

using namespace std::chrono_literals;

constexpr unsigned kHandles = 1000;
// Sends in flight per handle: enough that every close finds some, few enough that an answer
// comes back long before a send could expire (the answers queue up at the server: in a
// sanitizer build two per handle take seconds to come back).
unsigned Window()
{
    return Sanitized() ? 1 : 2;
}
constexpr unsigned kSenderThreads = 4;
// An unanswered send this old when the senders stop was lost, not caught by the close: the
// local server answers within a few seconds even in a sanitizer build, and the library's own
// expiry is 20 s.
constexpr auto kLostAfter = 15s;
// What may stay after the last close beyond what the warmed-up library held: asio keeps the
// state of every socket it served for reuse (about 170 bytes each), each pool worker added
// under load has its per-thread library state (the spare XML reader it keeps for the next
// answer is about 18 KiB of it), and the allocator its bookkeeping. ctest turns
// glibc's per-thread cache off for this run, so the heap figure counts live blocks only; run
// by hand with the cache on, each added worker may also hold its cache of freed blocks.
constexpr std::size_t kHeapSlack = 1u << 20;
std::size_t HeapSlackPerAddedWorker()
{
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    const bool cacheOff =
        tunables != nullptr && std::strstr(tunables, "glibc.malloc.tcache_count=0") != nullptr;
    return cacheOff ? 40u << 10 : 256u << 10;
}
constexpr std::size_t kResidentSlack = 8u << 20;
constexpr std::size_t kResidentSlackPerAddedWorker = 512u << 10;

enum class SendState : std::uint8_t { Pending, Answered, Refused };

struct Send {
    SendState state = SendState::Pending;
    Clock::time_point made;
};

// Counts shared by every handle's callback.
struct Ledger {
    std::atomic<std::uint64_t> made{0};
    std::atomic<std::uint64_t> answered{0};
    std::atomic<std::uint64_t> refused{0};     // ORVSendMessageAsync did not return ORV_OK
    std::atomic<std::uint64_t> twice{0};       // a second callback for one send
    std::atomic<std::uint64_t> unknown{0};     // a callback naming no send of its handle
    std::atomic<std::uint64_t> notAnswer{0};   // a callback whose Result is not the server's 0
    std::atomic<std::uint64_t> wrongHandle{0}; // a callback for another handle's user value
    std::atomic<std::uint64_t> afterClose{0};  // a callback running once ORVClose returned
    std::atomic<int> firstRefusal{0};
    std::atomic<int> firstResult{0};
    std::atomic<std::int64_t> slowestAnswerMs{0};
};

struct Slot {
    unsigned index = 0;
    int handle = 0;
    Ledger* ledger = nullptr;
    std::atomic<bool> closed{false};

    // State below is protected by mutex; a send's CustomMessageID is "L<index>-<position>".
    std::mutex mutex;
    std::vector<Send> sends;
    unsigned inFlight = 0;
};

void NoteMax(std::atomic<std::int64_t>& max, std::int64_t value)
{
    std::int64_t seen = max.load();
    while (value > seen && !max.compare_exchange_weak(seen, value)) {
    }
}

void OnResult(int handle, ORV_SEND_RESULT* result, void* user)
{
    Slot& slot = *static_cast<Slot*>(user);
    Ledger& ledger = *slot.ledger;
    bool late = slot.closed.load();
    if (handle != slot.handle)
        ++ledger.wrongHandle;
    unsigned index = 0;
    unsigned position = 0;
    char tail = 0;
    if (result == nullptr ||
        std::sscanf(result->CustomMessageID, "L%u-%u%c", &index, &position, &tail) != 2 ||
        index != slot.index) {
        ++ledger.unknown;
    } else {
        if (result->Result != 0) {
            int none = 0;
            ledger.firstResult.compare_exchange_strong(none, result->Result);
            ++ledger.notAnswer;
        }
        std::lock_guard<std::mutex> lock(slot.mutex);
        if (position >= slot.sends.size()) {
            ++ledger.unknown;
        } else if (slot.sends[position].state == SendState::Answered) {
            ++ledger.twice;
        } else {
            Send& send = slot.sends[position];
            if (send.state == SendState::Pending)
                --slot.inFlight;
            send.state = SendState::Answered;
            ++ledger.answered;
            NoteMax(ledger.slowestAnswerMs,
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - send.made)
                        .count());
        }
    }
    // Some callbacks take a while, as a user's do: a close then finds one running and must
    // wait for it. Still running once ORVClose returned counts as much as starting after it.
    if (position % 16 == 0)
        std::this_thread::sleep_for(2ms);
    late = late || slot.closed.load();
    if (late)
        ++ledger.afterClose;
}

// One asynchronous send on the slot, registered in its ledger; false when the slot already has
// `window` sends in flight.
bool SendOne(Slot& slot, unsigned window)
{
    std::size_t position = 0;
    {
        std::lock_guard<std::mutex> lock(slot.mutex);
        if (slot.inFlight >= window)
            return false;
        position = slot.sends.size();
        // Registered before the call: the answer may come before the call returns.
        slot.sends.push_back(Send{SendState::Pending, Clock::now()});
        ++slot.inFlight;
    }
    Message message("L" + std::to_string(slot.index) + "-" + std::to_string(position));
    const int code = ORVSendMessageAsync(slot.handle, &message.record, 1, nullptr, false);
    Ledger& ledger = *slot.ledger;
    ++ledger.made;
    if (code != ORV_OK) {
        int none = 0;
        ledger.firstRefusal.compare_exchange_strong(none, code);
        ++ledger.refused;
        std::lock_guard<std::mutex> lock(slot.mutex);
        if (slot.sends[position].state == SendState::Pending) {
            slot.sends[position].state = SendState::Refused;
            --slot.inFlight;
        }
    }
    return true;
}

// Keeps Window() sends in flight on each of its slots until the deadline.
void SendUntil(std::vector<std::unique_ptr<Slot>>& slots, unsigned first, unsigned step,
               Clock::time_point deadline)
{
    const unsigned window = Window();
    while (Clock::now() < deadline) {
        bool sent = false;
        for (unsigned i = first; i < slots.size(); i += step)
            sent = SendOne(*slots[i], window) || sent;
        if (!sent)
            std::this_thread::sleep_for(1ms);
    }
}

double MiB(std::size_t bytes)
{
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

TEST(Load, Handles)
{
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    // A socket per handle, the server's pipe and the library's own files.
    if (files.rlim_max != RLIM_INFINITY && files.rlim_max < kHandles + 64)
        GTEST_SKIP() << "the hard open-file limit is " << files.rlim_max << ", " << kHandles
                     << " handles need at least " << kHandles + 64;
    files.rlim_cur = files.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);

    LocalServer server;
    ASSERT_TRUE(server.Running()) << server.Problem();
    const auto runLength = RunLength(60s);

    // One handle opened, used and closed first: the library starts its worker pool and its
    // outside libraries set themselves up once per process, which the later figures must not
    // count as growth.
    const std::size_t threadsBefore = ThreadCount();
    {
        int handle = 0;
        ASSERT_EQ(ConnectDemo(&handle), ORV_OK);
        Message message("warm-up");
        char items[256] = {};
        ORV_SEND_RESULT result{};
        result.ItemText = items;
        result.ItemTextSize = sizeof items;
        EXPECT_EQ(ORVSendMessage(handle, &message.record, 1, nullptr, false, &result), ORV_OK);
        ORVClose(handle);
    }
    const std::size_t threadsWarm = ThreadCount();
    const std::size_t heapBefore = HeapInUse();
    const std::size_t residentBefore = ResidentBytes();

    Ledger ledger;
    std::vector<std::unique_ptr<Slot>> slots;
    const auto openStart = Clock::now();
    for (unsigned i = 0; i < kHandles; ++i) {
        auto slot = std::make_unique<Slot>();
        slot->index = i;
        slot->ledger = &ledger;
        const int code = ConnectDemo(&slot->handle);
        if (code != ORV_OK) {
            ADD_FAILURE() << "ORVConnect of handle " << i + 1 << " of " << kHandles << ": " << code;
            break;
        }
        EXPECT_EQ(ORVSetResultCallbackFunc(slot->handle, &OnResult, slot.get()), ORV_OK);
        slots.push_back(std::move(slot));
    }
    const auto openMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - openStart).count();

    std::size_t threadsPeak = ThreadCount();
    if (slots.size() == kHandles) {
        const auto deadline = Clock::now() + runLength;
        std::vector<std::thread> senders;
        for (unsigned k = 0; k < kSenderThreads; ++k)
            senders.emplace_back(SendUntil, std::ref(slots), k, kSenderThreads, deadline);
        while (Clock::now() < deadline) {
            std::this_thread::sleep_for(100ms);
            // The senders are ours; the rest is the library's.
            threadsPeak = std::max(threadsPeak, ThreadCount() - kSenderThreads);
        }
        for (std::thread& sender : senders)
            sender.join();
    }

    // Every handle closed straight away, with its last sends still unanswered.
    const auto stopped = Clock::now();
    const auto closeStart = Clock::now();
    // A server that answers faster than the senders stop leaves nothing in flight by then: each
    // handle is given one more send right before its close, which the close must then catch.
    for (auto& slot : slots) {
        (void)SendOne(*slot, Window() + 1);
        ORVClose(slot->handle);
        slot->closed.store(true);
    }
    const auto closeMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closeStart).count();
    // A callback that ORVClose let through would run now.
    std::this_thread::sleep_for(500ms);

    std::uint64_t droppedByClose = 0;
    std::uint64_t lost = 0;
    std::uint64_t stateAnswered = 0;
    for (auto& slot : slots) {
        std::lock_guard<std::mutex> lock(slot->mutex);
        for (const Send& send : slot->sends) {
            if (send.state == SendState::Answered)
                ++stateAnswered;
            if (send.state != SendState::Pending)
                continue;
            ++droppedByClose;
            lost += stopped - send.made > kLostAfter;
        }
    }

    // The ledger of sends is this test's own memory, not the library's.
    const std::size_t handlesOpened = slots.size();
    slots.clear();
    slots.shrink_to_fit();

    // Transient threads (a pool worker finishing its last handler) get a moment to end.
    std::size_t threadsAfter = ThreadCount();
    for (auto until = Clock::now() + 5s;
         threadsAfter > threadsWarm + kPoolMaxSize && Clock::now() < until;) {
        std::this_thread::sleep_for(50ms);
        threadsAfter = ThreadCount();
    }
    const std::size_t heapAfter = HeapInUse();
    const std::size_t residentAfter = ResidentBytes();

    std::printf("handles %zu opened in %lld ms, closed in %lld ms; run %lld s\n", handlesOpened,
                static_cast<long long>(openMs), static_cast<long long>(closeMs),
                static_cast<long long>(runLength.count()));
    std::printf("sends made %" PRIu64 ", answered %" PRIu64 ", dropped by close %" PRIu64
                ", refused %" PRIu64 " (first code %d), slowest answer %lld ms\n",
                ledger.made.load(), ledger.answered.load(), droppedByClose, ledger.refused.load(),
                ledger.firstRefusal.load(), static_cast<long long>(ledger.slowestAnswerMs.load()));
    std::printf("threads before %zu, after warm-up %zu, peak %zu, after close %zu "
                "(pool starts with %u, at most %u)\n",
                threadsBefore, threadsWarm, threadsPeak, threadsAfter, PoolStartSize(),
                kPoolMaxSize);
    if (Sanitized()) {
        std::printf("heap figures skipped: a sanitizer owns the allocator\n");
    } else {
        std::printf("heap in use before %.2f MiB, after %.2f MiB; resident before %.2f MiB, "
                    "after %.2f MiB\n",
                    MiB(heapBefore), MiB(heapAfter), MiB(residentBefore), MiB(residentAfter));
    }
    std::fflush(stdout);

    ASSERT_EQ(handlesOpened, kHandles);
    // Every send accounted for exactly once.
    EXPECT_EQ(ledger.refused.load(), 0u) << "first code " << ledger.firstRefusal.load();
    EXPECT_EQ(ledger.twice.load(), 0u);
    EXPECT_EQ(ledger.unknown.load(), 0u);
    EXPECT_EQ(ledger.wrongHandle.load(), 0u);
    EXPECT_EQ(ledger.notAnswer.load(), 0u) << "first Result " << ledger.firstResult.load();
    EXPECT_EQ(ledger.answered.load(), stateAnswered);
    EXPECT_EQ(ledger.made.load(), ledger.answered.load() + droppedByClose + ledger.refused.load());
    EXPECT_EQ(lost, 0u) << "sends older than " << kLostAfter.count() << " s were never answered";
    EXPECT_GT(droppedByClose, 0u) << "no send was in flight at close: the close was not tested";
    EXPECT_GT(ledger.answered.load(), kHandles) << "the handles hardly sent";
    EXPECT_EQ(ledger.afterClose.load(), 0u) << "result callbacks once ORVClose returned";

    // No thread per handle, and the pool is all the library keeps. (An earlier case in this
    // process may have started the pool already.)
    if (threadsWarm > threadsBefore) {
        EXPECT_GE(threadsWarm, threadsBefore + PoolStartSize());
    }
    EXPECT_LE(threadsPeak, threadsBefore + kPoolMaxSize);
    EXPECT_LE(threadsAfter, threadsBefore + kPoolMaxSize);
    EXPECT_GE(threadsAfter, threadsWarm);

    if (!Sanitized()) {
        const std::size_t addedWorkers =
            threadsAfter > threadsWarm ? threadsAfter - threadsWarm : 0;
        EXPECT_LE(heapAfter, heapBefore + kHeapSlack + addedWorkers * HeapSlackPerAddedWorker());
        EXPECT_LE(residentAfter,
                  residentBefore + kResidentSlack + addedWorkers * kResidentSlackPerAddedWorker);
    }
}

} // namespace
} // namespace load
