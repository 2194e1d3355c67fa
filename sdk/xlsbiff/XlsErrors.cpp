/*
 * Maps every code the workbook reader can return to its symbol and a readable text. It builds one
 * constant table from the ledger macro plus the system codes passed through, and answers each
 * lookup by a linear scan.
 */
#include "sdk/xlsbiff/XlsErrors.h"

namespace XlsBiff {

namespace {

// Stringizes the symbol for the name column; the value argument is not used here.
#define XLSBIFF_ERROR_ROW(symbol, value, text) {symbol, #symbol, text},

constexpr ErrorInfo kErrors[] = {
    XLSBIFF_ERROR_LEDGER(XLSBIFF_ERROR_ROW)
    // Passed on from the system; their values are the system's.
    {E_OUTOFMEMORY, "E_OUTOFMEMORY", "memory ran out while the workbook was read"},
    {HRESULT_FROM_WIN32(2), "ERROR_FILE_NOT_FOUND", "the file does not exist"},
    {HRESULT_FROM_WIN32(3), "ERROR_PATH_NOT_FOUND",
     "a folder on the file's path does not exist, or the path is too long"},
    {HRESULT_FROM_WIN32(4), "ERROR_TOO_MANY_OPEN_FILES", "too many files are open to open it"},
    {HRESULT_FROM_WIN32(5), "ERROR_ACCESS_DENIED",
     "the file may not be read, or is not a regular file"},
    {E_INVALIDARG, "E_INVALIDARG", "the file's path holds a NUL character"},
    {E_UNEXPECTED, "E_UNEXPECTED", "no container is open"},
};

#undef XLSBIFF_ERROR_ROW

// A linear scan returning the first row whose code matches, or nullptr when none does.
const ErrorInfo* Find(HRESULT hr)
{
    for (const ErrorInfo& row : kErrors) {
        if (row.code == hr) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace

std::span<const ErrorInfo> Errors()
{
    return kErrors;
}

const char* ErrorName(HRESULT hr)
{
    const ErrorInfo* row = Find(hr);
    // Unknown codes give nullptr rather than a placeholder name.
    return row != nullptr ? row->name : nullptr;
}

const char* ErrorText(HRESULT hr)
{
    const ErrorInfo* row = Find(hr);
    // Never returns nullptr: an unlisted code gets the fixed fallback text.
    return row != nullptr ? row->text : "an error the workbook reader does not know";
}

} // namespace XlsBiff
