// CRecordVoice: the voice recorder a page drives through the scripting object. It owns a
// hidden window that receives the sound devices' notifications and the engine
// (CWavePCMDevice) that records, plays and saves the take.
//
// Thread rule: every member is called on one thread, the one that calls Init; the devices'
// notifications are window messages, handled only while that thread runs its message loop
// (GetMessage/DispatchMessage, or PeekMessage). Recording and playing progress only then;
// StopRecord and Close also handle the window's pending device notifications themselves.
//
// Not initialised: Record and MicPlay answer false, StopRecord answers false and writes
// nothing, StopPlay and Close do nothing.
#pragma once

#include "audio/recorder/CWavePCMDevice.h"
#include "platform/msgqueue/MsgQueue.h"

#include <memory>
#include <string>

class CRecordVoice {
public:
    CRecordVoice() = default;
    virtual ~CRecordVoice(); // Close()
    CRecordVoice(const CRecordVoice&) = delete;
    CRecordVoice& operator=(const CRecordVoice&) = delete;

    // Raises every capture volume below half its range to half (never lowers one).
    void RaiseRecordingVolume() noexcept;

    // Creates the window and the engine when missing; a second call keeps both. Without a
    // window (creation failed) no engine is made.
    void Init() noexcept;

    // Opens the input device; recording starts once the thread handles the open notification.
    // False, with LastError() set, when there is no engine, a recording or playback is still
    // open, or the device cannot be opened or prepared (nothing stays open then).
    bool Record() noexcept;

    // Stops the recording and saves the take into `folder` as "<UTC yyyymmddhhmmss>.pcm"
    // (A-law) and ".wav". The buffers the device still held, the one it was filling included,
    // are handled here first (this window's input notifications only, at most 2 s): the files
    // hold every sample captured up to the stop, and the input device is closed on return.
    // True when both files were written; false without writing for an empty take or folder.
    // PCMFilePath() is set once the A-law file is written, WAVFilePath() once the WAV file is; a
    // failed save leaves the one not reached as it was.
    bool StopRecordInto(const std::string& folder) noexcept;
    // The same into the user's Documents folder (Platform::DocumentsFolder).
    bool StopRecord() noexcept;

    // Opens the output device and plays the take in 1600-byte chunks from the open
    // notification on; the device closes by itself after the last chunk. As Record otherwise.
    bool MicPlay() noexcept;
    // Returns the queued chunks; the device then closes.
    void StopPlay() noexcept;

    // Stops and closes both devices, handling their remaining notifications here, then deletes
    // the engine and destroys the window: nothing of the recorder runs after this returns.
    void Close() noexcept;

    const std::string& LastError() const { return lastError_; }
    const std::string& PCMFilePath() const { return pcmFilePath_; }
    const std::string& WAVFilePath() const { return wavFilePath_; }

    HWND Window() const { return window_; }
    // The engine, owned by the recorder; null before Init and after Close.
    CWavePCMDevice* Engine() const { return engine_.get(); }

    // The window's message handler: the six device notifications (0 when handled), everything
    // else to DefWindowProcA.
    virtual LRESULT ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    // Called after the window's last message (WM_NCDESTROY); the recorder stays alive.
    virtual void OnFinalMessage(HWND hwnd);

private:
    bool Started(const char* error);

    HWND window_ = nullptr;
    std::unique_ptr<CWavePCMDevice> engine_;
    std::string lastError_;
    std::string pcmFilePath_;
    std::string wavFilePath_;
};
