/*
 * Builds one static table of every code the reader returns, with the ledger rows first and then
 * the system codes it passes on, and answers name and sentence lookups by scanning it.
 */
#include "xlsbiff/XlsErrors.h"

#include "platform/comlite/Win32Errors.h"

namespace XlsBiff {

namespace {

// Each ledger entry becomes {code, symbol as a string, sentence}; the value column is not needed,
// since the symbol's constant already holds it.
#define XLSBIFF_ERROR_ROW(symbol, value, text) {symbol, #symbol, text},

constexpr ErrorInfo kErrors[] = {
    XLSBIFF_ERROR_LEDGER(XLSBIFF_ERROR_ROW)
    // Passed on from the system; their values are the system's.
    {E_OUTOFMEMORY, "E_OUTOFMEMORY", "memory ran out while the workbook was read"},
#define XLSBIFF_WIN32_ROW(symbol, text) {HRESULT_FROM_WIN32(symbol), #symbol, text},
    XLSBIFF_WIN32_ROW(ERROR_FILE_NOT_FOUND, "the file does not exist") XLSBIFF_WIN32_ROW(
        ERROR_PATH_NOT_FOUND, "a folder on the file's path does not exist")
        XLSBIFF_WIN32_ROW(ERROR_TOO_MANY_OPEN_FILES, "too many files are open to open it")
            XLSBIFF_WIN32_ROW(ERROR_ACCESS_DENIED,
                              "the file may not be read, or is not a regular file")
                XLSBIFF_WIN32_ROW(ERROR_FILENAME_EXCED_RANGE, "the file's path or name is too long")
                    XLSBIFF_WIN32_ROW(ERROR_CANT_RESOLVE_FILENAME,
                                      "the file's path runs in a loop of links")
                        XLSBIFF_WIN32_ROW(ERROR_IO_DEVICE,
                                          "the device failed while the file was opened")
#undef XLSBIFF_WIN32_ROW
                            {E_INVALIDARG, "E_INVALIDARG", "the file's path holds a NUL character"},
    {E_UNEXPECTED, "E_UNEXPECTED", "no container is open"},
};

#undef XLSBIFF_ERROR_ROW

const ErrorInfo* Find(HRESULT hr)
{
    // Scans in table order and returns the first row whose code matches, so if two rows ever
    // shared a code, the earlier one would win.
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
    // nullptr marks a code outside the table; ErrorText below substitutes a fixed sentence
    // instead.
    return row != nullptr ? row->name : nullptr;
}

const char* ErrorText(HRESULT hr)
{
    const ErrorInfo* row = Find(hr);
    return row != nullptr ? row->text : "an error the workbook reader does not know";
}

} // namespace XlsBiff
