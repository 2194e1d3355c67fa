// CWavePCMDevice: the sound-device side of a voice take. It records from the preferred input
// device into the take and plays the take back on the preferred output device, both driven by
// the devices' window notifications (platform/wave/Wave.h) posted to one window.
//
//   Start*() ──open──▶ device ──MM_*_OPEN──▶ On*Open: queue buffers 1 and 2
//                      device ──DATA/DONE──▶ On*Data/Done: take grows / next chunk, requeue
//   Stop / end of take ─────────────────────▶ reset, then close once both buffers are back
//                      device ──MM_*_CLOSE─▶ On*Close: unprepare, free, device forgotten
//
// Every member runs on the thread that owns the notification window; nothing is locked.
// A device counts as open from its open call until its close notification has been handled;
// notifications carrying another handle (left over from a device already given up) are ignored.
#pragma once

#include "audio/CWavePCM.h"
#include "platform/wave/Wave.h"

#include <cstddef>
#include <cstdint>
#include <functional>

class CWavePCMDevice : public CWavePCM {
public:
    static constexpr DWORD kRecordBufferBytes = 16384; // 1.024 s of voice
    static constexpr DWORD kPlayBufferBytes = 1600;    // 0.1 s of voice

    // Start failures, as the recorder reports them.
    static constexpr const char* kErrorOpen = "Error opening waveform audio!";
    static constexpr const char* kErrorPrepare = "Error in waveInPrepareHeader()";
    static constexpr const char* kErrorMemory = "Error allocating memory!";

    // `window` receives the devices' notifications and passes them to the On* members.
    explicit CWavePCMDevice(HWND window) noexcept : window_(window) {}
    // The devices must be closed by then (CloseDevices until DevicesOpen is false): a device
    // still open would write into freed buffers. Frees what is left.
    ~CWavePCMDevice() override;

    // Opens the input device with two 16384-byte buffers; recording starts at MM_WIM_OPEN.
    // nullptr on success, else one of the kError texts with nothing left open or allocated.
    // Refused with kErrorOpen while either device is open (the buffers are shared).
    const char* StartRecording() noexcept;
    // Opens the output device with two 1600-byte buffers; the take plays from MM_WOM_OPEN.
    // As StartRecording.
    const char* StartPlayback() noexcept;

    // Both return the queued buffers; the device closes once they are handled. A stop before
    // the open notification is honoured there. False when the reset itself failed.
    bool StopRecording() noexcept;
    void StopPlayback() noexcept;

    // Stops both devices and closes them now; their remaining notifications (the returned
    // buffers, then the close) are already posted when this returns, so handling this window's
    // pending messages brings DevicesOpen to false.
    void CloseDevices() noexcept;

    bool DevicesOpen() const { return in_ != nullptr || out_ != nullptr; }
    bool Recording() const { return in_ != nullptr; }
    bool Playing() const { return out_ != nullptr; }
    // Byte offset in the take of the chunk queued last.
    std::uint32_t PlaybackPosition() const { return position_; }

    // Called with the bytes of every buffer recorded or chunk queued for playing (a level
    // meter), on the window's thread. May be empty.
    using BufferListener = std::function<void(const std::uint8_t* bytes, std::size_t count)>;
    void SetBufferListener(BufferListener listener) { listener_ = std::move(listener); }

    // The six notifications; `handle` is the message's wParam.
    void OnInputOpen(WPARAM handle) noexcept;
    void OnInputData(WPARAM handle, WAVEHDR* header) noexcept;
    void OnInputClose(WPARAM handle) noexcept;
    void OnOutputOpen(WPARAM handle) noexcept;
    void OnOutputDone(WPARAM handle, WAVEHDR* header) noexcept;
    void OnOutputClose(WPARAM handle) noexcept;

private:
    const char* AllocateBuffers(DWORD size) noexcept;
    // Allocates the buffers and opens the device with notifications to the window; on failure
    // nothing stays open or allocated.
    template <typename Handle, typename Open>
    const char* OpenDevice(Handle& handle, Open open, DWORD bufferBytes) noexcept;
    void DescribeBuffers(DWORD size, DWORD flags, DWORD loops) noexcept;
    void FreeBuffers() noexcept;
    void CloseInput() noexcept;
    void CloseOutput() noexcept;
    bool QueueChunk(WAVEHDR* header, std::uint32_t offset) noexcept;
    void Tell(const void* bytes, std::size_t count) const;

    HWND window_;
    int stop_ = 0;      // 1 once a stop is requested or the last chunk is queued
    int recording_ = 0; // between the input device's open and close notifications
    int playing_ = 0;   // between the output device's open and close notifications
    std::uint32_t position_ = 0;
    HWAVEIN in_ = nullptr;
    HWAVEOUT out_ = nullptr;
    // A close call succeeded; only the close notification is still to come.
    bool inClosing_ = false;
    bool outClosing_ = false;
    char* buffer1_ = nullptr; // malloc'd; owned until the device's close notification
    char* buffer2_ = nullptr;
    WAVEHDR header1_{};
    WAVEHDR header2_{};
    BufferListener listener_;
};
