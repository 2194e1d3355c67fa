/*
 * Tests for CLogger and the free functions LogError, LogWarning, LogInfo, LogSuccess and Dump.
 * Each test builds a logger over a CLogSinkSet holding a level mask and an array of sinks.
 * RecordingSinks append tagged entries to the fixture's Journal under its mutex, so the arrival
 * order across sinks can be compared as one list. The fixture pins the clock to FixedClock, which
 * makes every timestamp [09:05:07.042], and restores the default clock in TearDown. The cases
 * cover line layout, level words, literal logger names, mask filtering, sink order, null loggers
 * and sinks, long and multi-byte text, throwing sinks and the default clock's format.
 */
#include "sdk/hvtl/CLogger.h"

#include "platform/text/CodePage.h"

#include <gtest/gtest.h>

#include <mutex>
#include <new>
#include <regex>
#include <string>
#include <vector>

using namespace HVTL;

namespace {

// Everything the sinks of one test received, in arrival order, tagged by sink.
struct Journal {
    std::mutex mu;
    std::vector<std::string> entries; // "<sink>:line:<utf8>" or "<sink>:bytes:<raw>"
};

class RecordingSink : public ILogSink {
public:
    RecordingSink(std::string tag, Journal& journal) : tag_(std::move(tag)), journal_(journal) {}
    void WriteLine(const char16_t* text, std::size_t length) override
    {
        // The UTF-16 line is converted to UTF-8 so expectations can be plain std::string literals.
        Add("line:" + Platform::Utf16ToUtf8(std::u16string_view(text, length)));
    }
    void WriteBytes(const void* data, std::size_t length) override
    {
        Add("bytes:" + std::string(static_cast<const char*>(data), length));
    }

private:
    void Add(const std::string& s)
    {
        // Add and Entries both take mu, so sinks written from any thread never race the test
        // reading the list.
        std::lock_guard lock(journal_.mu);
        journal_.entries.push_back(tag_ + ":" + s);
    }
    std::string tag_;
    Journal& journal_;
};

class ThrowingSink : public ILogSink {
public:
    // Both calls throw, to check that one failing sink neither stops the others nor lets the
    // exception reach the caller.
    void WriteLine(const char16_t*, std::size_t) override { throw std::bad_alloc(); }
    void WriteBytes(const void*, std::size_t) override { throw std::bad_alloc(); }
};

LogTime FixedClock()
{
    // The fields appear in the line as [09:05:07.042]: hours, minutes, seconds, then milliseconds
    // padded to three digits.
    return LogTime{9, 5, 7, 42};
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { CLogger::SetClockForTesting(&FixedClock); }
    // Passing nullptr selects the default clock again, so later tests do not inherit the fixed
    // one.
    void TearDown() override { CLogger::SetClockForTesting(nullptr); }

    std::unique_ptr<CLogger> Make(const std::string& name, std::uint32_t mask,
                                  std::vector<std::shared_ptr<ILogSink>> sinks)
    {
        auto set = std::make_shared<CLogSinkSet>();
        set->mask = mask;
        set->sinks = std::move(sinks);
        return std::make_unique<CLogger>(name, std::move(set));
    }
    std::unique_ptr<CLogger> Make(const std::string& name, std::uint32_t mask = 0xF)
    {
        // Mask 0xF lets all four levels through, as EachLevelPrintsItsWord shows.
        return Make(name, mask, {std::make_shared<RecordingSink>("s", journal_)});
    }
    std::vector<std::string> Entries()
    {
        std::lock_guard lock(journal_.mu);
        // Returns a copy taken under the lock, not a view of the live list.
        return journal_.entries;
    }

    Journal journal_;
};

TEST_F(LoggerTest, LineHasTimeNameLevelAndFormattedMessage)
{
    auto log = Make("net");
    LogWarning(log.get(), "Send aborted : messages=%d, bytes=%d", 3, 120);
    EXPECT_EQ(Entries(), std::vector<std::string>{
                             "s:line:[09:05:07.042][net][WARNING] Send aborted : messages=3, "
                             "bytes=120\r\n"});
}

TEST_F(LoggerTest, EachLevelPrintsItsWord)
{
    auto log = Make("x");
    LogError(log.get(), "e");
    LogWarning(log.get(), "w");
    LogInfo(log.get(), "i");
    LogSuccess(log.get(), "s");
    const std::vector<std::string> expected = {
        "s:line:[09:05:07.042][x][ERROR] e\r\n",
        "s:line:[09:05:07.042][x][WARNING] w\r\n",
        "s:line:[09:05:07.042][x][Info] i\r\n",
        "s:line:[09:05:07.042][x][Success] s\r\n",
    };
    EXPECT_EQ(Entries(), expected);
}

// The name is data. Were it spliced into the format unescaped, "%s%n" would read and write
// through arguments that were never passed.
TEST_F(LoggerTest, NameIsPrintedLiterallyNeverAsAConversion)
{
    const char* names[] = {"%s%n", "100%", "a%%b", "%"};
    for (const char* name : names) {
        // The list is cleared without the lock, since nothing else is logging between iterations.
        journal_.entries.clear();
        auto log = Make(name);
        // The %% in the format still collapses to one %, while the same characters in the name
        // print as they stand.
        LogInfo(log.get(), "rate %d%%", 50);
        EXPECT_EQ(Entries(), std::vector<std::string>{"s:line:[09:05:07.042][" + std::string(name) +
                                                      "][Info] rate 50%\r\n"})
            << name;
    }
}

TEST_F(LoggerTest, MaskFiltersLinesAndDumps)
{
    // With only LOG_ERROR in the mask, just the error line and the two error dumps pass. Dumps
    // reach WriteBytes raw, with no prefix and no added line end.
    auto log = Make("net", LOG_ERROR);
    LogInfo(log.get(), "XML Received");
    Dump(log.get(), LOG_INFO, "<MAS/>", 6);
    LogWarning(log.get(), "XML Received - Unprocessed");
    LogSuccess(log.get(), "ok");
    LogError(log.get(), "Xml Message Parse Error : hr=0x%08X", 0x80070057u);
    Dump(log.get(), LOG_ERROR, "<bad", 4);
    Dump(log.get(), LOG_ERROR, "\r\n", 2);
    const std::vector<std::string> expected = {
        "s:line:[09:05:07.042][net][ERROR] Xml Message Parse Error : hr=0x80070057\r\n",
        "s:bytes:<bad",
        "s:bytes:\r\n",
    };
    EXPECT_EQ(Entries(), expected);
}

TEST_F(LoggerTest, SinksAreCalledInArrayOrder)
{
    // The null entry is skipped. Each call reaches every sink before the next call starts, so a
    // and b alternate by call, not by sink.
    auto log = Make("n", 0xF,
                    {std::make_shared<RecordingSink>("a", journal_), nullptr,
                     std::make_shared<RecordingSink>("b", journal_)});
    LogInfo(log.get(), "m");
    Dump(log.get(), LOG_INFO, "xy", 2);
    const std::vector<std::string> expected = {
        "a:line:[09:05:07.042][n][Info] m\r\n",
        "b:line:[09:05:07.042][n][Info] m\r\n",
        "a:bytes:xy",
        "b:bytes:xy",
    };
    EXPECT_EQ(Entries(), expected);
}

TEST_F(LoggerTest, EmptyLoggerAndEmptySinkSetWriteNothing)
{
    const CLogger* none = nullptr;
    // A null logger returns before formatting, so the arguments are never read.
    LogError(none, "%s", "never formatted");
    LogInfo(none, "x");
    Dump(none, LOG_ERROR, "abc", 3);
    CLogger noSinks("n", nullptr);
    LogError(&noSinks, "x");
    Dump(&noSinks, LOG_ERROR, "abc", 3);
    auto log = Make("n");
    Dump(log.get(), LOG_INFO, nullptr, 5); // bad pointer: ignored, not dereferenced
    EXPECT_TRUE(Entries().empty());
}

TEST_F(LoggerTest, LongLinesAndUnicodeArgumentsArriveWhole)
{
    auto log = Make("n");
    // 70000 bytes is more than 65535, so a length held in 16 bits would cut the line. The second
    // argument is multi-byte UTF-8 that must survive the UTF-16 round trip.
    const std::string big(70000, 'z');
    LogInfo(log.get(), "%s|%s", big.c_str(), "\xED\x95\x9C\xEA\xB5\xAD");
    ASSERT_EQ(Entries().size(), 1u);
    EXPECT_EQ(Entries()[0],
              "s:line:[09:05:07.042][n][Info] " + big + "|\xED\x95\x9C\xEA\xB5\xAD\r\n");
}

TEST_F(LoggerTest, ThrowingSinkCostsOnlyItsOwnCopy)
{
    auto log =
        Make("n", 0xF,
             {std::make_shared<ThrowingSink>(), std::make_shared<RecordingSink>("b", journal_)});
    // The first sink's exception is contained, and the second sink still receives both the line
    // and the dump.
    EXPECT_NO_THROW(LogError(log.get(), "e"));
    EXPECT_NO_THROW(Dump(log.get(), LOG_ERROR, "d", 1));
    const std::vector<std::string> expected = {"b:line:[09:05:07.042][n][ERROR] e\r\n",
                                               "b:bytes:d"};
    EXPECT_EQ(Entries(), expected);
}

TEST_F(LoggerTest, DefaultClockGivesWellFormedTime)
{
    CLogger::SetClockForTesting(nullptr);
    auto log = Make("n");
    LogInfo(log.get(), "t");
    ASSERT_EQ(Entries().size(), 1u);
    // Hours must be 00..23, minutes 00..59, and milliseconds exactly three digits.
    const std::regex shape(R"(s:line:\[([01]\d|2[0-3]):[0-5]\d:[0-6]\d\.\d{3}\]\[n\]\[Info\] t)"
                           "\r\n");
    EXPECT_TRUE(std::regex_match(Entries()[0], shape)) << Entries()[0];
}

} // namespace
