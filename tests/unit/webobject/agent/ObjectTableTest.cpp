/*
 * Exercises CObjectTable, which makes objects through an injected ObjectFactory and runs each one
 * on a thread other than the caller's. It hands out a random id bound to the creating origin, and
 * accepts Call and Release from any thread. The fixture notes the shared probe's counters in
 * SetUp, and TearDown checks that every object was released on its own thread. The tests cover
 * dispatch by name, error messages, messages posted to the object's window, safety refusals,
 * origin binding, id form, idle sweeping, the object limit, and Release racing running and queued
 * calls.
 */
#include "webobject/agent/ObjectTable.h"
#include "tests/unit/webobject/agent/object/TestObject.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

using namespace PellorAgent;
using namespace Platform;
using AgentTest::TheProbe;

namespace {

// kCall lets the object answer either as a method or as a property; kGet allows only a property
// read, which the Post case relies on.
constexpr WORD kCall = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
constexpr WORD kGet = DISPATCH_PROPERTYGET;
const std::string kOrigin = "http://127.0.0.1:8000";

// Makes test objects by ProgID: "Test.Safe", "Test.NoSafety", "Test.Refuses"; anything else
// is an unregistered class string. Records the thread each creation ran on.
struct Factory {
    // Atomic because the factory runs on the object's thread while the test reads this value on
    // its own thread.
    std::atomic<DWORD> lastThread{0};

    ObjectFactory Get()
    {
        return [this](const std::u16string& progId, IUnknown** object) -> HRESULT {
            // Recorded before the ProgID is checked, so a refused class string still records the
            // thread.
            lastThread = GetCurrentThreadId();
            *object = nullptr;
            if (progId == u"Test.Safe")
                *object = AgentTest::NewTestObject(AgentTest::Safety::Safe);
            else if (progId == u"Test.NoSafety")
                *object = AgentTest::NewTestObject(AgentTest::Safety::NoInterface);
            else if (progId == u"Test.Refuses")
                *object = AgentTest::NewTestObject(AgentTest::Safety::Refuses);
            else
                return CO_E_CLASSSTRING;
            // A refused safety check still counts as a successful creation here; the table is what
            // turns it into E_ACCESSDENIED.
            return S_OK;
        };
    }
};

// Builds one BSTR variant per text, in order. A failed SetBstr is reported, but the vector is
// still returned.
std::vector<CVariant> Args(std::initializer_list<std::u16string_view> texts)
{
    std::vector<CVariant> args(texts.size());
    std::size_t i = 0;
    for (auto text : texts)
        EXPECT_EQ(args[i++].SetBstr(text), S_OK);
    return args;
}

class ObjectTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The probe's counts carry over between tests, so each test is judged against its own
        // starting values.
        liveBefore_ = TheProbe().live;
        wrongBefore_ = TheProbe().wrongThread;
    }
    void TearDown() override
    {
        // Every object was released, and always on the thread that made it.
        EXPECT_EQ(TheProbe().live, liveBefore_);
        EXPECT_EQ(TheProbe().wrongThread, wrongBefore_);
        // This one is compared with zero, not with a baseline, so a single off-thread release
        // fails every later test as well.
        EXPECT_EQ(TheProbe().releasedOffThread, 0);
    }

    Factory factory_;

private:
    int liveBefore_ = 0;
    int wrongBefore_ = 0;
};

