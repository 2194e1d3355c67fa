/*
 * Wraps the platform's regular and atomic files in HRESULT-returning calls for the voice
 * operations. Every errno passes through HResultFromFileErrno. Open, Read and Write first ask the
 * fault point whether to fail, and if so they report EIO in place of the real call's result.
 */
#include "audio/FileIO.h"

#include "sdk/hvtl/FaultPoint.h"

#include <cerrno>

namespace Audio {

HRESULT HResultFromFileErrno(int error, long fallback)
{
    if (error == 0)
        return S_OK;
    // A failed allocation, as everywhere in the library.
    if (error == ENOMEM)
        return E_OUTOFMEMORY;
    // An errno with no Win32 row becomes the caller's fallback, so reads report a read fault and
    // writes a write fault.
    return Platform::HasWinError(error)
               ? Platform::HResultFromErrno(error, Platform::ErrnoFrom::File)
               : HRESULT_FROM_WIN32(fallback);
}

HRESULT CSourceFile::Open(const char* path)
{
    const int error = HVTL::Fault::FailHere(HVTL::Fault::Kind::FileOpen) ? EIO : file_.Open(path);
    // A null path, a second Open, or a pipe or device: a caller's mistake, not a file fault.
    if (error == EINVAL)
        return E_INVALIDARG;
    return HResultFromFileErrno(error, kErrorReadFault);
}

HRESULT CSourceFile::Read(void* buffer, std::size_t count)
{
    return HResultFromFileErrno(
        HVTL::Fault::FailHere(HVTL::Fault::Kind::FileWrite) ? EIO : file_.ReadExact(buffer, count),
        kErrorReadFault);
}

HRESULT CReplaceFile::Open(const char* path, Platform::AtomicMode mode)
{
    // The checks on the arguments and on the open state run before the fault point, so a misuse is
    // still reported as E_INVALIDARG.
    if (path == nullptr || *path == '\0' || file_.IsOpen() ||
        (mode != Platform::AtomicMode::ReplaceThrough && mode != Platform::AtomicMode::Replace))
        return E_INVALIDARG;
    return HResultFromFileErrno(HVTL::Fault::FailHere(HVTL::Fault::Kind::FileOpen)
                                    ? EIO
                                    : file_.Open(path, mode, ".orvtmp"),
                                kErrorWriteFault);
}

HRESULT CReplaceFile::Write(const void* data, std::size_t count)
{
    if (!file_.IsOpen())
        return E_UNEXPECTED;
    return HResultFromFileErrno(
        HVTL::Fault::FailHere(HVTL::Fault::Kind::FileWrite) ? EIO : file_.Write(data, count),
        kErrorWriteFault);
}

HRESULT CReplaceFile::Commit()
{
    if (!file_.IsOpen())
        return E_UNEXPECTED;
    // Commit has no fault point; its errno comes only from the platform file.
    return HResultFromFileErrno(file_.Commit(), kErrorWriteFault);
}

void CReplaceFile::Discard()
{
    file_.Discard();
}

} // namespace Audio
