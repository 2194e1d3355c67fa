// The few ALSA PCM steps every device of this folder shares. Internal to platform/wave: the only
// files that include ALSA's headers are in this folder.
#pragma once

#include "platform/wave/Wave.h"

#include <alsa/asoundlib.h>

#include <string>

namespace Platform::Alsa {

// Routes ALSA's own error messages to the debug-output channel. Idempotent and thread-safe;
// every entry point of this folder calls it before touching ALSA.
void RouteErrorsToDebugOutput() noexcept;

// The PCM names: ORVMSG_CAPTURE_DEVICE / ORVMSG_PLAYBACK_DEVICE, else "default".
std::string CaptureDeviceName();
std::string PlaybackDeviceName();

// The formats the devices accept: PCM, 8 or 16 bits, 1 or 2 channels, a consistent block.
bool IsSupportedFormat(const WAVEFORMATEX& format) noexcept;

// Opens `name` in blocking mode and sets it up for `format` with about `latencyUs` of buffer.
// On failure *pcm is null and the result says why (MMSYSERR_ALLOCATED, MMSYSERR_NODRIVER,
// MMSYSERR_NOMEM, WAVERR_BADFORMAT, MMSYSERR_NOTENABLED).
MMRESULT OpenPcm(const std::string& name, snd_pcm_stream_t stream, const WAVEFORMATEX& format,
                 snd_pcm_t** pcm) noexcept;

// Reads or writes up to `frames` frames, recovering once from an overrun or underrun. Returns
// the frames moved (0 when a capture source has ended), or a negative ALSA error.
snd_pcm_sframes_t ReadFrames(snd_pcm_t* pcm, void* into, snd_pcm_uframes_t frames) noexcept;
snd_pcm_sframes_t WriteFrames(snd_pcm_t* pcm, const void* from, snd_pcm_uframes_t frames) noexcept;

// Closes a PCM when it goes out of scope.
class PcmHandle {
public:
    PcmHandle() = default;
    explicit PcmHandle(snd_pcm_t* pcm) : pcm_(pcm) {}
    ~PcmHandle() { Reset(); }
    PcmHandle(const PcmHandle&) = delete;
    PcmHandle& operator=(const PcmHandle&) = delete;
    snd_pcm_t* Get() const { return pcm_; }
    void Reset()
    {
        if (pcm_)
            snd_pcm_close(pcm_);
        pcm_ = nullptr;
    }

private:
    snd_pcm_t* pcm_ = nullptr;
};

} // namespace Platform::Alsa
