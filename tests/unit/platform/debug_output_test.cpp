/*
 * Tests that every text written with OutputDebugStringA, OutputDebugStringW or DebugPrintf reaches
 * each registered listener as UTF-8, that adding and removing listeners behaves under nesting and
 * concurrent writers, and that the ORVMSG_DEBUG_OUTPUT destination works. Recorder ties one
 * listener's lifetime to a scope. DebugOutputTarget sets the variable and calls
 * ResetDebugOutputForTesting so the next write reads it anew, then undoes both after each test.
 */
#include "platform/debugout/DebugOutput.h"

#include "tests/support/TempFolder.h"
#include "tests/unit/platform/ScopedThreadLocale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Platform;

namespace {

// Collects the texts one listener receives.
class Recorder {
public:
    Recorder()
    {
        // The callback can run on writer threads, so texts_ is only touched under mu_; copying is
        // deleted because the lambda captures this.
        id_ = AddDebugOutputListener([this](std::string_view t) {
            std::lock_guard lock(mu_);
            texts_.emplace_back(t);
        });
    }
    // The recorder must not be called after it is gone;
    // NoCallAfterRemoveReturnsUnderConcurrentWriters checks that removal gives this guarantee.
    ~Recorder() { RemoveDebugOutputListener(id_); }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    int id() const { return id_; }
    // Returns a copy taken under the lock, so a test can compare it while writers may still be
    // adding.
    std::vector<std::string> texts() const
    {
        std::lock_guard lock(mu_);
        return texts_;
    }

private:
    int id_;
    mutable std::mutex mu_;
    std::vector<std::string> texts_;
};

TEST(DebugOutput, ListenerGetsEachTextAsUtf8ExactlyAsWritten)
{
    Recorder rec;
    ASSERT_GT(rec.id(), 0);
    OutputDebugStringA("plain line\r\n");
    OutputDebugStringW(u"\uD55C\uAD6D \U0001F600\r\n");
    // A lone high surrogate becomes U+FFFD, the EF BF BD in the expected text; the two null calls
    // below produce no text at all, which is why six writes yield four entries.
    OutputDebugStringW(u"lone \xD800!");
    OutputDebugStringA(nullptr);
    OutputDebugStringW(nullptr);
    // With %x, 0x80072746u prints as 80072746, with no leading zeros or prefix.
    DebugPrintf("CMASClient::Connect(%s, %d) - hr=0x%x\r\n", "127.0.0.1", 7000, 0x80072746u);
    const std::vector<std::string> expected = {
        "plain line\r\n",
        "\xED\x95\x9C\xEA\xB5\xAD \xF0\x9F\x98\x80\r\n",
        "lone \xEF\xBF\xBD!",
        "CMASClient::Connect(127.0.0.1, 7000) - hr=0x80072746\r\n",
    };
    EXPECT_EQ(rec.texts(), expected);
}

TEST(DebugOutput, DebugPrintfHasNoLengthLimit)
{
    Recorder rec;
    // The result is one text of 100005 characters: '<', 100000 'x', '>', '7', CR and LF.
    const std::string big(100000, 'x');
    DebugPrintf("<%s>%d\r\n", big.c_str(), 7);
    ASSERT_EQ(rec.texts().size(), 1u);
    EXPECT_EQ(rec.texts()[0], "<" + big + ">7\r\n");
}

TEST(DebugOutput, NarrowTextIsConvertedFromTheThreadCodeset)
{
    ScopedThreadLocale euc(ORVMSG_EUCKR_LOCALE);
    // The test is skipped rather than failed when the host lacks this locale.
    if (!euc.ok())
        GTEST_SKIP() << ORVMSG_EUCKR_HINT;
    Recorder rec;
    // These narrow bytes are taken in the thread's codeset; the expected entries are their UTF-8
    // form.
    OutputDebugStringA("\xC7\xD1\xB1\xB9\r\n");
    DebugPrintf("%s=%d\r\n", "\xBE\xEE", 1);
    const std::vector<std::string> expected = {"\xED\x95\x9C\xEA\xB5\xAD\r\n",
                                               "\xEC\x96\xB4=1\r\n"};
    EXPECT_EQ(rec.texts(), expected);
}

TEST(DebugOutput, RemovedListenerIsNotCalledAndOthersKeepOrder)
{
    Recorder first;
    std::vector<std::string> second;
    const int id = AddDebugOutputListener([&](std::string_view t) { second.emplace_back(t); });
    OutputDebugStringA("one");
    RemoveDebugOutputListener(id);
    RemoveDebugOutputListener(id);     // twice: ignored
    RemoveDebugOutputListener(999999); // unknown: ignored
    OutputDebugStringA("two");
    EXPECT_EQ(second, std::vector<std::string>{"one"});
    // The remaining listener keeps receiving, in write order, after the other one was removed.
    EXPECT_EQ(first.texts(), (std::vector<std::string>{"one", "two"}));
}

TEST(DebugOutput, ListenerMayRemoveItselfWhileBeingCalled)
{
    int calls = 0;
    int id = 0;
    // The id is assigned before the first write, so the callback removes the right listener; calls
    // stays at 1 because neither the nested write nor "second" reaches it.
    id = AddDebugOutputListener([&](std::string_view) {
        ++calls;
        RemoveDebugOutputListener(id); // must not wait for this very call
        OutputDebugStringA("nested");  // nor be called again from inside itself
    });
    OutputDebugStringA("first");
    OutputDebugStringA("second");
    EXPECT_EQ(calls, 1);
}

// Writers on several threads keep calling the listener while the main thread removes it. Once
// RemoveDebugOutputListener has returned, no call may still be running or start afterwards.
TEST(DebugOutput, NoCallAfterRemoveReturnsUnderConcurrentWriters)
{
    std::atomic<bool> stop{false};
    std::atomic<long> written{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < 3; ++i) {
        writers.emplace_back([&] {
            while (!stop.load()) {
                OutputDebugStringA("tick\r\n");
                ++written;
            }
        });
    }
    int violations = 0;
    for (int round = 0; round < 30; ++round) {
        std::atomic<bool> removed{false};
        std::atomic<int> calls{0};
        std::atomic<int> late{0};
        // A call counts as late if it sees removed set at its start or at its end.
        const int id = AddDebugOutputListener([&](std::string_view) {
            if (removed.load())
                ++late; // started after removal
            ++calls;
            for (int spin = 0; spin < 20; ++spin)
                std::this_thread::yield(); // widen the window in which removal can race
            if (removed.load())
                ++late; // still running when removal returned
        });
        // Wait until the listener is being called repeatedly, so removal races live calls.
        while (calls.load() < 3)
            std::this_thread::yield();
        RemoveDebugOutputListener(id);
        // removed is set only after Remove returns, so any later sighting of it inside the
        // callback means a call outlived the removal.
        removed.store(true);
        // Let every writer go round a few more times.
        const long seen = written.load();
        // Twenty more writes give any call that slipped through the chance to show up.
        while (written.load() < seen + 20)
            std::this_thread::yield();
        violations += late.load();
    }
    stop.store(true);
    for (auto& t : writers)
        t.join();
    EXPECT_EQ(violations, 0);
}

// The destination named by ORVMSG_DEBUG_OUTPUT; each test starts and ends unconfigured.
class DebugOutputTarget : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(orvtest::MakeTempFolder("orvmsg-debugout", dir_));
        path_ = dir_ + "/debug.log";
    }
    void TearDown() override
    {
        unsetenv("ORVMSG_DEBUG_OUTPUT");
        // Reset after unsetenv so the next test's first write finds no destination.
        ResetDebugOutputForTesting();
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
    }
    void Use(const std::string& target)
    {
        setenv("ORVMSG_DEBUG_OUTPUT", target.c_str(), 1);
        ResetDebugOutputForTesting();
    }
    std::string FileText() const
    {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir_;
    std::string path_;
};

