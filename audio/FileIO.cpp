#include "audio/FileIO.h"

#include <cerrno>

namespace Audio {
namespace {

HRESULT FromWin32(long error)
{
    return HRESULT_FROM_WIN32(error);
}

} // namespace

HRESULT HResultFromFileErrno(int error, long fallback)
{
    switch (error) {
    case 0:
        return S_OK;
    case ENOENT:
        return FromWin32(kErrorFileNotFound);
    case ENOTDIR:
        return FromWin32(kErrorPathNotFound);
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return FromWin32(kErrorAccessDenied);
    case ENODATA:
        return FromWin32(kErrorHandleEof);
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

HRESULT CSourceFile::Open(const char* path)
{
    const int error = file_.Open(path);
    // A null path, a second Open, or a pipe or device: a caller's mistake, not a file fault.
    if (error == EINVAL)
        return E_INVALIDARG;
    return HResultFromFileErrno(error, kErrorReadFault);
}

HRESULT CSourceFile::Read(void* buffer, std::size_t count)
{
    return HResultFromFileErrno(file_.ReadExact(buffer, count), kErrorReadFault);
}

HRESULT CReplaceFile::Open(const char* path)
{
    if (path == nullptr || *path == '\0' || file_.IsOpen())
        return E_INVALIDARG;
    return HResultFromFileErrno(file_.Open(path, Platform::AtomicMode::ReplaceThrough, ".orvtmp"),
                                kErrorWriteFault);
}

HRESULT CReplaceFile::Write(const void* data, std::size_t count)
{
    if (!file_.IsOpen())
        return E_UNEXPECTED;
    return HResultFromFileErrno(file_.Write(data, count), kErrorWriteFault);
}

HRESULT CReplaceFile::Commit()
{
    if (!file_.IsOpen())
        return E_UNEXPECTED;
    return HResultFromFileErrno(file_.Commit(), kErrorWriteFault);
}

void CReplaceFile::Discard()
{
    file_.Discard();
}

} // namespace Audio
