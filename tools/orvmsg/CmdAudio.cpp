// record and play: the voice recorder from the command line, for people who check a sound
// device or a voice file. The recorder runs on this thread, which runs the message loop its
// device notifications need; Ctrl-C ends a recording or a playback early.
#include "audio/ALaw.h"
#include "audio/recorder/CRecordVoice.h"
#include "platform/wave/Wave.h"
#include "platform/wave/WaveFormat.h"
#include "tools/orvmsg/Commands.h"
#include "tools/orvmsg/Output.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Cli {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int)
{
    g_interrupted = 1;
}

// Ctrl-C sets a flag the loops check, for as long as the object lives.
class InterruptFlag {
public:
    InterruptFlag()
    {
        g_interrupted = 0;
        struct sigaction action {};
        action.sa_handler = &OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previous_);
    }
    ~InterruptFlag() { sigaction(SIGINT, &previous_, nullptr); }
    InterruptFlag(const InterruptFlag&) = delete;
    InterruptFlag& operator=(const InterruptFlag&) = delete;

    static bool Raised() { return g_interrupted != 0; }

private:
    struct sigaction previous_ {};
};

// Handles this thread's messages until `done()` or the deadline; WaitMessage is bounded so
// Ctrl-C is seen within a few milliseconds.
template <typename Done>
void RunMessageLoop(Done done, std::chrono::steady_clock::time_point deadline)
{
    MSG msg;
    while (!done()) {
        while (Platform::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            Platform::DispatchMessageA(&msg);
        if (done())
            break;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        Platform::WaitMessage(static_cast<DWORD>(std::min<long long>(left.count(), 50)));
    }
}

// The peak of 16-bit samples as a bar.
void PrintLevel(const std::uint8_t* bytes, std::size_t count)
{
    int peak = 0;
    for (std::size_t i = 0; i + 1 < count; i += 2) {
        const auto sample = static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8));
        peak = std::max(peak, std::abs(static_cast<int>(sample)));
    }
    constexpr int kWidth = 40;
    const int filled = peak * kWidth / 32768;
    std::fprintf(stderr, "\r[%-*s] %5d", kWidth, std::string(filled, '#').c_str(), peak);
}

// The peak of each buffer as a bar on the terminal; nothing when stderr is not one.
void ShowLevels(CRecordVoice& recorder)
{
    if (isatty(STDERR_FILENO))
        recorder.Engine()->SetBufferListener(&PrintLevel);
}

void EndLevels()
{
    if (isatty(STDERR_FILENO))
        std::fputc('\n', stderr);
}

// The recorder's start failure in words, with what to check, its own text in brackets.
void PrintStartFailure(const char* what, const CRecordVoice& recorder, bool capture)
{
    const std::string& error = recorder.LastError();
    std::string why = "the device could not be started";
    if (error == CWavePCMDevice::kErrorOpen) {
        const char* variable = capture ? "ORVMSG_CAPTURE_DEVICE" : "ORVMSG_PLAYBACK_DEVICE";
        const char* name = std::getenv(variable);
        why = std::string("the ") + (capture ? "capture" : "playback") +
              " device cannot be opened: check that " + variable + " (now \"" +
              (name != nullptr && *name != '\0' ? name : "default") + "\") names an ALSA device (" +
              (capture ? "arecord" : "aplay") +
              " -L lists them) and that no other program holds it";
    } else if (error == CWavePCMDevice::kErrorMemory) {
        why = "memory ran out";
    }
    PrintFailure(what, why, error);
}

bool StartRecorder(CRecordVoice& recorder)
{
    recorder.Init();
    if (recorder.Engine() == nullptr) {
        std::fprintf(stderr, "orvmsg: the recorder could not be set up: its message window "
                             "could not be made (memory ran out?)\n");
        return false;
    }
    ShowLevels(recorder);
    return true;
}

int PlayTake(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "orvmsg: play: cannot read %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return kExitFailed;
    }
    const std::vector<std::uint8_t> codes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    if (codes.size() > CWavePCM::kMaxAlawSource) {
        std::fprintf(stderr, "orvmsg: play: %s is longer than a take may be (2 GiB of samples)\n",
                     path.c_str());
        return kExitFailed;
    }
    std::vector<std::uint8_t> samples(2 * codes.size());
    Audio::AlawDecodeToLittleEndian(codes.data(), codes.size(), samples.data());

    CRecordVoice recorder;
    if (!StartRecorder(recorder))
        return kExitFailed;
    CWavePCMDevice& engine = *recorder.Engine();
    engine.ClearTake();
    if (FAILED(engine.AppendToTake(samples.data(), static_cast<std::uint32_t>(samples.size())))) {
        std::fprintf(stderr, "orvmsg: play: memory ran out for the take\n");
        return kExitFailed;
    }
    InterruptFlag interrupt;
    if (!recorder.MicPlay()) {
        PrintStartFailure("play", recorder, false);
        return kExitFailed;
    }
    // The take's own length, with room for a slow device; Ctrl-C stops sooner.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(samples.size() / 16 + 10000);
    bool stopped = false;
    RunMessageLoop(
        [&] {
            if (InterruptFlag::Raised() && !stopped) {
                recorder.StopPlay();
                stopped = true;
            }
            return !engine.Playing();
        },
        deadline);
    EndLevels();
    const bool finished = !engine.Playing();
    recorder.Close();
    if (!finished) {
        std::fprintf(stderr, "orvmsg: play: the playback device did not finish within the "
                             "take's length and 10 s more; check ORVMSG_PLAYBACK_DEVICE\n");
        return kExitFailed;
    }
    return kExitOk;
}

