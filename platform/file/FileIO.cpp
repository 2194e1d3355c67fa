/*
 * Turns CRegularFile and CAtomicFile results into HRESULTs. Each open, read and write first asks a
 * fault point, so an armed test sees EIO where the real call would fail. Every errno goes through
 * HResultFromErrnoOr, falling back to a read or write fault.
 */
#include "platform/file/FileIO.h"

#include "platform/fault/FaultPoint.h"

#include <cerrno>

namespace Platform {
namespace {

constexpr HRESULT kReadFault = HRESULT_FROM_WIN32(ERROR_READ_FAULT);
constexpr HRESULT kWriteFault = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);

} // namespace

HRESULT CSourceFile::Open(const char* path)
{
    // An injected failure skips the real open, so file_ stays closed.
    const int error = Fault::FailHere(Fault::Kind::FileOpen) ? EIO : file_.Open(path);
    // A null path, a second Open, or a pipe or device: a caller's mistake, not a file fault.
    if (error == EINVAL)
        return E_INVALIDARG;
    return HResultFromErrnoOr(error, kReadFault);
}

HRESULT CSourceFile::Read(void* buffer, std::size_t count)
{
    // Reads count under Kind::FileWrite, so an armed n counts reads and writes together.
    return HResultFromErrnoOr(
        Fault::FailHere(Fault::Kind::FileWrite) ? EIO : file_.ReadExact(buffer, count), kReadFault);
}

HRESULT CReplaceFile::Open(const char* path, AtomicMode mode)
{
    // Checked before the fault point, so a refused call is not counted in Calls(FileOpen).
    if (path == nullptr || *path == '\0' || file_.IsOpen() ||
        (mode != AtomicMode::ReplaceThrough && mode != AtomicMode::Replace))
        return E_INVALIDARG;
    return HResultFromErrnoOr(
        Fault::FailHere(Fault::Kind::FileOpen) ? EIO : file_.Open(path, mode, ".orvtmp"),
        kWriteFault);
}

HRESULT CReplaceFile::Write(const void* data, std::size_t count)
{
    if (!file_.IsOpen())
        return E_UNEXPECTED;
    return HResultFromErrnoOr(
        Fault::FailHere(Fault::Kind::FileWrite) ? EIO : file_.Write(data, count), kWriteFault);
}

HRESULT CReplaceFile::Commit()
{
    if (!file_.IsOpen())
        return E_UNEXPECTED;
    // No fault point here: Commit fails only on its own errno.
    return HResultFromErrnoOr(file_.Commit(), kWriteFault);
}

void CReplaceFile::Discard()
{
    file_.Discard();
}

} // namespace Platform
