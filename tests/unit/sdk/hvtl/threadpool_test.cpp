// The pool and its registrations: which thread runs a handler, the closing rule from
// outside and from inside a handler, the timer queue, and a pool that must not starve.
#include "sdk/hvtl/CThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace HVTL;

namespace {

// Millisecond bound for waits that should end promptly, so a broken pool fails the test instead of
// hanging it.
constexpr std::uint32_t kBound = 5000; // upper bound for things that happen at once

// An owner whose handlers forward to test code and who reports its destruction.
class Owner : public IObject {
public:
    // The event is shared with the test, so it can still be checked after the owner is gone; a
    // null pointer means nobody watches.
    explicit Owner(std::shared_ptr<CEvent> destroyed = nullptr) : destroyed_(std::move(destroyed))
    {
    }
    // Reaching the destructor means the last reference was released, so a set event tells the test
    // the registrations let go of the owner.
    ~Owner() override
    {
        if (destroyed_)
            destroyed_->Set();
    }

    // Each handler forwards only when the test assigned the matching function; an unset one makes
    // a call do nothing.
    void OnTimer(CThreadPoolTimerORG<Owner>& timer)
    {
        if (onTimer)
            onTimer(timer);
    }
    void OnWait(CThreadPoolWaitORG<Owner>& wait, std::uint32_t result)
    {
        if (onWait)
            onWait(wait, result);
    }
    void OnWork()
    {
        if (onWork)
            onWork();
    }

    // Assigned by each test before the registration is created, because a handler may run as soon
    // as it is created or queued.
    std::function<void(CThreadPoolTimerORG<Owner>&)> onTimer;
    std::function<void(CThreadPoolWaitORG<Owner>&, std::uint32_t)> onWait;
    std::function<void()> onWork;

private:
    std::shared_ptr<CEvent> destroyed_;
};

using Timer = CThreadPoolTimerORG<Owner>;
using Wait = CThreadPoolWaitORG<Owner>;
using Work = CThreadPoolSimpleCallbackORG<Owner>;

// Tests hold the owner through a `CRefPtr`, and assigning `nullptr` to it is how they drop their
// own reference.
CRefPtr<Owner> NewOwner(std::shared_ptr<CEvent> destroyed = nullptr)
{
    return CObject<Owner>::New(std::move(destroyed));
}

// Same as `NewOwner` for the timer, wait and work objects, which are themselves reference counted.
template <class R> CRefPtr<R> New()
{
    return CObject<R>::New();
}

} // namespace