TEST_F(ObjectTableTest, CallsGoByNameWithArgumentsInOrderOnTheObjectsThread)
{
    // {} gives default Limits.
    CObjectTable table(factory_.Get(), {});
    std::string id;
    ASSERT_EQ(table.Create(kOrigin, u"Test.Safe", &id).hr, S_OK);
    EXPECT_TRUE(IsObjectIdForm(id));
    // The factory ran on the thread the table reports for this object, and that thread is not the
    // test's.
    EXPECT_EQ(factory_.lastThread, table.ThreadIdOf(id));
    EXPECT_NE(table.ThreadIdOf(id), GetCurrentThreadId());

    auto args = Args({u"first", u"", u"third"});
    auto outcome = table.Call(id, kOrigin, u"echo", kCall, args); // names ignore case
    ASSERT_EQ(outcome.hr, S_OK);
    // Echo joins its arguments with "|", so the empty middle argument shows up as "||".
    EXPECT_EQ(outcome.value, "first||third");

    std::vector<CVariant> mixed(3);
    mixed[0].SetI4(5);
    mixed[1].SetBool(true);
    auto types = table.Call(id, kOrigin, u"Types", kCall, mixed);
    ASSERT_EQ(types.hr, S_OK);
    // The standard VARTYPE numbers: 3 is VT_I4, 11 is VT_BOOL, and 0 is VT_EMPTY for the third
    // argument, which was left default.
    EXPECT_EQ(types.value, "3,11,0");

    std::vector<CVariant> none;
    // A bool property encodes as JSON true, an empty string as "", and an empty value as null.
    EXPECT_EQ(table.Call(id, kOrigin, u"Flag", kGet, none).value, true);
    EXPECT_EQ(table.Call(id, kOrigin, u"Nothing", kGet, none).value, "");
    EXPECT_TRUE(table.Call(id, kOrigin, u"Missing", kGet, none).value.is_null());

    // A read never runs a method: the object answers that it has no such property.
    EXPECT_EQ(table.Call(id, kOrigin, u"Post", kGet, none).hr, DISP_E_MEMBERNOTFOUND);
    // Still 0, because the read of Post above ran nothing.
    EXPECT_EQ(table.Call(id, kOrigin, u"Notified", kGet, none).value, 0);
    // An unknown name gives DISP_E_UNKNOWNNAME, which is distinct from the member-not-found answer
    // given to a read of a method.
    EXPECT_EQ(table.Call(id, kOrigin, u"NoSuchMember", kCall, none).hr, DISP_E_UNKNOWNNAME);
    // Release returns true only for a live id together with its own origin.
    EXPECT_TRUE(table.Release(id, kOrigin));
}

TEST_F(ObjectTableTest, FailuresKeepTheObjectsWords)
{
    CObjectTable table(factory_.Get(), {});
    std::string id;
    ASSERT_EQ(table.Create(kOrigin, u"Test.Safe", &id).hr, S_OK);
    std::vector<CVariant> none;
    auto fail = table.Call(id, kOrigin, u"Fail", kCall, none);
    EXPECT_EQ(fail.hr, E_FAIL); // unwrapped from DISP_E_EXCEPTION
    EXPECT_EQ(fail.message, "it failed");
    // A plain failing HRESULT passes through with an empty message.
    auto raw = table.Call(id, kOrigin, u"Raw", kCall, none);
    EXPECT_EQ(raw.hr, E_NOTIMPL);
    EXPECT_EQ(raw.message, "");
}

TEST_F(ObjectTableTest, NotificationsPostedToTheObjectAreHandledBetweenCalls)
{
    CObjectTable table(factory_.Get(), {});
    std::string id;
    ASSERT_EQ(table.Create(kOrigin, u"Test.Safe", &id).hr, S_OK);
    std::vector<CVariant> none;
    // Each Post queues a message to the object's window. The count reads 2 on the next call, so
    // the queued messages were handled on the object's thread before that call ran.
    ASSERT_EQ(table.Call(id, kOrigin, u"Post", kCall, none).hr, S_OK);
    ASSERT_EQ(table.Call(id, kOrigin, u"Post", kCall, none).hr, S_OK);
    EXPECT_EQ(table.Call(id, kOrigin, u"Notified", kGet, none).value, 2);

    // And from another thread, as the sound device posts.
    auto window = table.Call(id, kOrigin, u"Window", kGet, none);
    ASSERT_EQ(window.hr, S_OK);
    // join() makes sure the message is queued before the next Call, so the count must then be 3.
    std::thread([&] {
        EXPECT_TRUE(PostMessageA(
            reinterpret_cast<HWND>(static_cast<std::intptr_t>(window.value.get<std::int32_t>())),
            WM_USER + 7, 0, 0));
    }).join();
    EXPECT_EQ(table.Call(id, kOrigin, u"Notified", kGet, none).value, 3);
}

TEST_F(ObjectTableTest, OnlySafeObjectsAreHandedOut)
{
    CObjectTable table(factory_.Get(), {});
    const int madeBefore = TheProbe().made;
    std::string id;
    const struct {
        const char16_t* progId;
        HRESULT hr;
    } cases[] = {
        {u"Test.NoSafety", E_ACCESSDENIED},
        {u"Test.Refuses", E_ACCESSDENIED},
        {u"Unknown.Class", CO_E_CLASSSTRING},
    };
    // On every refusal, id keeps the value it had before the call.
    for (const auto& c : cases) {
        id = "untouched";
        EXPECT_EQ(table.Create(kOrigin, c.progId, &id).hr, c.hr);
        EXPECT_EQ(id, "untouched");
    }
    // Two were made and released again (TearDown checks the live count).
    EXPECT_EQ(TheProbe().made - madeBefore, 2);
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_EQ(table.Created(), 0u);
}

