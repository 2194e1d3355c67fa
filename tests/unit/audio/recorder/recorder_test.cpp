// CRecordVoice against ALSA's file plugin: exact takes and files, playback chunks, refusals,
// and a close that leaves nothing running.

#include "audio/ALaw.h"
#include "audio/recorder/CRecordVoice.h"
#include "tests/support/DebugOutputCapture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/wave/WaveTestKit.h"

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace Platform;
using namespace WaveTest;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kRecordBuffer = CWavePCMDevice::kRecordBufferBytes;

// Handles this thread's messages one at a time until `done()`, so a test can stop exactly
// after the notification it waits for.
template <typename Done>
bool Pump(Done done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    MSG msg;
    while (!done()) {
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageA(&msg);
            continue;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        WaitMessage(20);
    }
    return true;
}

std::vector<std::uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> Alaw(const std::vector<std::uint8_t>& samples)
{
    std::vector<std::uint8_t> codes(samples.size() / 2);
    Audio::AlawEncodeFromLittleEndian(samples.data(), codes.size(), codes.data());
    return codes;
}

std::string UtcName(std::time_t at)
{
    std::tm utc{};
    gmtime_r(&at, &utc);
    char name[32];
    std::strftime(name, sizeof name, "%Y%m%d%H%M%S", &utc);
    return name;
}

