// The least a paste of a tab-separated text must do: split it into rows at line ends and the
// rows into cells at TABs, each cell copied into its own std::string (what a paste keeps before
// any conversion). Prints one JSON line:
//
//   floor_split FILE ROUNDS     the median time of one split of FILE's text (us)
#include "bench/support/TextRounds.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv)
{
    const Bench::TextRounds input = Bench::ReadTextRounds(argc, argv, "floor_split");
    const std::string& text = input.text;
    const long rounds = input.rounds;
    std::vector<double> micros;
    std::size_t cells = 0;
    for (long i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::vector<std::string>> rows;
        const std::string_view all(text);
        for (std::size_t begin = 0; begin < all.size();) {
            std::size_t end = all.find('\n', begin);
            if (end == std::string_view::npos)
                end = all.size();
            const std::string_view line = all.substr(begin, end - begin);
            std::vector<std::string>& row = rows.emplace_back();
            for (std::size_t from = 0;;) {
                const std::size_t tab = line.find('\t', from);
                row.emplace_back(
                    line.substr(from, tab == std::string_view::npos ? tab : tab - from));
                if (tab == std::string_view::npos)
                    break;
                from = tab + 1;
            }
            begin = end + 1;
        }
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
        cells = 0;
        for (const auto& row : rows)
            cells += row.size();
    }
    std::printf("{\"split_us\": %.1f, \"cells\": %zu, \"rounds\": %ld}\n", Bench::Median(micros),
                cells, rounds);
    return 0;
}
