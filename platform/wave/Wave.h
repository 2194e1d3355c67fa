// Wave-audio devices over ALSA, with the Windows names and codes the recorder is written against.
//
// Conventions:
//  1. There is one capture and one playback device (index 0, or WAVE_MAPPER): the ALSA PCM named
//     by ORVMSG_CAPTURE_DEVICE / ORVMSG_PLAYBACK_DEVICE, else "default". The variables are read
//     at each open.
//  2. Every open device runs one thread of its own. Notifications (MM_WIM_* / MM_WOM_*) are made
//     on that thread: posted to the window for CALLBACK_WINDOW (wParam = the device handle,
//     lParam = the WAVEHDR* for DATA/DONE, else 0), or the function is called for
//     CALLBACK_FUNCTION (dwParam1 = the WAVEHDR* for DATA/DONE). A callback function must not
//     call back into this layer for the same device.
//  3. A device's notifications come in this order: OPEN, then DATA/DONE for each buffer in the
//     order the buffers were queued, then CLOSE. Nothing is made after the close notification,
//     and every notification is made before waveXxxClose returns.
//  4. Buffers: prepare, queue (the device owns the header and its bytes while WHDR_INQUEUE is
//     set), then the device sets WHDR_DONE and notifies. Reset returns every queued buffer at
//     once, each with its notification, before it returns; dwBytesRecorded is what was really
//     captured. Close is refused (WAVERR_STILLPLAYING) while buffers are queued.
//  5. Handles are numbers, never pointers: a closed or made-up handle gives MMSYSERR_INVALHANDLE.
//  6. ALSA's own error messages go to the debug-output channel, never to stderr.
#pragma once

#include "platform/comlite/hresult.h"
#include "platform/msgqueue/MsgQueue.h"
#include "platform/wave/WaveFormat.h"

#include <cstdint>

using DWORD_PTR = std::uintptr_t;
using UINT_PTR = std::uintptr_t;
using MMRESULT = UINT;

struct HWAVEIN__;
struct HWAVEOUT__;
using HWAVEIN = HWAVEIN__*;
using HWAVEOUT = HWAVEOUT__*;

// Field order and widths as the recorder's headers are laid out (32 bytes on a 32-bit target).
struct WAVEHDR {
    char* lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;
    DWORD dwLoops;
    WAVEHDR* lpNext; // not used here
    DWORD_PTR reserved;
};

struct WAVEINCAPSA {
    std::uint16_t wMid;
    std::uint16_t wPid;
    UINT vDriverVersion;
    char szPname[32]; // the ALSA PCM name, cut to 31 bytes
    DWORD dwFormats;
    std::uint16_t wChannels;
    std::uint16_t wReserved1;
};

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_NOTENABLED = 3;
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;

constexpr UINT WAVE_MAPPER = static_cast<UINT>(-1);

constexpr DWORD WHDR_DONE = 0x01;
constexpr DWORD WHDR_PREPARED = 0x02;
constexpr DWORD WHDR_BEGINLOOP = 0x04;
constexpr DWORD WHDR_ENDLOOP = 0x08;
constexpr DWORD WHDR_INQUEUE = 0x10;

constexpr DWORD CALLBACK_TYPEMASK = 0x00070000;
constexpr DWORD CALLBACK_NULL = 0x00000000;
constexpr DWORD CALLBACK_WINDOW = 0x00010000;
constexpr DWORD CALLBACK_FUNCTION = 0x00030000;
constexpr DWORD WAVE_FORMAT_QUERY = 0x0001;

constexpr UINT MM_WOM_OPEN = 0x3BB;
constexpr UINT MM_WOM_CLOSE = 0x3BC;
constexpr UINT MM_WOM_DONE = 0x3BD;
constexpr UINT MM_WIM_OPEN = 0x3BE;
constexpr UINT MM_WIM_CLOSE = 0x3BF;
constexpr UINT MM_WIM_DATA = 0x3C0;

// dwFormats bits: mono and stereo, 8 and 16 bits, at 11.025, 22.05 and 44.1 kHz.
constexpr DWORD WAVE_FORMAT_1M08 = 0x001, WAVE_FORMAT_1S08 = 0x002, WAVE_FORMAT_1M16 = 0x004,
                WAVE_FORMAT_1S16 = 0x008;

