// The session's keyed field ciphers: a key is derived only when no keyed cipher is idle, no
// cipher keyed before a Clear is lent again, and none is kept after Close.
#include "sdk/session/CipherPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using Session::CCipherLease;
using Session::CCipherPool;
using Session::CSecretText;

// The key source of a pool: the current key text, and how often it was read (once per
// derivation).
struct KeySource {
    std::string text = "first key";
    std::atomic<int> reads{0};
    auto Reader()
    {
        return [this] {
            ++reads;
            return CSecretText(text);
        };
    }
};

std::string Enciphered(CCipherLease& lease, const std::string& plain)
{
    std::string out;
    EXPECT_EQ(lease->Encrypt(plain, out), S_OK);
    return out;
}

std::string Expected(const std::string& key, const std::string& plain)
{
    std::string out;
    EXPECT_EQ(Protocol::EncryptField(key, plain, out), S_OK);
    return out;
}

TEST(CipherPool, DerivesOnlyWhenNoKeyedCipherIsIdleAndKeepsAtMostItsSize)
{
    KeySource key;
    CCipherPool pool(2);
    {
        CCipherLease a, b, c;
        ASSERT_EQ(pool.Take(key.Reader(), &a), S_OK);
        ASSERT_EQ(pool.Take(key.Reader(), &b), S_OK);
        ASSERT_EQ(pool.Take(key.Reader(), &c), S_OK);
        EXPECT_EQ(key.reads.load(), 3); // three out at once: three keys
        EXPECT_EQ(Enciphered(c, "0101"), Expected("first key", "0101"));
        EXPECT_EQ(pool.IdleCount(), 0u);
    }
    EXPECT_EQ(pool.IdleCount(), 2u); // the third was wiped: no room
    for (int i = 0; i < 10; ++i) {
        CCipherLease lease;
        ASSERT_EQ(pool.Take(key.Reader(), &lease), S_OK);
        EXPECT_EQ(Enciphered(lease, "0101"), Expected("first key", "0101"));
    }
    EXPECT_EQ(key.reads.load(), 3); // every later lease was a kept one

    // A moved lease gives its cipher back once.
    CCipherLease moved;
    {
        CCipherLease first;
        ASSERT_EQ(pool.Take(key.Reader(), &first), S_OK);
        moved = std::move(first);
        EXPECT_FALSE(first); // NOLINT(bugprone-use-after-move): a moved-from lease is empty
    }
    EXPECT_EQ(pool.IdleCount(), 1u);
    moved.Reset();
    EXPECT_EQ(pool.IdleCount(), 2u);
}

TEST(CipherPool, AfterClearNoCipherOfTheOldKeyIsLentAgain)
{
    KeySource key;
    CCipherPool pool(4);
    CCipherLease out; // lent while the key changes
    {
        CCipherLease idle;
        ASSERT_EQ(pool.Take(key.Reader(), &out), S_OK);
        ASSERT_EQ(pool.Take(key.Reader(), &idle), S_OK);
    }
    ASSERT_EQ(pool.IdleCount(), 1u);

    key.text = "second key";
    pool.Clear();
    EXPECT_EQ(pool.IdleCount(), 0u);
    out.Reset(); // keyed before the Clear: wiped, not kept
    EXPECT_EQ(pool.IdleCount(), 0u);

    CCipherLease lease;
    ASSERT_EQ(pool.Take(key.Reader(), &lease), S_OK);
    EXPECT_EQ(Enciphered(lease, "0101"), Expected("second key", "0101"));
    lease.Reset();
    EXPECT_EQ(pool.IdleCount(), 1u); // the pool goes on keeping after a Clear
}

TEST(CipherPool, AfterCloseNothingIsKeptWhatEverIsGivenBack)
{
    KeySource key;
    CCipherPool pool(4);
    CCipherLease before;
    ASSERT_EQ(pool.Take(key.Reader(), &before), S_OK);
    {
        CCipherLease idle;
        ASSERT_EQ(pool.Take(key.Reader(), &idle), S_OK);
    }
    pool.Close();
    EXPECT_EQ(pool.IdleCount(), 0u);
    before.Reset();
    // A flow that was under way at the close may still take one: it works, and goes.
    CCipherLease after;
    ASSERT_EQ(pool.Take(key.Reader(), &after), S_OK);
    EXPECT_EQ(Enciphered(after, "0101"), Expected("first key", "0101"));
    after.Reset();
    EXPECT_EQ(pool.IdleCount(), 0u);
    pool.Clear(); // a Clear does not open a closed pool again
    ASSERT_EQ(pool.Take(key.Reader(), &after), S_OK);
    after.Reset();
    EXPECT_EQ(pool.IdleCount(), 0u);
}

// Threads taking, using and giving back ciphers of one pool at once, while another thread
// clears it now and then: every value enciphers as EncryptField does, and with room for
// every thread no more keys are derived than ciphers were ever out at once plus one set
// per Clear.
TEST(CipherPool, ManyThreadsEncipherCorrectlyWithFewDerivations)
{
    constexpr int kThreads = 6;
    constexpr int kRounds = 300;
    constexpr int kClears = 3;
    KeySource key;
    CCipherPool pool(kThreads);
    std::atomic<int> wrong{0};
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                const std::string plain = std::to_string(t * kRounds + i);
                CCipherLease lease;
                std::string out;
                if (pool.Take(key.Reader(), &lease) != S_OK || lease->Encrypt(plain, out) != S_OK) {
                    ++wrong;
                    continue;
                }
                std::string back;
                if (lease->Decrypt(out, back) != S_OK || back != plain)
                    ++wrong;
                std::string expected;
                if (Protocol::EncryptField("first key", plain, expected) != S_OK || expected != out)
                    ++wrong;
            }
            --running;
        });
    }
    std::thread clearer([&] {
        for (int i = 0; i < kClears && running.load() > 0; ++i) {
            std::this_thread::yield();
            pool.Clear();
        }
    });
    for (std::thread& t : threads)
        t.join();
    clearer.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(key.reads.load(), kThreads * (kClears + 1));
    EXPECT_LE(pool.IdleCount(), static_cast<std::size_t>(kThreads));
}

} // namespace