// sndPlaySound plays on this thread's behalf; a second thread shows the level of each tenth
// of a second as the sound reaches it.
int PlayWave(const std::string& path)
{
    std::vector<std::uint8_t> bytes;
    WAVEFORMATEX format{};
    std::size_t offset = 0, length = 0;
    if (isatty(STDERR_FILENO)) {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!Platform::ParseWav(bytes.data(), bytes.size(), format, offset, length) ||
            format.wBitsPerSample != 16 || format.nBlockAlign == 0)
            length = 0;
    }
    const std::size_t step =
        length > 0 ? format.nAvgBytesPerSec / 10 / format.nBlockAlign * format.nBlockAlign : 0;
    std::atomic<bool> done{false};
    std::thread meter;
    if (step > 0) {
        meter = std::thread([&] {
            const auto start = std::chrono::steady_clock::now();
            for (std::size_t at = 0, i = 0; at < length && !done; at += step, ++i) {
                std::this_thread::sleep_until(start + i * std::chrono::milliseconds(100));
                PrintLevel(bytes.data() + offset + at, std::min(step, length - at));
            }
        });
    }
    const BOOL played = Platform::sndPlaySoundA(path.c_str(), SND_SYNC);
    done = true;
    if (meter.joinable()) {
        meter.join();
        EndLevels();
    }
    if (!played) {
        std::fprintf(stderr,
                     "orvmsg: play: %s cannot be played: it must be a PCM WAV file of 8 or 16 "
                     "bits (at most 256 MiB), and the playback device (ORVMSG_PLAYBACK_DEVICE) "
                     "must open\n",
                     path.c_str());
        return kExitFailed;
    }
    return kExitOk;
}

} // namespace

int CmdRecord(const Invocation& in)
{
    const int seconds = in.recordSeconds;
    CRecordVoice recorder;
    recorder.RaiseRecordingVolume();
    if (!StartRecorder(recorder))
        return kExitFailed;
    InterruptFlag interrupt;
    if (!recorder.Record()) {
        PrintStartFailure("record", recorder, true);
        return kExitFailed;
    }
    std::fprintf(stderr, "orvmsg: recording for %d s (Ctrl-C stops)\n", seconds);
    // N seconds of sound, not only of the clock: a device that is not paced by a sound card
    // (a file, a pipe) delivers far more than real time would.
    const std::uint64_t enough =
        static_cast<std::uint64_t>(seconds) * Platform::kVoiceFormat.nAvgBytesPerSec;
    RunMessageLoop(
        [&] { return InterruptFlag::Raised() || recorder.Engine()->TakeLength() >= enough; },
        std::chrono::steady_clock::now() + std::chrono::seconds(seconds));
    EndLevels();
    // Said before the stop, which also saves what the device still held.
    std::fprintf(stderr, "orvmsg: %u bytes handed back so far; stopping and saving\n",
                 static_cast<unsigned>(recorder.Engine()->TakeLength()));
    std::fflush(stderr);
    const bool saved =
        !in.recordOut.empty() ? recorder.StopRecordInto(in.recordOut) : recorder.StopRecord();
    const auto length = static_cast<unsigned>(recorder.Engine()->TakeLength());
    recorder.Close();
    if (!saved) {
        std::fprintf(stderr, "orvmsg: record: the take could not be saved: %s\n",
                     length == 0 ? "nothing was recorded (is the capture device silent?)"
                                 : "the folder cannot be written (give another with --out)");
        return kExitFailed;
    }
    std::fprintf(stderr, "orvmsg: saved %u bytes\n", length);
    std::printf("%s\n%s\n", recorder.PCMFilePath().c_str(), recorder.WAVFilePath().c_str());
    return kExitOk;
}

int CmdPlay(const Invocation& in)
{
    if (!in.take.empty())
        return PlayTake(in.take);
    return PlayWave(in.source);
}

} // namespace Cli
