#include "sdk/api/CClientTable.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using OrvApi::CClientTable;
using OrvApi::ClientRef;

namespace {

ClientRef NewClient()
{
    return HVTL::CObject<Session::CMASClient>::New();
}

TEST(ClientTable, HandsOutSmallHandlesAndReusesClosedOnes)
{
    CClientTable table;
    EXPECT_EQ(table.Insert(NewClient()), 1);
    EXPECT_EQ(table.Insert(NewClient()), 2);
    EXPECT_EQ(table.Insert(NewClient()), 3);

    // Closing handle 1 while 2 and 3 are open: the next insert reuses 1, then skips the
    // taken 2 and 3.
    EXPECT_TRUE(table.Remove(1));
    EXPECT_EQ(table.Insert(NewClient()), 1);
    EXPECT_EQ(table.Insert(NewClient()), 4);

    // Closing the highest handle while the counter stands above it reuses it.
    EXPECT_TRUE(table.Remove(4));
    EXPECT_EQ(table.Insert(NewClient()), 4);

    // Closing a handle above the counter leaves the counter where it is.
    EXPECT_TRUE(table.Remove(2));
    EXPECT_TRUE(table.Remove(3));
    EXPECT_EQ(table.Insert(NewClient()), 2);
    EXPECT_EQ(table.Insert(NewClient()), 3);
    EXPECT_EQ(table.Insert(NewClient()), 5);
}

TEST(ClientTable, FindAndRemoveTellUnknownFromEmpty)
{
    CClientTable table;
    EXPECT_FALSE(table.Find(1).found);
    EXPECT_FALSE(table.Remove(1));
    EXPECT_FALSE(table.Find(0).found);

    const int handle = table.Insert(ClientRef()); // a handle without an object
    EXPECT_TRUE(table.Find(handle).found);
    EXPECT_FALSE(table.Find(handle).client);
}

TEST(ClientTable, HoldsAReferenceUntilRemoved)
{
    struct Probe : Session::CMASClient {
        explicit Probe(bool* destroyed) : destroyed_(destroyed) {}
        ~Probe() override { *destroyed_ = true; }
        bool* destroyed_;
    };
    bool destroyed = false;
    CClientTable table;
    int handle = table.Insert(HVTL::CObject<Probe>::New(&destroyed));
    EXPECT_FALSE(destroyed);
    {
        ClientRef held = table.Find(handle).client;
        ClientRef removed = table.Remove(handle);
        EXPECT_FALSE(destroyed); // the caller's reference keeps it alive
    }
    EXPECT_TRUE(destroyed);
}

TEST(ClientTable, ConcurrentInsertsGetDistinctHandles)
{
    CClientTable table;
    constexpr int kThreads = 8, kPerThread = 200;
    std::vector<std::vector<int>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                int h = table.Insert(NewClient());
                got[t].push_back(h);
                if (i % 3 == 0)
                    table.Remove(h);
            }
        });
    for (auto& th : threads)
        th.join();
    // Every handle still in the table was handed out once and maps to a client.
    std::vector<int> open;
    for (int h = 1; h <= kThreads * kPerThread; ++h)
        if (table.Find(h).found)
            open.push_back(h);
    EXPECT_EQ(open.size(), size_t(kThreads) * (kPerThread - (kPerThread + 2) / 3));
}

} // namespace
