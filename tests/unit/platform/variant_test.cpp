/*
 * Checks the variant layer by building VARIANTs with small helpers (Of, R8, R4, Text), converting
 * them with VariantChangeType and reading them back through TextOf or NumberOf to compare with a
 * table of expected text or numbers. Further tests cover in-place conversion, sources passed by
 * reference, refusal of unsupported types, and whether copy, move, clear and detach keep a
 * counting IDispatch's reference count and BSTR ownership balanced. Each helper returns an owning
 * CVariant, so every value the tests create is released by its destructor.
 */
#include "platform/comlite/Dispatch.h"
#include "platform/comlite/Variant.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Platform::CVariant;

// Writes the union member that matches vt, truncating value through static_cast. For example,
// Of(VT_UI8, -1) stores 18446744073709551615 and Of(VT_UINT, 0x80000000) stores 2147483648. Any
// type not listed, such as VT_I4, VT_INT, VT_NULL or VT_ERROR, falls to the default case and fills
// lVal.
CVariant Of(VARTYPE vt, std::int64_t value)
{
    CVariant v;
    VARIANT* p = v.get();
    p->vt = vt;
    switch (vt) {
    case VT_I1:
        p->cVal = static_cast<char>(value);
        break;
    case VT_UI1:
        p->bVal = static_cast<std::uint8_t>(value);
        break;
    case VT_I2:
        p->iVal = static_cast<std::int16_t>(value);
        break;
    case VT_UI2:
        p->uiVal = static_cast<std::uint16_t>(value);
        break;
    case VT_BOOL:
        p->boolVal = static_cast<VARIANT_BOOL>(value);
        break;
    case VT_UI4:
    case VT_UINT:
        p->ulVal = static_cast<std::uint32_t>(value);
        break;
    case VT_UI8:
        p->ullVal = static_cast<std::uint64_t>(value);
        break;
    case VT_I8:
        p->llVal = value;
        break;
    default:
        p->lVal = static_cast<std::int32_t>(value);
        break;
    }
    return v;
}
// R8 goes through the SetR8 setter, while R4 below writes vt and fltVal straight through get().
CVariant R8(double d)
{
    CVariant v;
    v.SetR8(d);
    return v;
}
CVariant R4(float f)
{
    CVariant v;
    v.get()->vt = VT_R4;
    v.get()->fltVal = f;
    return v;
}
// The SetBstr result is checked with a non-fatal EXPECT, so a failure is reported but the variant
// is still returned for the row to use.
CVariant Text(std::u16string_view s)
{
    CVariant v;
    EXPECT_EQ(v.SetBstr(s), S_OK);
    return v;
}

// Builds the string from SysStringLen instead of stopping at a terminator, so embedded nulls such
// as u"a\0b" keep all three characters.
std::u16string TextOf(const VARIANT& v)
{
    return {v.bstrVal, SysStringLen(v.bstrVal)};
}

// Widens every numeric member to long double, so one expectation column serves every target type.
// cVal is cast to signed char so that VT_I1 -128 reads as -128 even where char is unsigned.
// VT_BOOL returns the raw boolVal, so VARIANT_TRUE compares as -1. Any other type counts as a test
// failure and yields 0.
long double NumberOf(const VARIANT& v)
{
    switch (v.vt) {
    case VT_I1:
        return static_cast<signed char>(v.cVal);
    case VT_UI1:
        return v.bVal;
    case VT_I2:
        return v.iVal;
    case VT_UI2:
        return v.uiVal;
    case VT_BOOL:
        return v.boolVal;
    case VT_I4:
    case VT_INT:
        return v.lVal;
    case VT_UI4:
    case VT_UINT:
        return v.ulVal;
    case VT_I8:
        return v.llVal;
    case VT_UI8:
        return v.ullVal;
    case VT_R4:
        return v.fltVal;
    case VT_R8:
        return v.dblVal;
    default:
        ADD_FAILURE() << "not a number: vt " << v.vt;
        return 0;
    }
}

// One row of the conversion table. Only text is compared when the target is VT_BSTR, only number
// otherwise, and neither when hr is a failure code.
struct ChangeCase {
    const char* what;
    CVariant src;
    VARTYPE to;
    HRESULT hr;
    std::u16string text; // the expected VT_BSTR result
    long double number;  // the expected numeric result
};

