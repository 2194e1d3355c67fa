// HRESULT conventions shared by the transport: its fixed codes, and the platform's errno
// conversion and HRESULT text under the names the transport has always called them by.
#pragma once

#include "platform/comlite/ErrorText.h"
#include "platform/comlite/Win32Errors.h"

namespace HVTL {

// Fixed transport codes.
constexpr HRESULT HR_WSAETIMEDOUT = HRESULT_FROM_WIN32(WSAETIMEDOUT);       // connect time-out
constexpr HRESULT HR_WSAEWOULDBLOCK = HRESULT_FROM_WIN32(WSAEWOULDBLOCK);   // connect in progress
constexpr HRESULT HR_IO_PENDING = HRESULT_FROM_WIN32(ERROR_IO_PENDING);     // overlapped I/O posted
constexpr HRESULT HR_WSAECONNRESET = HRESULT_FROM_WIN32(WSAECONNRESET);     // connection reset
constexpr HRESULT HR_WSAECONNREFUSED = HRESULT_FROM_WIN32(WSAECONNREFUSED); // nothing listens
constexpr HRESULT HR_WSAHOST_NOT_FOUND = HRESULT_FROM_WIN32(WSAHOST_NOT_FOUND); // name unknown

using Platform::CErrorText;
using Platform::HResultFromErrno;
using Platform::WinErrorFromErrno;

} // namespace HVTL
