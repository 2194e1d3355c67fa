// A-law to WAV conversion of a 10-minute voice file (4.8 MB of A-law, 9.6 MB of WAV): CWavePCM
// beside Debian's sox doing the same job in the same run. Time per conversion, including
// sox's process start, which is what a caller of `sox` pays too.
//
// sox_same_job writes 16-bit PCM as CWavePCM does. sox_alaw_wav is the plain command
// `sox -t al -r 8000 -c 1 in.al out.wav`, shown for reference: it keeps the A-law codes and
// only puts a WAV header (format 6) around them, so it decodes nothing.
#include "audio/ALaw.h"
#include "audio/CWavePCM.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

constexpr std::size_t kTenMinutes = 8000 * 600;

// A scratch directory holding the 10-minute source, made once per process.
class VoiceFile {
public:
    VoiceFile()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "orv-bench-audio-XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr)
            return;
        dir_ = pattern;
        // Speech-like: a few drifting tones under an envelope, so every segment is used.
        std::vector<std::uint8_t> codes(kTenMinutes);
        for (std::size_t i = 0; i < codes.size(); ++i) {
            const double t = static_cast<double>(i) / 8000.0;
            const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 3.0 * t);
            const double v = envelope * (9000 * std::sin(2 * M_PI * 180 * t) +
                                         5000 * std::sin(2 * M_PI * 720 * t + std::sin(t)) +
                                         2000 * std::sin(2 * M_PI * 2400 * t));
            codes[i] = Audio::AlawEncode(static_cast<std::int16_t>(v));
        }
        std::ofstream(Source(), std::ios::binary)
            .write(reinterpret_cast<const char*>(codes.data()),
                   static_cast<std::streamsize>(codes.size()));
    }
    ~VoiceFile()
    {
        std::error_code ignored;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ignored);
    }
    bool ok() const { return !dir_.empty(); }
    std::string Source() const { return dir_ + "/ten-minutes.al"; }
    std::string Target(const char* name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

VoiceFile& Voice()
{
    static VoiceFile file;
    return file;
}

bool RunSox(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "sox", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void SetBytes(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTenMinutes));
}

void BM_CWavePCM_AlawToWav_10min(benchmark::State& state)
{
    if (!Voice().ok())
        return state.SkipWithError("no scratch directory");
    const std::string source = Voice().Source();
    const std::string target = Voice().Target("cwavepcm.wav");
    for ([[maybe_unused]] auto _ : state) {
        CWavePCM wave;
        if (FAILED(wave.ConvertAlawToWave(source.c_str(), target.c_str())))
            return state.SkipWithError("conversion failed");
    }
    SetBytes(state);
}
BENCHMARK(BM_CWavePCM_AlawToWav_10min)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sox_AlawToWav_10min_same_job(benchmark::State& state)
{
    if (!Voice().ok())
        return state.SkipWithError("no scratch directory");
    const std::string source = Voice().Source();
    const std::string target = Voice().Target("sox.wav");
    for ([[maybe_unused]] auto _ : state) {
        if (!RunSox({"sox", "-t", "al", "-r", "8000", "-c", "1", source, "-e", "signed-integer",
                     "-b", "16", target}))
            return state.SkipWithError("sox missing or failed (Debian package 'sox')");
    }
    SetBytes(state);
    // Same job, same bytes: otherwise the comparison means nothing.
    std::error_code e;
    if (std::filesystem::file_size(target, e) !=
        std::filesystem::file_size(Voice().Target("cwavepcm.wav"), e))
        state.SkipWithError("sox and CWavePCM wrote different sizes");
}
BENCHMARK(BM_Sox_AlawToWav_10min_same_job)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sox_AlawToWav_10min_alaw_wav(benchmark::State& state)
{
    if (!Voice().ok())
        return state.SkipWithError("no scratch directory");
    const std::string source = Voice().Source();
    const std::string target = Voice().Target("sox-alaw.wav");
    for ([[maybe_unused]] auto _ : state) {
        if (!RunSox({"sox", "-t", "al", "-r", "8000", "-c", "1", source, target}))
            return state.SkipWithError("sox missing or failed (Debian package 'sox')");
    }
    SetBytes(state);
}
BENCHMARK(BM_Sox_AlawToWav_10min_alaw_wav)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