TEST(VariantChangeType, ConvertsAsOleAutomationDoes)
{
    // The rows expect doubles to print with up to 15 significant digits (0.1+0.2 gives "0.3") and
    // to switch to E notation at 1E+15 and below 0.0001. Text is expected to be trimmed and
    // rounded half to even (2.5 gives 2, 3.5 gives 4). Out-of-range values give DISP_E_OVERFLOW:
    // 32767.5 rounds to 32768, which overflows VT_I2, while -32768.4 rounds to -32768, which fits.
    const std::vector<ChangeCase> cases = {
        {"int to text", Of(VT_I4, -42), VT_BSTR, S_OK, u"-42", 0},
        {"ui8 to text", Of(VT_UI8, -1), VT_BSTR, S_OK, u"18446744073709551615", 0},
        {"r8 15 digits", R8(0.1 + 0.2), VT_BSTR, S_OK, u"0.3", 0},
        {"r8 fraction", R8(-2.5), VT_BSTR, S_OK, u"-2.5", 0},
        {"r8 whole", R8(1234567.0), VT_BSTR, S_OK, u"1234567", 0},
        {"r8 large exponent", R8(1e15), VT_BSTR, S_OK, u"1E+15", 0},
        {"r8 below exponent", R8(123456789012345.0), VT_BSTR, S_OK, u"123456789012345", 0},
        {"r8 small", R8(0.0001), VT_BSTR, S_OK, u"0.0001", 0},
        {"r8 tiny", R8(0.00001), VT_BSTR, S_OK, u"1E-05", 0},
        {"r4 7 digits", R4(0.1f), VT_BSTR, S_OK, u"0.1", 0},
        {"bool true text", Of(VT_BOOL, VARIANT_TRUE), VT_BSTR, S_OK, u"True", 0},
        {"bool false text", Of(VT_BOOL, VARIANT_FALSE), VT_BSTR, S_OK, u"False", 0},
        {"empty to text", CVariant(), VT_BSTR, S_OK, u"", 0},
        {"empty to i4", CVariant(), VT_I4, S_OK, u"", 0},
        {"null to i4", Of(VT_NULL, 0), VT_I4, DISP_E_TYPEMISMATCH, u"", 0},
        {"null to text", Of(VT_NULL, 0), VT_BSTR, DISP_E_TYPEMISMATCH, u"", 0},
        {"text to i4", Text(u" 123 "), VT_I4, S_OK, u"", 123},
        {"text plus sign", Text(u"+7"), VT_I2, S_OK, u"", 7},
        {"text decimal", Text(u"2.5"), VT_R8, S_OK, u"", 2.5},
        {"text exponent", Text(u"-1.5E3"), VT_R8, S_OK, u"", -1500},
        {"text rounds half even", Text(u"2.5"), VT_I4, S_OK, u"", 2},
        {"text rounds half even up", Text(u"3.5"), VT_I4, S_OK, u"", 4},
        {"text comma", Text(u"2,5"), VT_R8, DISP_E_TYPEMISMATCH, u"", 0},
        {"text word", Text(u"abc"), VT_I4, DISP_E_TYPEMISMATCH, u"", 0},
        {"text empty", Text(u""), VT_I4, DISP_E_TYPEMISMATCH, u"", 0},
        {"text inf", Text(u"inf"), VT_R8, DISP_E_TYPEMISMATCH, u"", 0},
        {"text trailing", Text(u"12x"), VT_I4, DISP_E_TYPEMISMATCH, u"", 0},
        {"text i4 overflow", Text(u"2147483648"), VT_I4, DISP_E_OVERFLOW, u"", 0},
        {"text i4 min", Text(u"-2147483648"), VT_I4, S_OK, u"", -2147483648.0L},
        {"text ui1 negative", Text(u"-1"), VT_UI1, DISP_E_OVERFLOW, u"", 0},
        {"text i8 max", Text(u"9223372036854775807"), VT_I8, S_OK, u"", 9223372036854775807.0L},
        {"text ui8 max", Text(u"18446744073709551615"), VT_UI8, S_OK, u"", 18446744073709551615.0L},
        {"text ui8 beyond", Text(u"18446744073709551616"), VT_UI8, DISP_E_OVERFLOW, u"", 0},
        {"text r8 overflow", Text(u"1e999"), VT_R8, DISP_E_OVERFLOW, u"", 0},
        {"text r4 overflow", Text(u"1e39"), VT_R4, DISP_E_OVERFLOW, u"", 0},
        {"r8 to i2 overflow", R8(32767.5), VT_I2, DISP_E_OVERFLOW, u"", 0},
        {"r8 to i2 fits", R8(-32768.4), VT_I2, S_OK, u"", -32768},
        {"i4 to ui2 overflow", Of(VT_I4, 65536), VT_UI2, DISP_E_OVERFLOW, u"", 0},
        {"i4 to i1", Of(VT_I4, -128), VT_I1, S_OK, u"", -128},
        {"uint to int overflow", Of(VT_UINT, 0x80000000), VT_INT, DISP_E_OVERFLOW, u"", 0},
        {"bool to i4", Of(VT_BOOL, VARIANT_TRUE), VT_I4, S_OK, u"", -1},
        {"i4 to bool", Of(VT_I4, 2), VT_BOOL, S_OK, u"", VARIANT_TRUE},
        {"r8 to bool", R8(0.0), VT_BOOL, S_OK, u"", VARIANT_FALSE},
        {"text true", Text(u"TRUE"), VT_BOOL, S_OK, u"", VARIANT_TRUE},
        {"text false", Text(u"false"), VT_BOOL, S_OK, u"", VARIANT_FALSE},
        {"text -1 bool", Text(u"-1"), VT_BOOL, S_OK, u"", VARIANT_TRUE},
        {"text 0 bool", Text(u"0"), VT_BOOL, S_OK, u"", VARIANT_FALSE},
        {"text yes bool", Text(u"yes"), VT_BOOL, DISP_E_TYPEMISMATCH, u"", 0},
        {"error to i4", Of(VT_ERROR, 5), VT_I4, DISP_E_TYPEMISMATCH, u"", 0},
        {"bad target", Of(VT_I4, 1), static_cast<VARTYPE>(7 /* VT_DATE */), DISP_E_BADVARTYPE, u"",
         0},
        {"byref target", Of(VT_I4, 1), VT_BYREF | VT_I4, DISP_E_BADVARTYPE, u"", 0},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The destination starts as VT_I2 99 so that a failed conversion can be seen to leave it
        // untouched, and a successful one must replace it.
        CVariant dest = Of(VT_I2, 99);
        // ASSERT stops the whole test at the first wrong HRESULT, and SCOPED_TRACE names the row
        // that failed.
        ASSERT_EQ(VariantChangeType(dest.get(), &c.src.value(), 0, c.to), c.hr);
        if (FAILED(c.hr)) {
            EXPECT_EQ(dest.vt(), VT_I2); // left untouched
            continue;
        }
        ASSERT_EQ(dest.vt(), c.to);
        if (c.to == VT_BSTR)
            EXPECT_EQ(TextOf(dest.value()), c.text);
        else
            EXPECT_EQ(NumberOf(dest.value()), c.number);
    }
}

