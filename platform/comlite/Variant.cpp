/*
 * Implements the VARIANT functions and CVariant's out-of-line members on top of a handful of
 * helpers. Borrow turns a possibly by-reference source into a by-value view, CopyInto makes that
 * view into an owned copy, and Replace clears the destination only after the new value exists, so
 * a failure never disturbs it. Type changes go through Number: ToNumber reads any numeric,
 * boolean, empty or text value into an exact 128-bit integer or a double, and FromNumber or
 * FormatNumber writes it back out with range checks. CVariant's setters always clear the held
 * value before storing the new one.
 */
#include "platform/comlite/Variant.h"

#include "platform/comlite/Dispatch.h"

#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Wide lets a single signed comparison test a value against both INT64_MIN and UINT64_MAX without
// wrapping.
__extension__ typedef __int128 Wide; // holds every value of both 64-bit integer types

// The by-value types the layer accepts; VT_VARIANT alone is not one, since it only appears behind
// VT_BYREF.
bool IsValueType(VARTYPE vt)
{
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
        return true;
    default:
        return false;
    }
}

bool IsValid(VARTYPE vt)
{
    if (!(vt & VT_BYREF))
        return IsValueType(vt);
    const auto base = static_cast<VARTYPE>(vt & ~VT_BYREF);
    // A reference to VT_EMPTY or VT_NULL has nothing to point at, so VT_BYREF | VT_EMPTY is
    // rejected; VT_BYREF | VT_VARIANT is the one by-reference form without a by-value twin.
    return base == VT_VARIANT || (IsValueType(base) && base != VT_EMPTY && base != VT_NULL);
}

// A by-value view of src that borrows what src points at (nothing is copied or referenced).
HRESULT Borrow(const VARIANT& src, VARIANT& view)
{
    if (!IsValid(src.vt))
        return DISP_E_BADVARTYPE;
    // Copying the whole struct first keeps the reserved words and, for a by-value source, the
    // value itself.
    view = src;
    if (!(src.vt & VT_BYREF))
        return S_OK;
    // A null pointer can only be caught for by-reference types; a by-value source has already
    // returned.
    if (!src.byref)
        return E_INVALIDARG;
    view.vt = static_cast<VARTYPE>(src.vt & ~VT_BYREF);
    switch (view.vt) {
    case VT_VARIANT:
        // A referenced VARIANT must hold its value itself: one level of reference only.
        if (src.pvarVal->vt & VT_BYREF)
            return E_INVALIDARG;
        if (!IsValid(src.pvarVal->vt))
            return DISP_E_BADVARTYPE;
        // Overwrites view entirely, so the result carries the referenced VARIANT's own type tag.
        view = *src.pvarVal;
        break;
    case VT_I1:
        view.cVal = *src.pcVal;
        break;
    case VT_UI1:
        view.bVal = *src.pbVal;
        break;
    case VT_I2:
        view.iVal = *src.piVal;
        break;
    case VT_UI2:
        view.uiVal = *src.puiVal;
        break;
    case VT_BOOL:
        view.boolVal = *src.pboolVal;
        break;
    case VT_I4:
    case VT_INT:
    // VT_ERROR reads through plVal because scode and lVal share the same 32-bit storage in the
    // union.
    case VT_ERROR:
        view.lVal = *src.plVal;
        break;
    case VT_UI4:
    case VT_UINT:
        view.ulVal = *src.pulVal;
        break;
    case VT_I8:
        view.llVal = *src.pllVal;
        break;
    case VT_UI8:
        view.ullVal = *src.pullVal;
        break;
    case VT_R4:
        view.fltVal = *src.pfltVal;
        break;
    case VT_R8:
        view.dblVal = *src.pdblVal;
        break;
    case VT_BSTR:
        view.bstrVal = *src.pbstrVal;
        break;
    case VT_UNKNOWN:
        view.punkVal = *src.ppunkVal;
        break;
    case VT_DISPATCH:
        view.pdispVal = *src.ppdispVal;
        break;
    default:
        return DISP_E_BADVARTYPE;
    }
    return S_OK;
}

