// The text of an HRESULT: the one ledger of the project's own words for the codes it produces.
#pragma once

#include "platform/comlite/Win32Errors.h"

#include <string>

namespace Platform {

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

} // namespace Platform
