#include "sdk/api/Version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string TempPath(const char* name)
{
    // Plain concatenation, so the name lands inside the directory only because gtest's TempDir
    // ends with a separator.
    return ::testing::TempDir() + name;
}

std::vector<char> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty vector, which the tests guard with
    // ASSERT_FALSE(bytes.empty()).
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::vector<char>& bytes)
{
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the reader opens it.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

const std::string kLibrary = std::string(ORVMSG_BUILD_DIR) + "/lib/libORVMSG_VAVU.so";

TEST(Version, ReadsTheRecordBuiltIntoTheLibrary)
{
    EXPECT_EQ(OrvApi::ReadVersionText(kLibrary), ORVMSG_FILE_VERSION_TEXT);
}

TEST(Version, MissingFileOrSectionGivesTheFallback)
{
    EXPECT_EQ(OrvApi::ReadVersionText(TempPath("no-such-library.so")), "1.0.0.18");
    WriteFile(TempPath("not-elf.so"), {'h', 'e', 'l', 'l', 'o'});
    EXPECT_EQ(OrvApi::ReadVersionText(TempPath("not-elf.so")), "1.0.0.18");
    // An ELF file without the version section: this test program itself.
    EXPECT_EQ(OrvApi::ReadVersionText("/proc/self/exe"), "1.0.0.18");
}

TEST(Version, DamagedRecordGivesTheEmptyText)
{
    std::vector<char> bytes = ReadFile(kLibrary);
    ASSERT_FALSE(bytes.empty());
    // The record: the magic followed by its size (the magic alone also stands in .rodata).
    std::vector<char> record(OrvApi::kVersionMagic, OrvApi::kVersionMagic + 8);
    // The size bytes are copied in host byte order, so the search matches only where the record
    // stores its size the same way.
    const std::uint32_t size = sizeof(OrvApi::VersionRecord);
    record.insert(record.end(), reinterpret_cast<const char*>(&size),
                  reinterpret_cast<const char*>(&size) + 4);
    auto at = std::search(bytes.begin(), bytes.end(), record.begin(), record.end());
    ASSERT_NE(at, bytes.end());
    // Changing the first magic byte keeps the section but spoils its record, which gives "" rather
    // than the fallback.
    at[0] = 'X';
    WriteFile(TempPath("damaged.so"), bytes);
    EXPECT_EQ(OrvApi::ReadVersionText(TempPath("damaged.so")), "");
}

TEST(Version, TruncatedLibraryNeverReadsOutOfBounds)
{
    std::vector<char> bytes = ReadFile(kLibrary);
    // Cuts at 0, 16 and 64 bytes, at half and one byte short of the end; any of the three outcomes
    // passes, and the test only checks that no cut crashes the reader.
    for (size_t keep : {size_t(0), size_t(16), size_t(64), bytes.size() / 2, bytes.size() - 1}) {
        WriteFile(TempPath("truncated.so"),
                  std::vector<char>(bytes.begin(), bytes.begin() + std::ptrdiff_t(keep)));
        std::string text = OrvApi::ReadVersionText(TempPath("truncated.so"));
        EXPECT_TRUE(text == "1.0.0.18" || text.empty() || text == ORVMSG_FILE_VERSION_TEXT) << keep;
    }
}

TEST(Version, RegistrationLooksBesideTheHostExecutable)
{
    // Test programs live in bin/, the library in lib/: nothing beside the host.
    EXPECT_EQ(OrvApi::RegistrationVersionText(), "1.0.0.18");
}

} // namespace