// dest (not yet owning anything) becomes a copy of the by-value or by-reference src.
HRESULT CopyInto(VARIANT& dest, const VARIANT& src)
{
    // The struct copy already covers every plain value and every VT_BYREF pointer, which falls to
    // the default case and is copied as a pointer without adding a reference.
    dest = src;
    switch (src.vt) {
    case VT_BSTR:
        if (src.bstrVal) {
            // Copies by byte length so embedded NULs and odd byte counts survive the copy.
            dest.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(src.bstrVal),
                                                 SysStringByteLen(src.bstrVal));
            if (!dest.bstrVal) {
                // Resets dest so the caller never sees a VT_BSTR that still borrows src's string.
                VariantInit(&dest);
                return E_OUTOFMEMORY;
            }
        }
        break;
    case VT_UNKNOWN:
        if (src.punkVal)
            src.punkVal->AddRef();
        break;
    case VT_DISPATCH:
        if (src.pdispVal)
            src.pdispVal->AddRef();
        break;
    default:
        break;
    }
    return S_OK;
}

// Clears dest and moves value (which dest must not own already) into it.
HRESULT Replace(VARIANT* dest, VARIANT& value)
{
    const HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) {
        (void)VariantClear(&value);
        return hr;
    }
    *dest = value;
    return S_OK;
}

// A number on its way between types: exact for every integer type, a double for the others.
struct Number {
    // Integer is the default, so ToNumber only changes kind for real sources.
    enum class Kind { Integer, Real } kind = Kind::Integer;
    Wide integer = 0;
    double real = 0;
    int digits = 15; // significant digits when written as text (7 for a VT_R4 source)
};

// Text must be ASCII without NULs; each character is narrowed so from_chars can parse it.
HRESULT ParseNumber(std::u16string_view text, Number& n)
{
    std::string ascii;
    for (char16_t c : text) {
        if (c > 0x7F || c == 0)
            return DISP_E_TYPEMISMATCH;
        ascii += static_cast<char>(c);
    }
    const auto first = ascii.find_first_not_of(" \t");
    if (first == std::string::npos)
        return DISP_E_TYPEMISMATCH;
    std::string_view s(ascii);
    // Trims spaces and tabs from both ends, e.g. " 42\t" becomes "42".
    s = s.substr(first, ascii.find_last_not_of(" \t") - first + 1);
    // from_chars takes no '+', and accepts "inf" and "nan", which are not numbers here.
    if (s.front() == '+')
        s.remove_prefix(1);
    const std::size_t digitAt = !s.empty() && s.front() == '-' ? 1 : 0;
    // Requires a digit or "." right after the optional sign, which rejects "-", "inf", "nan" and
    // an empty string left after removing a "+".
    if (s.size() <= digitAt ||
        !(std::isdigit(static_cast<unsigned char>(s[digitAt])) || s[digitAt] == '.'))
        return DISP_E_TYPEMISMATCH;
    const char* begin = s.data();
    const char* end = s.data() + s.size();

    std::int64_t i = 0;
    // Integers are tried before doubles so that whole numbers stay exact: "42" is held as an
    // integer, not as 42.0.
    if (auto [p, ec] = std::from_chars(begin, end, i); ec == std::errc() && p == end) {
        n.integer = i;
        return S_OK;
    }
    std::uint64_t u = 0;
    // Catches values above INT64_MAX, e.g. "18446744073709551615", which overflow int64 but fit
    // uint64.
    if (auto [p, ec] = std::from_chars(begin, end, u); ec == std::errc() && p == end) {
        n.integer = u;
        return S_OK;
    }
    double d = 0;
    auto [p, ec] = std::from_chars(begin, end, d, std::chars_format::general);
    // p != end rejects trailing text such as "12abc"; a value that parses but does not fit is
    // handled next.
    if (p != end || ec == std::errc::invalid_argument)
        return DISP_E_TYPEMISMATCH;
    if (ec == std::errc::result_out_of_range) {
        // Too small to hold (a negative exponent) reads as zero; too large is an overflow.
        const auto e = s.find_first_of("eE");
        // "1e400" gives DISP_E_OVERFLOW, while "1e-400" has a "-" after the exponent mark and
        // reads as 0.
        if (e == std::string_view::npos || s.substr(e + 1, 1) != "-")
            return DISP_E_OVERFLOW;
        d = 0;
    }
    n.kind = Number::Kind::Real;
    n.real = d;
    return S_OK;
}