TEST(VariantChangeType, InPlaceAndThroughReferences)
{
    CVariant v = Text(u"41");
    ASSERT_EQ(v.ChangeType(VT_I4), S_OK); // the old string is freed, not leaked
    EXPECT_EQ(v.value().lVal, 41);

    // Script hosts pass out-parameters and arguments by reference.
    std::int32_t i4 = 7;
    // A plain VARIANT that only points at stack data or at data owned by inner, so nothing here
    // needs freeing.
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_I4;
    ref.plVal = &i4;
    CVariant out;
    // The conversion reads the integer through plVal, so 7 becomes "7".
    ASSERT_EQ(VariantChangeType(out.get(), &ref, 0, VT_BSTR), S_OK);
    EXPECT_EQ(TextOf(out.value()), u"7");

    CVariant inner = Text(u"True");
    // The conversion follows pvarVal to inner's BSTR "True" and parses it as VARIANT_TRUE.
    ref.vt = VT_BYREF | VT_VARIANT;
    ref.pvarVal = inner.get();
    ASSERT_EQ(VariantChangeType(out.get(), &ref, 0, VT_BOOL), S_OK);
    EXPECT_EQ(out.value().boolVal, VARIANT_TRUE);

    VARIANT_BOOL flag = VARIANT_FALSE;
    ref.vt = VT_BYREF | VT_BOOL;
    ref.pboolVal = &flag;
    // A by-reference VARIANT_FALSE converts to 0.
    ASSERT_EQ(VariantChangeType(out.get(), &ref, 0, VT_I2), S_OK);
    EXPECT_EQ(out.value().iVal, 0);

    ref.vt = VT_BYREF | VT_BSTR;
    ref.pbstrVal = nullptr;
    // A by-reference BSTR whose pointer is null is refused.
    EXPECT_EQ(VariantChangeType(out.get(), &ref, 0, VT_I4), E_INVALIDARG);
    VARIANT twice;
    VariantInit(&twice);
    twice.vt = VT_BYREF | VT_VARIANT;
    twice.pvarVal = &ref;
    // With ref's pointer no longer null, the E_INVALIDARG expected below comes from a by-reference
    // variant nested inside another one.
    ref.pbstrVal = inner.get()->pbstrVal;
    EXPECT_EQ(VariantChangeType(out.get(), &twice, 0, VT_I4), E_INVALIDARG);
    // A null destination is refused as well.
    EXPECT_EQ(VariantChangeType(nullptr, &ref, 0, VT_I4), E_INVALIDARG);
    VARIANT currency;
    VariantInit(&currency);
    currency.vt = 6; // VT_CY is outside the subset
    // A source type outside the supported set gives DISP_E_BADVARTYPE both for conversion and for
    // VariantCopyInd.
    EXPECT_EQ(VariantChangeType(out.get(), &currency, 0, VT_I4), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantCopyInd(out.get(), &currency), DISP_E_BADVARTYPE);
}

