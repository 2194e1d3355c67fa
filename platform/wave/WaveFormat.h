// The wave format block and the 44-byte header of the WAV files this system writes
// (docs/formats/wav.md).
//
// WAVEFORMATEX keeps the Windows field names because the recorder's code is written against
// them; the sound-device layer and the voice files share this one declaration.
#pragma once

#include <cstddef>
#include <cstdint>

struct WAVEFORMATEX {
    std::uint16_t wFormatTag;
    std::uint16_t nChannels;
    std::uint32_t nSamplesPerSec;
    std::uint32_t nAvgBytesPerSec;
    std::uint16_t nBlockAlign;
    std::uint16_t wBitsPerSample;
    std::uint16_t cbSize;
};

constexpr std::uint16_t WAVE_FORMAT_PCM = 1;

namespace Platform {

// The one format every voice operation uses: 16-bit linear PCM, mono, 8000 Hz.
constexpr WAVEFORMATEX kVoiceFormat = {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};

constexpr std::size_t kWavHeaderSize = 44;

// The largest data length a header can describe: the RIFF size field (36 + data length) is
// 32 bits wide.
constexpr std::uint32_t kMaxWavDataLength = 0xFFFFFFFFu - 36;

// Fills `header` for `dataLength` bytes of samples. The format tag is written as 1 whatever
// the block says; the other format fields come from the block. False (and `header` left
// untouched) when dataLength exceeds kMaxWavDataLength.
bool BuildWavHeader(const WAVEFORMATEX& format, std::uint64_t dataLength,
                    std::uint8_t (&header)[kWavHeaderSize]);

// Where the samples of a RIFF/WAVE file are: its "fmt " block (the 16 bytes every PCM file has)
// and the "data" chunk, found by walking the chunks in `bytes`. False when the bytes are not a
// WAVE file, the "fmt " chunk is short or missing, or the "data" chunk is missing; a data chunk
// that claims more than the bytes hold is cut to what is there. Outputs untouched on failure.
bool ParseWav(const std::uint8_t* bytes, std::size_t size, WAVEFORMATEX& format,
              std::size_t& dataOffset, std::size_t& dataLength);

} // namespace Platform