HRESULT ToNumber(const VARIANT& v, Number& n)
{
    switch (v.vt) {
    case VT_EMPTY:
        n.integer = 0;
        return S_OK;
    case VT_BOOL:
        // VARIANT_TRUE is -1, so true converts to -1, not 1.
        n.integer = v.boolVal ? -1 : 0;
        return S_OK;
    case VT_I1:
        n.integer = static_cast<std::int8_t>(v.cVal); // a signed byte: -1 stays -1
        return S_OK;
    case VT_UI1:
        n.integer = v.bVal;
        return S_OK;
    case VT_I2:
        n.integer = v.iVal;
        return S_OK;
    case VT_UI2:
        n.integer = v.uiVal;
        return S_OK;
    case VT_I4:
    case VT_INT:
        n.integer = v.lVal;
        return S_OK;
    case VT_UI4:
    case VT_UINT:
        n.integer = v.ulVal;
        return S_OK;
    case VT_I8:
        n.integer = v.llVal;
        return S_OK;
    case VT_UI8:
        n.integer = v.ullVal;
        return S_OK;
    case VT_R4:
        n.kind = Number::Kind::Real;
        n.real = v.fltVal;
        n.digits = 7;
        return S_OK;
    case VT_R8:
        n.kind = Number::Kind::Real;
        n.real = v.dblVal;
        return S_OK;
    case VT_BSTR:
        // A null BSTR is read as empty text, which ParseNumber rejects as a type mismatch.
        return ParseNumber({v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal)}, n);
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

struct IntegerRange {
    Wide min;
    Wide max;
};

// Gives the inclusive bounds of each integer type; false means vt is not an integer type.
bool RangeOf(VARTYPE vt, IntegerRange& r)
{
    switch (vt) {
    case VT_I1:
        r = {INT8_MIN, INT8_MAX};
        return true;
    case VT_UI1:
        r = {0, UINT8_MAX};
        return true;
    case VT_I2:
        r = {INT16_MIN, INT16_MAX};
        return true;
    case VT_UI2:
        r = {0, UINT16_MAX};
        return true;
    case VT_I4:
    case VT_INT:
        r = {INT32_MIN, INT32_MAX};
        return true;
    case VT_UI4:
    case VT_UINT:
        r = {0, UINT32_MAX};
        return true;
    case VT_I8:
        r = {INT64_MIN, INT64_MAX};
        return true;
    case VT_UI8:
        r = {0, UINT64_MAX};
        return true;
    default:
        return false;
    }
}

void StoreInteger(VARIANT& out, VARTYPE vt, Wide value)
{
    out.vt = vt;
    switch (vt) {
    case VT_I1:
        out.cVal = static_cast<char>(value);
        break;
    case VT_UI1:
        out.bVal = static_cast<std::uint8_t>(value);
        break;
    case VT_I2:
        out.iVal = static_cast<std::int16_t>(value);
        break;
    case VT_UI2:
        out.uiVal = static_cast<std::uint16_t>(value);
        break;
    case VT_I4:
    case VT_INT:
        out.lVal = static_cast<std::int32_t>(value);
        break;
    case VT_UI4:
    case VT_UINT:
        out.ulVal = static_cast<std::uint32_t>(value);
        break;
    case VT_I8:
        out.llVal = static_cast<std::int64_t>(value);
        break;
    // RangeOf has already limited vt to the integer types, so only VT_UI8 reaches here.
    default:
        out.ullVal = static_cast<std::uint64_t>(value);
        break;
    }
}

// VT_BOOL, VT_R8 and VT_R4 take any number; for VT_R4 only a finite value beyond FLT_MAX is
// refused, so infinities and NaN pass through.
HRESULT FromNumber(const Number& n, VARTYPE vt, VARIANT& out)
{
    const bool real = n.kind == Number::Kind::Real;
    if (vt == VT_BOOL) {
        out.vt = VT_BOOL;
        out.boolVal = (real ? n.real != 0 : n.integer != 0) ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    if (vt == VT_R8) {
        out.vt = VT_R8;
        out.dblVal = real ? n.real : static_cast<double>(n.integer);
        return S_OK;
    }
    if (vt == VT_R4) {
        const double d = real ? n.real : static_cast<double>(n.integer);
        // e.g. 1e39 from a VT_R8 source gives DISP_E_OVERFLOW instead of becoming infinity.
        if (std::isfinite(d) && std::fabs(d) > FLT_MAX)
            return DISP_E_OVERFLOW;
        out.vt = VT_R4;
        out.fltVal = static_cast<float>(d);
        return S_OK;
    }
    IntegerRange range{};
    if (!RangeOf(vt, range))
        return DISP_E_TYPEMISMATCH;
    Wide value = n.integer;
    if (real) {
        // Rounds half to even (the default rounding mode), as OLE Automation does.
        const double r = std::nearbyint(n.real);
        // Every bound is exact as a long double; the test is false for NaN.
        if (!(static_cast<long double>(r) >= static_cast<long double>(range.min) &&
              static_cast<long double>(r) <= static_cast<long double>(range.max)))
            return DISP_E_OVERFLOW;
        value = static_cast<Wide>(static_cast<long double>(r));
    }
    // Integer sources are checked here, e.g. 300 to VT_UI1 or -1 to VT_UI4 gives DISP_E_OVERFLOW.
    if (value < range.min || value > range.max)
        return DISP_E_OVERFLOW;
    StoreInteger(out, vt, value);
    return S_OK;
}

std::string FormatNumber(const Number& n)
{
    char buffer[64];
    std::to_chars_result r{};
    if (n.kind == Number::Kind::Real) {
        // As "%.15G" (or "%.7G") writes it in the C locale, which to_chars follows.
        r = std::to_chars(buffer, buffer + sizeof buffer, n.real, std::chars_format::general,
                          n.digits);
        // to_chars writes a lowercase exponent, e.g. "1e+15", which this loop turns into "1E+15".
        for (char* p = buffer; p != r.ptr; ++p)
            if (*p == 'e')
                *p = 'E';
    } else if (n.integer < 0) {
        // A negative value fits int64 and a nonnegative one fits uint64, because every integer
        // source type is at most 64 bits wide.
        r = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(n.integer));
    } else {
        r = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::uint64_t>(n.integer));
    }
    return std::string(buffer, r.ptr);
}

