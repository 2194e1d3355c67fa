// The one ledger of HRESULT texts: for each code the system produces or passes on, its name as
// the Windows headers spell it, the system's message for it (the words a script sees in an
// exception, a tool after a name), and the project's own sentence (the text of a log line).
#pragma once

#include "platform/comlite/Win32Errors.h"

#include <cstdint>
#include <string>

namespace Platform {

struct HResultRow {
    std::uint32_t code;
    const char* name;    // "E_FAIL"; null when the ledger has no name for the code
    const char* message; // "Unspecified error"; null when it has no message
    const char* text;    // "The operation failed."; null when it has no sentence of its own
};

// The ledger's row for `hr`, or null.
const HResultRow* FindHResult(HRESULT hr) noexcept;

// The text of an HRESULT, used as the "%s" after "hr=0x%08X" in transport lines: the
// ledger's own sentence for the code, else for 0x8007xxxx codes that name an errno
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

} // namespace Platform
