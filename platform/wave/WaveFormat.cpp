/*
 * Writes and reads the RIFF/WAVE layout of a PCM file, every multi-byte field little-endian
 * through the Put and Get helpers. BuildWavHeader fills the fixed header that goes before a known
 * number of sample bytes. ParseWav walks the chunks of a file held whole in memory, as LoadSound
 * in PlaySound.cpp reads it, and reports the format and where the samples lie.
 */
#include "platform/wave/WaveFormat.h"

#include <cstring>

namespace Platform {
namespace {

// Low byte first: 0x1234 is stored as 0x34 then 0x12.
void Put16(std::uint8_t* at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::uint8_t* at, std::uint32_t value)
{
    Put16(at, value & 0xFFFFu);
    Put16(at + 2, value >> 16);
}

std::uint32_t Get16(const std::uint8_t* at)
{
    return at[0] | static_cast<std::uint32_t>(at[1]) << 8;
}

std::uint32_t Get32(const std::uint8_t* at)
{
    return Get16(at) | Get16(at + 2) << 16;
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
    // The RIFF size counts everything after its own 8 bytes: "WAVE" (4), the fmt chunk (8 + 16)
    // and the data chunk header (8), hence 36; 1000 data bytes give 1036.
    Put32(h + 4, 36 + length);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    Put32(h + 16, 16);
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

bool ParseWav(const std::uint8_t* bytes, std::size_t size, WAVEFORMATEX& format,
              std::size_t& dataOffset, std::size_t& dataLength)
{
    if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
        return false;
    WAVEFORMATEX found{};
    bool haveFormat = false;
    std::size_t at = 12;
    // Each step needs a whole chunk header; chunk sizes are checked against what remains
    // before they move the cursor, so a hostile size cannot wrap it.
    while (size - at >= 8) {
        const std::uint8_t* chunk = bytes + at;
        const std::size_t length = Get32(chunk + 4);
        const std::size_t body = at + 8;
        const std::size_t available = size - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // The 16-byte PCM format body must be both declared and present in full; bytes past 16
            // are ignored and cbSize is left 0.
            if (length < 16 || available < 16)
                return false;
            const std::uint8_t* f = bytes + body;
            found = {static_cast<std::uint16_t>(Get16(f)),
                     static_cast<std::uint16_t>(Get16(f + 2)),
                     Get32(f + 4),
                     Get32(f + 8),
                     static_cast<std::uint16_t>(Get16(f + 12)),
                     static_cast<std::uint16_t>(Get16(f + 14)),
                     0};
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // A data chunk is accepted only after a fmt chunk has been seen.
            if (!haveFormat)
                return false;
            format = found;
            dataOffset = body;
            // A truncated file still yields what it holds: a data chunk declaring 1000 bytes with
            // only 600 left gives dataLength 600.
            dataLength = length < available ? length : available;
            return true;
        }
        // Chunks are padded to an even length.
        const std::size_t skip = length + (length & 1);
        if (skip >= available)
            return false;
        at = body + skip;
    }
    return false;
}

} // namespace Platform
