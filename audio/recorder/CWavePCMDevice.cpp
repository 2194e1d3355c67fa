/*
 * Drives the preferred wave input and output devices for a take through the notifications posted
 * to the owner window. Start* allocate two buffers and open a device. On*Open queues both buffers,
 * and On*Data or On*Done either appends the recorded bytes to the take or copies the next playback
 * chunk, then requeues the buffer. Once stop_ is set, each returned buffer tries to close the
 * device instead, and On*Close unprepares the headers, frees the buffers and forgets the handle.
 * Both directions share one pair of buffers and headers, so only one device can be open at a time.
 */
#include "audio/recorder/CWavePCMDevice.h"

#include "platform/debugout/DebugOutput.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace Platform;

namespace {

// A null handle matches nothing, so notifications that arrive after the device was forgotten are
// dropped.
template <typename Handle> bool Is(Handle open, WPARAM handle)
{
    return open != nullptr && reinterpret_cast<WPARAM>(open) == handle;
}

} // namespace

CWavePCMDevice::~CWavePCMDevice()
{
    FreeBuffers();
}

const char* CWavePCMDevice::AllocateBuffers(DWORD size) noexcept
{
    // Both allocations run before the check; FreeBuffers releases whichever one succeeded, since
    // free of a null pointer does nothing.
    buffer1_ = static_cast<char*>(std::malloc(size));
    buffer2_ = static_cast<char*>(std::malloc(size));
    if (buffer1_ == nullptr || buffer2_ == nullptr) {
        FreeBuffers();
        return kErrorMemory;
    }
    return nullptr;
}

template <typename Handle, typename Open>
const char* CWavePCMDevice::OpenDevice(Handle& handle, Open open, DWORD bufferBytes) noexcept
{
    if (DevicesOpen())
        return kErrorOpen;
    if (const char* error = AllocateBuffers(bufferBytes))
        return error;
    // Set before the open call because the open reads Format().
    SetFormat(Platform::kVoiceFormat);
    // Cleared here rather than at the open notification, so a stop that comes first counts.
    stop_ = 0;
    // With CALLBACK_WINDOW the MM_* notifications are posted to window_, so they run later on the
    // window's thread and never inside this call.
    if (open(&handle, WAVE_MAPPER, &Format(), reinterpret_cast<DWORD_PTR>(window_), 0,
             CALLBACK_WINDOW) != MMSYSERR_NOERROR) {
        // Cleared so that DevicesOpen reports false after a failed open.
        handle = nullptr;
        FreeBuffers();
        return kErrorOpen;
    }
    return nullptr;
}

void CWavePCMDevice::DescribeBuffers(DWORD size, DWORD flags, DWORD loops) noexcept
{
    // Recording passes flags 0 and loops 1; playback passes WHDR_BEGINLOOP | WHDR_ENDLOOP and 0.
    for (auto [header, buffer] : {std::pair{&header1_, buffer1_}, std::pair{&header2_, buffer2_}}) {
        *header = WAVEHDR{};
        header->lpData = buffer;
        header->dwBufferLength = size;
        header->dwFlags = flags;
        header->dwLoops = loops;
    }
}

void CWavePCMDevice::FreeBuffers() noexcept
{
    std::free(buffer1_);
    std::free(buffer2_);
    buffer1_ = buffer2_ = nullptr;
    // Zeroed so that no header keeps an lpData that points into freed memory.
    header1_ = WAVEHDR{};
    header2_ = WAVEHDR{};
}

void CWavePCMDevice::Tell(const void* bytes, std::size_t count) const
{
    if (listener_ && count > 0)
        listener_(static_cast<const std::uint8_t*>(bytes), count);
}

// ---- recording ----