// For CALLBACK_FUNCTION: called on the device's thread (convention 2).
using WAVECALLBACK = void (*)(void* handle, UINT msg, DWORD_PTR instance, DWORD_PTR param1,
                              DWORD_PTR param2);

constexpr UINT SND_SYNC = 0x0000;
constexpr UINT SND_ASYNC = 0x0001;
constexpr UINT SND_NODEFAULT = 0x0002;

namespace Platform {

// 1 when the capture PCM can be opened now, else 0.
UINT waveInGetNumDevs() noexcept;
// MMSYSERR_BADDEVICEID when there is no such device, MMSYSERR_INVALPARAM for a null or short
// record (left untouched then).
MMRESULT waveInGetDevCapsA(UINT_PTR deviceId, WAVEINCAPSA* caps, UINT size) noexcept;

// Opens the device for 8- or 16-bit PCM, 1 or 2 channels. *handle is set only on success.
// MMSYSERR_INVALPARAM (null format, or null handle without WAVE_FORMAT_QUERY),
// MMSYSERR_BADDEVICEID, MMSYSERR_INVALFLAG (callback type), WAVERR_BADFORMAT (format the layer
// or the PCM refuses), MMSYSERR_ALLOCATED (PCM busy), MMSYSERR_NODRIVER (no such PCM),
// MMSYSERR_NOMEM, MMSYSERR_NOTENABLED (other ALSA failures). With WAVE_FORMAT_QUERY only the
// format is checked and nothing stays open.
MMRESULT waveInOpen(HWAVEIN* handle, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                    DWORD_PTR instance, DWORD flags) noexcept;
// WAVERR_STILLPLAYING while buffers are queued (nothing changes); otherwise the device stops,
// MM_WIM_CLOSE is made and the handle is gone when this returns.
MMRESULT waveInClose(HWAVEIN handle) noexcept;
// MMSYSERR_INVALPARAM for a null header or data pointer, or a short size.
MMRESULT waveInPrepareHeader(HWAVEIN handle, WAVEHDR* header, UINT size) noexcept;
// WAVERR_STILLPLAYING while the header is queued.
MMRESULT waveInUnprepareHeader(HWAVEIN handle, WAVEHDR* header, UINT size) noexcept;
// WAVERR_UNPREPARED for a header not prepared, WAVERR_STILLPLAYING for one already queued.
// Resets dwBytesRecorded and WHDR_DONE.
MMRESULT waveInAddBuffer(HWAVEIN handle, WAVEHDR* header, UINT size) noexcept;
MMRESULT waveInStart(HWAVEIN handle) noexcept;
// Stops capturing and returns every queued buffer (convention 4).
MMRESULT waveInReset(HWAVEIN handle) noexcept;

MMRESULT waveOutOpen(HWAVEOUT* handle, UINT deviceId, const WAVEFORMATEX* format,
                     DWORD_PTR callback, DWORD_PTR instance, DWORD flags) noexcept;
// As waveInClose; what was written is played to its end first.
MMRESULT waveOutClose(HWAVEOUT handle) noexcept;
MMRESULT waveOutPrepareHeader(HWAVEOUT handle, WAVEHDR* header, UINT size) noexcept;
MMRESULT waveOutUnprepareHeader(HWAVEOUT handle, WAVEHDR* header, UINT size) noexcept;
// Queues the header for playing; playing starts at once. dwLoops and the loop flags are not
// honoured: each buffer plays once.
MMRESULT waveOutWrite(HWAVEOUT handle, WAVEHDR* header, UINT size) noexcept;
// Stops at once, discarding what was not played, and returns every queued buffer.
MMRESULT waveOutReset(HWAVEOUT handle) noexcept;

// Plays the WAV file `path` (PCM, 8 or 16 bits, at most 256 MiB) on the playback device. SND_ASYNC
// returns once playing has started; a later call stops it first, and a null path only stops.
// Without SND_ASYNC the call returns when the sound has played. FALSE when the file cannot be read
// or played (SND_NODEFAULT has no effect: there is no default sound).
BOOL sndPlaySoundA(const char* path, UINT flags) noexcept;

// The recorder's mixer step: for each capture device, every capture volume below half its
// range is raised to half; a volume at or above half is never lowered. The device's controls
// are those of the ALSA control device named like the PCM, else of the PCM's card. The first
// failure ends the step for the remaining devices and is returned; no device: S_FALSE.
HRESULT RaiseRecordingVolume() noexcept;

} // namespace Platform
