// waveIn / waveOut over ALSA PCMs.
//
//   caller thread(s)                       device thread (one per open device)
//   ----------------                       -----------------------------------
//   waveXxxOpen ── starts ───────────────▶ OPEN notification
//   AddBuffer / Write ── queue_ ─────────▶ moves bytes between the PCM and the front header
//                                          (outside mutex_), then DATA / DONE for it
//   waveInStart ── started_ ─────────────▶ capture begins
//   waveXxxReset ── resetPending_ ───────▶ PCM dropped, every queued header returned with its
//                 ◀── resetPending_ cleared notification, then the caller is released
//   waveXxxClose ── closing_ ────────────▶ PCM drained (output) or dropped (input), CLOSE,
//                 ◀── joins                thread ends
//
// Headers change hands under mutex_: the caller sets WHDR_INQUEUE and queues, the device thread
// clears it and sets WHDR_DONE before it notifies, so the owner's window procedure sees the
// final header. No notification is made under mutex_ (a callback function may run user code).

#include "platform/wave/AlsaPcm.h"

#include "platform/debugout/DebugOutput.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

namespace Platform {
namespace {

enum class Direction { In, Out };

struct Notifier {
    DWORD type = CALLBACK_NULL;
    DWORD_PTR callback = 0;
    DWORD_PTR instance = 0;