HRESULT StoreText(VARIANT& out, std::string_view ascii)
{
    // Widens each ASCII character to one UTF-16 unit.
    const std::u16string text(ascii.begin(), ascii.end());
    out.bstrVal = SysAllocStringLen(text.c_str(), static_cast<UINT>(text.size()));
    if (!out.bstrVal)
        return E_OUTOFMEMORY;
    // vt is set only after the allocation succeeds, so a failure leaves out VT_EMPTY.
    out.vt = VT_BSTR;
    return S_OK;
}

// lower must already be lowercase ASCII; only A to Z in text are folded, so other characters must
// match exactly.
bool EqualsIgnoringCase(std::u16string_view text, std::string_view lower)
{
    if (text.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != static_cast<unsigned char>(lower[i]))
            return false;
    }
    return true;
}

// out is VT_EMPTY and owns nothing; on success it owns the converted value.
HRESULT Convert(const VARIANT& src, VARTYPE vt, VARIANT& out)
{
    // Same-type requests are plain copies; this is also the only way VT_NULL, VT_ERROR or VT_EMPTY
    // can be the target.
    if (src.vt == vt)
        return CopyInto(out, src);
    if (src.vt == VT_NULL || src.vt == VT_ERROR || vt == VT_NULL || vt == VT_EMPTY ||
        vt == VT_ERROR)
        return DISP_E_TYPEMISMATCH;
    if (src.vt == VT_DISPATCH && vt == VT_UNKNOWN) {
        out.vt = VT_UNKNOWN;
        // The IDispatch pointer is used as the IUnknown pointer, with one reference added for out.
        out.punkVal = src.pdispVal;
        if (out.punkVal)
            out.punkVal->AddRef();
        return S_OK;
    }
    // No default property is fetched here: an object converts to nothing but itself.
    if (src.vt == VT_DISPATCH || src.vt == VT_UNKNOWN || vt == VT_DISPATCH || vt == VT_UNKNOWN)
        return DISP_E_TYPEMISMATCH;
    if (vt == VT_BSTR) {
        if (src.vt == VT_EMPTY)
            return StoreText(out, "");
        if (src.vt == VT_BOOL)
            return StoreText(out, src.boolVal ? "True" : "False");
        Number n;
        const HRESULT hr = ToNumber(src, n);
        return FAILED(hr) ? hr : StoreText(out, FormatNumber(n));
    }
    if (vt == VT_BOOL && src.vt == VT_BSTR) {
        const std::u16string_view text(src.bstrVal ? src.bstrVal : u"", SysStringLen(src.bstrVal));
        // Text other than "true" or "false" is not rejected here; it falls through to the number
        // parse, so "1" gives VARIANT_TRUE and "0" gives VARIANT_FALSE.
        if (EqualsIgnoringCase(text, "true") || EqualsIgnoringCase(text, "false")) {
            out.vt = VT_BOOL;
            out.boolVal = EqualsIgnoringCase(text, "true") ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        }
    }
    Number n;
    const HRESULT hr = ToNumber(src, n);
    return FAILED(hr) ? hr : FromNumber(n, vt, out);
}

} // namespace

void VariantInit(VARIANT* v)
{
    if (v)
        std::memset(static_cast<void*>(v), 0, sizeof *v);
}

