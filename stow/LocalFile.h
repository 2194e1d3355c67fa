// The local side of a transfer: the file an upload reads and the file a download writes.
// Results are HRESULTs of stow numbers (stow/StowErrors.h); Errno() keeps the system's reason
// for the error text. The file mechanism is Platform's (platform/file/); this layer adds the
// download modes and the mapping to stow numbers.
#pragma once

#include "platform/comlite/hresult.h"
#include "platform/file/AtomicFile.h"
#include "platform/file/RegularFile.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Stow {

// A regular file opened for reading. Not copyable; closes on destruction.
class CUploadSource {
public:
    // STOW_ERR_LOCAL_READ for a missing or unreadable file or one that is not regular (a pipe
    // or device has no size to announce and might never end).
    HRESULT Open(const char* path);
    std::uint64_t Size() const { return file_.Size(); }
    // Up to `capacity` bytes of the Size() announced; 0 once they are all read. Fails with
    // STOW_ERR_LOCAL_READ when the file ends early (it shrank) or a read fails.
    HRESULT Read(void* buffer, std::size_t capacity, std::size_t* read);
    int Errno() const { return errno_; }

private:
    Platform::CRegularFile file_;
    int errno_ = 0;
};

// Where a download's body goes; the modes of stow_download. Not copyable; the destructor
// discards what was not finished.
class CDownloadTarget {
public:
    // Modes 0 and 1 create the temporary file now, so a local problem shows before any
    // network traffic; mode 0 also refuses an existing file (STOW_ERR_EXISTS). Mode 1 writes
    // an existing device or pipe in place: renaming over it would destroy it. Mode 2 opens
    // `path` only when the first byte arrives (or at Finish for an empty body), never through
    // a symbolic link: a link there is refused now and again at that open.
    // STOW_ERR_ARGUMENT for a null path, another mode or a second call; STOW_ERR_LOCAL_WRITE,
    // E_OUTOFMEMORY.
    HRESULT Prepare(const char* path, int mode);
    HRESULT Write(const void* data, std::size_t count);
    // Publishes the file under its name: mode 0 without replacing anything that appeared
    // meanwhile (STOW_ERR_EXISTS), mode 1 replacing. On failure nothing new is left behind.
    HRESULT Finish();
    // Closes and removes the temporary file. Safe to repeat.
    void Discard();
    int Errno() const { return errno_; }
    const std::string& Path() const { return path_; }

private:
    HRESULT OpenInPlace();
    HRESULT Result(int error);

    Platform::CAtomicFile file_;
    int mode_ = -1;
    int errno_ = 0;
    std::string path_;
};

} // namespace Stow
