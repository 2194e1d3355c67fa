// Whole-file reading and all-or-nothing file writing for the voice file operations.
//
// A target is never left half written under its own name: the bytes go to a temporary file in
// the target's directory, which replaces the target only once everything was written. This is
// also what lets a conversion name the same file as source and target while streaming.
//
// The mechanism is Platform's (platform/file/); this layer only turns its errno values into
// the Win32 numbers below.
#pragma once

#include "platform/comlite/hresult.h"
#include "platform/file/AtomicFile.h"
#include "platform/file/RegularFile.h"

#include <cstddef>
#include <cstdint>

namespace Audio {

// Win32 numbers the voice operations report (as HRESULT_FROM_WIN32).
constexpr long kErrorFileNotFound = 2;   // ENOENT
constexpr long kErrorPathNotFound = 3;   // ENOTDIR
constexpr long kErrorAccessDenied = 5;   // EACCES, EPERM, EROFS, EISDIR
constexpr long kErrorBadFormat = 11;     // a take that is not 16-bit mono PCM
constexpr long kErrorWriteFault = 29;    // other write errors
constexpr long kErrorReadFault = 30;     // other read errors
constexpr long kErrorHandleEof = 38;     // ENODATA: the source shrank while it was read
constexpr long kErrorDiskFull = 112;     // ENOSPC, EDQUOT
constexpr long kErrorNameTooLong = 206;  // ENAMETOOLONG
constexpr long kErrorFileTooLarge = 223; // EFBIG, or more data than a WAV header can describe
constexpr long kErrorNoData = 232;       // an empty take saved in A-law form

// errno as an HRESULT (0 is S_OK); numbers without a row above become `fallback`.
HRESULT HResultFromFileErrno(int error, long fallback);

// A regular file opened for reading. Closes on destruction. Not copyable.
class CSourceFile {
public:
    // E_INVALIDARG for a null path or one that names no regular file (a device or a pipe
    // could be endless); the errno codes above otherwise.
    HRESULT Open(const char* path);
    // Size when opened; the read stops there even if the file grows meanwhile.
    std::uint64_t Size() const { return file_.Size(); }
    // Reads exactly `count` bytes; kErrorHandleEof when the file ends first.
    HRESULT Read(void* buffer, std::size_t count);

private:
    Platform::CRegularFile file_;
};

// A file written completely or not at all. Not copyable; the destructor discards what was
// not committed.
//
// A regular or missing target is written to ".<random>.orvtmp" beside it and renamed over it
// by Commit, keeping the permission bits of a file it replaces; a symbolic link to a regular
// file is followed, so the link stays. Any other existing target (a device such as /dev/null,
// a pipe) cannot be renamed over and is written in place.
class CReplaceFile {
public:
    // E_INVALIDARG for a null or empty path, E_OUTOFMEMORY, the errno codes above.
    HRESULT Open(const char* path);
    HRESULT Write(const void* data, std::size_t count);
    // Closes and publishes the file under its name. On failure the target is as it was.
    HRESULT Commit();
    // Closes and removes the temporary file; the target is as it was. Safe to repeat.
    void Discard();

private:
    Platform::CAtomicFile file_;
};

} // namespace Audio
