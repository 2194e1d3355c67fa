#include "audio/recorder/CRecordVoice.h"

#include "platform/debugout/DebugOutput.h"
#include "platform/shell/Shell.h"
#include "platform/wave/Wave.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <new>

using namespace Platform;

namespace {

constexpr const char* kWindowClass = "ORVRecordVoiceWindow";

// How long a stop or Close waits for a device's own notifications (the buffers it hands back,
// then its close). They are posted before the reset and close calls return, so this bound is
// only reached when the device layer breaks its promise.
constexpr auto kNotificationBound = std::chrono::seconds(2);

// Handles `window`'s messages from `first` to `last` (0, 0: all) while `busy()`, at most
// kNotificationBound. False when the bound ran out first.
template <typename Busy>
bool HandleNotificationsWhile(HWND window, UINT first, UINT last, Busy busy)
{
    const auto deadline = std::chrono::steady_clock::now() + kNotificationBound;
    MSG msg;
    while (busy()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (PeekMessageA(&msg, window, first, last, PM_REMOVE))
            DispatchMessageA(&msg);
        else
            WaitMessage(10);
    }
    return true;
}

bool RegisterWindowClass()
{
    static const ATOM atom = [] {
        WNDCLASSA cls;
        cls.lpfnWndProc = &CRecordVoice::WindowProc;
        cls.lpszClassName = kWindowClass;
        return RegisterClassA(&cls);
    }();
    return atom != 0;
}

std::string TakeName()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char name[32];
    std::snprintf(name, sizeof name, "%04d%02d%02d%02d%02d%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return name;
}

} // namespace

CRecordVoice::~CRecordVoice()
{
    Close();
}

void CRecordVoice::RaiseRecordingVolume() noexcept
{
    Platform::RaiseRecordingVolume();
}

void CRecordVoice::Init() noexcept
{
    if (window_ == nullptr) {
        if (!RegisterWindowClass())
            return;
        window_ = CreateWindowExA(0, kWindowClass, nullptr, WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
        if (window_ == nullptr)
            return;
        SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    if (!engine_)
        engine_.reset(new (std::nothrow) CWavePCMDevice(window_));
}

bool CRecordVoice::Started(const char* error)
{
    if (error == nullptr)
        return true;
    lastError_ = error;
    return false;
}

bool CRecordVoice::Record() noexcept
{
    return engine_ && Started(engine_->StartRecording());
}

bool CRecordVoice::MicPlay() noexcept
{
    return engine_ && Started(engine_->StartPlayback());
}

void CRecordVoice::StopPlay() noexcept
{
    if (engine_)
        engine_->StopPlayback();
}

bool CRecordVoice::StopRecord() noexcept
{
    if (!engine_)
        return false;
    return StopRecordInto(DocumentsFolder());
}

bool CRecordVoice::StopRecordInto(const std::string& folder) noexcept
{
    if (!engine_)
        return false;
    // The reset hands back the buffers the device held, the one it was filling included, as
    // notifications to this thread; the take is saved once they have joined it, so the files
    // hold every sample captured up to the stop.
    if (engine_->StopRecording() &&
        !HandleNotificationsWhile(window_, MM_WIM_OPEN, MM_WIM_DATA,
                                  [this] { return engine_->Recording(); }))
        OutputDebugStringA("CRecordVoice::StopRecord - the input device kept its buffers\r\n");
    if (folder.empty())
        return false; // no Documents folder: never fall back to the root
    try {
        const std::string base = folder + "/" + TakeName();
        const std::string pcm = base + ".pcm";
        if (FAILED(engine_->SaveAlaw(pcm.c_str())))
            return false;
        pcmFilePath_ = pcm;
        const std::string wav = base + ".wav";
        if (FAILED(engine_->SaveWave(wav.c_str())))
            return false;
        wavFilePath_ = wav;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void CRecordVoice::Close() noexcept
{
    if (engine_) {
        engine_->CloseDevices();
        if (!HandleNotificationsWhile(window_, 0, 0, [this] { return engine_->DevicesOpen(); })) {
            // A device that never closed may still write into the engine's buffers: losing
            // the engine is the lesser harm.
            OutputDebugStringA("CRecordVoice::Close - a sound device did not close\r\n");
            (void)engine_.release();
        }
        engine_.reset();
    }
    if (window_ != nullptr) {
        DestroyWindow(window_);
        window_ = nullptr;
    }
}

LRESULT CRecordVoice::ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message < MM_WOM_OPEN || message > MM_WIM_DATA)
        return DefWindowProcA(hwnd, message, wParam, lParam);
    if (engine_) {
        auto* header = reinterpret_cast<WAVEHDR*>(lParam);
        switch (message) {
        case MM_WOM_OPEN:
            engine_->OnOutputOpen(wParam);
            break;
        case MM_WOM_CLOSE:
            engine_->OnOutputClose(wParam);
            break;
        case MM_WOM_DONE:
            engine_->OnOutputDone(wParam, header);
            break;
        case MM_WIM_OPEN:
            engine_->OnInputOpen(wParam);
            break;
        case MM_WIM_CLOSE:
            engine_->OnInputClose(wParam);
            break;
        case MM_WIM_DATA:
            engine_->OnInputData(wParam, header);
            break;
        default:
            break;
        }
    }
    return 0;
}

LRESULT CRecordVoice::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<CRecordVoice*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (self == nullptr)
        return DefWindowProcA(hwnd, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        const LRESULT result = DefWindowProcA(hwnd, message, wParam, lParam);
        self->OnFinalMessage(hwnd);
        return result;
    }
    return self->ProcessWindowMessage(hwnd, message, wParam, lParam);
}

void CRecordVoice::OnFinalMessage(HWND) {}