TEST_F(ObjectTableTest, AnObjectAnswersOnlyItsOriginAndDiesOnRelease)
{
    CObjectTable table(factory_.Get(), {});
    std::string id;
    ASSERT_EQ(table.Create(kOrigin, u"Test.Safe", &id).hr, S_OK);
    std::vector<CVariant> none;
    // The wrong origin gets the same RPC_E_DISCONNECTED as a released id, and its Release fails
    // while the object stays alive.
    EXPECT_EQ(table.Call(id, "http://localhost:8000", u"Flag", kGet, none).hr, RPC_E_DISCONNECTED);
    EXPECT_FALSE(table.Release(id, "http://localhost:8000"));
    EXPECT_EQ(table.Count(), 1u);

    EXPECT_TRUE(table.Release(id, kOrigin));
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_EQ(table.Call(id, kOrigin, u"Flag", kGet, none).hr, RPC_E_DISCONNECTED);
    EXPECT_FALSE(table.Release(id, kOrigin));
}

TEST_F(ObjectTableTest, IdsAreFresh128BitValues)
{
    // Each id must be 32 hex digits, pass the form check, and never repeat across 200 draws.
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string id;
        ASSERT_EQ(NewObjectId(&id), S_OK);
        ASSERT_TRUE(IsObjectIdForm(id)) << id;
        EXPECT_TRUE(seen.insert(id).second);
    }
    // Every hex digit position varies: no counter or time stamp hides in the id.
    for (std::size_t pos = 0; pos < 32; ++pos) {
        std::set<char> digits;
        for (const auto& id : seen)
            digits.insert(id[pos]);
        // More than 4 distinct digits must appear at every position across the 200 ids.
        EXPECT_GT(digits.size(), 4u) << pos;
    }
    // Refused forms: empty, too short, upper-case hex, a non-hex 'g', and 33 characters.
    for (const char* bad :
         {"", "0123", "0123456789ABCDEF0123456789abcdef", "0123456789abcdef0123456789abcdeg",
          "0123456789abcdef0123456789abcdef0"})
        EXPECT_FALSE(IsObjectIdForm(bad)) << bad;
}

TEST_F(ObjectTableTest, IdleObjectsAreSweptButNotBusyOnes)
{
    CObjectTable::Limits limits;
    limits.idle = std::chrono::seconds(600);
    CObjectTable table(factory_.Get(), limits);
    std::string a, b;
    ASSERT_EQ(table.Create(kOrigin, u"Test.Safe", &a).hr, S_OK);
    ASSERT_EQ(table.Create(kOrigin, u"Test.Safe", &b).hr, S_OK);
    const auto now = CObjectTable::Clock::now();
    // Both objects were made before now, so at now + 599s neither has been idle for 600s.
    EXPECT_EQ(table.SweepIdle(now + std::chrono::seconds(599)), 0u);
    EXPECT_EQ(table.Count(), 2u);

    // b is used later than a: only a is past the limit at this time.
    std::vector<CVariant> none;
    // After this sleep, b's last use is at least 20 ms after now. At now + 600.010s, a has been
    // idle for more than 600s but b for less, so only a goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(table.Call(b, kOrigin, u"Flag", kGet, none).hr, S_OK);
    EXPECT_EQ(table.SweepIdle(now + std::chrono::seconds(600) + std::chrono::milliseconds(10)), 1u);
    EXPECT_EQ(table.Call(a, kOrigin, u"Flag", kGet, none).hr, RPC_E_DISCONNECTED);
    EXPECT_EQ(table.Call(b, kOrigin, u"Flag", kGet, none).hr, S_OK);
    // An hour later, b is past the limit too.
    EXPECT_EQ(table.SweepIdle(now + std::chrono::hours(1)), 1u);
    EXPECT_EQ(table.Count(), 0u);
}

