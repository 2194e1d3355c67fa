// What the paste probe and its floor share: their arguments (a text file and a number of
// rounds) and the median of their timings, so both read the same text the same way.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace Bench {

struct TextRounds {
    std::string text;
    long rounds = 0;
};

// PROGRAM FILE ROUNDS: exits 2 with the usage on wrong arguments, 1 with a JSON error line
// when the file cannot be read, is empty or ROUNDS is below 1.
inline TextRounds ReadTextRounds(int argc, char** argv, const char* program)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE ROUNDS\n", program);
        std::exit(2);
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream whole;
    whole << in.rdbuf();
    TextRounds read{whole.str(), std::atol(argv[2])};
    if (!in || read.text.empty() || read.rounds < 1) {
        std::printf("{\"error\": \"cannot read the text\"}\n");
        std::exit(1);
    }
    return read;
}

inline double Median(std::vector<double>& values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace Bench
