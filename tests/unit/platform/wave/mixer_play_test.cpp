// The capture-volume step and sndPlaySound.

#include "tests/support/wave/WaveTestKit.h"

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace Platform;
using namespace WaveTest;

namespace {

class MixerStepTest : public AlsaFiles {};

// The control's range is 0..255, so half is 127: raised to it from below, never lowered.
TEST_F(MixerStepTest, RaisesALowCaptureVolumeAndLeavesAHighOne)
{
    const struct {
        long before;
        long after;
    } cases[] = {{0, 127}, {40, 127}, {126, 127}, {127, 127}, {200, 200}, {255, 255}};
    for (const auto& c : cases) {
        std::ofstream(Path("volume")) << c.before << "\n";
        EXPECT_EQ(RaiseRecordingVolume(), S_OK) << c.before;
        long after = -1;
        std::ifstream(Path("volume")) >> after;
        EXPECT_EQ(after, c.after) << c.before;
    }
}

TEST_F(MixerStepTest, ADeviceWithoutControlsEndsTheStepWithAFailure)
{
    setenv("ORVMSG_CAPTURE_DEVICE", "play", 1); // a PCM with no control device of its name
    EXPECT_TRUE(FAILED(RaiseRecordingVolume()));
}

// Reads whatever is written into the FIFO device while it lives; a writer that closes and the
// next that opens show up as one stream.
class FifoReader {
public:
    explicit FifoReader(const std::string& path)
    {
        fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        EXPECT_GE(fd_, 0);
        thread_ = std::thread([this] { Run(); });
    }
    ~FifoReader()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    std::vector<std::uint8_t> Bytes()
    {
        std::lock_guard lock(mutex_);
        return bytes_;
    }
    std::size_t Size()
    {
        std::lock_guard lock(mutex_);
        return bytes_.size();
    }

private:
    void Run()
    {
        std::uint8_t chunk[4096];
        while (!stop_) {
            const ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            std::lock_guard lock(mutex_);
            bytes_.insert(bytes_.end(), chunk, chunk + n);
        }
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::uint8_t> bytes_; // guarded by mutex_
};

class PlaySoundTest : public AlsaFiles {
protected:
    void TearDown() override { sndPlaySoundA(nullptr, 0); }
    // Bytes of one value, so a stream can be cut back into its sounds.
    static std::vector<std::uint8_t> Filled(std::size_t count, std::uint8_t value)
    {
        return std::vector<std::uint8_t>(count, value);
    }
};

TEST_F(PlaySoundTest, SynchronousSoundPlaysToTheEnd)
{
    const std::vector<std::uint8_t> samples = Pattern(16000, 5);
    WriteWav("sync.wav", samples);
    ASSERT_EQ(sndPlaySoundA(Path("sync.wav").c_str(), SND_SYNC), 1);
    ExpectPrefixThenSilence(ReadFile("out.raw"), samples);
}

TEST_F(PlaySoundTest, UnreadableFilesAreRefused)
{
    WriteFile("junk.wav", Pattern(100));
    EXPECT_EQ(sndPlaySoundA(Path("junk.wav").c_str(), SND_ASYNC), 0);
    EXPECT_EQ(sndPlaySoundA(Path("missing.wav").c_str(), SND_SYNC), 0);
}

// A second asynchronous call cuts the first short; the second plays whole.
TEST_F(PlaySoundTest, SecondAsynchronousCallReplacesTheFirst)
{
    setenv("ORVMSG_PLAYBACK_DEVICE", "fifo", 1);
    const std::size_t longLength = 8u << 20;
    WriteWav("long.wav", Filled(longLength, 0x11));
    WriteWav("short.wav", Filled(32000, 0x22));
    FifoReader reader(Path("fifo"));
    ASSERT_EQ(sndPlaySoundA(Path("long.wav").c_str(), SND_ASYNC), 1);
    ASSERT_TRUE(WaitUntil([&] { return reader.Size() >= 8192; }));
    ASSERT_EQ(sndPlaySoundA(Path("short.wav").c_str(), SND_ASYNC), 1);
    ASSERT_TRUE(WaitUntil([&] {
        const auto bytes = reader.Bytes();
        return std::count(bytes.begin(), bytes.end(), 0x22) == 32000;
    }));
    const std::vector<std::uint8_t> bytes = reader.Bytes();
    const auto firstEnd =
        std::find_if(bytes.begin(), bytes.end(), [](auto b) { return b != 0x11; });
    EXPECT_LT(static_cast<std::size_t>(firstEnd - bytes.begin()), longLength);
    const std::vector<std::uint8_t> rest(firstEnd, bytes.end());
    ExpectPrefixThenSilence(rest, Filled(32000, 0x22));
}

TEST_F(PlaySoundTest, NullNameStopsTheSound)
{
    setenv("ORVMSG_PLAYBACK_DEVICE", "fifo", 1);
    const std::size_t longLength = 8u << 20;
    WriteWav("long.wav", Filled(longLength, 0x11));
    FifoReader reader(Path("fifo"));
    ASSERT_EQ(sndPlaySoundA(Path("long.wav").c_str(), SND_ASYNC), 1);
    ASSERT_TRUE(WaitUntil([&] { return reader.Size() >= 8192; }));
    ASSERT_EQ(sndPlaySoundA(nullptr, 0), 1);
    // Stopped: what arrives settles well short of the whole sound.
    std::size_t settled = 0;
    ASSERT_TRUE(WaitUntil([&] {
        const std::size_t now = reader.Size();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        settled = reader.Size();
        return now == settled;
    }));
    EXPECT_LT(settled, longLength);
    const std::vector<std::uint8_t> bytes = reader.Bytes();
    EXPECT_TRUE(
        std::all_of(bytes.begin(), bytes.end(), [](auto b) { return b == 0x11 || b == 0; }));
}

} // namespace
