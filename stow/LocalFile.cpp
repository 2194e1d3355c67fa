#include "stow/LocalFile.h"

#include "platform/fault/FaultPoint.h"
#include "stow/StowErrors.h"

#include <cerrno>
#include <new>
#include <sys/stat.h>

namespace Stow {

HRESULT CUploadSource::Open(const char* path)
{
    const int error =
        Platform::Fault::FailHere(Platform::Fault::Kind::FileOpen) ? EIO : file_.Open(path);
    if (error == 0)
        return S_OK;
    errno_ = error;
    return HResultFromStowError(STOW_ERR_LOCAL_READ);
}

HRESULT CUploadSource::Read(void* buffer, std::size_t capacity, std::size_t* read)
{
    // ENODATA when the file shrank: ending before the announced size would leave the server
    // waiting for the rest.
    const int error = Platform::Fault::FailHere(Platform::Fault::Kind::FileWrite)
                          ? EIO
                          : file_.ReadSome(buffer, capacity, read);
    if (error == 0)
        return S_OK;
    errno_ = error;
    return HResultFromStowError(STOW_ERR_LOCAL_READ);
}

HRESULT CDownloadTarget::Result(int error)
{
    if (error == 0)
        return S_OK;
    errno_ = error;
    if (error == ENOMEM)
        return E_OUTOFMEMORY;
    // Only mode 0 asks for a free name; in the other modes EEXIST is an ordinary failure
    // (rename over a non-empty directory).
    if (error == EEXIST && mode_ == 0)
        return HResultFromStowError(STOW_ERR_EXISTS);
    return HResultFromStowError(STOW_ERR_LOCAL_WRITE);
}

HRESULT CDownloadTarget::Prepare(const char* path, int mode)
{
    if (path == nullptr || mode < 0 || mode > 2 || mode_ >= 0)
        return HResultFromStowError(STOW_ERR_ARGUMENT);
    try {
        path_ = path;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    mode_ = mode;
    if (mode == 2) {
        // The open itself refuses links (O_NOFOLLOW); asking now spares the transfer.
        struct stat st {};
        return lstat(path, &st) == 0 && S_ISLNK(st.st_mode) ? Result(ELOOP) : S_OK;
    }
    const auto how = mode == 0 ? Platform::AtomicMode::Create : Platform::AtomicMode::Replace;
    return Result(Platform::Fault::FailHere(Platform::Fault::Kind::FileOpen)
                      ? EIO
                      : file_.Open(path, how, ".stowtmp"));
}

HRESULT CDownloadTarget::OpenInPlace()
{
    return Result(Platform::Fault::FailHere(Platform::Fault::Kind::FileOpen)
                      ? EIO
                      : file_.Open(path_.c_str(), Platform::AtomicMode::InPlace, nullptr));
}

HRESULT CDownloadTarget::Write(const void* data, std::size_t count)
{
    if (!file_.IsOpen()) {
        if (mode_ != 2)
            return HResultFromStowError(STOW_ERR_LOCAL_WRITE);
        const HRESULT hr = OpenInPlace();
        if (FAILED(hr))
            return hr;
    }
    return Result(Platform::Fault::FailHere(Platform::Fault::Kind::FileWrite)
                      ? EIO
                      : file_.Write(data, count));
}

HRESULT CDownloadTarget::Finish()
{
    if (mode_ == 2 && !file_.IsOpen()) {
        const HRESULT hr = OpenInPlace(); // an empty body still makes an empty file
        if (FAILED(hr))
            return hr;
    }
    if (!file_.IsOpen())
        return HResultFromStowError(STOW_ERR_LOCAL_WRITE);
    return Result(file_.Commit());
}

void CDownloadTarget::Discard()
{
    file_.Discard();
}

} // namespace Stow
