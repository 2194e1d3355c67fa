// The session key text never travels, and the session does not leave it behind in memory it
// gives back: every heap block the process frees while a session registers, enciphers with
// the key and closes is searched for the key's bytes before it goes back to the allocator.
// A copy that is freed without being cleared (a plain std::string copy of the key, or the
// session object with a short key stored inside it) shows up as a block that still holds it.
//
// The search replaces the global operator new and delete of this test program, so it sees
// every C++ allocation of the library too. Under a sanitizer, which brings its own
// allocation functions, it is left out.
// The replacements below pair malloc with free on purpose; GCC, seeing them inlined, takes
// the pairs for a mistake.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "tests/unit/sdk/session/SessionTestKit.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <malloc.h>
#include <new>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KEY_WIPE_WITHOUT_SEARCH 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KEY_WIPE_WITHOUT_SEARCH 1
#endif
#endif

namespace {

// What the replaced operator delete looks for; all of it read on any thread.
std::atomic<const char*> g_pattern{nullptr};
std::atomic<std::size_t> g_patternLength{0};
std::atomic<int> g_blocksWithKey{0};
std::atomic<void*> g_watched{nullptr};
std::atomic<bool> g_watchedFreed{false};

[[maybe_unused]] void Inspect(void* block) noexcept
{
    if (block == nullptr)
        return;
    const char* pattern = g_pattern.load();
    if (pattern != nullptr &&
        memmem(block, malloc_usable_size(block), pattern, g_patternLength.load()) != nullptr)
        g_blocksWithKey.fetch_add(1);
    if (block == g_watched.load())
        g_watchedFreed.store(true);
}

} // namespace

#ifndef KEY_WIPE_WITHOUT_SEARCH
void* operator new(std::size_t size)
{
    if (void* block = std::malloc(size != 0 ? size : 1))
        return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc(size != 0 ? size : 1);
}
void operator delete(void* block) noexcept
{
    Inspect(block);
    std::free(block);
}
void operator delete[](void* block) noexcept
{
    Inspect(block);
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    Inspect(block);
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
    Inspect(block);
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept
{
    Inspect(block);
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    Inspect(block);
    std::free(block);
}
#endif

namespace {

using namespace sessiontest;

// A short key fits inside the std::string object (and so inside the session object); a long
// one has a heap buffer of its own.
TEST(KeyTextWipe, NoBlockTheSessionFreesStillHoldsTheKeyText)
{
#ifdef KEY_WIPE_WITHOUT_SEARCH
    GTEST_SKIP() << "the sanitizer's allocation functions cannot be replaced";
#endif
    // On the stack, so the test's own copies are never on the heap.
    const char shortKey[] = "Qz7-short-key";
    const char longKey[] = "Qz7-a-key-text-long-enough-for-a-heap-buffer-of-its-own";
    for (const char* key : {shortKey, longKey}) {
        SCOPED_TRACE(std::strlen(key));
        Peer peer;
        orvtest::RefusingPort refused;
        ClientPtr client = MakeClient(ConfigFor(peer.Port(), refused.Port()));
        ASSERT_TRUE(client);
        ASSERT_EQ(client->Connect(), S_OK);
        ASSERT_TRUE(peer.Accept());

        g_blocksWithKey.store(0);
        g_watchedFreed.store(false);
        g_patternLength.store(std::strlen(key));
        g_pattern.store(key);

        auto registered = std::async(std::launch::async, [&client, key] {
            return client->Register("sp", "user", key, "ticket", 0, nullptr);
        });
        EXPECT_EQ(MethodOf(peer.Read()), "req_regist");
        ASSERT_TRUE(peer.SendResult("res_regist", 0));
        ASSERT_EQ(registered.get(), ORV_OK);

        // Enciphering takes the key from the session: each use makes a copy of it.
        auto modified = std::async(std::launch::async, [&client] {
            return client->Queries().ModifyArrivalInfo(1, "", "forwarded", "01012345678");
        });
        EXPECT_EQ(MethodOf(peer.Read()), "req_modify_arrival_info");
        ASSERT_TRUE(peer.SendResult("res_modify_arrival_info", 0));
        EXPECT_EQ(modified.get(), ORV_OK);

        // The session object itself goes with its last reference, perhaps on a pool thread.
        g_watched.store(client.get());
        client->Terminate();
        client = nullptr;
        for (int i = 0; i < kBound / 10 && !g_watchedFreed.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        g_pattern.store(nullptr);
        g_watched.store(nullptr);
        EXPECT_TRUE(g_watchedFreed.load()) << "the session object was not freed";
        EXPECT_EQ(g_blocksWithKey.load(), 0) << "freed blocks still held the key text";
    }
}

} // namespace
