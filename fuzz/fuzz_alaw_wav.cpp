// Arbitrary bytes as an A-law voice file, converted to WAV as the recorder and the scripting
// object convert received takes: the WAV reads back as 8 kHz 16-bit mono with exactly two bytes
// per A-law code, and each sample is the decoding of its code.
#include "audio/ALaw.h"
#include "audio/CWavePCM.h"
#include "platform/wave/WaveFormat.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string Scratch(const char* name)
{
    static const std::string folder = [] {
        char pattern[] = "/tmp/fuzz_alaw_wav.XXXXXX";
        return std::string(::mkdtemp(pattern) != nullptr ? pattern : "/tmp");
    }();
    return folder + "/" + name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string source = Scratch("take.al");
    const std::string target = Scratch("take.wav");
    std::FILE* file = std::fopen(source.c_str(), "wb");
    if (file == nullptr) {
        return 0;
    }
    if (size > 0) {
        std::fwrite(data, 1, size, file); // data may be null when size is 0
    }
    std::fclose(file);

    CWavePCM converter;
    if (FAILED(converter.ConvertAlawToWave(source.c_str(), target.c_str()))) {
        std::abort(); // any regular file within the size limit converts
    }
    std::vector<std::uint8_t> wav(44 + 2 * size + 1);
    file = std::fopen(target.c_str(), "rb");
    const std::size_t read = file != nullptr ? std::fread(wav.data(), 1, wav.size(), file) : 0;
    if (file != nullptr) {
        std::fclose(file);
    }
    WAVEFORMATEX format{};
    std::size_t offset = 0;
    std::size_t length = 0;
    if (read != 44 + 2 * size || !Platform::ParseWav(wav.data(), read, format, offset, length) ||
        length != 2 * size || format.nChannels != 1 || format.nSamplesPerSec != 8000 ||
        format.wBitsPerSample != 16) {
        std::abort();
    }
    for (std::size_t i = 0; i < size; ++i) {
        const std::int16_t sample =
            static_cast<std::int16_t>(wav[offset + 2 * i] | (wav[offset + 2 * i + 1] << 8));
        if (sample != Audio::AlawDecode(data[i])) {
            std::abort();
        }
    }
    ::unlink(target.c_str());
    return 0;
}
