// Sound devices without a sound card: an ALSA configuration written for the test process,
// with a capture PCM reading in.raw, one reading the FIFO in.fifo (the test paces it by writing:
// the device waits for bytes while a writer holds the FIFO open), a playback PCM writing
// out.raw, one writing into a FIFO (the test paces it by reading), and a control device
// holding the capture volume in a file. Shared by the wave device and recorder tests.
#pragma once

#include "platform/wave/Wave.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace WaveTest {

// Sets ALSA_CONFIG_PATH once per process (ALSA reads its configuration once) and points
// ORVMSG_CAPTURE_DEVICE / ORVMSG_PLAYBACK_DEVICE at "cap" / "play".
class AlsaFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;

    static std::string Path(const std::string& name);
    static void WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes);
    static std::vector<std::uint8_t> ReadFile(const std::string& name);
    // `count` bytes that differ from their neighbours and from silence.
    static std::vector<std::uint8_t> Pattern(std::size_t count, unsigned seed = 1);
    // A 16-bit mono 8 kHz WAV file holding `samples`.
    static void WriteWav(const std::string& name, const std::vector<std::uint8_t>& samples);

    static constexpr WAVEFORMATEX kFormat = Platform::kVoiceFormat;

private:
    static std::string dir_;
};

// Waits up to `timeout` for `done()`, checking every millisecond.
template <typename Pred>
bool WaitUntil(Pred done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Expects `actual` to be `expected` followed by nothing but zero bytes (a drain's silence).
void ExpectPrefixThenSilence(const std::vector<std::uint8_t>& actual,
                             const std::vector<std::uint8_t>& expected);

} // namespace WaveTest

#include <thread>

template <typename Pred> bool WaveTest::WaitUntil(Pred done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
