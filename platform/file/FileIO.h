// Whole-file reading and all-or-nothing file writing that answer in HRESULTs (the voice file
// operations and the sound player use them).
//
// A target is never left half written under its own name: the bytes go to a temporary file in
// the target's directory, which replaces the target only once everything was written. This is
// also what lets a conversion name the same file as source and target while streaming.
//
// The mechanism is CRegularFile's and CAtomicFile's; these classes only turn their errno values
// into HRESULTs, through the one errno conversion (HResultFromErrnoOr, platform/comlite/
// Win32Errors.h): a value it has no row for reads as ERROR_READ_FAULT when reading and
// ERROR_WRITE_FAULT when writing.
#pragma once

#include "platform/comlite/Win32Errors.h"
#include "platform/file/AtomicFile.h"
#include "platform/file/RegularFile.h"

#include <cstddef>
#include <cstdint>

namespace Platform {

// A regular file opened for reading. Closes on destruction. Not copyable.
class CSourceFile {
public:
    // E_INVALIDARG for a null path or one that names no regular file (a device or a pipe
    // could be endless); the converted errno otherwise.
    HRESULT Open(const char* path);
    // Size when opened; the read stops there even if the file grows meanwhile.
    std::uint64_t Size() const { return file_.Size(); }
    // Reads exactly `count` bytes; HRESULT_FROM_WIN32(ERROR_HANDLE_EOF) when the file ends
    // first (it shrank).
    HRESULT Read(void* buffer, std::size_t count);

private:
    CRegularFile file_;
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
    // E_INVALIDARG for a null or empty path, E_OUTOFMEMORY, the converted errno. `mode`
    // Replace renames over a symbolic link instead of following it.
    HRESULT Open(const char* path, AtomicMode mode = AtomicMode::ReplaceThrough);
    HRESULT Write(const void* data, std::size_t count);
    // Closes and publishes the file under its name. On failure the target is as it was.
    HRESULT Commit();
    // Closes and removes the temporary file; the target is as it was. Safe to repeat.
    void Discard();

private:
    CAtomicFile file_;
};

} // namespace Platform
