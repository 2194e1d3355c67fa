/*
 * Fills the 44-byte canonical WAV header (RIFF, a 16-byte fmt chunk, and the data chunk header)
 * from a format block and a data length, with every field little-endian.
 */
#include "audio/WaveFormat.h"

#include <cstring>

namespace Audio {
namespace {

void Put16(std::uint8_t* at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

// The low half is written first, so the bytes are stored least significant first.
void Put32(std::uint8_t* at, std::uint32_t value)
{
    Put16(at, value & 0xFFFFu);
    Put16(at + 2, value >> 16);
}

} // namespace

bool BuildWavHeader(const WAVEFORMATEX& format, std::uint64_t dataLength,
                    std::uint8_t (&header)[kWavHeaderSize])
{
    // Check before adding: 36 + length must not wrap the 32-bit RIFF size.
    if (dataLength > kMaxWavDataLength)
        return false;
    const auto length = static_cast<std::uint32_t>(dataLength);
    std::uint8_t* h = header;
    std::memcpy(h + 0, "RIFF", 4);
    // The RIFF size counts everything after its first eight bytes. For example, 1,200,000 data
    // bytes give 1,200,036.
    Put32(h + 4, 36 + length);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    Put32(h + 16, 16);
    // The tag is always PCM, whatever format.wFormatTag holds.
    Put16(h + 20, WAVE_FORMAT_PCM);
    Put16(h + 22, format.nChannels);
    Put32(h + 24, format.nSamplesPerSec);
    Put32(h + 28, format.nAvgBytesPerSec);
    Put16(h + 32, format.nBlockAlign);
    Put16(h + 34, format.wBitsPerSample);
    std::memcpy(h + 36, "data", 4);
    Put32(h + 40, length);
    return true;
}

} // namespace Audio
