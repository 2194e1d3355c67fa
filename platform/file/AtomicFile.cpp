#include "platform/file/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <stdio.h> // renameat2
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {
namespace {

// Temporary names tried before giving up; each try fails only when another writer holds
// that exact name.
constexpr int kTempAttempts = 16;

// Permission bits of a new file when nothing is replaced: 0666 through the umask, as for any
// file the user creates.
constexpr mode_t kNewFileMode = 0666;

// A name no other writer picks: process id, a per-process counter and the clock, mixed.
// O_EXCL, not the mixing, is what makes a collision harmless.
std::string TempNameBeside(const std::string& destination, const char* suffix)
{
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t mix = static_cast<std::uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull;
    mix ^= counter.fetch_add(1, std::memory_order_relaxed) * 0xBF58476D1CE4E5B9ull;
    mix ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    char name[16];
    std::snprintf(name, sizeof(name), ".%08x", static_cast<unsigned>(mix ^ (mix >> 32)));
    const std::size_t slash = destination.rfind('/');
    std::string temp =
        slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
    return temp.append(name).append(suffix);
}

// Replaces nothing: a name taken meanwhile wins, where a plain rename() would silently
// overwrite it. File systems without RENAME_NOREPLACE get the same guarantee from link().
int PublishWithoutReplacing(const std::string& temp, const std::string& destination)
{
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP)
        return error;
    if (link(temp.c_str(), destination.c_str()) != 0)
        return errno;
    unlink(temp.c_str()); // the file lives on under its real name
    return 0;
}

} // namespace

CAtomicFile::~CAtomicFile()
{
    Discard();
}

int CAtomicFile::Open(const char* path, AtomicMode mode, const char* tempSuffix) noexcept
{
    if (path == nullptr || *path == '\0' || fd_ >= 0)
        return EINVAL;
    try {
        destination_ = path;
        temp_.clear();
        mode_ = mode;
        bool inPlace = mode == AtomicMode::InPlace;
        bool keepBits = false;
        struct stat st {};
        // A failed lstat (missing name, missing directory, no permission) is left to the
        // open below, which reports the reason.
        if (!inPlace && lstat(path, &st) == 0) {
            if (mode == AtomicMode::Create)
                return EEXIST;
            if (S_ISDIR(st.st_mode))
                return EISDIR;
            if (S_ISREG(st.st_mode)) {
                keepBits = true;
            } else if (S_ISLNK(st.st_mode) && mode == AtomicMode::ReplaceThrough) {
                // Replace the file the link names, not the link.
                struct stat target {};
                if (stat(path, &target) == 0 && S_ISREG(target.st_mode)) {
                    char* resolved = realpath(path, nullptr);
                    if (resolved == nullptr)
                        return errno;
                    destination_ = resolved;
                    std::free(resolved);
                    st = target;
                    keepBits = true;
                } else {
                    inPlace = true;
                }
            } else if (!S_ISLNK(st.st_mode)) {
                inPlace = true; // a device, pipe or socket
            }
        }
        if (inPlace) {
            // Only the explicit in-place mode refuses links: ReplaceThrough writes through a
            // dangling link or one to a device by design.
            const int noFollow = mode == AtomicMode::InPlace ? O_NOFOLLOW : 0;
            const int fd =
                open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | noFollow, kNewFileMode);
            if (fd < 0)
                return errno;
            fd_ = fd;
            destination_.clear();
            return 0;
        }
        const int error = OpenTemporary(tempSuffix != nullptr ? tempSuffix : ".tmp",
                                        keepBits ? st.st_mode & 0777 : kNewFileMode);
        if (error != 0)
            return error;
        // The umask may have narrowed the bits just asked for; the replaced file had them.
        if (keepBits && fchmod(fd_, st.st_mode & 0777) != 0) {
            const int chmodError = errno;
            Discard();
            return chmodError;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        Discard();
        return ENOMEM;
    }
}

int CAtomicFile::OpenTemporary(const char* suffix, unsigned int bits) noexcept
{
    try {
        for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
            temp_ = TempNameBeside(destination_, suffix);
            const int fd = open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, bits);
            if (fd >= 0) {
                fd_ = fd;
                return 0;
            }
            if (errno != EEXIST) {
                const int error = errno;
                temp_.clear();
                return error;
            }
        }
        temp_.clear();
        return EAGAIN;
    } catch (const std::bad_alloc&) {
        temp_.clear();
        return ENOMEM;
    }
}

int CAtomicFile::Write(const void* data, std::size_t count) noexcept
{
    if (fd_ < 0)
        return EBADF;
    const auto* at = static_cast<const std::uint8_t*>(data);
    while (count > 0) {
        const ssize_t n = write(fd_, at, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        at += n;
        count -= static_cast<std::size_t>(n);
    }
    return 0;
}

int CAtomicFile::SetPermissions(unsigned int bits) noexcept
{
    if (fd_ < 0)
        return EBADF;
    return fchmod(fd_, static_cast<mode_t>(bits & 0777)) == 0 ? 0 : errno;
}

int CAtomicFile::Commit() noexcept
{
    if (fd_ < 0)
        return EBADF;
    const int fd = fd_;
    fd_ = -1;
    int error = 0;
    // The bytes must be on disk before the name points at them: otherwise a crash soon after
    // the rename can leave the name on an empty file, neither the old one nor the new.
    if (!temp_.empty() && fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        error = errno;
    // Some file systems report a failed write only at close. After EINTR the descriptor is
    // closed all the same on Linux, and retrying could close another thread's.
    if (close(fd) != 0 && errno != EINTR && error == 0)
        error = errno;
    if (error == 0 && !temp_.empty())
        error = Publish();
    Discard();
    return error;
}

int CAtomicFile::Publish() noexcept
{
    int error = 0;
    if (mode_ == AtomicMode::Create)
        error = PublishWithoutReplacing(temp_, destination_);
    else if (rename(temp_.c_str(), destination_.c_str()) != 0)
        error = errno;
    if (error == 0)
        temp_.clear(); // nothing left for Discard to remove
    return error;
}

void CAtomicFile::Discard() noexcept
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

} // namespace Platform
