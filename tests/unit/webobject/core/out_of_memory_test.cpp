// Running out of memory inside a member: each allocation on the calling thread is failed once
// in turn (n = 0, 1, 2 ... until the member gets through). Every failed run must answer
// E_OUTOFMEMORY, throw nothing, and leave the properties and files as they were.
//
// This test program replaces the global operator new; failures are armed per thread and only
// inside Fail(), so the other tests of the program allocate as usual.

#include "tests/unit/webobject/core/WebCoreTestKit.h"

#include "platform/shell/Shell.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>

namespace {

// The number of allocations still to pass before one fails; negative: none fails.
thread_local long tAllocationsBeforeFailure = -1;

void* Allocate(std::size_t size)
{
    if (tAllocationsBeforeFailure == 0) {
        tAllocationsBeforeFailure = -1;
        throw std::bad_alloc();
    }
    if (tAllocationsBeforeFailure > 0)
        --tAllocationsBeforeFailure;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size)
{
    return Allocate(size);
}
void* operator new[](std::size_t size)
{
    return Allocate(size);
}
// The nothrow forms too: every form that pairs with the deletes below must come from here.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return operator new(size, std::nothrow);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace webcoretest {
namespace {

namespace fs = std::filesystem;

class OutOfMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(orvtest::MakeTempFolder("orv_webcore_oom", folder));
        // A call that got through to the network would find nothing listening.
        const std::string address = "127.0.0.1:" + std::to_string(refused.Port());
        ::setenv("ORVMSG_RECOMMEND", address.c_str(), 1);
        ::setenv("ORVMSG_FALLBACK", address.c_str(), 1);
    }
    void TearDown() override
    {
        Platform::SetShellLauncher({});
        Platform::SetFolderChooser({});
        ::unsetenv("ORVMSG_RECOMMEND");
        ::unsetenv("ORVMSG_FALLBACK");
        fs::remove_all(folder);
    }

    // Runs `call` with its n-th allocation failed, for n = 0, 1, ... until it gets through,
    // checking each failed run with `unchanged`. Returns the result of the run that got
    // through.
    HRESULT FailEachAllocation(const std::function<HRESULT()>& call,
                               const std::function<void(long)>& unchanged)
    {
        for (long n = 0; n < 100000; ++n) {
            const Snapshot before = Snapshot::Of(core);
            tAllocationsBeforeFailure = n;
            const HRESULT hr = call();
            const bool failed = tAllocationsBeforeFailure < 0;
            tAllocationsBeforeFailure = -1;
            if (!failed) {
                EXPECT_GT(n, 0) << "the call allocated nothing";
                return hr;
            }
            // An allocation failed: either the member answered E_OUTOFMEMORY, or it was
            // one the member does not depend on.
            if (hr == E_OUTOFMEMORY) {
                EXPECT_EQ(Snapshot::Of(core), before) << "allocation " << n;
                unchanged(n);
            }
        }
        ADD_FAILURE() << "never got through";
        return E_FAIL;
    }

    orvtest::RefusingPort refused;
    std::string folder;
    CPellorWebCore core;
};

// The analyzer follows the calls' storage into the replaced operator new (malloc) but does not
// pair it with the replaced delete (free), and reports each test below as a leak; LeakSanitizer
// runs these tests and finds none.
// NOLINTBEGIN(clang-analyzer-unix.Malloc)
TEST_F(OutOfMemory, ARefusedSendStoresItsCodeWholeOrNotAtAll)
{
    SendArgs send;
    send.Subject = std::string(100, 's'); // refused before any network work
    const Args args = MakeArgs(send);
    VARIANT_BOOL state = -7;
    int outOfMemory = 0;
    const HRESULT hr =
        FailEachAllocation([&] { return Send(core, args, &state); }, [&](long) { ++outOfMemory; });
    EXPECT_EQ(hr, S_OK);
    EXPECT_GT(outOfMemory, 0);
    Snapshot expected;
    expected.orvresult = "23";
    EXPECT_EQ(Snapshot::Of(core), expected);
}

TEST_F(OutOfMemory, AConversionThatRunsOutWritesNoTarget)
{
    const std::string source = folder + "/take.pcm";
    const std::string target = folder + "/take.wav";
    std::ofstream(source, std::ios::binary) << std::string(4000, '\xD5');
    const Arg path(source);
    VARIANT_BOOL state = -7;
    const HRESULT hr =
        FailEachAllocation([&] { return core.pcmtowave(path, &state); },
                           [&](long n) { EXPECT_FALSE(fs::exists(target)) << "allocation " << n; });
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(fs::file_size(target), 44u + 8000u);
}

TEST_F(OutOfMemory, ACancelledChoiceOrAnOpenedFileChangesNothing)
{
    Platform::SetFolderChooser([](std::string_view) { return std::nullopt; });
    DownloadArgs down;
    down.StorageFile = "/a/b.pcm";
    const Args args = MakeArgs(down);
    VARIANT_BOOL state = -7;
    EXPECT_EQ(FailEachAllocation([&] { return Download(core, args, &state); }, [](long) {}),
              S_FALSE);
    EXPECT_EQ(state, 0);

    int launches = 0;
    Platform::SetShellLauncher([&](std::string_view, const std::string&) { ++launches; });
    const Arg file(folder + "/missing.txt"); // nothing to look up: no programs run
    const HRESULT hr =
        FailEachAllocation([&] { return core.executefile(file, &state); }, [](long) {});
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(state, 1);
    EXPECT_GE(launches, 1);
    EXPECT_EQ(Snapshot::Of(core), Snapshot{});
}
// NOLINTEND(clang-analyzer-unix.Malloc)

} // namespace
} // namespace webcoretest
