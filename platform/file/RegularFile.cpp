#include "platform/file/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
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
    return Adopt(fd);
}

int CRegularFile::OpenBeneath(const char* root, std::string_view relative) noexcept
{
    if (root == nullptr || fd_ >= 0)
        return EINVAL;
    int dir = open(root, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return errno;
    char name[NAME_MAX + 1];
    int error = EINVAL; // until a last component is opened
    while (true) {
        while (!relative.empty() && relative.front() == '/')
            relative.remove_prefix(1);
        if (relative.empty())
            break;
        const std::size_t end = std::min(relative.find('/'), relative.size());
        const std::string_view part = relative.substr(0, end);
        relative.remove_prefix(end);
        while (!relative.empty() && relative.front() == '/')
            relative.remove_prefix(1);
        if (part == "." || part == "..") {
            error = EINVAL;
            break;
        }
        if (part.size() > NAME_MAX) {
            error = ENAMETOOLONG;
            break;
        }
        part.copy(name, part.size());
        name[part.size()] = '\0';
        // A directory component that is a link fails with ENOTDIR (O_PATH would otherwise
        // open the link itself); the file itself with ELOOP.
        const bool last = relative.empty();
        const int flags = last ? O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC
                               : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        const int next = openat(dir, name, flags);
        error = next < 0 ? errno : 0;
        close(dir);
        dir = -1;
        if (next < 0)
            break;
        if (last)
            return Adopt(next);
        dir = next;
    }
    if (dir >= 0)
        close(dir);
    return error;
}

int CRegularFile::Adopt(int fd) noexcept
{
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
