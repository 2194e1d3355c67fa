/*
 * Converts dates between the user's forms and the protocol's 14 digits, and formats CSV fields and
 * edit distances. ParseDate accepts either input shape, pulls out the six fields, fills a missing
 * time from DayEnd, then checks the calendar with Valid and writes the result with Digits; IsoTime
 * is its reverse for display.
 */
#include "tools/orvmsg/Values.h"

#include <algorithm>
#include <cstdio>

namespace Cli {
namespace {

bool AllDigits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Callers check the digits first, and at most four are read at a time, so the int cannot overflow.
int Number(std::string_view digits)
{
    int value = 0;
    for (char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

int DaysInMonth(int year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // Valid tests the month range before calling this and && stops there, so the table is never
    // indexed outside 1..12. Leap rule: 2024 and 2000 are leap years, 2100 is not.
    return month == 2 && leap ? 29 : kDays[month - 1];
}

bool Valid(int year, int month, int day, int hour, int minute, int second)
{
    // No lower bounds on hour, minute or second are needed: Number only yields non-negative
    // values.
    return year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month) &&
           hour <= 23 && minute <= 59 && second <= 59;
}

std::string Digits(int year, int month, int day, int hour, int minute, int second)
{
    char text[64]; // room for any int: the compiler cannot see the ranges checked before
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", year, month, day, hour, minute,
                  second);
    return text;
}

// `text` matches `pattern`, where '9' stands for a digit and anything else for itself.
bool Shaped(std::string_view text, std::string_view pattern)
{
    if (text.size() != pattern.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        // A '9' in the pattern needs a digit and any other pattern character must match exactly,
        // so a time with a zone suffix such as "14:05Z" already fails on length.
        if (pattern[i] == '9' ? !digit : text[i] != pattern[i])
            return false;
    }
    return true;
}

} // namespace

std::optional<std::string> ParseDate(std::string_view text, DayEnd end)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // 14 digits bypass the ISO path and take every field, the time included, as written.
    if (text.size() == 14 && AllDigits(text)) {
        year = Number(text.substr(0, 4));
        month = Number(text.substr(4, 2));
        day = Number(text.substr(6, 2));
        hour = Number(text.substr(8, 2));
        minute = Number(text.substr(10, 2));
        second = Number(text.substr(12, 2));
    } else {
        if (text.size() < 10 || !Shaped(text.substr(0, 10), "9999-99-99"))
            return std::nullopt;
        year = Number(text.substr(0, 4));
        month = Number(text.substr(5, 2));
        day = Number(text.substr(8, 2));
        std::string_view rest = text.substr(10);
        if (rest.empty()) {
            if (end == DayEnd::End)
                hour = 23, minute = 59, second = 59;
        } else {
            if (rest[0] != 'T' && rest[0] != ' ')
                return std::nullopt;
            rest.remove_prefix(1);
            if (Shaped(rest, "99:99")) {
                hour = Number(rest.substr(0, 2));
                minute = Number(rest.substr(3, 2));
                // Minutes without seconds: "2026-12-13T14:05" as End yields 20261213140559, as
                // Start 20261213140500.
                second = end == DayEnd::End ? 59 : 0;
            } else if (Shaped(rest, "99:99:99")) {
                hour = Number(rest.substr(0, 2));
                minute = Number(rest.substr(3, 2));
                second = Number(rest.substr(6, 2));
            } else {
                return std::nullopt;
            }
        }
    }
    if (!Valid(year, month, day, hour, minute, second))
        return std::nullopt;
    return Digits(year, month, day, hour, minute, second);
}

std::string IsoTime(std::string_view digits)
{
    // An empty text also takes this branch and comes back as "".
    if (digits.size() != 14 || !AllDigits(digits))
        return std::string(digits);
    std::string iso;
    iso.append(digits.substr(0, 4)).append("-").append(digits.substr(4, 2)).append("-");
    iso.append(digits.substr(6, 2)).append("T").append(digits.substr(8, 2)).append(":");
    iso.append(digits.substr(10, 2)).append(":").append(digits.substr(12, 2));
    return iso;
}

std::string CsvField(std::string_view text)
{
    const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                       (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quote)
        return std::string(text);
    std::string field = "\"";
    for (char c : text) {
        // Each quote is doubled: a"b becomes "a""b".
        if (c == '"')
            field += '"';
        field += c;
    }
    return field + "\"";
}

std::size_t EditDistance(std::string_view a, std::string_view b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Single-row Levenshtein: before row[j] is overwritten it still holds the previous row's
        // value, and diagonal carries the previous row's j-1 entry. "kitten" to "sitting" gives 3.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // Deletion, insertion, or a substitution that costs 1 only when the two characters
            // differ.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

} // namespace Cli