class RecorderTest : public AlsaFiles {
protected:
    void SetUp() override
    {
        AlsaFiles::SetUp();
        ASSERT_TRUE(orvtest::MakeTempFolder("orv_recorder", folder_));
        setenv("ORVMSG_DOCUMENTS_DIR", folder_.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("ORVMSG_DOCUMENTS_DIR");
        fs::remove_all(folder_);
    }

    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Starts a recording and handles notifications until the take holds `bytes`.
    void RecordUntil(CRecordVoice& recorder, std::uint32_t bytes)
    {
        ASSERT_TRUE(recorder.Record()) << recorder.LastError();
        ASSERT_TRUE(Pump([&] { return recorder.Engine()->TakeLength() >= bytes; }));
        ASSERT_EQ(recorder.Engine()->TakeLength(), bytes);
    }

    std::string folder_;
};

// Two full buffers of a known source, and what the device held at the stop, saved: the WAV
// holds the source's samples, the A-law file their codes, named after the UTC time of the stop
// (the zone is set nine hours ahead).
TEST_F(RecorderTest, RecordedTakeIsSavedExactly)
{
    const auto source = Pattern(6 * kRecordBuffer);
    WriteFile("in.raw", source);
    setenv("TZ", "JST-9", 1);
    tzset();
    TestSupport::DebugOutputCapture debug;
    CRecordVoice recorder;
    recorder.Init();
    RecordUntil(recorder, 2 * kRecordBuffer);

    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(recorder.StopRecord());
    const std::time_t after = std::time(nullptr);
    unsetenv("TZ");
    tzset();

    // The device may have filled more of a buffer by the stop; all of it is in the files.
    const std::uint32_t took = recorder.Engine()->TakeLength();
    ASSERT_GE(took, 2 * kRecordBuffer);
    ASSERT_LE(took, source.size());
    const std::vector<std::uint8_t> taken(source.begin(), source.begin() + took);
    const fs::path pcm = recorder.PCMFilePath(), wav = recorder.WAVFilePath();
    EXPECT_EQ(pcm.parent_path(), folder_);
    EXPECT_EQ(pcm.extension(), ".pcm");
    EXPECT_EQ(wav, fs::path(pcm).replace_extension(".wav"));
    const std::string stem = pcm.stem().string();
    EXPECT_TRUE(stem == UtcName(before) || stem == UtcName(after)) << stem;

    EXPECT_EQ(ReadAll(pcm), Alaw(taken));
    const auto wavBytes = ReadAll(wav);
    WAVEFORMATEX format{};
    std::size_t offset = 0, length = 0;
    ASSERT_TRUE(Platform::ParseWav(wavBytes.data(), wavBytes.size(), format, offset, length));
    EXPECT_EQ(
        std::vector<std::uint8_t>(wavBytes.begin() + offset, wavBytes.begin() + offset + length),
        taken);
    EXPECT_EQ(format.nSamplesPerSec, 8000u);
    EXPECT_EQ(format.wBitsPerSample, 16);

    recorder.Close();
    EXPECT_TRUE(debug.Contains("MM_WIM_DATA\r\n"));
    EXPECT_TRUE(recorder.LastError().empty());
}

// A stop while the device is filling its second buffer: the files hold that buffer's samples
// too, every byte the device took from the source, not only the buffers it had handed back.
TEST_F(RecorderTest, StopMidBufferSavesEverySampleCaptured)
{
    const auto source = Pattern(kRecordBuffer + 4800); // 0.3 s into the second buffer
    // Held open for writing, so the device waits for more once it has read these bytes.
    const int fifo = open(Path("in.fifo").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    ASSERT_EQ(write(fifo, source.data(), source.size()), static_cast<ssize_t>(source.size()));
    setenv("ORVMSG_CAPTURE_DEVICE", "capfifo", 1);
    CRecordVoice recorder;
    recorder.Init();
    RecordUntil(recorder, kRecordBuffer);
    // Once the FIFO is empty the device has every byte; letting go of the FIFO ends its next
    // read, so the reset does not wait for bytes that never come.
    ASSERT_TRUE(WaitUntil([&] {
        int queued = -1;
        return ioctl(fifo, FIONREAD, &queued) == 0 && queued == 0;
    }));
    close(fifo);

    ASSERT_TRUE(recorder.StopRecord());
    EXPECT_FALSE(recorder.Engine()->Recording()) << "the device is closed when the stop returns";
    // Past the end of its source the file device still hands over frames (of no defined
    // content) until the reset takes effect: the files start with the whole source.
    const auto wav = ReadAll(recorder.WAVFilePath());
    ASSERT_GE(wav.size(), Platform::kWavHeaderSize + source.size());
    const std::vector<std::uint8_t> samples(wav.begin() + Platform::kWavHeaderSize, wav.end());
    EXPECT_TRUE(std::equal(source.begin(), source.end(), samples.begin()));
    EXPECT_EQ(samples.size(), recorder.Engine()->TakeLength());
    EXPECT_EQ(ReadAll(recorder.PCMFilePath()), Alaw(samples));
    recorder.Close();
}

// Chunks of 1600 bytes through the two buffers, the last one cut to the take, and nothing read
// past the take; the device closes by itself after the last chunk.
TEST_F(RecorderTest, PlaybackWritesTheTakeInChunks)
{
    const struct {
        std::uint32_t take;
        std::vector<std::size_t> chunks;
    } cases[] = {
        {4800, {1600, 1600, 1600}},
        {4000, {1600, 1600, 800}},
        {1600, {1600}},
        {800, {800}},
        {2, {2}},
        {0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.take);
        fs::remove(Path("out.raw"));
        CRecordVoice recorder;
        recorder.Init();
        CWavePCMDevice& engine = *recorder.Engine();
        const auto take = Pattern(c.take, c.take);
        engine.ClearTake();
        ASSERT_EQ(engine.AppendToTake(take.data(), c.take), S_OK);
        std::vector<std::size_t> chunks;
        engine.SetBufferListener(
            [&](const std::uint8_t*, std::size_t count) { chunks.push_back(count); });

        ASSERT_TRUE(recorder.MicPlay());
        EXPECT_TRUE(engine.Playing());
        ASSERT_TRUE(Pump([&] { return !engine.Playing(); }));
        EXPECT_EQ(chunks, c.chunks);
        ExpectPrefixThenSilence(ReadFile("out.raw"), take);
        recorder.Close();
    }
}

// Before Init: the starts answer false, the stop writes no file.
TEST_F(RecorderTest, NothingWorksBeforeInit)
{
    CRecordVoice recorder;
    EXPECT_FALSE(recorder.Record());
    EXPECT_FALSE(recorder.MicPlay());
    EXPECT_FALSE(recorder.StopRecord());
    recorder.StopPlay();
    recorder.Close();
    EXPECT_TRUE(Files().empty());
    EXPECT_TRUE(recorder.PCMFilePath().empty());
    EXPECT_EQ(recorder.Engine(), nullptr);
}

// A stop with an empty take (a device that gave nothing) has nothing to save: false, no file,
// and the paths of the earlier save stay.
TEST_F(RecorderTest, StopOnAnEmptyTakeKeepsThePaths)
{
    WriteFile("in.raw", Pattern(8 * kRecordBuffer));
    CRecordVoice recorder;
    recorder.Init();
    RecordUntil(recorder, kRecordBuffer);
    ASSERT_TRUE(recorder.StopRecord());
    const std::string pcm = recorder.PCMFilePath(), wav = recorder.WAVFilePath();
    ASSERT_TRUE(Pump([&] { return !recorder.Engine()->DevicesOpen(); }));

    ASSERT_TRUE(recorder.Record());
    // Only the open notification: the take starts again from empty.
    ASSERT_TRUE(Pump([&] { return recorder.Engine()->TakeLength() == 0; }));
    // The stop saves whatever the device held by then; a device that gave nothing leaves the
    // take as empty as this.
    ASSERT_TRUE(recorder.Engine()->StopRecording());
    ASSERT_TRUE(Pump([&] { return !recorder.Engine()->DevicesOpen(); }));
    recorder.Engine()->ClearTake();
    const std::string other = folder_ + "/other";
    fs::create_directory(other);
    EXPECT_FALSE(recorder.StopRecordInto(other));
    EXPECT_TRUE(fs::is_empty(other));
    EXPECT_EQ(recorder.PCMFilePath(), pcm);
    EXPECT_EQ(recorder.WAVFilePath(), wav);
    recorder.Close();
}

// Without a folder (no Documents folder was found) nothing is written anywhere.
TEST_F(RecorderTest, StopWithoutAFolderSavesNothing)
{
    WriteFile("in.raw", Pattern(8 * kRecordBuffer));
    CRecordVoice recorder;
    recorder.Init();
    RecordUntil(recorder, kRecordBuffer);
    EXPECT_FALSE(recorder.StopRecordInto(""));
    EXPECT_TRUE(recorder.PCMFilePath().empty());
    recorder.Close();
}

// Two stops in the same second write the same names; the second file holds the take as it
// grew after the first.
TEST_F(RecorderTest, TwoStopsInOneSecondOverwrite)
{
    WriteFile("in.raw", Pattern(8 * kRecordBuffer));
    for (int attempt = 0; attempt < 3; ++attempt) {
        CRecordVoice recorder;
        recorder.Init();
        RecordUntil(recorder, kRecordBuffer);
        const std::time_t before = std::time(nullptr);
        ASSERT_TRUE(recorder.StopRecord());
        const std::string first = recorder.WAVFilePath();
        ASSERT_TRUE(Pump([&] { return !recorder.Engine()->DevicesOpen(); }));
        // Whatever came back with the reset, plus a known tail: the second file is longer.
        const auto tail = Pattern(1000);
        ASSERT_EQ(recorder.Engine()->AppendToTake(tail.data(), 1000), S_OK);
        const std::uint32_t grown = recorder.Engine()->TakeLength();
        ASSERT_TRUE(recorder.StopRecord());
        if (std::time(nullptr) != before)
            continue; // the second passed between the stops: try again
        EXPECT_EQ(recorder.WAVFilePath(), first);
        EXPECT_EQ(Files().size(), 2u);
        EXPECT_GT(grown, kRecordBuffer);
        EXPECT_EQ(fs::file_size(first), Platform::kWavHeaderSize + grown);
        return;
    }
    FAIL() << "no two stops within one second";
}

// The engine's two buffers serve one activity at a time: a second start is refused and
// changes nothing; a device that cannot be opened leaves nothing open.
TEST_F(RecorderTest, StartsAreRefusedWhileBusyOrWithoutDevice)
{
    WriteFile("in.raw", Pattern(8 * kRecordBuffer));
    CRecordVoice recorder;
    recorder.Init();
    ASSERT_TRUE(recorder.Record());
    EXPECT_FALSE(recorder.Record());
    EXPECT_EQ(recorder.LastError(), "Error opening waveform audio!");
    EXPECT_FALSE(recorder.MicPlay());
    ASSERT_TRUE(Pump([&] { return recorder.Engine()->TakeLength() >= kRecordBuffer; }));
    recorder.StopRecord();
    ASSERT_TRUE(Pump([&] { return !recorder.Engine()->DevicesOpen(); }));

    ASSERT_TRUE(recorder.MicPlay());
    EXPECT_FALSE(recorder.Record());
    ASSERT_TRUE(Pump([&] { return !recorder.Engine()->DevicesOpen(); }));

    setenv("ORVMSG_CAPTURE_DEVICE", "nosuchdevice", 1);
    setenv("ORVMSG_PLAYBACK_DEVICE", "nosuchdevice", 1);
    for (bool record : {true, false}) {
        SCOPED_TRACE(record);
        EXPECT_FALSE(record ? recorder.Record() : recorder.MicPlay());
        EXPECT_EQ(recorder.LastError(), "Error opening waveform audio!");
        EXPECT_FALSE(recorder.Engine()->DevicesOpen());
    }
    recorder.Close();
}

// Close while a device runs: it returns with both devices closed and their notifications
// handled (the sanitizers see the buffers freed once), and nothing is posted afterwards.
TEST_F(RecorderTest, CloseWhileBusyLeavesNothingRunning)
{
    WriteFile("in.raw", Pattern(8 * kRecordBuffer));
    const struct {
        const char* name;
        bool record;
        int messages; // handled before the close
    } cases[] = {
        {"recording, open not yet handled", true, 0},
        {"recording", true, 3},
        {"playing, open not yet handled", false, 0},
        {"playing", false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRecordVoice recorder;
        recorder.Init();
        recorder.Engine()->ClearTake();
        const auto take = Pattern(16000);
        ASSERT_EQ(recorder.Engine()->AppendToTake(take.data(), 16000), S_OK);
        ASSERT_TRUE(c.record ? recorder.Record() : recorder.MicPlay());
        MSG msg;
        for (int handled = 0; handled < c.messages; ++handled) {
            ASSERT_TRUE(Pump([&] { return PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE); }));
            ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
            DispatchMessageA(&msg);
        }
        const HWND window = recorder.Window();
        recorder.Close();
        EXPECT_EQ(recorder.Engine(), nullptr);
        EXPECT_FALSE(IsWindow(window));
        EXPECT_EQ(WaitMessage(100), WAIT_TIMEOUT);
        EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    }
}

// The mixer step reaches the capture device's volume control.
TEST_F(RecorderTest, RaiseRecordingVolumeRaisesTheCaptureVolume)
{
    std::ofstream(Path("volume")) << 40 << "\n";
    CRecordVoice recorder;
    recorder.RaiseRecordingVolume();
    long after = -1;
    std::ifstream(Path("volume")) >> after;
    EXPECT_EQ(after, 127);
}

} // namespace
