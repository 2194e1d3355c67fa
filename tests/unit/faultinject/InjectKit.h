// Failing every step of a flow once: for each kind of failure point, arm the n-th call,
// run the flow through the C interface against the in-process server, check what a caller
// is promised, disarm, close, and go on with n + 1 until the flow runs without reaching the
// armed call. Each run must end in one of the flow's documented codes, close its handle
// within a bounded time, call nothing back after ORVClose returned, and give back every
// descriptor and pool resource it took, leaving no worker blocked.
#pragma once

#include "platform/fault/FaultPoint.h"
#include "sdk/hvtl/CThreadPool.h"
#include "tests/e2e/SessionFixture.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <dirent.h>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace faultinject {

using namespace std::chrono_literals;
using Platform::Fault::Kind;

inline const char* KindName(Kind kind)
{
    switch (kind) {
    case Kind::SocketWrite:
        return "socket write";
    case Kind::SocketRead:
        return "socket read";
    case Kind::Alloc:
        return "allocation";
    case Kind::FileOpen:
        return "file open";
    case Kind::FileWrite:
        return "file read/write";
    case Kind::Transfer:
        return "transfer";
    case Kind::Sql:
        return "sql step";
    case Kind::Count:
        break;
    }
    return "?";
}

inline constexpr Kind kAllKinds[] = {Kind::SocketWrite, Kind::SocketRead, Kind::Alloc,
                                     Kind::FileOpen,    Kind::FileWrite,  Kind::Transfer,
                                     Kind::Sql};

// Entries of a /proc/self folder: open descriptors ("fd") or threads ("task").
inline std::size_t CountEntries(const char* folder)
{
    std::size_t n = 0;
    if (DIR* dir = ::opendir(folder)) {
        while (const dirent* entry = ::readdir(dir))
            n += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return n;
}

// What the callbacks of one handle saw. Kept alive to the end of the test, so a callback that
// comes too late is counted instead of touching freed memory.
struct Observed {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> results; // ORV_SEND_RESULT::Result of each result callback
    int reports = 0;
    int arrivals = 0;
    std::vector<int> kickouts;
    std::atomic<bool> closed{false};
    std::atomic<int> afterClose{0};

    void Note(const std::function<void()>& change)
    {
        if (closed.load())
            afterClose.fetch_add(1);
        std::lock_guard<std::mutex> lock(mutex);
        change();
        changed.notify_all();
    }
    // Until `done` holds or the connection is reported lost; false when neither came.
    bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return done() || !kickouts.empty(); });
    }
    bool Lost()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return !kickouts.empty();
    }

    static void OnResult(int, ORV_SEND_RESULT* r, void* user)
    {
        auto* self = static_cast<Observed*>(user);
        self->Note([&] { self->results.push_back(r ? r->Result : -1); });
    }
    static void OnReport(int, ORV_REPORT, void* user)
    {
        auto* self = static_cast<Observed*>(user);
        self->Note([&] { ++self->reports; });
    }
    static void OnArrival(int, ORV_ARRIVAL_MESSAGE, void* user)
    {
        auto* self = static_cast<Observed*>(user);
        self->Note([&] { ++self->arrivals; });
    }
    static void OnKickout(int, int reason, void* user)
    {
        auto* self = static_cast<Observed*>(user);
        self->Note([&] { self->kickouts.push_back(reason); });
    }
};

// The code a run ends with when the flow's outcome never came (no callback, no kickout).
inline constexpr int kOutcomeLost = -2;
// The code of a query that returned NULL with its count set to 0.
inline constexpr int kNoRecords = -1;

class InjectE2E;

struct FlowCase {
    const char* name;
    // Runs the flow on an open handle (or opens it, for the connect flow: then `handle` is 0
    // on entry) and returns its code.
    std::function<int(InjectE2E&, int& handle, Observed&)> run;
    // What the flow may end with when a step failed, besides its success code 0.
    std::set<int> failureCodes;
    bool opensHandle = false;
};

inline void PrintTo(const FlowCase& flow, std::ostream* out)
{
    *out << flow.name;
}

class InjectE2E : public e2e::SessionE2E {
protected:
    void SetUp() override
    {
        e2e::SessionE2E::SetUp();
        // Long enough for a conversion on a loaded machine; a run that needs it to end is
        // a hang the bounded waits below report.
        Session::SessionTimers timers = e2e::ShortTimers();
        timers.requestMs = 5000;
        Session::SetTimersForTesting(timers);
    }
    void TearDown() override
    {
        Platform::Fault::Disarm();
        e2e::SessionE2E::TearDown();
    }

public:
    // Opens a handle with every callback pointed at `seen`. 0 when the connect failed.
    int Open(Observed& seen)
    {
        int handle = 0;
        const int code =
            ORVConnect("demo-sp", "demo-user", "demo-key", "demo-ticket", 0, "inject", &handle);
        if (code != ORV_OK)
            return 0;
        Attach(handle, seen);
        return handle;
    }
    static void Attach(int handle, Observed& seen)
    {
        ORVSetResultCallbackFunc(handle, &Observed::OnResult, &seen);
        ORVSetReportCallbackFunc(handle, &Observed::OnReport, &seen);
        ORVSetArrivalMessageCallbackFunc(handle, &Observed::OnArrival, &seen);
        ORVSetKickoutCallbackFunc(handle, &Observed::OnKickout, &seen);
    }
    // Notifications to the one session open now; the waits below watch that session.
    HRESULT PushReport(Protocol::CMASRequestReport report)
    {
        pushedTo_ = OnlySession();
        return server.PushReport(pushedTo_, std::move(report));
    }
    HRESULT PushArrival(std::vector<Protocol::CMASArrivalMessage> messages)
    {
        pushedTo_ = OnlySession();
        return server.PushArrival(pushedTo_, std::move(messages));
    }
    // Until the server read `method` on the session pushed to, or `seen` lost its connection.
    bool WaitAcknowledgedOrLost(const std::string& method, Observed& seen)
    {
        return server.WaitUntil(
            [&] {
                return seen.Lost() ||
                       Count(pushedTo_, OrvServer::TranscriptDirection::Received, method) > 0;
            },
            5s);
    }

