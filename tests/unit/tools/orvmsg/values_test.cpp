// The command line's pure conversions: dates in, dates out, CSV fields.
#include "tools/orvmsg/Values.h"

#include <gtest/gtest.h>

namespace {

using Cli::DayEnd;

// Checks the command line's value conversions table by table: ParseDate accepts fourteen digits or
// ISO 8601 and fills an omitted time from the start or end of the day, IsoTime formats fourteen
// digits back, and CsvField quotes fields.
TEST(CliValues, DatesTakeFourteenDigitsOrIso8601)
{
    struct Case {
        const char* text;
        DayEnd end;
        const char* expected; // nullptr: refused
    };
    // Refused cases cover wrong lengths, impossible dates, out-of-range times, a zone suffix and
    // wrong separators; 2100 divides by 100 but not 400, so it has no 29 February.
    const Case cases[] = {
        {"20261213140509", DayEnd::Start, "20261213140509"},
        {"2026-12-13", DayEnd::Start, "20261213000000"},
        {"2026-12-13", DayEnd::End, "20261213235959"},
        {"2026-12-13T14:05", DayEnd::Start, "20261213140500"},
        {"2026-12-13T14:05", DayEnd::End, "20261213140559"},
        {"2026-12-13 14:05:09", DayEnd::End, "20261213140509"},
        {"2024-02-29", DayEnd::Start, "20240229000000"}, // leap year
        {"2026", DayEnd::Start, nullptr},                // what "history --from 2026" meant
        {"202612131405", DayEnd::Start, nullptr},        // 12 digits
        {"2026-02-29", DayEnd::Start, nullptr},
        {"2100-02-29", DayEnd::Start, nullptr}, // not a leap year
        {"20261301000000", DayEnd::Start, nullptr},
        {"2026-12-13T24:00", DayEnd::Start, nullptr},
        {"2026-12-13T14:05:60", DayEnd::Start, nullptr},
        {"2026-12-13T14:05:09Z", DayEnd::Start, nullptr}, // a zone cannot be honoured
        {"2026-12-13x", DayEnd::Start, nullptr},
        {"2026/12/13", DayEnd::Start, nullptr},
        {"", DayEnd::Start, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = Cli::ParseDate(c.text, c.end);
        if (c.expected == nullptr) {
            // The streamed value is evaluated only when the expectation fails, that is when a
            // result came back, so the output shows what was wrongly accepted.
            EXPECT_FALSE(parsed) << *parsed;
        } else {
            // ASSERT ends the test here, so an empty result is never dereferenced.
            ASSERT_TRUE(parsed);
            EXPECT_EQ(*parsed, c.expected);
        }
    }
}

TEST(CliValues, IsoTimeOnlyRewritesFourteenDigits)
{
    EXPECT_EQ(Cli::IsoTime("20261213140509"), "2026-12-13T14:05:09");
    EXPECT_EQ(Cli::IsoTime(""), "");
    // Thirteen digits, or a non-digit, leave the text as given.
    EXPECT_EQ(Cli::IsoTime("2026121314050"), "2026121314050");
    EXPECT_EQ(Cli::IsoTime("2026121314050x"), "2026121314050x");
}

TEST(CliValues, CsvFieldsQuoteAsRfc4180Says)
{
    // Only a comma, quote, line feed, carriage return or leading space brings quoting; inner
    // quotes are doubled.
    const std::pair<const char*, const char*> cases[] = {
        {"01011112222", "01011112222"},
        {"", ""},
        {"0101|0102", "0101|0102"},
        {"0101,0102", "\"0101,0102\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {" padded", "\" padded\""},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(Cli::CsvField(text), expected) << text;
}

} // namespace
