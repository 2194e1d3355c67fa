/*
 * Maps stow error numbers to their names and texts through one constant table, and turns an
 * HRESULT back into a number. Find scans the table row by row, so a number missing from it yields
 * nullptr for the name and text. StowErrorCount and StowErrorNumberAt expose the rows in table
 * order.
 */
#include "stow/StowErrors.h"

#include <iterator>

namespace Stow {
namespace {

struct ErrorRow {
    int number;
    const char* name;
    const char* text;
};

// The ledger: one row per number of stow.h, in the order the numbers were added.
constexpr ErrorRow kErrors[] = {
    {STOW_OK, "STOW_OK", "no error"},
    {STOW_ERR_EXISTS, "STOW_ERR_EXISTS", "already exists"},
    {STOW_ERR_ARGUMENT, "STOW_ERR_ARGUMENT", "bad argument"},
    {STOW_ERR_MEMORY, "STOW_ERR_MEMORY", "out of memory"},
    {STOW_ERR_LOCAL_READ, "STOW_ERR_LOCAL_READ", "local file cannot be read"},
    {STOW_ERR_LOCAL_WRITE, "STOW_ERR_LOCAL_WRITE", "local file cannot be written"},
    {STOW_ERR_CONNECT, "STOW_ERR_CONNECT", "storage server cannot be reached"},
    {STOW_ERR_TIMEOUT, "STOW_ERR_TIMEOUT", "timed out"},
    {STOW_ERR_TRANSFER, "STOW_ERR_TRANSFER", "transfer broken off"},
    {STOW_ERR_ABORTED, "STOW_ERR_ABORTED", "aborted by the caller"},
    {STOW_ERR_DENIED, "STOW_ERR_DENIED", "the credential was refused"},
    {STOW_ERR_NOT_FOUND, "STOW_ERR_NOT_FOUND", "not found"},
    {STOW_ERR_TOO_LARGE, "STOW_ERR_TOO_LARGE", "too large for the storage"},
    {STOW_ERR_HTTP, "STOW_ERR_HTTP", "refused by the storage server"},
    {STOW_ERR_PROTOCOL, "STOW_ERR_PROTOCOL", "transport failure"},
    {STOW_ERR_BUSY, "STOW_ERR_BUSY", "session busy with a transfer"},
};

const ErrorRow* Find(int number)
{
    for (const ErrorRow& row : kErrors) {
        if (row.number == number)
            return &row;
    }
    return nullptr;
}

} // namespace

int StowErrorFromHResult(HRESULT hr)
{
    if (SUCCEEDED(hr))
        return STOW_OK;
    if (hr == E_OUTOFMEMORY)
        return STOW_ERR_MEMORY;
    const auto code = static_cast<std::uint32_t>(hr);
    // HResultFromStowError codes lie in this range. For example, 69 gives 0x80040245, and
    // subtracting the base gives 69 again. The lower bound is exclusive, so an HRESULT made from
    // STOW_OK (0) falls through to STOW_ERR_PROTOCOL.
    if (code > 0x80040200u && code <= 0x800402FFu) {
        const int number = static_cast<int>(code - 0x80040200u);
        // A number inside the range but not in the table, such as 58, is treated as
        // STOW_ERR_PROTOCOL.
        if (Find(number) != nullptr)
            return number;
    }
    return STOW_ERR_PROTOCOL;
}

const char* StowErrorName(int number)
{
    const ErrorRow* row = Find(number);
    return row != nullptr ? row->name : nullptr;
}

const char* StowErrorText(int number)
{
    const ErrorRow* row = Find(number);
    return row != nullptr ? row->text : nullptr;
}

int StowErrorCount()
{
    return static_cast<int>(std::size(kErrors));
}

int StowErrorNumberAt(int index)
{
    // Returns -1 for an index outside 0 .. count - 1. No row uses -1, so it cannot be mistaken for
    // a number.
    return index >= 0 && index < StowErrorCount() ? kErrors[index].number : -1;
}

} // namespace Stow
