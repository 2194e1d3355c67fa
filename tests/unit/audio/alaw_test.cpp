#include "audio/ALaw.h"

#include "tests/unit/audio/AudioTestKit.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace Audio {
namespace {

TEST(Alaw, DecodesAndEncodesTheFixedValues)
{
    struct Case {
        std::uint8_t code;
        std::int16_t sample;
    };
    const Case decode[] = {{0xD5, 8}, {0x55, -8}, {0xAA, 32256}, {0x2A, -32256}};
    for (const Case& c : decode)
        EXPECT_EQ(AlawDecode(c.code), c.sample) << std::hex << int(c.code);

    // -1 gives 0x55: the encoder truncates, where a rounding encoder would give 0xD5.
    const Case encode[] = {{0xD5, 0}, {0x55, -1}, {0xAA, 32767}, {0x2A, -32768}};
    for (const Case& c : encode)
        EXPECT_EQ(AlawEncode(c.sample), c.code) << c.sample;
}

// Worked by hand from G.711: shift right by three (rounding toward minus infinity), fold a
// negative value to its one's complement, pick the segment, keep four bits. These are the
// places where folding by negation, or a rounding encoder, would pick another code.
TEST(Alaw, EncoderTruncatesAtSegmentEdges)
{
    struct Case {
        std::int16_t sample;
        std::uint8_t code;
    };
    const Case cases[] = {
        {7, 0xD5},  {8, 0xD5},  {16, 0xD4},  {255, 0xDA},  {256, 0xC5},  {4096, 0x85},
        {-8, 0x55}, {-9, 0x55}, {-17, 0x54}, {-256, 0x5A}, {-257, 0x45},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AlawEncode(c.sample), c.code) << c.sample;
}

TEST(Alaw, EveryCodeSurvivesDecodeThenEncode)
{
    for (int code = 0; code < 256; ++code) {
        const auto c = static_cast<std::uint8_t>(code);
        EXPECT_EQ(AlawEncode(AlawDecode(c)), c) << std::hex << code;
    }
}

// Over all 65536 samples: the code chosen never goes backwards as the sample grows, keeps the
// sample's sign, and decodes to within half a step (plus the three dropped bits) of it.
TEST(Alaw, EncoderIsMonotonicSignKeepingAndWithinHalfAStep)
{
    int previous = -32768 - 1024;
    for (int s = -32768; s <= 32767; ++s) {
        const auto sample = static_cast<std::int16_t>(s);
        const std::uint8_t code = AlawEncode(sample);
        const int decoded = AlawDecode(code);
        ASSERT_GE(decoded, previous) << s;
        ASSERT_EQ(decoded > 0, s >= 0) << s;
        ASSERT_LE(std::abs(decoded - s), 512 + 7) << s;
        previous = decoded;
    }
}

TEST(Alaw, BlockFunctionsUseLittleEndianSamples)
{
    const std::uint8_t codes[] = {0xAA, 0x2A, 0xD5};
    std::uint8_t samples[6] = {};
    AlawDecodeToLittleEndian(codes, 3, samples);
    const std::uint8_t expected[] = {0x00, 0x7E, 0x00, 0x82, 0x08, 0x00}; // 32256, -32256, 8
    EXPECT_EQ(audiotest::Bytes(samples, samples + 6), audiotest::Bytes(expected, expected + 6));

    std::uint8_t back[3] = {};
    AlawEncodeFromLittleEndian(samples, 3, back);
    EXPECT_EQ(audiotest::Bytes(back, back + 3), audiotest::Bytes(codes, codes + 3));
}

TEST(Alaw, DecoderAgreesWithSoxOnAllCodes)
{
    ORV_SKIP_WITHOUT_SOX();
    audiotest::TempDir dir;
    audiotest::Bytes codes(256);
    for (int i = 0; i < 256; ++i)
        codes[i] = static_cast<std::uint8_t>(i);
    audiotest::WriteFile(dir / "all.al", codes);
    ASSERT_TRUE(audiotest::SoxDecode(dir / "all.al", dir / "all.raw", "raw"));

    const audiotest::Bytes sox = audiotest::ReadFile(dir / "all.raw");
    ASSERT_EQ(sox.size(), 512u);
    for (int i = 0; i < 256; ++i) {
        const auto value = static_cast<std::int16_t>(sox[2 * i] | (sox[2 * i + 1] << 8));
        EXPECT_EQ(AlawDecode(static_cast<std::uint8_t>(i)), value) << std::hex << i;
    }
}

} // namespace
} // namespace Audio
