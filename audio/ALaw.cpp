/*
 * Converts between 16-bit linear samples and G.711 A-law codes, one sample at a time or over whole
 * buffers. Encode and Decode are constexpr, so the 256-entry decode table is built at compile time
 * and the static_asserts pin the codes the header promises. The buffer decoders read only that
 * table. The buffer encoder calls Encode on each sample.
 */
#include "audio/ALaw.h"

#include <array>
#include <bit>
#include <cstring>

namespace Audio {
namespace {

// Upper ends of the eight segments, on the sample shifted right by three bits.
constexpr std::int16_t kSegmentEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
constexpr std::uint8_t kQuantMask = 0x0F;
constexpr unsigned kSegmentShift = 4;
constexpr std::uint8_t kSignBit = 0x80;

constexpr std::uint8_t Encode(std::int16_t sample)
{
    // Eight segments cover the shifted magnitudes 0 to 4095, each ending at twice the previous
    // end. For example, sample 1000 gives value 125, which lies past 0x3F and within 0x7F, so it
    // falls in segment 2.
    int value = sample >> 3; // arithmetic: -1 stays -1
    std::uint8_t mask = 0xD5;
    if (value < 0) {
        // One's complement, not negation: -1 folds onto magnitude 0, -4096 onto 4095.
        mask = 0x55;
        value = ~value;
    }
    int segment = 0;
    while (segment < 8 && value > kSegmentEnd[segment])
        ++segment;
    if (segment >= 8)
        return static_cast<std::uint8_t>(0x7F ^ mask);
    int code = segment << kSegmentShift;
    // Segments 0 and 1 share a step of 2; each later segment doubles it. Sample 1000 gives 0x20 |
    // ((125 >> 2) & 0x0F) = 0x2F, and XOR with 0xD5 gives code 0xFA.
    code |= (segment < 2 ? value >> 1 : value >> segment) & kQuantMask;
    return static_cast<std::uint8_t>(code ^ mask);
}

constexpr std::int16_t Decode(std::uint8_t code)
{
    const int bits = code ^ 0x55; // the even bits are sent inverted
    // The quantisation bits take the place of bits 4 to 7 of the shifted magnitude.
    int magnitude = (bits & kQuantMask) << 4;
    const int segment = (bits >> kSegmentShift) & 0x07;
    if (segment == 0)
        magnitude += 8;
    else if (segment == 1)
        magnitude += 0x108;
    else
        magnitude = (magnitude + 0x108) << (segment - 1);
    return static_cast<std::int16_t>((bits & kSignBit) ? magnitude : -magnitude);
}

// Each decoded sample as the 16-bit value whose in-memory bytes are little-endian, so the hot
// loop is one table load and one store per sample.
constexpr std::array<std::uint16_t, 256> MakeLittleEndianTable()
{
    std::array<std::uint16_t, 256> table{};
    for (int code = 0; code < 256; ++code) {
        const auto value = static_cast<std::uint16_t>(Decode(static_cast<std::uint8_t>(code)));
        // On a big-endian host each value is stored byte-swapped, so its in-memory bytes are
        // always little-endian.
        table[code] = std::endian::native == std::endian::little
                          ? value
                          : static_cast<std::uint16_t>((value >> 8) | (value << 8));
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> kDecodeLE = MakeLittleEndianTable();

static_assert(Decode(0xD5) == 8 && Decode(0x55) == -8);
static_assert(Decode(0xAA) == 32256 && Decode(0x2A) == -32256);
static_assert(Encode(0) == 0xD5 && Encode(-1) == 0x55);
static_assert(Encode(32767) == 0xAA && Encode(-32768) == 0x2A);

} // namespace

std::uint8_t AlawEncode(std::int16_t sample)
{
    return Encode(sample);
}

std::int16_t AlawDecode(std::uint8_t code)
{
    return Decode(code);
}

void AlawDecodeToLittleEndian(const std::uint8_t* codes, std::size_t count, std::uint8_t* out)
{
    for (std::size_t i = 0; i < count; ++i)
        std::memcpy(out + 2 * i, &kDecodeLE[codes[i]], 2);
}

void AlawDecodeToLittleEndian(const std::uint8_t* codes, std::size_t count, std::uint16_t* out)
{
    for (std::size_t i = 0; i < count; ++i)
        out[i] = kDecodeLE[codes[i]];
}

void AlawEncodeFromLittleEndian(const std::uint8_t* samples, std::size_t count, std::uint8_t* out)
{
    for (std::size_t i = 0; i < count; ++i) {
        // The sample is built from its two bytes explicitly, so the result does not depend on host
        // byte order.
        const auto bits = static_cast<std::uint16_t>(samples[2 * i] | (samples[2 * i + 1] << 8));
        out[i] = Encode(static_cast<std::int16_t>(bits));
    }
}

} // namespace Audio
