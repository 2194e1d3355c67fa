// Reading a regular file whose size is known before the first byte is read.
//
// Results are plain errno values (0 for success): the callers decide what a failure means in
// their own codes. Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Platform {

// A regular file opened for reading. Owns its descriptor: closes on destruction. Not copyable.
//
// Only regular files are accepted: a pipe, socket or device has no size to announce and
// might never end, and opening a pipe never waits for a writer. The size is taken when the
// file is opened and bounds every read, so a file that grows meanwhile is read as it was.
class CRegularFile {
public:
    CRegularFile() = default;
    ~CRegularFile();
    CRegularFile(const CRegularFile&) = delete;
    CRegularFile& operator=(const CRegularFile&) = delete;

    // EINVAL for a null path, an object already open, or a name that is no regular file;
    // EISDIR for a directory; what open(2) or fstat(2) reported otherwise. A symbolic link
    // is followed. On failure the object stays closed.
    int Open(const char* path) noexcept;
    // Opens `relative` ("a/b/c", leading and repeated slashes ignored) under the directory
    // `root` without following a symbolic link in any of its components: each is opened
    // relative to the one before with O_NOFOLLOW, so a link planted anywhere below the root
    // (or a component renamed meanwhile) cannot lead outside it. The root itself is followed.
    // ELOOP or ENOTDIR where a component is a link, EINVAL for an empty path or a "." or ".."
    // component, then as Open.
    int OpenBeneath(const char* root, std::string_view relative) noexcept;
    bool IsOpen() const noexcept { return fd_ >= 0; }
    // The descriptor, still owned by the object; -1 when closed.
    int Fd() const noexcept { return fd_; }
    // The size when opened.
    std::uint64_t Size() const noexcept { return size_; }
    // What is left of Size() to read.
    std::uint64_t Remaining() const noexcept { return size_ - offset_; }

    // Up to `capacity` bytes of what remains; *read is 0 once everything was read. ENODATA
    // when the file ends before Size() (it shrank), EBADF when not open, what read(2)
    // reported otherwise; *read is 0 on failure.
    int ReadSome(void* buffer, std::size_t capacity, std::size_t* read) noexcept;
    // Exactly `count` bytes; ENODATA when fewer than that remain of Size() or the file ended
    // early. What was read before a failure stays in `buffer`.
    int ReadExact(void* buffer, std::size_t count) noexcept;

    // Closes the file. Safe to repeat.
    void Close() noexcept;

private:
    // Takes `fd` when it is a regular file (closing it otherwise): what Open checks.
    int Adopt(int fd) noexcept;

    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t offset_ = 0;
};

} // namespace Platform
