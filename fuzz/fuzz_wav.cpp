// Arbitrary bytes as a WAV file: where the walk over its chunks says the samples are must lie
// inside the bytes.
#include "platform/wave/WaveFormat.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    WAVEFORMATEX format{};
    std::size_t offset = 0;
    std::size_t length = 0;
    if (Platform::ParseWav(data, size, format, offset, length)) {
        if (offset > size || length > size - offset) {
            std::abort();
        }
        volatile std::uint8_t sink = 0;
        for (std::size_t i = 0; i < length; i += 4096) {
            sink = sink ^ data[offset + i];
        }
        (void)sink;
    }
    return 0;
}
