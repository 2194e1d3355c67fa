// Arbitrary bytes as a VARIANT (its type from the first byte, its value from the rest: a number's
// bytes, or UTF-16 text for a string), converted to every by-value type. A conversion that
// succeeds gives the type asked for, a string with its own length, and, for a number turned
// into text and back, the same number; one that fails leaves the destination as it was.
#include "platform/comlite/Variant.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr VARTYPE kTypes[] = {VT_EMPTY, VT_NULL, VT_I2,  VT_I4,   VT_R4,   VT_R8,
                              VT_BSTR,  VT_BOOL, VT_I1,  VT_UI1,  VT_UI2,  VT_UI4,
                              VT_I8,    VT_UI8,  VT_INT, VT_UINT, VT_ERROR};

// The size of an integer type's value, 0 for other types.
std::size_t IntegerSize(VARTYPE vt)
{
    switch (vt) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
        return 4;
    case VT_I8:
    case VT_UI8:
        return 8;
    default:
        return 0;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 4096) {
        return 0;
    }
    VARIANT source;
    VariantInit(&source);
    source.vt = kTypes[data[0] % std::size(kTypes)];
    if (source.vt == VT_BSTR) {
        const UINT length = static_cast<UINT>((size - 1) / sizeof(OLECHAR));
        OLECHAR text[2048];
        std::memcpy(text, data + 1, length * sizeof(OLECHAR));
        source.bstrVal = SysAllocStringLen(text, length);
        if (source.bstrVal == nullptr) {
            return 0;
        }
    } else {
        std::memcpy(&source.llVal, data + 1, std::min<std::size_t>(size - 1, sizeof source.llVal));
    }

    for (VARTYPE target : kTypes) {
        VARIANT dest;
        VariantInit(&dest);
        dest.vt = VT_I4;
        dest.lVal = 0x5A5A5A5A;
        const HRESULT hr = VariantChangeType(&dest, &source, 0, target);
        if (FAILED(hr)) {
            if (dest.vt != VT_I4 || dest.lVal != 0x5A5A5A5A) {
                std::abort(); // a failed conversion leaves the destination alone
            }
            continue;
        }
        if (dest.vt != target) {
            std::abort();
        }
        if (target == VT_BSTR) {
            const UINT length = SysStringLen(dest.bstrVal);
            for (UINT i = 0; i < length; ++i) {
                volatile OLECHAR c = dest.bstrVal[i]; // the whole length is readable
                (void)c;
            }
            // An integer written as text reads back as the same integer.
            if (const std::size_t bytes = IntegerSize(source.vt)) {
                VARIANT back;
                VariantInit(&back);
                if (FAILED(VariantChangeType(&back, &dest, 0, source.vt)) ||
                    std::memcmp(&back.llVal, &source.llVal, bytes) != 0) {
                    std::abort();
                }
                VariantClear(&back);
            }
        }
        VariantClear(&dest);
    }
    VariantClear(&source);
    return 0;
}