const char* CWavePCMDevice::StartRecording() noexcept
{
    if (const char* error = OpenDevice(in_, &waveInOpen, kRecordBufferBytes))
        return error;
    DescribeBuffers(kRecordBufferBytes, 0, 1);
    if (waveInPrepareHeader(in_, &header1_, sizeof(WAVEHDR)) != MMSYSERR_NOERROR ||
        waveInPrepareHeader(in_, &header2_, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
        // Nothing is queued, so the close succeeds; its notifications carry a handle that is
        // no longer ours and are ignored.
        waveInUnprepareHeader(in_, &header1_, sizeof(WAVEHDR));
        waveInClose(in_);
        in_ = nullptr;
        FreeBuffers();
        return kErrorPrepare;
    }
    return nullptr;
}

void CWavePCMDevice::OnInputOpen(WPARAM handle) noexcept
{
    if (!Is(in_, handle))
        return;
    // Nothing has been queued yet, so the close is accepted at once.
    if (stop_ != 0) {
        CloseInput();
        return;
    }
    // The take is emptied only after the device reports open, so a start that fails keeps the
    // previous take.
    ClearTake();
    for (WAVEHDR* header : {&header1_, &header2_}) {
        if (waveInAddBuffer(in_, header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR)
            OutputDebugStringA("Error in waveInAddBuffer()");
    }
    recording_ = 1;
    if (waveInStart(in_) != MMSYSERR_NOERROR) {
        OutputDebugStringA("Error starting waveform record!");
        // The buffers are the device's until they come back: return them, and their
        // notifications close the device.
        stop_ = 1;
        // The reset returns both buffers as MM_WIM_DATA. Because stop_ is set, each of them calls
        // CloseInput, and the close is retried there if it is refused now.
        waveInReset(in_);
        CloseInput();
    }
}

void CWavePCMDevice::OnInputData(WPARAM handle, WAVEHDR* header) noexcept
{
    if (!Is(in_, handle) || header == nullptr)
        return;
    OutputDebugStringA("MM_WIM_DATA\r\n");
    // The clamp keeps the append and the listener inside the 16384-byte buffer.
    const DWORD recorded = std::min(header->dwBytesRecorded, header->dwBufferLength);
    bool grown = true;
    if (recorded > 0) {
        grown = SUCCEEDED(AppendToTake(header->lpData, recorded));
        Tell(header->lpData, recorded);
    }
    // Only the first failure resets the device; once stop_ is set, the reset has already been
    // issued.
    if (!grown && stop_ == 0) {
        // The recording ends at what the take holds; the other buffer must come back too.
        stop_ = 1;
        waveInReset(in_);
    }
    // The first returned buffer may have its close refused while the other buffer is still queued;
    // the second buffer's close then succeeds.
    if (stop_ == 0) {
        if (waveInAddBuffer(in_, header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR)
            OutputDebugStringA("Error in waveInAddBuffer()");
        return;
    }
    CloseInput();
}

void CWavePCMDevice::OnInputClose(WPARAM handle) noexcept
{
    if (!Is(in_, handle))
        return;
    // Both headers are unprepared before their memory is freed.
    waveInUnprepareHeader(in_, &header1_, sizeof(WAVEHDR));
    waveInUnprepareHeader(in_, &header2_, sizeof(WAVEHDR));
    FreeBuffers();
    recording_ = 0;
    in_ = nullptr;
    inClosing_ = false;
}

bool CWavePCMDevice::StopRecording() noexcept
{
    // Set even when no device is open; the next OpenDevice clears it again.
    stop_ = 1;
    if (in_ == nullptr || inClosing_)
        return true;
    // The returned buffers arrive as MM_WIM_DATA, where stop_ turns them into close attempts.
    if (waveInReset(in_) != MMSYSERR_NOERROR) {
        OutputDebugStringA("Error in waveInReset()");
        return false;
    }
    return true;
}

// Refused (WAVERR_STILLPLAYING) while the other buffer is still queued: its notification
// comes back here.
void CWavePCMDevice::CloseInput() noexcept
{
    if (!inClosing_ && waveInClose(in_) == MMSYSERR_NOERROR)
        inClosing_ = true;
}

// ---- playback ----

const char* CWavePCMDevice::StartPlayback() noexcept
{
    if (const char* error = OpenDevice(out_, &waveOutOpen, kPlayBufferBytes))
        return error;
    DescribeBuffers(kPlayBufferBytes, WHDR_BEGINLOOP | WHDR_ENDLOOP, 0);
    waveOutPrepareHeader(out_, &header1_, sizeof(WAVEHDR));
    waveOutPrepareHeader(out_, &header2_, sizeof(WAVEHDR));
    return nullptr;
}

// Copies the chunk of the take at `offset` (1600 bytes, or what is left) into the header's
// buffer and plays it. Never reads past the take.
bool CWavePCMDevice::QueueChunk(WAVEHDR* header, std::uint32_t offset) noexcept
{
    // Example: with a take of 4000 bytes and an offset of 3200, the length is 800, offset plus
    // length reaches 4000, and stop_ is set.
    const std::uint32_t length = std::min<std::uint32_t>(kPlayBufferBytes, TakeLength() - offset);
    // OnOutputDone derives the next offset from this value.
    position_ = offset;
    if (offset + length >= TakeLength())
        stop_ = 1;
    std::memcpy(header->lpData, Take() + offset, length);
    // Only the last chunk is shorter than 1600 bytes; no chunk is ever longer than the size the
    // header was prepared with.
    header->dwBufferLength = length;
    Tell(header->lpData, length);
    if (waveOutWrite(out_, header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
        // Setting stop_ makes the other buffer's MM_WOM_DONE close the device.
        stop_ = 1;
        return false;
    }
    return true;
}

void CWavePCMDevice::OnOutputOpen(WPARAM handle) noexcept
{
    if (!Is(out_, handle))
        return;
    position_ = 0;
    playing_ = 1;
    // An empty take closes at once; nothing is queued, so the close succeeds.
    if (stop_ != 0 || TakeLength() == 0) {
        CloseOutput();
        return;
    }
    // A take of 1000 bytes fills the first chunk, sets stop_, and so never queues the second
    // buffer.
    const bool queued = QueueChunk(&header1_, 0);
    if (queued && stop_ == 0)
        QueueChunk(&header2_, kPlayBufferBytes);
    if (!queued)
        CloseOutput();
}

void CWavePCMDevice::OnOutputDone(WPARAM handle, WAVEHDR* header) noexcept
{
    if (!Is(out_, handle) || header == nullptr)
        return;
    // The chunk queued last ends either 1600 bytes on or at the end of the take.
    const std::uint32_t next = position_ + kPlayBufferBytes;
    // Take of 4000 bytes: chunks at 0 and 1600 are queued. The first done queues 3200 and sets
    // stop_. The next done has its close refused while the last chunk plays, and the last done
    // closes the device.
    if (stop_ != 0 || next >= TakeLength() || outClosing_) {
        CloseOutput();
        return;
    }
    if (!QueueChunk(header, next))
        CloseOutput();
}

void CWavePCMDevice::OnOutputClose(WPARAM handle) noexcept
{
    if (!Is(out_, handle))
        return;
    waveOutUnprepareHeader(out_, &header1_, sizeof(WAVEHDR));
    waveOutUnprepareHeader(out_, &header2_, sizeof(WAVEHDR));
    FreeBuffers();
    position_ = 0;
    playing_ = 0;
    out_ = nullptr;
    outClosing_ = false;
}

void CWavePCMDevice::StopPlayback() noexcept
{
    stop_ = 1;
    // The reset returns the queued buffers as MM_WOM_DONE, and stop_ makes those notifications
    // close the device.
    if (out_ != nullptr && !outClosing_)
        waveOutReset(out_);
}

// Refused while the other buffer still plays: repeated at its notification.
void CWavePCMDevice::CloseOutput() noexcept
{
    if (!outClosing_ && waveOutClose(out_) == MMSYSERR_NOERROR)
        outClosing_ = true;
}

// ---- both ----

void CWavePCMDevice::CloseDevices() noexcept
{
    // Each reset comes first so that no buffer is still queued when the close is called.
    stop_ = 1;
    if (in_ != nullptr && !inClosing_) {
        if (waveInReset(in_) != MMSYSERR_NOERROR)
            OutputDebugStringA("Error in waveInReset()");
        CloseInput();
    }
    if (out_ != nullptr && !outClosing_) {
        waveOutReset(out_);
        CloseOutput();
    }
}
