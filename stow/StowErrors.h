// The error numbers of stow.h inside the library: each failure travels as an HRESULT made
// from its number (FACILITY_ITF, code 0x200 + number), and the exports turn it back into
// the number with one helper.
#pragma once

#include "platform/comlite/hresult.h"
#include "stow.h"

namespace Stow {

constexpr HRESULT HResultFromStowError(int number)
{
    return MakeHResult(0x80040200u + static_cast<unsigned>(number));
}

// STOW_OK for a success; the number for an HRESULT made above; STOW_ERR_MEMORY for
// E_OUTOFMEMORY; STOW_ERR_PROTOCOL for any other failure.
int StowErrorFromHResult(HRESULT hr);

// "STOW_ERR_EXISTS", ...; nullptr for a number outside the table.
const char* StowErrorName(int number);
// A one-line description of the number ("the credential was refused"); nullptr outside the
// table.
const char* StowErrorText(int number);

// The table's rows in ledger order: StowErrorNumberAt(0 .. StowErrorCount() - 1).
int StowErrorCount();
int StowErrorNumberAt(int index);

} // namespace Stow