// An IUnknown that counts instead of deleting itself.
class CountingUnknown : public IDispatch {
public:
    HRESULT QueryInterface(REFIID, void** object) override
    {
        *object = nullptr;
        return E_NOTIMPL;
    }
    // AddRef and Release only move refs and return it. Release never deletes, so the object can
    // live on the stack and the test can read the count after each step.
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, OLECHAR**, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
    // Starts at 1 for the test's own stack reference, and returns to 1 once every variant has let
    // go.
    ULONG refs = 1;
};

TEST(Variant, CopyAndClearBalanceReferencesAndStrings)
{
    CountingUnknown object;
    {
        CVariant held;
        // SetDispatch takes its own reference, so the count goes from 1 to 2.
        held.SetDispatch(&object);
        EXPECT_EQ(object.refs, 2u);
        // Copy construction adds a reference: 3.
        CVariant copy = held;
        EXPECT_EQ(object.refs, 3u);
        CVariant asUnknown;
        // The VT_UNKNOWN result held in asUnknown adds a reference: 4.
        ASSERT_EQ(VariantChangeType(asUnknown.get(), &held.value(), 0, VT_UNKNOWN), S_OK);
        EXPECT_EQ(object.refs, 4u);
        // The failed conversion must leave asUnknown's reference alone; the count is still 4
        // below.
        EXPECT_EQ(VariantChangeType(asUnknown.get(), &held.value(), 0, VT_I4), DISP_E_TYPEMISMATCH);
        // The move hands copy's reference to moved without an AddRef, so the count stays 4 and
        // copy is left empty.
        CVariant moved = std::move(copy);
        // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move): now empty
        EXPECT_EQ(copy.vt(), VT_EMPTY);
        EXPECT_EQ(object.refs, 4u);
        // Clear releases moved's reference: 3.
        moved.Clear();
        EXPECT_EQ(object.refs, 3u);
        moved = held; // copy assignment over an empty owner
        moved = held; // and over one holding the same object
        // The first assignment adds a reference (4). The second, over the same object, must
        // release the old reference and add a new one, so the net change is zero.
        EXPECT_EQ(object.refs, 4u);
    }
    // Leaving the scope releases held, moved and asUnknown (copy is empty): 4 - 3 = 1.
    EXPECT_EQ(object.refs, 1u);

    // A by-reference copy shares the target; VariantCopyInd takes a reference of its own.
    IUnknown* slot = &object;
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_UNKNOWN;
    ref.ppunkVal = &slot;
    CVariant shallow, deep;
    // Copying a by-reference variant copies only the pointer to slot, so the count stays 1.
    ASSERT_EQ(VariantCopy(shallow.get(), &ref), S_OK);
    EXPECT_EQ(object.refs, 1u);
    // VariantCopyInd dereferences slot, drops VT_BYREF and calls AddRef: 2.
    ASSERT_EQ(VariantCopyInd(deep.get(), &ref), S_OK);
    EXPECT_EQ(deep.vt(), VT_UNKNOWN);
    EXPECT_EQ(object.refs, 2u);
    // Clearing shallow releases nothing because it holds only a pointer to slot; clearing deep
    // brings the count back to 1.
    shallow.Clear();
    deep.Clear();
    EXPECT_EQ(object.refs, 1u);

    // A three-character string with an embedded null.
    CVariant text = Text(std::u16string_view(u"a\0b", 3));
    CVariant textCopy;
    ASSERT_EQ(textCopy.CopyFrom(text.value()), S_OK);
    // The copy must own its own BSTR allocation rather than share the source's.
    EXPECT_NE(textCopy.value().bstrVal, text.value().bstrVal);
    EXPECT_EQ(TextOf(textCopy.value()), std::u16string_view(u"a\0b", 3));

    VARIANT raw;
    VariantInit(&raw);
    // Detach moves ownership into raw and empties textCopy; raw must then be freed with
    // VariantClear, which also resets vt.
    ASSERT_EQ(textCopy.Detach(&raw), S_OK);
    EXPECT_EQ(textCopy.vt(), VT_EMPTY);
    EXPECT_EQ(VariantClear(&raw), S_OK);
    EXPECT_EQ(raw.vt, VT_EMPTY);

    // 0x2003 is outside the supported set, so VariantClear refuses it, and VariantCopy fails
    // without touching text's existing BSTR.
    raw.vt = 0x2003; // VT_ARRAY | VT_I4 is outside the subset
    EXPECT_EQ(VariantClear(&raw), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantCopy(text.get(), &raw), DISP_E_BADVARTYPE);
    EXPECT_EQ(text.vt(), VT_BSTR);
}

} // namespace
