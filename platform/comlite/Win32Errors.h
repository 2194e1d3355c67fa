// The Win32 and Winsock error numbers the code uses, under the names the Windows headers give
// them, and the one conversion of an errno value into them. Everything that reports a system
// call's failure as an HRESULT goes through HResultFromErrno, so a number always reads the
// same in a log line, whichever part produced it.
#pragma once

#include "platform/comlite/hresult.h"

// Win32 numbers.
constexpr long ERROR_FILE_NOT_FOUND = 2;
constexpr long ERROR_PATH_NOT_FOUND = 3;
constexpr long ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr long ERROR_ACCESS_DENIED = 5;
constexpr long ERROR_INVALID_HANDLE = 6;
constexpr long ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr long ERROR_BAD_FORMAT = 11;
constexpr long ERROR_NOT_SAME_DEVICE = 17;
constexpr long ERROR_WRITE_PROTECT = 19;
constexpr long ERROR_BAD_LENGTH = 24;
constexpr long ERROR_WRITE_FAULT = 29;
constexpr long ERROR_READ_FAULT = 30;
constexpr long ERROR_SHARING_VIOLATION = 32;
constexpr long ERROR_HANDLE_EOF = 38;
constexpr long ERROR_FILE_EXISTS = 80;
constexpr long ERROR_OPEN_FAILED = 110;
constexpr long ERROR_DISK_FULL = 112;
constexpr long ERROR_CALL_NOT_IMPLEMENTED = 120;
constexpr long ERROR_SEEK_ON_DEVICE = 132;
constexpr long ERROR_DIR_NOT_EMPTY = 145;
constexpr long ERROR_BUSY = 170;
constexpr long ERROR_FILENAME_EXCED_RANGE = 206;
constexpr long ERROR_FILE_TOO_LARGE = 223;
constexpr long ERROR_NO_DATA = 232;
constexpr long ERROR_ARITHMETIC_OVERFLOW = 534;
constexpr long ERROR_OPERATION_ABORTED = 995;
constexpr long ERROR_IO_PENDING = 997;
constexpr long ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr long ERROR_IO_DEVICE = 1117;
constexpr long ERROR_NOT_FOUND = 1168;
constexpr long ERROR_CANT_RESOLVE_FILENAME = 1921;

// Winsock numbers.
constexpr long WSAEINTR = 10004;
constexpr long WSAEBADF = 10009;
constexpr long WSAEACCES = 10013;
constexpr long WSAEFAULT = 10014;
constexpr long WSAEINVAL = 10022;
constexpr long WSAEMFILE = 10024;
constexpr long WSAEWOULDBLOCK = 10035;
constexpr long WSAEALREADY = 10037;
constexpr long WSAENOTSOCK = 10038;
constexpr long WSAEDESTADDRREQ = 10039;
constexpr long WSAEMSGSIZE = 10040;
constexpr long WSAEPROTOTYPE = 10041;
constexpr long WSAENOPROTOOPT = 10042;
constexpr long WSAEPROTONOSUPPORT = 10043;
constexpr long WSAESOCKTNOSUPPORT = 10044;
constexpr long WSAEOPNOTSUPP = 10045;
constexpr long WSAEPFNOSUPPORT = 10046;
constexpr long WSAEAFNOSUPPORT = 10047;
constexpr long WSAEADDRINUSE = 10048;
constexpr long WSAEADDRNOTAVAIL = 10049;
constexpr long WSAENETDOWN = 10050;
constexpr long WSAENETUNREACH = 10051;
constexpr long WSAENETRESET = 10052;
constexpr long WSAECONNABORTED = 10053;
constexpr long WSAECONNRESET = 10054;
constexpr long WSAENOBUFS = 10055;
constexpr long WSAEISCONN = 10056;
constexpr long WSAENOTCONN = 10057;
constexpr long WSAESHUTDOWN = 10058;
constexpr long WSAETOOMANYREFS = 10059;
constexpr long WSAETIMEDOUT = 10060;
constexpr long WSAECONNREFUSED = 10061;
constexpr long WSAEHOSTDOWN = 10064;
constexpr long WSAEHOSTUNREACH = 10065;
constexpr long WSAEUSERS = 10068;
constexpr long WSAEDQUOT = 10069;
constexpr long WSAESTALE = 10070;
constexpr long WSAEREMOTE = 10071;
constexpr long WSAHOST_NOT_FOUND = 11001;
constexpr long WSATRY_AGAIN = 11002;
constexpr long WSANO_RECOVERY = 11003;

namespace Platform {

// Which kind of call set errno. A few values mean one thing on a socket and another on a
// file (EACCES is WSAEACCES from a socket call, ERROR_ACCESS_DENIED from open).
enum class ErrnoFrom { Socket, File };

// An errno value as the Winsock/Win32 number the system's codes and texts use
// (ECONNREFUSED -> WSAECONNREFUSED, ENOENT -> ERROR_FILE_NOT_FOUND, ...). Socket errors take
// their Winsock number; errors that mostly come from file calls take the Win32 number the
// system's file code would have seen, and so do the shared ones when `from` is File. A value
// without a counterpart stays as it is.
long WinErrorFromErrno(int error, ErrnoFrom from = ErrnoFrom::Socket) noexcept;

// True when the conversion has a row for `error` (WinErrorFromErrno does not pass it through).
bool HasWinError(int error) noexcept;

// errno as an HRESULT: HRESULT_FROM_WIN32(WinErrorFromErrno(error, from)); 0 gives S_OK.
HRESULT HResultFromErrno(int error, ErrnoFrom from = ErrnoFrom::Socket) noexcept;

// errno from a file call as an HRESULT: 0 is S_OK, ENOMEM E_OUTOFMEMORY, a value the
// conversion has a row for its number (as from a file call), and anything else `fallback`, the
// caller's word for a read or write that failed for a reason it has no number for.
HRESULT HResultFromErrnoOr(int error, HRESULT fallback) noexcept;

// The other way, for texts: the errno value whose number is `win` (the first row when several
// share it), or `win` itself when that errno is passed through unchanged. False otherwise.
bool ErrnoFromWinError(long win, int* error) noexcept;

} // namespace Platform
