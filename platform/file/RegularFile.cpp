#include "platform/file/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

CRegularFile::~CRegularFile()
{
    Close();
}

int CRegularFile::Open(const char* path) noexcept
{
    if (path == nullptr || fd_ >= 0)
        return EINVAL;
    // O_NONBLOCK: opening a pipe for reading would otherwise wait for a writer. It changes
    // nothing for the regular files that are all we go on with.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st {};
    int error = 0;
    if (fstat(fd, &st) != 0)
        error = errno;
    else if (S_ISDIR(st.st_mode))
        error = EISDIR;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    if (error != 0) {
        close(fd);
        return error;
    }
    fd_ = fd;
    size_ = static_cast<std::uint64_t>(st.st_size);
    offset_ = 0;
    return 0;
}

int CRegularFile::ReadSome(void* buffer, std::size_t capacity, std::size_t* read) noexcept
{
    *read = 0;
    if (fd_ < 0)
        return EBADF;
    const std::uint64_t left = size_ - offset_;
    if (left == 0 || capacity == 0)
        return 0;
    const std::size_t want = left < capacity ? static_cast<std::size_t>(left) : capacity;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        // The file ended before the size it had when opened: a caller that announced that
        // size (a length header, an upload's Content-Length) cannot honour it.
        if (n == 0)
            return ENODATA;
        offset_ += static_cast<std::uint64_t>(n);
        *read = static_cast<std::size_t>(n);
        return 0;
    }
}

int CRegularFile::ReadExact(void* buffer, std::size_t count) noexcept
{
    if (fd_ < 0)
        return EBADF;
    if (count > size_ - offset_)
        return ENODATA;
    auto* at = static_cast<std::uint8_t*>(buffer);
    while (count > 0) {
        std::size_t n = 0;
        const int error = ReadSome(at, count, &n);
        if (error != 0)
            return error;
        at += n;
        count -= n;
    }
    return 0;
}

void CRegularFile::Close() noexcept
{
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    size_ = 0;
    offset_ = 0;
}

} // namespace Platform
