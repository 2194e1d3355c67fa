#include "platform/comlite/Win32Errors.h"

#include <cerrno>

namespace Platform {
namespace {

// errno -> Winsock/Win32 number, the one place the two numbering systems meet. When several
// errno values share a number, the first row is the one texts name.
struct ErrnoRow {
    int error;
    long win;      // as a socket call reports it (and as any call without a file meaning)
    long file = 0; // as a file call reports it, where that differs
};

constexpr ErrnoRow kErrnoTable[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAEBADF, ERROR_INVALID_HANDLE},
    {EACCES, WSAEACCES, ERROR_ACCESS_DENIED},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EWOULDBLOCK, WSAEWOULDBLOCK},
    {EAGAIN, WSAEWOULDBLOCK},
    // A non-blocking connect that has not finished yet: the transport takes would-block as
    // "in progress", as a Winsock connect reports it.
    {EINPROGRESS, WSAEWOULDBLOCK},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    // Linux reports a send to a peer that has gone (reset or closed) as EPIPE where Winsock
    // reports a reset; both mean the connection is lost.
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETOOMANYREFS, WSAETOOMANYREFS},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
    {EUSERS, WSAEUSERS},
    {EDQUOT, WSAEDQUOT},
    {ESTALE, WSAESTALE},
    {EREMOTE, WSAEREMOTE},

    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EPERM, ERROR_ACCESS_DENIED},
    // Opening a folder as a file is "access denied" to the system's code.
    {EISDIR, ERROR_ACCESS_DENIED},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EROFS, ERROR_WRITE_PROTECT},
    {EXDEV, ERROR_NOT_SAME_DEVICE},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
    // A file that shrank while it was read ends before the size announced for it.
    {ENODATA, ERROR_HANDLE_EOF},
    {EEXIST, ERROR_FILE_EXISTS},
    {ENOSPC, ERROR_DISK_FULL},
    {ENOSYS, ERROR_CALL_NOT_IMPLEMENTED},
    {ESPIPE, ERROR_SEEK_ON_DEVICE},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {EBUSY, ERROR_BUSY},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {EFBIG, ERROR_FILE_TOO_LARGE},
    {EOVERFLOW, ERROR_ARITHMETIC_OVERFLOW},
    // A stopped session's pending I/O ends with "operation aborted".
    {ECANCELED, ERROR_OPERATION_ABORTED},
    {EILSEQ, ERROR_NO_UNICODE_TRANSLATION},
    {EIO, ERROR_IO_DEVICE},
    {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
};

const ErrnoRow* Find(int error) noexcept
{
    for (const ErrnoRow& row : kErrnoTable) {
        if (row.error == error)
            return &row;
    }
    return nullptr;
}

} // namespace

long WinErrorFromErrno(int error, ErrnoFrom from) noexcept
{
    const ErrnoRow* row = Find(error);
    if (row == nullptr)
        return error;
    return from == ErrnoFrom::File && row->file != 0 ? row->file : row->win;
}

bool HasWinError(int error) noexcept
{
    return Find(error) != nullptr;
}

HRESULT HResultFromErrno(int error, ErrnoFrom from) noexcept
{
    return HRESULT_FROM_WIN32(WinErrorFromErrno(error, from));
}

HRESULT HResultFromErrnoOr(int error, HRESULT fallback) noexcept
{
    if (error == 0)
        return S_OK;
    // A failed allocation, as everywhere in the library.
    if (error == ENOMEM)
        return E_OUTOFMEMORY;
    return HasWinError(error) ? HResultFromErrno(error, ErrnoFrom::File) : fallback;
}

bool ErrnoFromWinError(long win, int* error) noexcept
{
    for (const ErrnoRow& row : kErrnoTable) {
        if (row.win == win || row.file == win) {
            *error = row.error;
            return true;
        }
    }
    if (win > 0 && win < 4096 && !HasWinError(static_cast<int>(win))) {
        *error = static_cast<int>(win);
        return true;
    }
    return false;
}

} // namespace Platform
