// The recorder's mixer step over ALSA's simple mixer: capture volumes only, raised to half
// their range when below, never lowered.

#include "platform/wave/AlsaPcm.h"

#include "platform/comlite/Win32Errors.h"
#include "platform/debugout/DebugOutput.h"

#include <string>

namespace Platform {
namespace {

// ALSA errors are negated errno values; the sign is flipped before mapping to an HRESULT.
HRESULT FromAlsa(int err)
{
    return HResultFromErrno(-err, ErrnoFrom::File);
}

// Owns one snd_mixer_t: AttachFor must succeed before RaiseCaptureVolumes walks its elements.
class Mixer {
public:
    Mixer() = default;
    ~Mixer()
    {
        if (mixer_)
            snd_mixer_close(mixer_);
    }
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    // The capture device's controls: the control device named like the PCM ("default" has
    // both), else the card the PCM sits on.
    HRESULT AttachFor(const std::string& pcmName)
    {
        if (int err = snd_mixer_open(&mixer_, 0); err < 0)
            return FromAlsa(err);
        int err = snd_mixer_attach(mixer_, pcmName.c_str());
        if (err < 0) {
            // When attaching by the PCM name fails, the card behind the PCM is attached instead,
            // card 1 as "hw:1".
            const int card = CardOf(pcmName);
            if (card < 0)
                return FromAlsa(err);
            err = snd_mixer_attach(mixer_, ("hw:" + std::to_string(card)).c_str());
            if (err < 0)
                return FromAlsa(err);
        }
        // Simple-element registration must come before load, which builds the element list walked
        // below.
        if ((err = snd_mixer_selem_register(mixer_, nullptr, nullptr)) < 0 ||
            (err = snd_mixer_load(mixer_)) < 0)
            return FromAlsa(err);
        return S_OK;
    }

    // E_FAIL when the device has no capture volume at all.
    HRESULT RaiseCaptureVolumes()
    {
        bool found = false;
        for (snd_mixer_elem_t* elem = snd_mixer_first_elem(mixer_); elem;
             elem = snd_mixer_elem_next(elem)) {
            // Inactive elements and playback-only controls are skipped and do not count as found.
            if (!snd_mixer_selem_is_active(elem) || !snd_mixer_selem_has_capture_volume(elem))
                continue;
            found = true;
            if (HRESULT hr = Raise(elem); FAILED(hr))
                return hr;
        }
        return found ? S_OK : E_FAIL;
    }

private:
    static int CardOf(const std::string& pcmName)
    {
        snd_pcm_t* pcm = nullptr;
        // Nonblocking open so a busy capture device does not stall the lookup; owned closes it on
        // every later return.
        if (snd_pcm_open(&pcm, pcmName.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0)
            return -1;
        Alsa::PcmHandle owned(pcm);
        snd_pcm_info_t* info = nullptr;
        if (snd_pcm_info_malloc(&info) < 0)
            return -1;
        const int card = snd_pcm_info(pcm, info) < 0 ? -1 : snd_pcm_info_get_card(info);
        snd_pcm_info_free(info);
        return card;
    }

    static HRESULT Raise(snd_mixer_elem_t* elem)
    {
        long min = 0, max = 0;
        if (int err = snd_mixer_selem_get_capture_volume_range(elem, &min, &max); err < 0)
            return FromAlsa(err);
        // Half of the range counted from min: for 0..31 that is 15, for -10..90 it is 40.
        const long half = min + (max - min) / 2;
        // Every channel id up to SND_MIXER_SCHN_LAST is tried; those the element lacks for capture
        // are skipped.
        for (int c = 0; c <= SND_MIXER_SCHN_LAST; ++c) {
            const auto channel = static_cast<snd_mixer_selem_channel_id_t>(c);
            if (!snd_mixer_selem_has_capture_channel(elem, channel))
                continue;
            long value = 0;
            if (int err = snd_mixer_selem_get_capture_volume(elem, channel, &value); err < 0)
                return FromAlsa(err);
            // Volumes at or above half are left alone, so a higher setting is never lowered.
            if (value >= half)
                continue;
            if (int err = snd_mixer_selem_set_capture_volume(elem, channel, half); err < 0)
                return FromAlsa(err);
        }
        return S_OK;
    }

    snd_mixer_t* mixer_ = nullptr;
};

} // namespace

HRESULT RaiseRecordingVolume() noexcept
{
    Alsa::RouteErrorsToDebugOutput();
    try {
        // Each device's caps must be readable; the first failure ends the whole call with E_FAIL.
        const UINT devices = waveInGetNumDevs();
        for (UINT i = 0; i < devices; ++i) {
            WAVEINCAPSA caps;
            if (waveInGetDevCapsA(i, &caps, sizeof caps) != MMSYSERR_NOERROR)
                return E_FAIL;
            Mixer mixer;
            HRESULT hr = mixer.AttachFor(Alsa::CaptureDeviceName());
            if (SUCCEEDED(hr))
                hr = mixer.RaiseCaptureVolumes();
            // The first failing device stops the loop; its name and hr are logged and returned.
            if (FAILED(hr)) {
                DebugPrintf("RaiseRecordingVolume(%s) - hr=0x%x\r\n", caps.szPname,
                            static_cast<unsigned>(hr));
                return hr;
            }
        }
        // No wave-in devices at all gives S_FALSE rather than S_OK.
        return devices ? S_OK : S_FALSE;
    } catch (const std::exception&) {
        // Exceptions, such as std::bad_alloc from the strings built, are reported as
        // E_OUTOFMEMORY.
        return E_OUTOFMEMORY;
    }
}

} // namespace Platform
