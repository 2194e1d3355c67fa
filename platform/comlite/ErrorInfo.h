// Making the error information a failing member leaves behind for its caller (IErrorInfo on
// the calling thread, see ClassInfo.h). The dispatch layer turns it into EXCEPINFO.
#pragma once

#include "platform/comlite/ClassInfo.h"
#include "platform/comlite/Guid.h"
#include "platform/comlite/hresult.h"

#include <string_view>

namespace Platform::Com {

// Replaces the calling thread's error information by a new error object naming the
// interface that failed, the source (a ProgID or class name) and a description. S_OK, or
// E_OUTOFMEMORY (the thread's error information is then cleared).
HRESULT ReportError(REFIID iid, std::u16string_view source, std::u16string_view description);

} // namespace Platform::Com
