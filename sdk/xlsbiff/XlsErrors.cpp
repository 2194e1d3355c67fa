#include "sdk/xlsbiff/XlsErrors.h"

namespace XlsBiff {

const char* ErrorName(HRESULT hr)
{
    switch (hr) {
#define XLSBIFF_NAME(code)                                                                         \
    case code:                                                                                     \
        return #code;
        XLSBIFF_NAME(STG_E_FILENOTFOUND)
        XLSBIFF_NAME(STG_E_PATHNOTFOUND)
        XLSBIFF_NAME(STG_E_READFAULT)
        XLSBIFF_NAME(STG_E_INVALIDHEADER)
        XLSBIFF_NAME(XLS_E_SECTOR_SIZE)
        XLSBIFF_NAME(XLS_E_TABLE_SIZE)
        XLSBIFF_NAME(XLS_E_CHAIN_LOOP)
        XLSBIFF_NAME(XLS_E_CHAIN_RANGE)
        XLSBIFF_NAME(XLS_E_STREAM_SIZE)
        XLSBIFF_NAME(XLS_E_DIRECTORY)
        XLSBIFF_NAME(XLS_E_DIRECTORY_CYCLE)
        XLSBIFF_NAME(XLS_E_TRUNCATED)
        XLSBIFF_NAME(XLS_E_RECORD_SIZE)
        XLSBIFF_NAME(XLS_E_SST)
        XLSBIFF_NAME(XLS_E_SST_INDEX)
        XLSBIFF_NAME(XLS_E_ENCRYPTED)
        XLSBIFF_NAME(XLS_E_VERSION)
        XLSBIFF_NAME(XLS_E_SUBSTREAM)
#undef XLSBIFF_NAME
    default:
        return nullptr;
    }
}

} // namespace XlsBiff
