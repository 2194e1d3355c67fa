// HRESULT conventions shared by the transport, and the text of an HRESULT.
#pragma once

#include "platform/comlite/hresult.h"

#include <string>

namespace HVTL {

// Fixed transport codes (Winsock numbers as HRESULTs).
constexpr HRESULT HR_WSAETIMEDOUT = MakeHResult(0x8007274Cu);   // connect time-out
constexpr HRESULT HR_WSAEWOULDBLOCK = MakeHResult(0x80072733u); // connect in progress
constexpr HRESULT HR_IO_PENDING = MakeHResult(0x800703E5u);     // overlapped I/O posted
constexpr HRESULT HR_WSAECONNRESET = MakeHResult(0x80072746u);  // connection reset

// An errno value from a socket or file call as the Winsock/Win32 number the system's
// codes and texts use (ECONNREFUSED -> 10061, ETIMEDOUT -> 10060, ...). Numbers with no
// Winsock counterpart map to a Win32 number where one fits, else stay as they are.
long WinErrorFromErrno(int error);

// errno as an HRESULT: HRESULT_FROM_WIN32(WinErrorFromErrno(error)); 0 gives S_OK.
HRESULT HResultFromErrno(int error);

// The text of an HRESULT, used as the "%s" after "hr=0x%08X" in transport lines: the
// project's own text for the codes it produces, else for 0x8007xxxx codes that name an errno
// value the system's text for it, else "IDispatch error #n" (n = (code - 0x200) & 0xFFFF) for
// 0x80040201..0x8004FFFF, else "Unknown error 0x<CODE>". Never ends in a line break. UTF-8.
// Owns its text; lives until the line is written. Never throws: if memory runs out while the
// text is built, the text is empty.
class CErrorText {
public:
    explicit CErrorText(HRESULT hr) noexcept;
    const char* c_str() const { return text_.c_str(); }
    const std::string& str() const { return text_; }

private:
    std::string text_;
};

} // namespace HVTL