    void operator()(DWORD_PTR handle, UINT message, WAVEHDR* header) const
    {
        const auto param = reinterpret_cast<DWORD_PTR>(header);
        if (type == CALLBACK_WINDOW)
            PostMessageA(reinterpret_cast<HWND>(callback), message, handle,
                         static_cast<LPARAM>(param));
        else if (type == CALLBACK_FUNCTION)
            reinterpret_cast<WAVECALLBACK>(callback)(reinterpret_cast<void*>(handle), message,
                                                     instance, param, 0);
    }
};

class Device {
public:
    Device(Direction direction, snd_pcm_t* pcm, const WAVEFORMATEX& format, Notifier notify)
        : direction_(direction), pcm_(pcm), frameBytes_(format.nBlockAlign),
          // One period's worth of frames per transfer: 20 ms, so a reset is felt quickly.
          chunkFrames_(std::max<DWORD>(1, format.nSamplesPerSec / 50)), notify_(notify)
    {
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    Direction GetDirection() const { return direction_; }

    void Start(DWORD_PTR handle)
    {
        thread_ = std::thread([this, handle] { Run(handle); });
    }

    MMRESULT Prepare(WAVEHDR* header)
    {
        std::lock_guard lock(mutex_);
        header->dwFlags |= WHDR_PREPARED;
        return MMSYSERR_NOERROR;
    }

    MMRESULT Unprepare(WAVEHDR* header)
    {
        std::lock_guard lock(mutex_);
        if (header->dwFlags & WHDR_INQUEUE)
            return WAVERR_STILLPLAYING;
        header->dwFlags &= ~WHDR_PREPARED;
        return MMSYSERR_NOERROR;
    }

    MMRESULT Queue(WAVEHDR* header)
    {
        std::lock_guard lock(mutex_);
        if (closing_)
            return MMSYSERR_INVALHANDLE;
        if (!(header->dwFlags & WHDR_PREPARED))
            return WAVERR_UNPREPARED;
        if (header->dwFlags & WHDR_INQUEUE)
            return WAVERR_STILLPLAYING;
        if (direction_ == Direction::In)
            header->dwBytesRecorded = 0;
        header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
        try {
            queue_.push_back(header);
        } catch (const std::bad_alloc&) {
            header->dwFlags &= ~WHDR_INQUEUE;
            return MMSYSERR_NOMEM;
        }
        wake_.notify_all();
        return MMSYSERR_NOERROR;
    }

    MMRESULT StartCapture()
    {
        std::lock_guard lock(mutex_);
        started_ = true;
        wake_.notify_all();
        return MMSYSERR_NOERROR;
    }

    // Waits until the device thread has returned every queued header.
    MMRESULT Reset()
    {
        if (std::this_thread::get_id() == thread_.get_id())
            return MMSYSERR_ERROR; // from a callback function: the device thread would wait on
                                   // itself
        std::unique_lock lock(mutex_);
        resetPending_ = true;
        wake_.notify_all();
        wake_.wait(lock, [this] { return !resetPending_; });
        return MMSYSERR_NOERROR;
    }

    // First half of a close: refused while headers are queued, else no new work is accepted.
    MMRESULT BeginClose()
    {
        if (std::this_thread::get_id() == thread_.get_id())
            return MMSYSERR_ERROR;
        std::lock_guard lock(mutex_);
        if (closing_)
            return MMSYSERR_INVALHANDLE;
        if (!queue_.empty())
            return WAVERR_STILLPLAYING;
        closing_ = true;
        wake_.notify_all();
        return MMSYSERR_NOERROR;
    }

    // Second half: the thread makes the close notification and ends; then the PCM goes.
    void FinishClose()
    {
        if (thread_.joinable())
            thread_.join();
        pcm_.Reset();
    }

private:
    void Run(DWORD_PTR handle)
    {
        const bool input = direction_ == Direction::In;
        notify_(handle, input ? MM_WIM_OPEN : MM_WOM_OPEN, nullptr);
        std::unique_lock lock(mutex_);
        for (;;) {
            if (resetPending_) {
                snd_pcm_drop(pcm_.Get());
                ReturnAll(lock, handle);
                snd_pcm_prepare(pcm_.Get());
                started_ = false;
                resetPending_ = false;
                wake_.notify_all();
                continue;
            }
            if (queue_.empty() && closing_)
                break;
            const bool ready =
                input ? started_ && !queue_.empty() && !inputEnded_ : !queue_.empty();
            if (!ready) {
                wake_.wait(lock);
                continue;
            }
            if (input)
                CaptureInto(lock, handle);
            else
                PlayFrom(lock, handle);
        }
        // Output plays what it was given to the end; input has nothing worth keeping.
        if (input)
            snd_pcm_drop(pcm_.Get());
        else
            snd_pcm_drain(pcm_.Get());
        lock.unlock();
        notify_(handle, input ? MM_WIM_CLOSE : MM_WOM_CLOSE, nullptr);
    }

    // Called with the lock held and the front header queued; moves one chunk.
    void CaptureInto(std::unique_lock<std::mutex>& lock, DWORD_PTR handle)
    {
        WAVEHDR* header = queue_.front();
        const DWORD room = header->dwBufferLength - header->dwBytesRecorded;
        if (room < frameBytes_) {
            Complete(lock, handle, MM_WIM_DATA);
            return;
        }
        const auto frames = std::min<snd_pcm_uframes_t>(room / frameBytes_, chunkFrames_);
        char* into = header->lpData + header->dwBytesRecorded;
        lock.unlock();
        const snd_pcm_sframes_t n = Alsa::ReadFrames(pcm_.Get(), into, frames);
        lock.lock();
        if (n > 0) {
            header->dwBytesRecorded += static_cast<DWORD>(n) * frameBytes_;
            return;
        }
        // A source that has ended (a file) or failed: keep what was captured, hand the rest
        // back only through a reset.
        if (n < 0)
            DebugPrintf("waveIn: capture failed: %s\r\n", snd_strerror(static_cast<int>(n)));
        inputEnded_ = true;
    }

    void PlayFrom(std::unique_lock<std::mutex>& lock, DWORD_PTR handle)
    {
        WAVEHDR* header = queue_.front();
        if (played_ + frameBytes_ > header->dwBufferLength) {
            Complete(lock, handle, MM_WOM_DONE);
            return;
        }
        const auto frames = std::min<snd_pcm_uframes_t>(
            (header->dwBufferLength - played_) / frameBytes_, chunkFrames_);
        const char* from = header->lpData + played_;
        lock.unlock();
        const snd_pcm_sframes_t n = Alsa::WriteFrames(pcm_.Get(), from, frames);
        lock.lock();
        if (n >= 0) {
            played_ += static_cast<DWORD>(n) * frameBytes_;
            return;
        }
        DebugPrintf("waveOut: playback failed: %s\r\n", snd_strerror(static_cast<int>(n)));
        played_ = header->dwBufferLength; // give the buffer back rather than retry forever
    }

    // Pops the front header, marks it done and notifies; the lock is released meanwhile.
    void Complete(std::unique_lock<std::mutex>& lock, DWORD_PTR handle, UINT message)
    {
        WAVEHDR* header = queue_.front();
        queue_.pop_front();
        played_ = 0;
        header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        lock.unlock();
        notify_(handle, message, header);
        lock.lock();
    }

    void ReturnAll(std::unique_lock<std::mutex>& lock, DWORD_PTR handle)
    {
        const UINT message = direction_ == Direction::In ? MM_WIM_DATA : MM_WOM_DONE;
        while (!queue_.empty())
            Complete(lock, handle, message);
        inputEnded_ = false;
    }

    const Direction direction_;
    Alsa::PcmHandle pcm_;
    const DWORD frameBytes_;
    const snd_pcm_uframes_t chunkFrames_;
    const Notifier notify_;
    std::thread thread_;

    // State below is protected by mutex_.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<WAVEHDR*> queue_;
    bool started_ = false;
    bool resetPending_ = false;
    bool closing_ = false;
    bool inputEnded_ = false; // the capture source returned nothing: wait for a reset or close
    DWORD played_ = 0;        // bytes of the front output header already written
};

// Handles are numbers into this table (never reused), so a stale handle is simply unknown.
class DeviceTable {
public:
    DWORD_PTR Add(std::shared_ptr<Device> device)
    {
        std::lock_guard lock(mutex_);
        const DWORD_PTR handle = next_++;
        devices_.emplace(handle, std::move(device));
        return handle;
    }

