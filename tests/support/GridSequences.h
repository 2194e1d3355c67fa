// The table of mouse sequences on the receiver grid (tests/data/grid/selection-sequences.txt)
// that the desktop face's tests and the page face's tests both run: one table, so the two faces
// are held to the same selections.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace orvtest {

struct GridStep {
    std::string action; // click, ctrl, shift, header, ctrl-header, shift-header
    int row = -1;       // -1 for a header
    int column = -1;
};

struct GridSequence {
    std::string name;
    std::vector<GridStep> steps;
    std::set<std::pair<int, int>> selected; // (row, column), rows 0 .. kGridSequenceRows - 1
};

// gtest names a sequence by its name.
inline void PrintTo(const GridSequence& sequence, std::ostream* out)
{
    *out << sequence.name;
}

// The rows whose selection a sequence states: enough for every sequence, few enough to be
// drawn in both faces.
inline constexpr int kGridSequenceRows = 12;

inline std::filesystem::path GridSequencesFile()
{
    return std::filesystem::path(ORVMSG_TEST_DATA_DIR) / "grid" / "selection-sequences.txt";
}

namespace detail {

inline std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

inline std::vector<std::string> SplitOn(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        parts.push_back(Trim(part));
    return parts;
}

} // namespace detail

// "R,C" into (R, C); false unless both are numbers.
inline bool ParseGridCell(const std::string& text, std::pair<int, int>& cell)
{
    char comma = 0;
    std::istringstream in(text);
    return (in >> cell.first >> comma >> cell.second) && comma == ',' && in.eof();
}

// The sequences of the table, in its order; a line that cannot be read is in `errors`.
inline std::vector<GridSequence> ReadGridSequences(std::vector<std::string>& errors)
{
    std::vector<GridSequence> sequences;
    std::ifstream in(GridSequencesFile());
    if (!in)
        errors.push_back("cannot read " + GridSequencesFile().string());
    for (std::string line; std::getline(in, line);) {
        if (detail::Trim(line).empty() || detail::Trim(line)[0] == '#')
            continue;
        const auto fields = detail::SplitOn(line, '|');
        bool ok = fields.size() == 3;
        GridSequence sequence;
        if (ok)
            sequence.name = fields[0];
        for (const auto& text : ok ? detail::SplitOn(fields[1], ';') : std::vector<std::string>{}) {
            std::istringstream words(text);
            GridStep step;
            words >> step.action;
            const bool header = step.action.ends_with("header");
            if (header)
                words >> step.column;
            else
                words >> step.row >> step.column;
            ok = ok && !words.fail() && words.eof() && step.column >= 0;
            sequence.steps.push_back(step);
        }
        std::istringstream cells(ok ? fields[2] : std::string());
        for (std::string word; cells >> word;) {
            const auto colon = word.find(':');
            std::pair<int, int> a, b;
            const std::string last = colon == std::string::npos ? word : word.substr(colon + 1);
            ok = ok && ParseGridCell(word.substr(0, colon), a) && ParseGridCell(last, b);
            for (int row = std::min(a.first, b.first); ok && row <= std::max(a.first, b.first);
                 ++row)
                for (int column = std::min(a.second, b.second);
                     column <= std::max(a.second, b.second); ++column)
                    sequence.selected.insert({row, column});
        }
        if (ok)
            sequences.push_back(std::move(sequence));
        else
            errors.push_back("cannot read: " + line);
    }
    return sequences;
}

} // namespace orvtest
