// The least a paste of a tab-separated text must do: split it into rows at line ends and the
// rows into cells at TABs, each cell copied into its own std::string (what a paste keeps before
// any conversion). Prints one JSON line:
//
//   floor_split FILE ROUNDS     the median time of one split of FILE's text (us)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: floor_split FILE ROUNDS\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream whole;
    whole << in.rdbuf();
    const std::string text = whole.str();
    const long rounds = std::atol(argv[2]);
    if (!in || text.empty() || rounds < 1) {
        std::printf("{\"error\": \"cannot read the text\"}\n");
        return 1;
    }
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
                row.emplace_back(line.substr(from, tab == std::string_view::npos ? tab : tab - from));
                if (tab == std::string_view::npos)
                    break;
                from = tab + 1;
            }
            begin = end + 1;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(
                             std::chrono::steady_clock::now() - start)
                             .count());
        cells = 0;
        for (const auto& row : rows)
            cells += row.size();
    }
    std::sort(micros.begin(), micros.end());
    std::printf("{\"split_us\": %.1f, \"cells\": %zu, \"rounds\": %ld}\n",
                micros[micros.size() / 2], cells, rounds);
    return 0;
}