TEST(ObjectTest, LastReleaseDestroysOnceUnderContention)
{
    auto destroyed = std::make_shared<CEvent>();
    Owner* raw = CObject<Owner>::CreateInstance(destroyed);
    // `CreateInstance` gives a bare pointer; this is the test's own reference, which keeps the
    // count above zero through every pair below.
    raw->AddRef();
    std::vector<std::thread> threads;
    // Four threads each do 10000 `AddRef`/`Release` pairs, so the count keeps passing through 2
    // and back to 1 and must never be seen as zero.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([raw] {
            for (int i = 0; i < 10000; ++i) {
                raw->AddRef();
                raw->Release();
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(destroyed->IsSet());
    // Only this release takes the count from 1 to 0, so it must return 0 and destroy the object
    // exactly here.
    EXPECT_EQ(raw->Release(), 0);
    EXPECT_TRUE(destroyed->IsSet());
}

TEST(ThreadPoolTest, TimerFiresOnceOnAPoolThreadAndRefusesASecondCreate)
{
    CThreadPoolORG pool;
    auto owner = NewOwner();
    auto fired = std::make_shared<CEvent>();
    std::atomic<int> calls{0};
    std::thread::id ran;
    owner->onTimer = [&](Timer&) {
        ran = std::this_thread::get_id();
        ++calls;
        fired->Set();
    };
    auto timer = New<Timer>();
    // A second `Create` on a timer that is already created is refused with `E_UNEXPECTED` and must
    // not add a second firing.
    ASSERT_EQ(timer->Create(pool, owner.get(), &Owner::OnTimer, 1), S_OK);
    EXPECT_EQ(timer->Create(pool, owner.get(), &Owner::OnTimer, 1), E_UNEXPECTED);
    ASSERT_TRUE(fired->Wait(kBound));
    // Closing after the firing and then reading `calls` shows that the timer fired once, not
    // merely that it fired.
    timer->Close();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_NE(ran, std::this_thread::get_id());
}

TEST(ThreadPoolTest, CloseFromOutsideWaitsForTheRunningHandler)
{
    CThreadPoolORG pool;
    auto owner = NewOwner();
    CEvent entered, release;
    std::atomic<bool> handlerDone{false};
    owner->onTimer = [&](Timer&) {
        entered.Set();
        release.Wait(kBound);
        handlerDone = true;
    };
    auto timer = New<Timer>();
    // The handler blocks on `release`, so it is still running when the closer thread calls
    // `Close`.
    ASSERT_EQ(timer->Create(pool, owner.get(), &Owner::OnTimer, 0), S_OK);
    ASSERT_TRUE(entered.Wait(kBound));

    std::atomic<bool> closeReturned{false};
    bool doneWhenClosed = false;
    std::thread closer([&] {
        timer->Close();
        doneWhenClosed = handlerDone.load();
        closeReturned = true;
    });
    // After 50 ms the closer must still be inside `Close`, because closing from outside waits for
    // the handler that is running.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(closeReturned.load());
    release.Set();
    closer.join();
    // Read inside the closer right after `Close` returned, so true proves `Close` ended only after
    // the handler finished.
    EXPECT_TRUE(doneWhenClosed);
}

TEST(ThreadPoolTest, CloseFromOwnHandlerNeitherDeadlocksNorKeepsTheOwner)
{
    CThreadPoolORG pool;
    auto destroyed = std::make_shared<CEvent>();
    auto owner = NewOwner(destroyed);
    CEvent closedInside;
    auto timer = New<Timer>();
    owner->onTimer = [&](Timer& self) {
        self.Close(); // would wait on itself without the delayed closer
        closedInside.Set();
    };
    ASSERT_EQ(timer->Create(pool, owner.get(), &Owner::OnTimer, 0), S_OK);
    ASSERT_TRUE(closedInside.Wait(kBound));
    // `IsClosed` is already true inside the handler's own call, even though the release of the
    // owner is deferred.
    EXPECT_TRUE(timer->IsClosed());
    owner = nullptr;
    // The delayed closer drops the registration's owner reference once the handler is out.
    EXPECT_TRUE(destroyed->Wait(kBound));
}

TEST(ThreadPoolTest, ClosedTimerNeverFiresAndReleasesItsOwner)
{
    CThreadPoolORG pool;
    auto destroyed = std::make_shared<CEvent>();
    auto owner = NewOwner(destroyed);
    std::atomic<int> calls{0};
    owner->onTimer = [&](Timer&) { ++calls; };
    auto timer = New<Timer>();
    // The 60000 argument keeps the timer from firing during the test, so any call would show that
    // `Close` failed to cancel it.
    ASSERT_EQ(timer->Create(pool, owner.get(), &Owner::OnTimer, 60000), S_OK);
    timer->Close();
    timer->Close(); // once only
    // This drops the test's reference, leaving only the one the registration held before `Close`.
    owner = nullptr;
    EXPECT_TRUE(destroyed->IsSet()); // close from outside waited, so the owner is gone now
    EXPECT_EQ(calls.load(), 0);
}

TEST(ThreadPoolTest, DeletingTheTimerQueueClosesItsTimersWithoutWaiting)
{
    CThreadPoolORG pool;
    // The pool has at most one timer queue, so a second `CreateTimerQueue` returns `E_UNEXPECTED`.
    ASSERT_EQ(pool.CreateTimerQueue(), S_OK);
    EXPECT_EQ(pool.CreateTimerQueue(), E_UNEXPECTED);
    auto destroyed = std::make_shared<CEvent>();
    auto owner = NewOwner(destroyed);
    std::atomic<int> calls{0};
    owner->onTimer = [&](Timer&) { ++calls; };
    for (int i = 0; i < 3; ++i) {
        auto timer = New<Timer>();
        ASSERT_EQ(timer->Create(pool, owner.get(), &Owner::OnTimer, 60000), S_OK);
    } // the queue keeps them
    owner = nullptr;
    // The three timers still hold the owner, although the test dropped its own reference and every
    // timer pointer.
    EXPECT_FALSE(destroyed->IsSet());
    pool.DeleteTimerQueue();
    // `Wait` rather than `IsSet`, because deleting the queue closes the timers without waiting, so
    // the owner may be released a little later.
    EXPECT_TRUE(destroyed->Wait(kBound));
    EXPECT_EQ(calls.load(), 0);
}

// One case of a wait registration; `name` becomes the test name suffix and `expect` is the result
// the handler must receive.
struct WaitCase {
    const char* name;
    bool setBefore; // event signalled before the registration
    bool setAfter;  // signalled after it
    // Passed to `Register`; 10 in the timeout case, and `CEvent::kInfinite` for a wait with no
    // limit.
    std::uint32_t timeout;
    std::uint32_t expect;
};

class WaitTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitTest, HandlerRunsExactlyOnceWithTheResult)
{
    const WaitCase& c = GetParam();
    CThreadPoolORG pool;
    auto owner = NewOwner();
    // Constructed already set when `setBefore` is true, so the registration finds it signalled at
    // once.
    auto event = std::make_shared<CEvent>(c.setBefore);
    CEvent ran;
    std::atomic<int> calls{0};
    // A value no case expects, so a handler that never stored its result cannot pass by accident.
    std::atomic<std::uint32_t> result{12345};
    owner->onWait = [&](Wait&, std::uint32_t r) {
        result = r;
        ++calls;
        ran.Set();
    };
    auto wait = New<Wait>();
    ASSERT_EQ(wait->Register(pool, owner.get(), &Owner::OnWait, event, c.timeout), S_OK);
    // A second `Register` on the same wait object is refused with `E_UNEXPECTED` and must not run
    // the handler twice.
    EXPECT_EQ(wait->Register(pool, owner.get(), &Owner::OnWait, event, c.timeout), E_UNEXPECTED);
    if (c.setAfter)
        event->Set();
    ASSERT_TRUE(ran.Wait(kBound));
    if (c.expect == Wait::kWaitTimeout)
        event->Set(); // too late: execute-only-once
    // Gives a wrong second run time to happen before `calls` is read, since the late `Set` above
    // could trigger one.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    wait->Close();
    EXPECT_EQ(result.load(), c.expect);
    EXPECT_EQ(calls.load(), 1);
}