HRESULT VariantClear(VARIANT* v)
{
    if (!v)
        return E_INVALIDARG;
    // A by-reference type passes validation but matches no case below, so its target is never
    // freed.
    if (!IsValid(v->vt))
        return DISP_E_BADVARTYPE;
    // Fetch the value and empty the variant before freeing, so a Release that reaches back
    // into this variant finds it empty.
    const VARIANT old = *v;
    VariantInit(v);
    switch (old.vt) {
    case VT_BSTR:
        SysFreeString(old.bstrVal);
        break;
    case VT_UNKNOWN:
        if (old.punkVal)
            old.punkVal->Release();
        break;
    case VT_DISPATCH:
        if (old.pdispVal)
            old.pdispVal->Release();
        break;
    default:
        break;
    }
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src)
{
    if (!dest || !src)
        return E_INVALIDARG;
    // A copy onto itself returns at once, before validation; clearing dest first would otherwise
    // destroy the source.
    if (dest == src)
        return S_OK;
    // Validation happens before CopyInto, since CopyInto copies any tag as it stands.
    if (!IsValid(src->vt))
        return DISP_E_BADVARTYPE;
    VARIANT copy;
    const HRESULT hr = CopyInto(copy, *src);
    return FAILED(hr) ? hr : Replace(dest, copy);
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src)
{
    if (!dest || !src)
        return E_INVALIDARG;
    VARIANT view;
    // Borrow both validates the source and reads through one level of reference, so the copy is
    // always by value.
    HRESULT hr = Borrow(*src, view);
    if (FAILED(hr))
        return hr;
    VARIANT copy;
    hr = CopyInto(copy, view);
    return FAILED(hr) ? hr : Replace(dest, copy);
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, std::uint16_t flags, VARTYPE vt)
{
    (void)flags;
    if (!dest || !src)
        return E_INVALIDARG;
    // VT_EMPTY and VT_NULL pass this test, but Convert refuses them unless src already has that
    // type.
    if (!IsValueType(vt))
        return DISP_E_BADVARTYPE;
    VARIANT view;
    HRESULT hr = Borrow(*src, view);
    if (FAILED(hr))
        return hr;
    VARIANT result;
    VariantInit(&result);
    hr = Convert(view, vt, result);
    // The result is built in a separate VARIANT and moved in last, so dest may be src: the source
    // is still intact while the conversion runs.
    return FAILED(hr) ? hr : Replace(dest, result);
}

namespace Platform {

HRESULT CVariant::Detach(VARIANT* dest)
{
    if (!dest)
        return E_INVALIDARG;
    // If dest cannot be cleared the error is returned and this object keeps its value.
    const HRESULT hr = VariantClear(dest);
    if (FAILED(hr))
        return hr;
    *dest = v_;
    // Leaves this object empty so its destructor does not free the value now owned by dest.
    VariantInit(&v_);
    return S_OK;
}

void CVariant::Attach(VARIANT* src)
{
    if (!src)
        return;
    // The held value is cleared before the new one is taken, and the raw copy of *src is not
    // checked.
    Clear();
    v_ = *src;
    // Emptying src hands over ownership so the value is not freed twice.
    VariantInit(src);
}

void CVariant::SetI4(std::int32_t value)
{
    Clear();
    v_.vt = VT_I4;
    v_.lVal = value;
}

void CVariant::SetR8(double value)
{
    Clear();
    v_.vt = VT_R8;
    v_.dblVal = value;
}

void CVariant::SetBool(bool value)
{
    Clear();
    v_.vt = VT_BOOL;
    v_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

HRESULT CVariant::SetBstr(std::u16string_view text)
{
    // Clearing first means a failed copy leaves this object VT_EMPTY rather than holding its
    // previous value.
    Clear();
    CBstr bstr;
    const HRESULT hr = bstr.Assign(text);
    if (FAILED(hr))
        return hr;
    v_.vt = VT_BSTR;
    v_.bstrVal = bstr.Detach();
    return S_OK;
}

void CVariant::SetUnknown(IUnknown* unknown)
{
    Clear();
    v_.vt = VT_UNKNOWN;
    v_.punkVal = unknown;
    // A null pointer is stored as a null VT_UNKNOWN; VariantClear skips the Release for null.
    if (unknown)
        unknown->AddRef();
}

void CVariant::SetDispatch(IDispatch* dispatch)
{
    Clear();
    v_.vt = VT_DISPATCH;
    v_.pdispVal = dispatch;
    // As in SetUnknown, a null dispatch pointer gives a null VT_DISPATCH with no reference taken.
    if (dispatch)
        dispatch->AddRef();
}

} // namespace Platform
