// Writing a file completely or not at all.
//
// The bytes go to a temporary file ".<8 hex><suffix>" in the target's directory (rename only
// works within one file system, and the name stays short whatever the target's length),
// which takes the target's name at Commit. Until then the target is untouched; a failure or
// a Discard leaves it as it was and no temporary file behind. Because the old file is
// replaced rather than rewritten, a reader that opened it earlier goes on reading the old
// bytes: a conversion may name the same file as source and target.
//
// Results are plain errno values (0 for success): the callers decide what a failure means in
// their own codes. Nothing here throws; ENOMEM stands for a failed allocation.
#pragma once

#include <cstddef>
#include <string>

namespace Platform {

enum class AtomicMode {
    // Refuses with EEXIST when anything has the name (a dangling link too), at Open and
    // again at Commit: a file that appeared meanwhile is kept, never replaced.
    Create,
    // Renames over a regular file or a symbolic link (the link itself is replaced). An
    // existing device or pipe is written in place: renaming over /dev/null would destroy the
    // device node. A directory is refused with EISDIR at Open.
    Replace,
    // As Replace, except that a symbolic link to a regular file has that file replaced and
    // stays a link; a dangling link, or one to a device or pipe, is written through in place.
    ReplaceThrough,
    // Opens the name itself, truncating it; what was written stays even without Commit. For
    // pipes and devices, where nothing can be replaced. A symbolic link is not followed
    // (ELOOP, nothing truncated): the caller names the file it means, and a link planted where
    // it writes cannot redirect the bytes.
    InPlace,
};

// One file being written. Owns its descriptor and temporary file: the destructor discards
// what was not committed. Not copyable.
class CAtomicFile {
public:
    CAtomicFile() = default;
    ~CAtomicFile();
    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;

    // Opens `path` for writing in `mode`; `tempSuffix` ends the temporary file's name (".tmp"
    // when null). EINVAL for a null or empty path or an object already open; EEXIST as
    // described for Create; EAGAIN when no free temporary name was found; what open(2)
    // reported otherwise (ENOENT or ENOTDIR for a missing directory, EISDIR, EACCES, ...).
    // On failure nothing was created and the object stays closed.
    int Open(const char* path, AtomicMode mode, const char* tempSuffix) noexcept;
    bool IsOpen() const noexcept { return fd_ >= 0; }
    // True when the name itself is being written (InPlace, or ReplaceThrough of a device).
    bool InPlace() const noexcept { return fd_ >= 0 && temp_.empty(); }

    // All of `count` bytes, or the error of write(2) (ENOSPC, EFBIG, ...); EBADF when not
    // open. The object stays open after a failure: Discard it, or let it go.
    int Write(const void* data, std::size_t count) noexcept;

    // Gives the file exactly `bits` (permission bits only), whatever the umask narrowed and
    // whatever the replaced file had; call it before the first Write, so no byte is ever
    // readable under wider bits. EBADF when not open.
    int SetPermissions(unsigned int bits) noexcept;

    // The open descriptor, for a writer that must seek within what it wrote and read it back
    // (a TIFF writer; a temporary file is open for reading too); -1 when not open. It stays
    // this object's: a writer that closes what it is given gets a dup(2) of it. Writes through
    // it count as Write's.
    int Descriptor() const noexcept { return fd_; }

    // Closes the file and gives it the target's name. A regular file that is replaced keeps
    // its permission bits, so a private file does not become readable to others by being
    // saved again. On failure the temporary file is removed and the target is as it was
    // (EEXIST for Create when the name was taken meanwhile). EBADF when not open. Either
    // way the object is closed afterwards.
    int Commit() noexcept;
    // Closes and removes the temporary file; the target is as it was (for an in-place write:
    // as far as it was written). Safe to repeat.
    void Discard() noexcept;

private:
    int OpenTemporary(const char* suffix, unsigned int bits) noexcept;
    int Publish() noexcept;

    int fd_ = -1;
    AtomicMode mode_ = AtomicMode::Replace;
    std::string destination_; // the name Commit publishes to; empty when writing in place
    std::string temp_;        // empty when writing in place
};

} // namespace Platform
