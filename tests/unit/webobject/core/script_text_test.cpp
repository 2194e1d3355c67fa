// How the object reads its text arguments: atoi's rules, the playing time, the WAV name.

#include "webobject/core/ScriptText.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

using namespace PellorCOM;

TEST(AtoiText, ReadsAsTheCRuntimeDoes)
{
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"0", 0},
        {"42", 42},
        {"  \t\n\v\f\r7", 7},
        {"-1", -1},
        {"+3", 3},
        {"12abc", 12},
        {"3.9", 3},
        {"- 1", 0}, // the sign must touch the digits
        {"--1", 0}, // one sign only
        {"1 2", 1},
        {"007", 7},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX}, // past the range: held at its end
        {"99999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-99999999999", INT_MIN},
        {"\xc2\xa0\x35", 0}, // "5" after a no-break space: only C white space is skipped
    };
    for (const auto& c : cases)
        EXPECT_EQ(AtoiText(c.text), c.value) << '"' << c.text << '"';
    // atoi stops at an embedded NUL as at any other character.
    EXPECT_EQ(AtoiText(std::string("4\x00\x35", 3)), 4);
}

TEST(IsTrueText, OnlyTheExactLowerCaseWord)
{
    EXPECT_TRUE(IsTrueText("true"));
    for (const char* text : {"TRUE", "True", "1", " true", "true ", "", "yes"})
        EXPECT_FALSE(IsTrueText(text)) << text;
}

TEST(PlayingTime, DividesBy8000Point4AndNeverAnswersZero)
{
    const struct {
        std::int32_t size;
        int seconds;
    } cases[] = {
        // clang-format off
        {0, 1},
        {1, 1},
        {8000, 1},
        {8001, 1},
        {16000, 1},     // 1.9999 seconds at 8000.4
        {16001, 2},
        {24001, 2},
        {24002, 3},
        {800040, 100},
        {800039, 99},   // 8000 bytes per second would give 100
        {-1, 536844},   // the size is read unsigned: 4294967295 / 8000.4
        // clang-format on
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlayingTime(c.size), c.seconds) << c.size;
}

TEST(WaveTargetName, ReplacesEveryCaseSensitivePcm)
{
    const struct {
        const char* source;
        const char* target;
    } cases[] = {
        {"/tmp/a.pcm", "/tmp/a.wav"},
        {"/tmp/x.pcm/a.pcm", "/tmp/x.wav/a.wav"}, // the folder's name changes too
        {"/tmp/a.PCM", "/tmp/a.PCM"},             // no match: the target is the source
        {"/tmp/a", "/tmp/a"},
        {"a.pcm.pcm", "a.wav.wav"},
        {"a.pcmx", "a.wavx"},
        {".pc.pcm", ".pc.wav"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WaveTargetName(c.source), c.target) << c.source;
}

TEST(FieldText, StopsAtTheNulOrTheEnd)
{
    const char full[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(FieldText(full, sizeof full), "abcd");
    const char shorter[4] = {'a', '\0', 'c', 'd'};
    EXPECT_EQ(FieldText(shorter, sizeof shorter), "a");
}

} // namespace
