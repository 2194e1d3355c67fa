// Small helpers for the voice file tests: a scratch directory, whole-file reads and writes,
// and Debian's sox as the independent A-law decoder.
#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace audiotest {

using Bytes = std::vector<std::uint8_t>;

// A fresh directory under the system's temporary directory, removed with its contents.
using TempDir = orvtest::CTempFolder;

inline Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline bool HaveSox()
{
    return !orvtest::FindOnPath("sox").empty();
}

// sox's own A-law decoder: headerless 8 kHz mono A-law in, 16-bit PCM out, `outType` being
// "wav" or "raw" (little-endian, no header).
inline bool SoxDecode(const std::string& alaw, const std::string& out, const char* outType)
{
    const pid_t pid =
        orvtest::Spawn({orvtest::FindOnPath("sox").string(), "-t", "al", "-r", "8000", "-c", "1",
                        alaw, "-e", "signed-integer", "-b", "16", "-L", "-t", outType, out},
                       orvtest::SpawnOptions{});
    return orvtest::Wait(pid, std::chrono::seconds(60)) == 0;
}

} // namespace audiotest

#define ORV_SKIP_WITHOUT_SOX()                                                                     \
    if (!audiotest::HaveSox())                                                                     \
    GTEST_SKIP() << "sox not installed (Debian package 'sox')"