TEST_F(DebugOutputTarget, FileIsAppendedAndReadOnce)
{
    {
        // The existing content checks that the file is appended to, not truncated.
        std::ofstream(path_, std::ios::binary) << "earlier\r\n";
    }
    Use(path_);
    OutputDebugStringA("line A\r\n");
    // Read once: a later change of the variable does not move the output.
    setenv("ORVMSG_DEBUG_OUTPUT", (dir_ + "/other.log").c_str(), 1);
    OutputDebugStringW(u"line \uD55C\r\n");
    DebugPrintf("%s %d\r\n", "line", 3);
    // Closing the file here lets FileText see every byte written.
    ResetDebugOutputForTesting(); // closes the file
    EXPECT_EQ(FileText(), "earlier\r\nline A\r\nline \xED\x95\x9C\r\nline 3\r\n");
    // The later change of the variable never created other.log.
    EXPECT_NE(access((dir_ + "/other.log").c_str(), F_OK), 0);
}

TEST_F(DebugOutputTarget, StderrTarget)
{
    Use("stderr");
    ::testing::internal::CaptureStderr();
    OutputDebugStringA("to stderr\r\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "to stderr\r\n");
}

TEST_F(DebugOutputTarget, UnwritableFileLeavesListenersWorking)
{
    // The folder does not exist, so the file cannot be opened; listeners must still get the text.
    Use(dir_ + "/missing-folder/debug.log");
    Recorder rec;
    OutputDebugStringA("still heard");
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"still heard"});
}

} // namespace
