// sndPlaySoundA: one sound at a time on the playback device.
//
// An asynchronous sound plays on a thread of its own; the next call (or a null path) sets its
// stop flag and joins it before anything else happens, so two sounds never overlap and the
// order of calls is the order of sounds.

#include "platform/wave/AlsaPcm.h"

#include "platform/debugout/DebugOutput.h"
#include "platform/file/FileIO.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Platform {
namespace {

struct Sound {
    WAVEFORMATEX format{};
    std::vector<std::uint8_t> file;
    std::size_t dataOffset = 0;
    std::size_t dataLength = 0;
};

// The whole file is read first, as a sound is short; this bounds what a stray path can cost.
constexpr std::uint64_t kMaxSoundFile = 256u << 20;

bool LoadSound(const char* path, Sound& sound)
{
    Platform::CSourceFile in;
    if (FAILED(in.Open(path)) || in.Size() > kMaxSoundFile)
        return false;
    sound.file.resize(static_cast<std::size_t>(in.Size()));
    if (FAILED(in.Read(sound.file.data(), sound.file.size())))
        return false;
    return Platform::ParseWav(sound.file.data(), sound.file.size(), sound.format, sound.dataOffset,
                              sound.dataLength) &&
           Alsa::IsSupportedFormat(sound.format);
}

// Plays to the end, or until `stop` is set (then what is buffered is dropped).
bool Play(const Sound& sound, const std::atomic<bool>& stop)
{
    snd_pcm_t* opened = nullptr;
    if (Alsa::OpenPcm(Alsa::PlaybackDeviceName(), SND_PCM_STREAM_PLAYBACK, sound.format, &opened) !=
        MMSYSERR_NOERROR)
        return false;
    Alsa::PcmHandle pcm(opened);
    const std::size_t frameBytes = sound.format.nBlockAlign;
    // 20 ms per write, so a stop is felt at once.
    const std::size_t chunkFrames = std::max<std::size_t>(1, sound.format.nSamplesPerSec / 50);
    const std::uint8_t* data = sound.file.data() + sound.dataOffset;
    std::size_t frames = sound.dataLength / frameBytes;
    while (frames > 0 && !stop.load()) {
        const snd_pcm_sframes_t n =
            Alsa::WriteFrames(pcm.Get(), data, std::min(frames, chunkFrames));
        if (n < 0) {
            DebugPrintf("sndPlaySound: playback failed: %s\r\n", snd_strerror(static_cast<int>(n)));
            return false;
        }
        data += static_cast<std::size_t>(n) * frameBytes;
        frames -= static_cast<std::size_t>(n);
    }
    if (stop.load())
        snd_pcm_drop(pcm.Get());
    else
        snd_pcm_drain(pcm.Get());
    return true;
}

// The one asynchronous sound; destroyed at exit after stopping it.
class AsyncPlayer {
public:
    ~AsyncPlayer() { Stop(); }

    bool Start(std::unique_ptr<Sound> sound)
    {
        std::lock_guard lock(mutex_);
        StopLocked();
        stop_.store(false);
        try {
            thread_ = std::thread([this, s = std::move(sound)] { Play(*s, stop_); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    void Stop()
    {
        std::lock_guard lock(mutex_);
        StopLocked();
    }

private:
    void StopLocked()
    {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
    }

    std::mutex mutex_;   // serialises callers; the player thread never takes it
    std::thread thread_; // guarded by mutex_
    std::atomic<bool> stop_{false};
};

AsyncPlayer& Player()
{
    static AsyncPlayer player;
    return player;
}

} // namespace

BOOL sndPlaySoundA(const char* path, UINT flags) noexcept
{
    Alsa::RouteErrorsToDebugOutput();
    try {
        Player().Stop();
        if (!path)
            return 1;
        auto sound = std::make_unique<Sound>();
        if (!LoadSound(path, *sound)) {
            DebugPrintf("sndPlaySound(%s): not a playable WAV file\r\n", path);
            return 0;
        }
        if (flags & SND_ASYNC)
            return Player().Start(std::move(sound)) ? 1 : 0;
        const std::atomic<bool> never{false};
        return Play(*sound, never) ? 1 : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace Platform