TEST_F(ObjectTableTest, TheSweeperReleasesAnAbandonedObject)
{
    CObjectTable::Limits limits;
    limits.idle = std::chrono::milliseconds(100);
    CObjectTable table(factory_.Get(), limits);
    // The sweeper checks every 20 ms against a 100 ms idle limit. The loop waits up to 10 s for
    // the object to vanish.
    table.StartSweeper(std::chrono::milliseconds(20));
    std::string id;
    ASSERT_EQ(table.Create(kOrigin, u"Test.Safe", &id).hr, S_OK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (table.Count() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(table.Count(), 0u);
}

TEST_F(ObjectTableTest, TheTableHoldsAtMostItsLimit)
{
    CObjectTable::Limits limits;
    limits.maxObjects = 2;
    CObjectTable table(factory_.Get(), limits);
    std::string a, b, c;
    ASSERT_EQ(table.Create(kOrigin, u"Test.Safe", &a).hr, S_OK);
    ASSERT_EQ(table.Create(kOrigin, u"Test.Safe", &b).hr, S_OK);
    // The third Create is refused with E_OUTOFMEMORY. Releasing a frees one slot.
    EXPECT_EQ(table.Create(kOrigin, u"Test.Safe", &c).hr, E_OUTOFMEMORY);
    EXPECT_TRUE(table.Release(a, kOrigin));
    EXPECT_EQ(table.Create(kOrigin, u"Test.Safe", &c).hr, S_OK);
    // The table's end releases b and c.
}

TEST_F(ObjectTableTest, ReleaseWaitsForARunningCall)
{
    CObjectTable table(factory_.Get(), {});
    std::string id;
    ASSERT_EQ(table.Create(kOrigin, u"Test.Safe", &id).hr, S_OK);
    std::vector<std::thread> callers;
    std::atomic<int> answered{0};
    // Four threads make 50 calls each while the release lands. Every call must answer S_OK or
    // RPC_E_DISCONNECTED and none may hang, so exactly 200 answers arrive.
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&] {
            for (int n = 0; n < 50; ++n) {
                auto args = Args({u"x"});
                const HRESULT hr = table.Call(id, kOrigin, u"Echo", kCall, args).hr;
                EXPECT_TRUE(hr == S_OK || hr == RPC_E_DISCONNECTED);
                ++answered;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(table.Release(id, kOrigin));
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(answered, 200);
}

// A page released its object while a slow call ran and another call waited behind it (a second
// SendMsg): the waiting call answers RPC_E_DISCONNECTED as soon as the release comes and never
// runs; the running one ends as it would have, and then the object goes.
TEST_F(ObjectTableTest, ACallWaitingWhenItsObjectIsReleasedAnswersDisconnectedAndNeverRuns)
{
    using namespace std::chrono_literals;
    AgentTest::Gate& gate = TheProbe().gate;
    // With the gate closed, the Hold call blocks on the object's thread until Open.
    gate.Close();
    CObjectTable table(factory_.Get(), {});
    std::string id;
    ASSERT_EQ(table.Create(kOrigin, u"Test.Safe", &id).hr, S_OK);
    auto slow = std::async(std::launch::async, [&] {
        std::vector<CVariant> none;
        return table.Call(id, kOrigin, u"Hold", kCall, none).hr;
    });
    // Hold is now running on the object's thread.
    ASSERT_TRUE(gate.WaitArrivals(1, 10s));
    // Baseline that proves the queued Echo never reaches the object.
    const int ranBefore = TheProbe().invoked;
    auto queued = std::async(std::launch::async, [&] {
        auto args = Args({u"second"});
        return table.Call(id, kOrigin, u"Echo", kCall, args).hr;
    });
    // Yields until the table counts both the running call and the waiting one, so the release
    // lands while Echo is still queued.
    for (auto limit = std::chrono::steady_clock::now() + 10s;
         table.CallsOf(id) < 2 && std::chrono::steady_clock::now() < limit;)
        std::this_thread::yield();
    EXPECT_EQ(table.CallsOf(id), 2);
    // Release runs on its own thread because it waits for the Hold call, which the gate still
    // blocks.
    auto release = std::async(std::launch::async, [&] { return table.Release(id, kOrigin); });

    const bool answeredAtOnce = queued.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(answeredAtOnce) << "the queued call waited for the slow one";
    // Opening the gate lets Hold finish, and then the pending Release completes.
    gate.Open();
    EXPECT_EQ(queued.get(), RPC_E_DISCONNECTED);
    EXPECT_EQ(slow.get(), S_OK);
    EXPECT_TRUE(release.get());
    EXPECT_EQ(TheProbe().invoked, ranBefore) << "the queued call ran after the release";
    EXPECT_EQ(table.Count(), 0u);
}

} // namespace
