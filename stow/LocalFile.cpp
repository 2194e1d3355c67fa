#include "stow/LocalFile.h"

#include "stow/StowErrors.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <stdio.h> // renameat2
#include <sys/stat.h>
#include <unistd.h>

namespace Stow {
namespace {

// A name no other writer picks (process, per-process counter and clock mixed), kept short so
// a long target name cannot push it past the file system's limit.
std::string TempNameBeside(const std::string& path)
{
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t mix = static_cast<std::uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull;
    mix ^= counter.fetch_add(1, std::memory_order_relaxed) * 0xBF58476D1CE4E5B9ull;
    mix ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    char name[32];
    std::snprintf(name, sizeof(name), ".%08x.stowtmp", static_cast<unsigned>(mix ^ (mix >> 32)));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(name) : path.substr(0, slash + 1) + name;
}

} // namespace

CUploadSource::~CUploadSource()
{
    if (fd_ >= 0)
        close(fd_);
}

HRESULT CUploadSource::Open(const char* path)
{
    // O_NONBLOCK: opening a pipe would otherwise wait for a writer; regular files ignore it.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        errno_ = errno;
        return HResultFromStowError(STOW_ERR_LOCAL_READ);
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        errno_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        close(fd);
        return HResultFromStowError(STOW_ERR_LOCAL_READ);
    }
    fd_ = fd;
    size_ = static_cast<std::uint64_t>(st.st_size);
    return S_OK;
}

HRESULT CUploadSource::Read(void* buffer, std::size_t capacity, std::size_t* read)
{
    *read = 0;
    const std::uint64_t left = size_ - offset_;
    if (left == 0)
        return S_OK;
    const std::size_t want = left < capacity ? static_cast<std::size_t>(left) : capacity;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Ending before the announced size would leave the server waiting for the rest.
            errno_ = n < 0 ? errno : ENODATA;
            return HResultFromStowError(STOW_ERR_LOCAL_READ);
        }
        offset_ += static_cast<std::uint64_t>(n);
        *read = static_cast<std::size_t>(n);
        return S_OK;
    }
}

CDownloadTarget::~CDownloadTarget()
{
    Discard();
}

HRESULT CDownloadTarget::LocalWriteError(int error)
{
    errno_ = error;
    return error == ENOMEM ? E_OUTOFMEMORY : HResultFromStowError(STOW_ERR_LOCAL_WRITE);
}

HRESULT CDownloadTarget::Prepare(const char* path, int mode)
{
    if (mode < 0 || mode > 2 || fd_ >= 0 || mode_ >= 0)
        return HResultFromStowError(STOW_ERR_ARGUMENT);
    try {
        path_ = path;
        mode_ = mode;
        if (mode == 2)
            return S_OK;
        struct stat st {};
        if (mode == 0 && lstat(path, &st) == 0) {
            errno_ = EEXIST;
            return HResultFromStowError(STOW_ERR_EXISTS);
        }
        for (int attempt = 0; attempt < 16; ++attempt) {
            temp_ = TempNameBeside(path_);
            // 0666 through the umask, as for any file the user creates.
            const int fd = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                fd_ = fd;
                return S_OK;
            }
            if (errno != EEXIST)
                break;
        }
        const int error = errno;
        temp_.clear();
        return LocalWriteError(error);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CDownloadTarget::OpenInPlace()
{
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return LocalWriteError(errno);
    fd_ = fd;
    return S_OK;
}

HRESULT CDownloadTarget::Write(const void* data, std::size_t count)
{
    if (fd_ < 0) {
        if (mode_ != 2)
            return HResultFromStowError(STOW_ERR_LOCAL_WRITE);
        const HRESULT hr = OpenInPlace();
        if (FAILED(hr))
            return hr;
    }
    const auto* at = static_cast<const std::uint8_t*>(data);
    while (count > 0) {
        const ssize_t n = ::write(fd_, at, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return LocalWriteError(errno);
        at += n;
        count -= static_cast<std::size_t>(n);
    }
    return S_OK;
}

HRESULT CDownloadTarget::Finish()
{
    if (mode_ == 2 && fd_ < 0) {
        const HRESULT hr = OpenInPlace(); // an empty body still makes an empty file
        if (FAILED(hr))
            return hr;
    }
    if (fd_ < 0)
        return HResultFromStowError(STOW_ERR_LOCAL_WRITE);
    const int fd = fd_;
    fd_ = -1;
    // Some file systems report a failed write only at close.
    if (close(fd) != 0 && errno != EINTR) {
        const HRESULT hr = LocalWriteError(errno);
        Discard();
        return hr;
    }
    if (temp_.empty())
        return S_OK;
    if (mode_ == 0) {
        // Publish without replacing: a file that appeared under the name meanwhile wins,
        // where a plain rename() would silently overwrite it. File systems without
        // RENAME_NOREPLACE get the same guarantee from link().
        if (renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) == 0) {
            temp_.clear();
            return S_OK;
        }
        int error = errno;
        if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
            error = link(temp_.c_str(), path_.c_str()) == 0 ? 0 : errno;
        }
        Discard(); // after link() the file stays under its real name
        if (error == 0)
            return S_OK;
        errno_ = error;
        return error == EEXIST ? HResultFromStowError(STOW_ERR_EXISTS)
                               : HResultFromStowError(STOW_ERR_LOCAL_WRITE);
    }
    if (rename(temp_.c_str(), path_.c_str()) != 0) {
        const HRESULT hr = LocalWriteError(errno);
        Discard();
        return hr;
    }
    temp_.clear();
    return S_OK;
}

void CDownloadTarget::Discard()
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

} // namespace Stow