    // Runs `flow` once per kind and n; returns the number of runs in which a step failed.
    int FailEveryStep(const FlowCase& flow)
    {
        int injectedRuns = 0;
        endings_.clear();
        // One clean run first: it checks the flow itself and leaves the pools that live for
        // the process started, so the counts below are the steady ones.
        RunOnce(flow, nullptr, 0);
        const std::size_t descriptors = CountEntries("/proc/self/fd");
        HVTL::CThreadPool& pool = HVTL::CThreadPool::Instance();
        const long users = pool.Users();
        for (Kind kind : kAllKinds) {
            int perKind = 0;
            for (std::int64_t n = 0;; ++n) {
                if (n > 400) {
                    ADD_FAILURE() << flow.name << ": " << KindName(kind) << " never finishes";
                    break;
                }
                const bool injected = RunOnce(flow, &kind, n);
                if (::testing::Test::HasFatalFailure())
                    return injectedRuns;
                EXPECT_TRUE(server.WaitUntil(
                    [&] { return CountEntries("/proc/self/fd") <= descriptors; }, 5s))
                    << flow.name << ", " << KindName(kind) << " #" << n << ": "
                    << CountEntries("/proc/self/fd") << " descriptors open, " << descriptors
                    << " before";
                // The shared pool grows while callbacks block and keeps its workers, so
                // what tells of a thread left blocked is a worker still inside a callback;
                // and every socket, timer and wait of the run must have let go of it.
                EXPECT_TRUE(server.WaitUntil(
                    [&] { return pool.BusyCount() == 0 && pool.Users() <= users; }, 5s))
                    << flow.name << ", " << KindName(kind) << " #" << n << ": " << pool.BusyCount()
                    << " workers blocked, " << pool.Users() << " pool users (" << users
                    << " before)";
                if (!injected)
                    break;
                ++perKind;
            }
            std::printf("[ inject   ] %-22s %-16s %3d failures\n", flow.name, KindName(kind),
                        perKind);
            injectedRuns += perKind;
        }
        std::string ends;
        for (const auto& [code, runs] : endings_)
            ends += " " + std::to_string(code) + "x" + std::to_string(runs);
        std::printf("[ inject   ] %-22s %-16s %3d failures, ended with:%s\n", flow.name, "total",
                    injectedRuns, ends.c_str());
        std::fflush(stdout);
        return injectedRuns;
    }

private:
    // One run; true when the armed call was reached.
    bool RunOnce(const FlowCase& flow, const Kind* kind, std::int64_t n)
    {
        const std::string where = std::string(flow.name) + ", " +
                                  (kind ? KindName(*kind) : "nothing") + " #" + std::to_string(n);
        seen_.push_back(std::make_unique<Observed>());
        Observed& seen = *seen_.back();
        int handle = 0;
        if (!flow.opensHandle) {
            handle = Open(seen);
            if (handle == 0) {
                ADD_FAILURE() << where << ": the connect before the flow failed";
                return false;
            }
        }
        if (kind)
            Platform::Fault::Arm(*kind, n);
        // A run that does not end is a thread left blocked: reported, then the process ends,
        // as nothing can unblock it.
        auto running =
            std::async(std::launch::async, [&] { return flow.run(*this, handle, seen); });
        if (running.wait_for(30s) != std::future_status::ready) {
            std::fprintf(stderr, "%s: the flow did not return\n", where.c_str());
            std::abort();
        }
        const int code = running.get();
        const bool injected = kind && Platform::Fault::Injected(*kind) > 0;
        if (injected)
            ++endings_[code];
        Platform::Fault::Disarm();

        if (!injected) {
            EXPECT_EQ(code, ORV_OK) << where << ": a run without a failure must succeed";
        } else {
            const bool documented =
                code == ORV_OK || flow.failureCodes.count(code) != 0 ||
                (*kind == Kind::Sql && code == OrvServer::ResultCode::kInternal);
            EXPECT_TRUE(documented) << where << ": ended with " << code;
        }

        if (handle != 0) {
            auto closing = std::async(std::launch::async, [handle] { return ORVClose(handle); });
            if (closing.wait_for(30s) != std::future_status::ready) {
                std::fprintf(stderr, "%s: ORVClose did not return\n", where.c_str());
                std::abort();
            }
            EXPECT_EQ(closing.get(), ORV_OK) << where;
            seen.closed.store(true);
            EXPECT_EQ(ORVSetConfig(handle, 1), ORV_ERR_INVALID_HANDLE)
                << where << ": the handle outlived its close";
        }
        // The server lets go of the connection too; then nothing of it may call back.
        EXPECT_TRUE(server.WaitUntil([&] { return server.Sessions().empty(); }, 5s)) << where;
        EXPECT_EQ(seen.afterClose.load(), 0) << where << ": called back after ORVClose";
        return injected;
    }

    std::vector<std::unique_ptr<Observed>> seen_;
    std::uint64_t pushedTo_ = 0;
    std::map<int, int> endings_; // code -> runs that failed a step and ended with it
};

} // namespace faultinject