// Covers four orders: signalled before registering, signalled after, never signalled with a 10 ms
// limit, and signalled after with no limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaitTest,
    ::testing::Values(WaitCase{"AlreadySet", true, false, 60000, 0},
                      WaitCase{"SetLater", false, true, 60000, 0},
                      WaitCase{"TimesOut", false, false, 10, Wait::kWaitTimeout},
                      WaitCase{"NoTimeLimit", false, true, CEvent::kInfinite, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ThreadPoolTest, ClosedWaitDropsItsWaiterAndNeverRuns)
{
    CThreadPoolORG pool;
    auto destroyed = std::make_shared<CEvent>();
    auto owner = NewOwner(destroyed);
    auto event = std::make_shared<CEvent>();
    std::atomic<int> calls{0};
    owner->onWait = [&](Wait&, std::uint32_t) { ++calls; };
    auto wait = New<Wait>();
    ASSERT_EQ(wait->Register(pool, owner.get(), &Owner::OnWait, event, 60000), S_OK);
    wait->Close();
    // Signalled after `Close`; the handler must not run, because the closed wait no longer watches
    // the event.
    event->Set();
    owner = nullptr;
    // Checked without waiting, because `Close` from outside has already released the wait's
    // reference to the owner.
    EXPECT_TRUE(destroyed->IsSet());
    EXPECT_EQ(calls.load(), 0);
}

TEST(ThreadPoolTest, WorkItemRunsWithoutACallerReference)
{
    CThreadPoolORG pool;
    auto owner = NewOwner();
    CEvent ran;
    owner->onWork = [&] { ran.Set(); };
    // No `CRefPtr` holds the item, so it stays alive only through its own queued state after
    // `Queue`.
    Work* work = CObject<Work>::CreateInstance();
    ASSERT_EQ(work->Queue(pool, owner.get(), &Owner::OnWork), S_OK);
    EXPECT_TRUE(ran.Wait(kBound)); // the item frees itself after running (LSan checks)
}

// Grows while blocking callbacks hold every worker, shrinks back to the starting count once
// the added workers find nothing to run, and grows again for the next burst.
TEST(ThreadPoolTest, BlockingCallbacksMakeThePoolGrowInsteadOfStarving)
{
    // Starts with 2 workers, which is the count the test later expects to return to once the added
    // workers stay idle.
    CThreadPool threads(2, 8, std::chrono::milliseconds(50));
    CThreadPoolORG pool(threads);
    auto owner = NewOwner();
    CEvent release;
    std::atomic<int> blocked{0};
    CEvent allBlocked, lastRan;
    const int blockers = 3; // more than the starting workers
    std::vector<CRefPtr<Work>> items;
    auto blocker = NewOwner();
    blocker->onWork = [&] {
        // Only the callback that brings the count to `blockers` sets the event, so the wait below
        // means all three are inside at once.
        if (++blocked == blockers)
            allBlocked.Set();
        release.Wait(kBound);
    };
    for (int i = 0; i < blockers; ++i) {
        items.push_back(New<Work>());
        ASSERT_EQ(items.back()->Queue(pool, blocker.get(), &Owner::OnWork), S_OK);
    }
    // Three callbacks are now blocked at the same time, so the pool already runs more than its 2
    // starting workers.
    ASSERT_TRUE(allBlocked.Wait(kBound));
    owner->onWork = [&] { lastRan.Set(); };
    items.push_back(New<Work>());
    // This fourth item can run only on yet another worker, since every existing one is blocked
    // until `release` is set.
    ASSERT_EQ(items.back()->Queue(pool, owner.get(), &Owner::OnWork), S_OK);
    EXPECT_TRUE(lastRan.Wait(kBound));
    // Shows that the last item ran while the blockers still held their workers, not after they
    // were freed.
    EXPECT_FALSE(release.IsSet());
    EXPECT_GT(threads.ThreadCount(), 2u);
    release.Set();
    // The callbacks have been released, so these `Close` calls do not wait on a blocked handler.
    for (auto& item : items)
        item->Close();

    // Polls up to `kBound` ms for the added workers to retire, because it happens on the pool's
    // idle timing and not at a call.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBound);
    while (threads.ThreadCount() > 2u && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(threads.ThreadCount(), 2u);

    // Retired workers are gone for good; a new burst starts new ones.
    CEvent releaseAgain;
    std::atomic<int> blockedAgain{0};
    CEvent allBlockedAgain, ranAgain;
    blocker->onWork = [&] {
        if (++blockedAgain == blockers)
            allBlockedAgain.Set();
        releaseAgain.Wait(kBound);
    };
    // Drops the references to the closed items from the first burst before queueing the new ones.
    items.clear();
    for (int i = 0; i < blockers; ++i) {
        items.push_back(New<Work>());
        ASSERT_EQ(items.back()->Queue(pool, blocker.get(), &Owner::OnWork), S_OK);
    }
    ASSERT_TRUE(allBlockedAgain.Wait(kBound));
    owner->onWork = [&] { ranAgain.Set(); };
    items.push_back(New<Work>());
    ASSERT_EQ(items.back()->Queue(pool, owner.get(), &Owner::OnWork), S_OK);
    EXPECT_TRUE(ranAgain.Wait(kBound));
    releaseAgain.Set();
    for (auto& item : items)
        item->Close();
}

// The starting workers stay however long the pool is idle.
TEST(ThreadPoolTest, StartingWorkersStayThroughQuietPeriods)
{
    // The 100 ms sleep spans ten idle periods of 10 ms, yet the 3 starting workers must all still
    // be there.
    CThreadPool threads(3, 8, std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(threads.ThreadCount(), 3u);
}

TEST(ThreadPoolTest, ShutdownDropsQueuedWorkAndReturns)
{
    // One worker and a `unique_ptr`, so the test controls when the pool is destroyed and can
    // observe the owner afterwards.
    auto threads = std::make_unique<CThreadPool>(1, 1);
    CThreadPoolORG pool(*threads);
    CEvent entered, release;
    auto destroyed = std::make_shared<CEvent>();
    {
        auto owner = NewOwner(destroyed);
        owner->onWork = [&] {
            entered.Set();
            // `release` is never set, so each run ends after its 200 ms timeout rather than
            // blocking forever.
            release.Wait(200);
        };
        for (int i = 0; i < 3; ++i) {
            Work* work = CObject<Work>::CreateInstance();
            ASSERT_EQ(work->Queue(pool, owner.get(), &Owner::OnWork), S_OK);
        }
    }
    // The first item is running on the only worker, so the other two are still queued behind it.
    ASSERT_TRUE(entered.Wait(kBound));
    // Returns true because the running handler ends on its own within 200 ms; the two queued items
    // are not run.
    EXPECT_TRUE(threads->Shutdown());
    EXPECT_TRUE(threads->Stopping());
    threads.reset(); // the unrun items are destroyed with the io_context
    // The dropped items released the owner, which shows that unrun work does not keep its owner
    // alive.
    EXPECT_TRUE(destroyed->IsSet());
}

TEST(ThreadPoolTest, ShutdownGivesUpOnAStuckCallbackInsteadOfHanging)
{
    // The pool must then outlive its stuck worker: it is kept reachable on purpose.
    static CThreadPool* stuck = new CThreadPool(1, 1);
    CThreadPoolORG pool(*stuck);
    auto owner = NewOwner();
    CEvent entered, release;
    owner->onWork = [&] {
        entered.Set();
        release.Wait(kBound);
    };
    auto work = New<Work>();
    ASSERT_EQ(work->Queue(pool, owner.get(), &Owner::OnWork), S_OK);
    ASSERT_TRUE(entered.Wait(kBound));
    auto start = std::chrono::steady_clock::now();
    // The handler waits on `release` for up to `kBound` ms, so a 50 ms shutdown must give up and
    // return false.
    EXPECT_FALSE(stuck->Shutdown(std::chrono::milliseconds(50)));
    // Shows that `Shutdown` returned after about its own limit instead of waiting for the stuck
    // handler.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    release.Set();
    // The handler uses `entered` and `release` by reference, so the worker must leave it before
    // these locals are destroyed.
    while (stuck->ThreadCount() != 0)
        std::this_thread::yield();
    work->Close(false);
}
