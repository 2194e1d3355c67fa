/*
 * Builds once per process a scratch folder with two FIFOs and an asound.conf whose PCMs all sit on
 * a null slave. Capture PCMs read their infile, and playback PCMs write their file. SetUpTestSuite
 * points ALSA at that configuration, and each test's SetUp resets the device variables and empties
 * in.raw. The static helpers read and write files in that folder and produce sample data.
 */
#include "tests/support/wave/WaveTestKit.h"

#include "platform/wave/WaveFormat.h"
#include "tests/support/TempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <sys/stat.h>

namespace WaveTest {

std::string AlsaFiles::dir_;

void AlsaFiles::SetUpTestSuite()
{
    // dir_ is static, so later suites in the same process reuse the first folder and
    // configuration.
    if (!dir_.empty())
        return;
    // An ASSERT failure returns from this function, leaving the later steps undone.
    ASSERT_TRUE(orvtest::MakeTempFolder("orv_wave", dir_));
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(Path("in.fifo").c_str(), 0600), 0);
    std::ofstream config(Path("asound.conf"));
    // Capture PCMs name /dev/null as their output file, so only their infile matters.
    config << "pcm.nul { type null }\n"
           << "pcm.cap { type file; slave.pcm \"nul\"; file \"/dev/null\"; infile \""
           << Path("in.raw") << "\"; format \"raw\" }\n"
           << "pcm.capfifo { type file; slave.pcm \"nul\"; file \"/dev/null\"; infile \""
           << Path("in.fifo") << "\"; format \"raw\" }\n"
           << "pcm.play { type file; slave.pcm \"nul\"; file \"" << Path("out.raw")
           << "\"; format \"raw\" }\n"
           << "pcm.fifo { type file; slave.pcm \"nul\"; file \"" << Path("fifo")
           << "\"; format \"raw\" }\n"
           << "ctl_type.capvol { lib \"" << ORVMSG_WAVE_TEST_CTL << "\" }\n"
           << "ctl.cap { type capvol; file \"" << Path("volume") << "\" }\n";
    config.close();
    setenv("ALSA_CONFIG_PATH", Path("asound.conf").c_str(), 1);
}

void AlsaFiles::SetUp()
{
    // Reset for every test because a test may point the capture device elsewhere, as at "capfifo".
    setenv("ORVMSG_CAPTURE_DEVICE", "cap", 1);
    setenv("ORVMSG_PLAYBACK_DEVICE", "play", 1);
    // Each test starts with an empty capture source.
    WriteFile("in.raw", {});
}

std::string AlsaFiles::Path(const std::string& name)
{
    return dir_ + "/" + name;
}

void AlsaFiles::WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> AlsaFiles::ReadFile(const std::string& name)
{
    std::ifstream in(Path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> AlsaFiles::Pattern(std::size_t count, unsigned seed)
{
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(1 + (i * 7 + seed * 31 + i / 251) % 250);
    return bytes;
}

void AlsaFiles::WriteWav(const std::string& name, const std::vector<std::uint8_t>& samples)
{
    std::uint8_t header[Platform::kWavHeaderSize];
    // On failure the ASSERT returns before any file is written.
    ASSERT_TRUE(Platform::BuildWavHeader(kFormat, samples.size(), header));
    std::vector<std::uint8_t> file(header, header + sizeof header);
    file.insert(file.end(), samples.begin(), samples.end());
    WriteFile(name, file);
}

void ExpectPrefixThenSilence(const std::vector<std::uint8_t>& actual,
                             const std::vector<std::uint8_t>& expected)
{
    // Stops before std::equal could read past the end of `actual`.
    ASSERT_GE(actual.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), actual.begin()));
    // Stops at the first non-zero byte and reports its index.
    for (std::size_t i = expected.size(); i < actual.size(); ++i)
        ASSERT_EQ(actual[i], 0) << "at " << i;
}

} // namespace WaveTest
