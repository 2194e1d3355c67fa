// The pure conversions of the command line: dates in and out, CSV fields, "|" lists. No I/O.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Cli {

// Which end of a range a date without a time of day stands for.
enum class DayEnd { Start, End };

// A date as the protocol writes it, 14 digits YYYYMMDDhhmmss, from 14 digits or from ISO 8601
// ("2026-12-13", "2026-12-13T14:05", "2026-12-13T14:05:09", a space for the "T"). A date
// without a time is 00:00:00, or 23:59:59 for DayEnd::End. Dates are the server's local
// time, so a zone suffix is refused rather than silently dropped. nullopt for anything else,
// including impossible days (2026-02-30) and hours past 23.
std::optional<std::string> ParseDate(std::string_view text, DayEnd end = DayEnd::Start);

// "2026-12-13T14:05:09" for "20261213140509"; "" for an empty text; the text unchanged when
// it is not 14 digits (a server may write anything in a time field).
std::string IsoTime(std::string_view digits);

// One CSV field as RFC 4180 wants it: quoted (quotes doubled) when it holds a comma, a quote,
// CR or LF, or starts or ends with a space; as it is otherwise.
std::string CsvField(std::string_view text);

// Edit distance, for "did you mean" on a misspelt option.
std::size_t EditDistance(std::string_view a, std::string_view b);

} // namespace Cli
