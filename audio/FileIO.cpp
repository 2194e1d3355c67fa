#include "audio/FileIO.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace Audio {
namespace {

HRESULT FromWin32(long error)
{
    return HRESULT_FROM_WIN32(error);
}

// A name that no other writer picks: process id, a per-process counter and the clock, mixed.
std::string TempName(const std::string& destination)
{
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t mix = static_cast<std::uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull;
    mix ^= counter.fetch_add(1, std::memory_order_relaxed) * 0xBF58476D1CE4E5B9ull;
    mix ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    char name[32];
    std::snprintf(name, sizeof(name), ".%08x.orvtmp", static_cast<unsigned>(mix ^ (mix >> 32)));
    const std::size_t slash = destination.rfind('/');
    // The temporary file stays in the target's directory: rename only works within one file
    // system, and the name stays short whatever the target's own length.
    return slash == std::string::npos ? std::string(name) : destination.substr(0, slash + 1) + name;
}

} // namespace

HRESULT HResultFromFileErrno(int error, long fallback)
{
    switch (error) {
    case ENOENT:
        return FromWin32(kErrorFileNotFound);
    case ENOTDIR:
        return FromWin32(kErrorPathNotFound);
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return FromWin32(kErrorAccessDenied);
    case ENOSPC:
    case EDQUOT:
        return FromWin32(kErrorDiskFull);
    case EFBIG:
        return FromWin32(kErrorFileTooLarge);
    case ENAMETOOLONG:
        return FromWin32(kErrorNameTooLong);
    case ENOMEM:
        return E_OUTOFMEMORY;
    default:
        return FromWin32(fallback);
    }
}

CSourceFile::~CSourceFile()
{
    if (fd_ >= 0)
        close(fd_);
}

HRESULT CSourceFile::Open(const char* path)
{
    if (path == nullptr || fd_ >= 0)
        return E_INVALIDARG;
    // O_NONBLOCK: opening a pipe for reading would otherwise wait for a writer. It does
    // nothing to reads of the regular file that is all we go on with.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return HResultFromFileErrno(errno, kErrorReadFault);
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int error = errno;
        close(fd);
        return HResultFromFileErrno(error, kErrorReadFault);
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return S_ISDIR(st.st_mode) ? FromWin32(kErrorAccessDenied) : E_INVALIDARG;
    }
    fd_ = fd;
    size_ = static_cast<std::uint64_t>(st.st_size);
    return S_OK;
}

HRESULT CSourceFile::Read(void* buffer, std::size_t count)
{
    auto* at = static_cast<std::uint8_t*>(buffer);
    while (count > 0) {
        const ssize_t n = read(fd_, at, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return HResultFromFileErrno(errno, kErrorReadFault);
        if (n == 0)
            return FromWin32(kErrorHandleEof);
        at += n;
        count -= static_cast<std::size_t>(n);
    }
    return S_OK;
}

CReplaceFile::~CReplaceFile()
{
    Discard();
}

HRESULT CReplaceFile::Open(const char* path)
{
    if (path == nullptr || *path == '\0' || fd_ >= 0)
        return E_INVALIDARG;
    try {
        destination_ = path;
        struct stat st {};
        bool inPlace = false;
        if (lstat(path, &st) == 0) {
            if (S_ISLNK(st.st_mode)) {
                // Replace the file the link names, not the link; a dangling link or one to
                // something else is written through as it stands.
                char* resolved = nullptr;
                if (stat(path, &st) == 0 && S_ISREG(st.st_mode) &&
                    (resolved = realpath(path, nullptr)) != nullptr) {
                    destination_ = resolved;
                    std::free(resolved);
                } else {
                    inPlace = true;
                }
            } else if (!S_ISREG(st.st_mode)) {
                // Devices and pipes cannot be renamed over; a directory fails in open below.
                inPlace = true;
            }
        }
        if (inPlace) {
            const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd < 0)
                return HResultFromFileErrno(errno, kErrorWriteFault);
            fd_ = fd;
            temp_.clear();
            return S_OK;
        }
        for (int attempt = 0; attempt < 16; ++attempt) {
            temp_ = TempName(destination_);
            // 0666 through the umask, as for any file the user creates.
            const int fd = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                fd_ = fd;
                return S_OK;
            }
            if (errno != EEXIST) {
                const int error = errno;
                temp_.clear();
                return HResultFromFileErrno(error, kErrorWriteFault);
            }
        }
        temp_.clear();
        return FromWin32(kErrorWriteFault);
    } catch (const std::bad_alloc&) {
        temp_.clear();
        return E_OUTOFMEMORY;
    }
}

HRESULT CReplaceFile::Write(const void* data, std::size_t count)
{
    if (fd_ < 0)
        return E_UNEXPECTED;
    const auto* at = static_cast<const std::uint8_t*>(data);
    while (count > 0) {
        const ssize_t n = write(fd_, at, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return HResultFromFileErrno(errno, kErrorWriteFault);
        at += n;
        count -= static_cast<std::size_t>(n);
    }
    return S_OK;
}

HRESULT CReplaceFile::Commit()
{
    if (fd_ < 0)
        return E_UNEXPECTED;
    const int fd = fd_;
    fd_ = -1;
    // Some file systems report a failed write only at close.
    if (close(fd) != 0 && errno != EINTR) {
        const int error = errno;
        Discard();
        return HResultFromFileErrno(error, kErrorWriteFault);
    }
    if (temp_.empty())
        return S_OK;
    if (rename(temp_.c_str(), destination_.c_str()) != 0) {
        const int error = errno;
        Discard();
        return HResultFromFileErrno(error, kErrorWriteFault);
    }
    temp_.clear();
    return S_OK;
}

void CReplaceFile::Discard()
{
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        temp_.clear();
    }
}

} // namespace Audio
