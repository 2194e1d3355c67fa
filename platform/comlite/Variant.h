// VARIANT: the COM layer's tagged value, in the subset the scripting object and the grid use.
//
// Conventions:
// 1. A VARIANT owns what it holds by value: a VT_BSTR its string, a VT_UNKNOWN/VT_DISPATCH one
//    reference. VariantClear frees or releases it; VariantCopy copies the string and adds a
//    reference.
// 2. A VT_BYREF variant owns nothing: it points at the caller's storage (script hosts pass
//    out-parameters this way), and clearing or copying it never touches the target.
// 3. A type outside the subset below gives DISP_E_BADVARTYPE and leaves everything untouched.
// 4. Text conversions ignore the locale: "." is the decimal point both ways.
#pragma once

#include "platform/comlite/Bstr.h"
#include "platform/comlite/Unknown.h"
#include "platform/comlite/hresult.h"

#include <cstdint>

using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
using SCODE = std::int32_t;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12, // only as VT_BYREF | VT_VARIANT
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_BYREF = 0x4000,
};

// VariantChangeType flags. Only the value is kept; conversions behave the same with or without.
constexpr std::uint16_t VARIANT_NOVALUEPROP = 0x01;
constexpr std::uint16_t VARIANT_ALPHABOOL = 0x02;

struct VARIANT {
    VARTYPE vt;
    std::uint16_t wReserved1;
    std::uint16_t wReserved2;
    std::uint16_t wReserved3;
    union {
        std::int64_t llVal;
        std::int32_t lVal;
        std::uint8_t bVal;
        std::int16_t iVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        char cVal;
        std::uint16_t uiVal;
        std::uint32_t ulVal;
        std::uint64_t ullVal;
        std::int32_t intVal;
        std::uint32_t uintVal;

        std::uint8_t* pbVal;
        std::int16_t* piVal;
        std::int32_t* plVal;
        std::int64_t* pllVal;
        float* pfltVal;
        double* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        VARIANT* pvarVal;
        char* pcVal;
        std::uint16_t* puiVal;
        std::uint32_t* pulVal;
        std::uint64_t* pullVal;
        std::int32_t* pintVal;
        std::uint32_t* puintVal;
        void* byref;
    };
};

// Makes v VT_EMPTY without looking at what it held (for fresh storage only).
void VariantInit(VARIANT* v);
// Frees what v owns and makes it VT_EMPTY. S_OK; E_INVALIDARG for null; DISP_E_BADVARTYPE.
HRESULT VariantClear(VARIANT* v);
// dest becomes a copy of src (strings copied, a reference added; a VT_BYREF copied as the
// pointer). What dest held is cleared only once the copy is made; on failure dest is left
// untouched. S_OK, E_INVALIDARG, DISP_E_BADVARTYPE, E_OUTOFMEMORY.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// As VariantCopy, but a VT_BYREF source gives a copy of the value it points at.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src);
// dest becomes src converted to vt (a by-value type); dest may be src. A VT_BYREF source is
// read through. On failure dest is left untouched.
//   numbers <-> numbers: floating values round half to even; DISP_E_OVERFLOW out of range.
//   numbers -> VT_BSTR: integers in decimal; VT_R8 with up to 15 significant digits, VT_R4
//     with up to 7, an exponent ("1E+15") only outside 1E-5 .. 1E+15.
//   VT_BSTR -> numbers: optional surrounding spaces, sign, digits, ".", exponent;
//     DISP_E_TYPEMISMATCH for other text, DISP_E_OVERFLOW out of range.
//   VT_BOOL: VARIANT_TRUE is -1 as a number and "True" as text ("False" / 0); to VT_BOOL any
//     nonzero number is true, and text "true"/"false" (any case) or a number.
//   VT_EMPTY gives 0, "" or false; VT_NULL gives DISP_E_TYPEMISMATCH (except to VT_NULL).
//   Interfaces and VT_ERROR convert only to their own type (VT_DISPATCH also to VT_UNKNOWN).
// Also E_INVALIDARG for null pointers, DISP_E_BADVARTYPE, E_OUTOFMEMORY.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, std::uint16_t flags, VARTYPE vt);

namespace Platform {

// The one owner of a VARIANT: whatever it holds is cleared on every path.
class CVariant {
public:
    CVariant() { VariantInit(&v_); }
    // VariantCopy; when it fails (memory) the copy is VT_EMPTY. Use CopyFrom to see the code.
    CVariant(const CVariant& other) : CVariant() { (void)VariantCopy(&v_, &other.v_); }
    CVariant& operator=(const CVariant& other)
    {
        (void)VariantCopy(&v_, &other.v_);
        return *this;
    }
    CVariant(CVariant&& other) noexcept : v_(other.v_) { VariantInit(&other.v_); }
    CVariant& operator=(CVariant&& other) noexcept
    {
        if (this != &other) {
            Clear();
            v_ = other.v_;
            VariantInit(&other.v_);
        }
        return *this;
    }
    ~CVariant() { Clear(); }

    HRESULT CopyFrom(const VARIANT& src) { return VariantCopy(&v_, &src); }
    HRESULT ChangeType(VARTYPE vt) { return VariantChangeType(&v_, &v_, 0, vt); }
    void Clear() { (void)VariantClear(&v_); }
    // Moves the value into *dest after clearing it; this one is left VT_EMPTY.
    HRESULT Detach(VARIANT* dest);
    // Takes over the value of src (src is left VT_EMPTY, nothing is copied).
    void Attach(VARIANT* src);
    // For an out-parameter that hands over a VARIANT: clears what is held; the value stored
    // through the pointer is owned.
    [[nodiscard]] VARIANT* AdoptOut()
    {
        Clear();
        return &v_;
    }

    // Setters clear what was held first. SetBstr copies the text (E_OUTOFMEMORY leaves
    // VT_EMPTY); SetUnknown/SetDispatch add a reference of their own.
    void SetI4(std::int32_t value);
    void SetR8(double value);
    void SetBool(bool value);
    HRESULT SetBstr(std::u16string_view text);
    void SetUnknown(IUnknown* unknown);
    void SetDispatch(IDispatch* dispatch);

    VARIANT* get() { return &v_; }
    const VARIANT& value() const { return v_; }
    VARTYPE vt() const { return v_.vt; }

private:
    VARIANT v_;
};

} // namespace Platform
