/*
 * Shares the ALSA PCM steps of the wave devices: error routing, device names from the environment,
 * format checks, opening with errno mapped to MMRESULT, and blocking transfer with one recovery.
 * OpenPcm installs the error handler before its first ALSA call, so ALSA's messages reach
 * DebugPrintf rather than stderr.
 */
#include "platform/wave/AlsaPcm.h"

#include "platform/debugout/DebugOutput.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <mutex>

namespace Platform::Alsa {
namespace {

// ALSA prints through this handler from whatever thread hit the problem; the default handler
// writes to stderr, which a host application does not expect from a library.
void ErrorToDebugOutput(const char* file, int line, const char* function, int err,
                        const char* format, ...) __attribute__((format(printf, 5, 6)));

void ErrorToDebugOutput(const char* file, int line, const char* function, int err,
                        const char* format, ...)
{
    // Longer messages are cut to 511 bytes by vsnprintf, which always terminates the buffer.
    char message[512];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (err != 0)
        DebugPrintf("ALSA lib %s:%d:(%s) %s: %s\r\n", file, line, function, message,
                    snd_strerror(err));
    else
        DebugPrintf("ALSA lib %s:%d:(%s) %s\r\n", file, line, function, message);
}

std::string NameFrom(const char* variable)
{
    const char* name = std::getenv(variable);
    // An unset variable and an empty one both fall back to "default", ALSA's default PCM.
    return name && *name ? name : "default";
}

MMRESULT FromOpenError(int err)
{
    // ALSA returns negated errno values, so -err is the errno; for example -EBUSY from a device in
    // use becomes MMSYSERR_ALLOCATED.
    switch (-err) {
    case EBUSY:
    case EAGAIN:
        return MMSYSERR_ALLOCATED;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return MMSYSERR_NODRIVER;
    case ENOMEM:
        return MMSYSERR_NOMEM;
    default:
        return MMSYSERR_NOTENABLED;
    }
}

} // namespace

void RouteErrorsToDebugOutput() noexcept
{
    static std::once_flag once;
    // call_once makes concurrent first calls install the handler exactly once.
    std::call_once(once, [] { snd_lib_error_set_handler(&ErrorToDebugOutput); });
}

std::string CaptureDeviceName()
{
    return NameFrom("ORVMSG_CAPTURE_DEVICE");
}

std::string PlaybackDeviceName()
{
    return NameFrom("ORVMSG_PLAYBACK_DEVICE");
}

bool IsSupportedFormat(const WAVEFORMATEX& format) noexcept
{
    // nBlockAlign must match channels times bytes per sample: stereo 16-bit needs 4, mono 8-bit
    // needs 1.
    return format.wFormatTag == WAVE_FORMAT_PCM &&
           (format.nChannels == 1 || format.nChannels == 2) &&
           (format.wBitsPerSample == 8 || format.wBitsPerSample == 16) &&
           format.nBlockAlign == format.nChannels * format.wBitsPerSample / 8 &&
           format.nSamplesPerSec >= 1000 && format.nSamplesPerSec <= 192000;
}

MMRESULT OpenPcm(const std::string& name, snd_pcm_stream_t stream, const WAVEFORMATEX& format,
                 snd_pcm_t** pcm) noexcept
{
    // *pcm is cleared first so every failure path leaves it null.
    RouteErrorsToDebugOutput();
    *pcm = nullptr;
    snd_pcm_t* opened = nullptr;
    if (int err = snd_pcm_open(&opened, name.c_str(), stream, 0); err < 0)
        return FromOpenError(err);
    // WAVE PCM 8-bit samples are unsigned, 16-bit signed little-endian; IsSupportedFormat admits
    // only these two.
    const snd_pcm_format_t sampleFormat =
        format.wBitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
    // 100 ms of buffer: small enough that a reset or stop is felt at once.
    if (snd_pcm_set_params(opened, sampleFormat, SND_PCM_ACCESS_RW_INTERLEAVED, format.nChannels,
                           format.nSamplesPerSec, 1, 100000) < 0) {
        snd_pcm_close(opened);
        return WAVERR_BADFORMAT;
    }
    *pcm = opened;
    return MMSYSERR_NOERROR;
}

snd_pcm_sframes_t ReadFrames(snd_pcm_t* pcm, void* into, snd_pcm_uframes_t frames) noexcept
{
    snd_pcm_sframes_t n = snd_pcm_readi(pcm, into, frames);
    if (n == -EPIPE || n == -ESTRPIPE || n == -EINTR) {
        // snd_pcm_recover with silent set prepares the stream again after an xrun or suspend; one
        // retry follows, and a second failure is returned as is.
        if (snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0)
            return n;
        n = snd_pcm_readi(pcm, into, frames);
    }
    return n;
}

snd_pcm_sframes_t WriteFrames(snd_pcm_t* pcm, const void* from, snd_pcm_uframes_t frames) noexcept
{
    snd_pcm_sframes_t n = snd_pcm_writei(pcm, from, frames);
    // Same single recovery as ReadFrames, here for underruns during playback.
    if (n == -EPIPE || n == -ESTRPIPE || n == -EINTR) {
        if (snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0)
            return n;
        n = snd_pcm_writei(pcm, from, frames);
    }
    return n;
}

} // namespace Platform::Alsa
