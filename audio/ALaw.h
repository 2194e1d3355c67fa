// ITU-T G.711 A-law: one byte per sample, 13-bit magnitude range, eight segments.
//
// The encoder truncates (it drops the low three bits, then the bits below each segment's
// step), so sample -1 encodes to 0x55 and not to 0xD5 as a rounding encoder would give; the
// files this system writes depend on exactly these codes, so do not swap in another encoder.
// The decoder answers the centre of each code's interval: 8 .. 32256 with the code's sign.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Audio {

std::uint8_t AlawEncode(std::int16_t sample);
std::int16_t AlawDecode(std::uint8_t code);

// Decodes `count` codes into `count` 16-bit samples stored little-endian, 2 bytes each, at
// `out` (which must hold 2 * count bytes; it need not be aligned). The WAV form's byte order
// is fixed, whatever the host's.
void AlawDecodeToLittleEndian(const std::uint8_t* codes, std::size_t count, std::uint8_t* out);

// The same into 16-bit slots: each slot's bytes in memory are little-endian, so the buffer can
// be written to a WAV file as it is. The faster form where the caller owns the buffer.
void AlawDecodeToLittleEndian(const std::uint8_t* codes, std::size_t count, std::uint16_t* out);

// Encodes `count` little-endian 16-bit samples at `samples` (2 * count bytes) into `count`
// codes at `out`.
void AlawEncodeFromLittleEndian(const std::uint8_t* samples, std::size_t count, std::uint8_t* out);

} // namespace Audio
