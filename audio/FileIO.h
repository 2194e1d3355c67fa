// Whole-file reading and all-or-nothing file writing for the voice file operations.
//
// A target is never left half written under its own name: the bytes go to a temporary file in
// the target's directory, which replaces the target only once everything was written. This is
// also what lets a conversion name the same file as source and target while streaming.
//
// The mechanism is Platform's (platform/file/); this layer only turns its errno values into
// HRESULTs, through the one errno conversion (platform/comlite/Win32Errors.h).
#pragma once

#include "platform/comlite/Win32Errors.h"
#include "platform/file/AtomicFile.h"
#include "platform/file/RegularFile.h"

#include <cstddef>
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

// errno as an HRESULT (0 is S_OK, ENOMEM E_OUTOFMEMORY): the one conversion's number, or
// `fallback` for an errno it has no row for.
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
// file is followed, so the link stays (opened with AtomicMode::Replace, the link itself is
// replaced instead). Any other existing target (a device such as /dev/null, a pipe) cannot be
// renamed over and is written in place.
class CReplaceFile {
public:
    // E_INVALIDARG for a null or empty path, E_OUTOFMEMORY, the errno codes above. `mode`
    // Replace renames over a symbolic link instead of following it.
    HRESULT Open(const char* path,
                 Platform::AtomicMode mode = Platform::AtomicMode::ReplaceThrough);
    HRESULT Write(const void* data, std::size_t count);
    // Closes and publishes the file under its name. On failure the target is as it was.
    HRESULT Commit();
    // Closes and removes the temporary file; the target is as it was. Safe to repeat.
    void Discard();

private:
    Platform::CAtomicFile file_;
};

} // namespace Audio
