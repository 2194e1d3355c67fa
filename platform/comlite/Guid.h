// GUIDs (IIDs, CLSIDs) and their registry text form "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}".
#pragma once

#include "platform/comlite/hresult.h"

#include <cstdint>
#include <string>

// The Windows layout: Data4[0..1] are the fourth group of the text form, Data4[2..7] the fifth.
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];

    friend bool operator==(const GUID&, const GUID&) = default;
};
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

// The all-zero GUID: IDispatch's riid argument must be IID_NULL.
inline constexpr GUID GUID_NULL{};
inline constexpr IID IID_NULL{};

inline bool IsEqualGUID(REFGUID a, REFGUID b)
{
    return a == b;
}

// Characters of the brace form, without and with the terminating NUL.
constexpr int kGuidStringLength = 38;

// The brace form in upper-case hex, as StringFromGUID2 writes it.
std::u16string GuidToString(REFGUID guid);

// Writes the brace form and a NUL into buffer; returns the characters written including the
// NUL, or 0 (buffer untouched) when buffer is null or cchMax is below 39.
int StringFromGUID2(REFGUID guid, char16_t* buffer, int cchMax);

// Reads exactly the brace form (38 characters, braces and hyphens in place, hex digits of
// either case). S_OK; CO_E_CLASSSTRING for a null or malformed text; E_INVALIDARG for a null
// clsid. *clsid is left untouched on failure.
HRESULT CLSIDFromString(const char16_t* text, CLSID* clsid);
