// The inbox's conversions for the browser: an A-law file as a WAV file whose samples are the
// codec's own decoding, and each page of a fax TIFF as a PNG image of the page's size.
#include "server/inbox/InboxMedia.h"

#include "audio/ALaw.h"
#include "server/storage/Converters.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <tiffio.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Checks the inbox's browser conversions of stored files: an A-law voice file becomes a WAV whose
// samples match the codec's own decoding, and each page of a fax TIFF becomes a PNG of that page's
// size. Each test gets a fresh temporary folder, made in SetUp and removed in TearDown, and Path
// names files inside it. Le and Be read header fields out of the converted bytes so the tests can
// check them.
class InboxMedia : public ::testing::Test {
protected:
    void SetUp() override { EXPECT_TRUE(orvtest::MakeTempFolder("inbox-media", dir_)); }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const char* name) const { return (dir_ / name).string(); }

    // Reads `size` bytes at `at` as a little-endian number, the byte order of WAV headers; for
    // example, bytes 40 1F 00 00 at offset 24 give 0x1F40, which is 8000.
    static std::uint32_t Le(const std::string& bytes, std::size_t at, int size)
    {
        std::uint32_t value = 0;
        for (int i = size - 1; i >= 0; --i)
            value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
        return value;
    }
    // Reads four bytes as a big-endian number, which is how PNG's IHDR stores width and height.
    static std::uint32_t Be(const std::string& bytes, std::size_t at)
    {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
        return value;
    }

    fs::path dir_;
};

TEST_F(InboxMedia, AlawBecomesWavOfTheDecodedSamples)
{
    std::string codes;
    // Every one of the 256 A-law codes appears once, so the loop below compares every possible
    // decoding.
    for (int i = 0; i < 256; ++i)
        codes.push_back(static_cast<char>(i));
    std::ofstream(Path("voice.pcm"), std::ios::binary) << codes;

    std::string wav;
    ASSERT_EQ(OrvServer::AlawFileToWav(Path("voice.pcm"), &wav), S_OK);
    ASSERT_EQ(wav.size(), 44u + 2 * codes.size());
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // The RIFF size counts every byte after the first eight.
    EXPECT_EQ(Le(wav, 4, 4), wav.size() - 8);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(Le(wav, 20, 2), 1u);     // PCM
    EXPECT_EQ(Le(wav, 22, 2), 1u);     // mono
    EXPECT_EQ(Le(wav, 24, 4), 8000u);  // samples per second
    // 8000 samples per second times 2 bytes per 16-bit mono sample gives 16000.
    EXPECT_EQ(Le(wav, 28, 4), 16000u); // bytes per second
    EXPECT_EQ(Le(wav, 34, 2), 16u);
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(Le(wav, 40, 4), 2 * codes.size());
    for (int code = 0; code < 256; ++code) {
        // Casting to int16_t restores the sign that Le's unsigned result drops.
        const auto sample = static_cast<std::int16_t>(Le(wav, 44 + 2 * code, 2));
        ASSERT_EQ(sample, Audio::AlawDecode(static_cast<std::uint8_t>(code))) << code;
    }

    // An empty file yields only the 44-byte header, while a missing file is refused.
    std::ofstream(Path("empty.pcm"), std::ios::binary).flush();
    ASSERT_EQ(OrvServer::AlawFileToWav(Path("empty.pcm"), &wav), S_OK);
    EXPECT_EQ(wav.size(), 44u);
    EXPECT_EQ(OrvServer::AlawFileToWav(Path("absent.pcm"), &wav), E_INVALIDARG);
}

TEST_F(InboxMedia, EachFaxPageBecomesAPngOfItsSize)
{
    int written = 0;
    ASSERT_EQ(
        OrvServer::MakeFax("cover", {{false, "", "a page of text"}}, Path("fax.tif"), &written),
        S_OK);
    ASSERT_EQ(written, 2);

    for (int page = 0; page < written; ++page) {
        SCOPED_TRACE(page);
        std::string png;
        int pages = 0;
        ASSERT_EQ(OrvServer::TiffPageToPng(Path("fax.tif"), page, &png, &pages), S_OK);
        EXPECT_EQ(pages, written);
        // The PNG header is the 8-byte signature, then a 4-byte length, "IHDR" and 13 data bytes,
        // so the width sits at offset 16 and the height at 20.
        ASSERT_GT(png.size(), 33u);
        EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
        EXPECT_EQ(png.substr(12, 4), "IHDR");

        // The page's size is read from the TIFF itself, so the PNG must match each page's own
        // size.
        TIFF* tiff = TIFFOpen(Path("fax.tif").c_str(), "r");
        ASSERT_NE(tiff, nullptr);
        ASSERT_EQ(TIFFSetDirectory(tiff, static_cast<tdir_t>(page)), 1);
        std::uint32_t width = 0, height = 0;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
        TIFFClose(tiff);
        EXPECT_EQ(Be(png, 16), width);
        EXPECT_EQ(Be(png, 20), height);
    }

    std::string png;
    // Only pages 0 and 1 exist here, so -1 and 2 are refused.
    for (int page : {-1, 2}) {
        SCOPED_TRACE(page);
        EXPECT_EQ(OrvServer::TiffPageToPng(Path("fax.tif"), page, &png, nullptr), E_INVALIDARG);
    }
    std::ofstream(Path("not.tif"), std::ios::binary) << "not a tiff at all";
    EXPECT_EQ(OrvServer::TiffPageToPng(Path("not.tif"), 0, &png, nullptr), E_INVALIDARG);
}

} // namespace