    std::shared_ptr<Device> Find(DWORD_PTR handle, Direction direction)
    {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(handle);
        if (it == devices_.end() || it->second->GetDirection() != direction)
            return nullptr;
        return it->second;
    }

    void Remove(DWORD_PTR handle)
    {
        std::lock_guard lock(mutex_);
        devices_.erase(handle);
    }

private:
    std::mutex mutex_;
    std::unordered_map<DWORD_PTR, std::shared_ptr<Device>> devices_; // guarded by mutex_
    DWORD_PTR next_ = 1;                                             // guarded by mutex_
};

DeviceTable& Devices()
{
    static DeviceTable table;
    return table;
}

bool IsKnownDevice(UINT deviceId)
{
    return deviceId == WAVE_MAPPER || deviceId == 0;
}

MMRESULT Open(Direction direction, DWORD_PTR* handle, UINT deviceId, const WAVEFORMATEX* format,
              DWORD_PTR callback, DWORD_PTR instance, DWORD flags)
{
    const bool query = flags & WAVE_FORMAT_QUERY;
    if (!format || (!handle && !query))
        return MMSYSERR_INVALPARAM;
    if (!IsKnownDevice(deviceId))
        return MMSYSERR_BADDEVICEID;
    const DWORD type = flags & CALLBACK_TYPEMASK;
    if (type != CALLBACK_NULL && type != CALLBACK_WINDOW && type != CALLBACK_FUNCTION)
        return MMSYSERR_INVALFLAG;
    if (type == CALLBACK_FUNCTION && !callback)
        return MMSYSERR_INVALPARAM;
    if (!Alsa::IsSupportedFormat(*format))
        return WAVERR_BADFORMAT;

    const bool input = direction == Direction::In;
    snd_pcm_t* pcm = nullptr;
    const MMRESULT opened =
        Alsa::OpenPcm(input ? Alsa::CaptureDeviceName() : Alsa::PlaybackDeviceName(),
                      input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK, *format, &pcm);
    if (opened != MMSYSERR_NOERROR)
        return opened;
    if (query) {
        snd_pcm_close(pcm);
        return MMSYSERR_NOERROR;
    }
    std::shared_ptr<Device> device;
    try {
        // From here the device owns the PCM.
        device =
            std::make_shared<Device>(direction, pcm, *format, Notifier{type, callback, instance});
    } catch (const std::bad_alloc&) {
        snd_pcm_close(pcm);
        return MMSYSERR_NOMEM;
    }
    DWORD_PTR id = 0;
    try {
        id = Devices().Add(device);
        device->Start(id);
    } catch (const std::exception&) {
        if (id)
            Devices().Remove(id);
        return MMSYSERR_NOMEM;
    }
    *handle = id;
    return MMSYSERR_NOERROR;
}

MMRESULT Close(Direction direction, DWORD_PTR handle)
{
    std::shared_ptr<Device> device = Devices().Find(handle, direction);
    if (!device)
        return MMSYSERR_INVALHANDLE;
    if (MMRESULT refused = device->BeginClose(); refused != MMSYSERR_NOERROR)
        return refused;
    Devices().Remove(handle);
    device->FinishClose();
    return MMSYSERR_NOERROR;
}

bool IsUsableHeader(const WAVEHDR* header, UINT size)
{
    return header && size >= sizeof(WAVEHDR) && header->lpData;
}

template <typename Step>
MMRESULT WithHeader(Direction direction, DWORD_PTR handle, WAVEHDR* header, UINT size, Step step)
{
    std::shared_ptr<Device> device = Devices().Find(handle, direction);
    if (!device)
        return MMSYSERR_INVALHANDLE;
    if (!IsUsableHeader(header, size))
        return MMSYSERR_INVALPARAM;
    return step(*device, header);
}

template <typename Step> MMRESULT WithDevice(Direction direction, DWORD_PTR handle, Step step)
{
    std::shared_ptr<Device> device = Devices().Find(handle, direction);
    return device ? step(*device) : MMSYSERR_INVALHANDLE;
}

DWORD_PTR Id(HWAVEIN handle)
{
    return reinterpret_cast<DWORD_PTR>(handle);
}

DWORD_PTR Id(HWAVEOUT handle)
{
    return reinterpret_cast<DWORD_PTR>(handle);
}

} // namespace

UINT waveInGetNumDevs() noexcept
{
    Alsa::RouteErrorsToDebugOutput();
    snd_pcm_t* pcm = nullptr;
    try {
        if (snd_pcm_open(&pcm, Alsa::CaptureDeviceName().c_str(), SND_PCM_STREAM_CAPTURE,
                         SND_PCM_NONBLOCK) < 0)
            return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    snd_pcm_close(pcm);
    return 1;
}

MMRESULT waveInGetDevCapsA(UINT_PTR deviceId, WAVEINCAPSA* caps, UINT size) noexcept
{
    if (!caps || size < sizeof(WAVEINCAPSA))
        return MMSYSERR_INVALPARAM;
    const UINT_PTR index = deviceId == WAVE_MAPPER ? 0 : deviceId;
    if (index >= waveInGetNumDevs())
        return MMSYSERR_BADDEVICEID;
    try {
        const std::string name = Alsa::CaptureDeviceName();
        WAVEINCAPSA filled{};
        std::strncpy(filled.szPname, name.c_str(), sizeof filled.szPname - 1);
        filled.vDriverVersion = 0x0100;
        filled.dwFormats =
            WAVE_FORMAT_1M08 | WAVE_FORMAT_1S08 | WAVE_FORMAT_1M16 | WAVE_FORMAT_1S16;
        filled.wChannels = 2;
        *caps = filled;
    } catch (const std::bad_alloc&) {
        return MMSYSERR_NOMEM;
    }
    return MMSYSERR_NOERROR;
}

namespace {

// Open, with the new device's number handed out as the caller's handle type (not for a
// format query, which opens nothing).
template <class Handle>
MMRESULT OpenAs(Direction direction, Handle* handle, UINT deviceId, const WAVEFORMATEX* format,
                DWORD_PTR callback, DWORD_PTR instance, DWORD flags) noexcept
{
    DWORD_PTR id = 0;
    const MMRESULT result =
        Open(direction, handle ? &id : nullptr, deviceId, format, callback, instance, flags);
    if (result == MMSYSERR_NOERROR && handle && !(flags & WAVE_FORMAT_QUERY))
        *handle = reinterpret_cast<Handle>(id);
    return result;
}

} // namespace

MMRESULT waveInOpen(HWAVEIN* handle, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                    DWORD_PTR instance, DWORD flags) noexcept
{
    return OpenAs(Direction::In, handle, deviceId, format, callback, instance, flags);
}

MMRESULT waveInClose(HWAVEIN handle) noexcept
{
    return Close(Direction::In, Id(handle));
}

MMRESULT waveInPrepareHeader(HWAVEIN handle, WAVEHDR* header, UINT size) noexcept
{
    return WithHeader(Direction::In, Id(handle), header, size,
                      [](Device& d, WAVEHDR* h) { return d.Prepare(h); });
}

MMRESULT waveInUnprepareHeader(HWAVEIN handle, WAVEHDR* header, UINT size) noexcept
{
    return WithHeader(Direction::In, Id(handle), header, size,
                      [](Device& d, WAVEHDR* h) { return d.Unprepare(h); });
}

MMRESULT waveInAddBuffer(HWAVEIN handle, WAVEHDR* header, UINT size) noexcept
{
    return WithHeader(Direction::In, Id(handle), header, size,
                      [](Device& d, WAVEHDR* h) { return d.Queue(h); });
}

MMRESULT waveInStart(HWAVEIN handle) noexcept
{
    return WithDevice(Direction::In, Id(handle), [](Device& d) { return d.StartCapture(); });
}

MMRESULT waveInReset(HWAVEIN handle) noexcept
{
    return WithDevice(Direction::In, Id(handle), [](Device& d) { return d.Reset(); });
}

MMRESULT waveOutOpen(HWAVEOUT* handle, UINT deviceId, const WAVEFORMATEX* format,
                     DWORD_PTR callback, DWORD_PTR instance, DWORD flags) noexcept
{
    return OpenAs(Direction::Out, handle, deviceId, format, callback, instance, flags);
}

MMRESULT waveOutClose(HWAVEOUT handle) noexcept
{
    return Close(Direction::Out, Id(handle));
}

MMRESULT waveOutPrepareHeader(HWAVEOUT handle, WAVEHDR* header, UINT size) noexcept
{
    return WithHeader(Direction::Out, Id(handle), header, size,
                      [](Device& d, WAVEHDR* h) { return d.Prepare(h); });
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT handle, WAVEHDR* header, UINT size) noexcept
{
    return WithHeader(Direction::Out, Id(handle), header, size,
                      [](Device& d, WAVEHDR* h) { return d.Unprepare(h); });
}

MMRESULT waveOutWrite(HWAVEOUT handle, WAVEHDR* header, UINT size) noexcept
{
    return WithHeader(Direction::Out, Id(handle), header, size,
                      [](Device& d, WAVEHDR* h) { return d.Queue(h); });
}

MMRESULT waveOutReset(HWAVEOUT handle) noexcept
{
    return WithDevice(Direction::Out, Id(handle), [](Device& d) { return d.Reset(); });
}

} // namespace Platform
