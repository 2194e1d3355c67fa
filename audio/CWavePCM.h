// CWavePCM: one voice take as 16-bit samples with its wave format, and the three voice file
// operations (docs/formats/wav.md for both file forms).
//
// Results: S_OK, or a failure HRESULT (a caller that wants the historic 1/0 takes
// SUCCEEDED()). Failures leave the target as it was: each file is written under a temporary
// name and renamed into place only when complete. Each failure also writes one line
// "CWavePCM::<operation>(<paths>) - hr=0x%x\r\n" to the debug output.
//
// One thread at a time per object; separate objects share nothing. The sound-device side
// (audio/recorder/CWavePCMDevice.h) derives from this class, so this header names no device
// type and the client library that links it needs no sound system.
#pragma once

#include "platform/comlite/Win32Errors.h"
#include "platform/wave/WaveFormat.h"

#include <cstdint>

namespace Audio {

// Win32 numbers the voice operations report (as HRESULT_FROM_WIN32). The errno values named
// are those the one conversion turns into them.
constexpr long kErrorFileNotFound = ERROR_FILE_NOT_FOUND;      // ENOENT
constexpr long kErrorPathNotFound = ERROR_PATH_NOT_FOUND;      // ENOTDIR
constexpr long kErrorAccessDenied = ERROR_ACCESS_DENIED;       // EPERM, EISDIR
constexpr long kErrorBadFormat = ERROR_BAD_FORMAT;             // a take that is not 16-bit mono PCM
constexpr long kErrorWriteFault = ERROR_WRITE_FAULT;           // other write errors
constexpr long kErrorReadFault = ERROR_READ_FAULT;             // other read errors
constexpr long kErrorHandleEof = ERROR_HANDLE_EOF;             // ENODATA: the source shrank
constexpr long kErrorDiskFull = ERROR_DISK_FULL;               // ENOSPC
constexpr long kErrorNameTooLong = ERROR_FILENAME_EXCED_RANGE; // ENAMETOOLONG
// EFBIG, or more data than a WAV header can describe.
constexpr long kErrorFileTooLarge = ERROR_FILE_TOO_LARGE;
constexpr long kErrorNoData = ERROR_NO_DATA; // an empty take saved in A-law form

} // namespace Audio

class CWavePCM {
public:
    // Starts with an empty take and the voice format (Platform::kVoiceFormat), so a save before
    // any device was opened still has a valid block to work from.
    CWavePCM() noexcept;
    virtual ~CWavePCM();
    CWavePCM(const CWavePCM&) = delete;
    CWavePCM& operator=(const CWavePCM&) = delete;

    // Writes the take as headerless A-law, one code per 16-bit sample (take length / 2
    // samples; an odd last byte is dropped). HRESULT_FROM_WIN32(Audio::kErrorNoData) for an
    // empty take, writing nothing; HRESULT_FROM_WIN32(Audio::kErrorBadFormat) unless the
    // format block says 16-bit mono PCM (block alignment 2); else file errors
    // (platform/file/FileIO.h).
    HRESULT SaveAlaw(const char* path);

    // Writes the 44-byte header from the format block and the take as it is. An empty take
    // gives a 44-byte file. HRESULT_FROM_WIN32(Audio::kErrorFileTooLarge) for a take too long
    // for the header's 32-bit size fields; else file errors.
    HRESULT SaveWave(const char* path);

    // Converts the A-law file `source` into the WAV file `target` (data length = 2 x source
    // size) in bounded memory, whatever the source's size. Sets the format block to the voice
    // format; the take is not touched. Source and target may be the same file: the WAV then
    // replaces the A-law file. HRESULT_FROM_WIN32(Audio::kErrorFileTooLarge) for a source of
    // more than kMaxAlawSource bytes, writing nothing; E_INVALIDARG when the source is not a
    // regular file; else file errors.
    //
    // A symbolic link at `target`: Follow (every save of this class) writes the regular file it
    // names and keeps the link; Replace renames the WAV over the link itself, never writing
    // where it points, as a download does with every file it writes.
    enum class LinkAtTarget { Follow, Replace };
    HRESULT ConvertAlawToWave(const char* source, const char* target,
                              LinkAtTarget link = LinkAtTarget::Follow);

    // The longest A-law file whose WAV form a header can describe (just under 2 GiB).
    static constexpr std::uint64_t kMaxAlawSource = Platform::kMaxWavDataLength / 2;

    // The take: 16-bit little-endian samples laid end to end. Owned by the object; the pointer
    // is valid until the next AppendToTake or ClearTake (nullptr while empty).
    const std::uint8_t* Take() const { return take_; }
    std::uint32_t TakeLength() const { return takeLength_; }
    // Grows the take by exactly `count` bytes. E_OUTOFMEMORY, or
    // HRESULT_FROM_WIN32(Audio::kErrorFileTooLarge) past 4 GiB; either way the take keeps its
    // earlier contents.
    HRESULT AppendToTake(const void* bytes, std::uint32_t count);
    void ClearTake();

    const WAVEFORMATEX& Format() const { return format_; }
    void SetFormat(const WAVEFORMATEX& format) { format_ = format; }

private:
    std::uint8_t* take_ = nullptr; // malloc'd: the recorder grows it one block at a time
    std::uint32_t takeLength_ = 0;
    WAVEFORMATEX format_;
};
