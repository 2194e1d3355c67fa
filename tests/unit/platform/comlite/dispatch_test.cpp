// IDispatch and ITypeInfo answered from a static type table, on the calculator object.
#include "CalcObject.h"

#include "platform/comlite/ClassInfo.h"
#include "platform/comlite/RefPtr.h"
#include "platform/comlite/TypeInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace CalcTest;
using Platform::CBstr;
using Platform::CRefPtr;
using Platform::CVariant;
using Platform::Com::CComObject;

// Each test talks to a fresh calculator through IDispatch only, and reaches other interfaces by
// QueryInterface.
class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CComObject<CCalc>::Instantiate(nullptr, IID_IDispatch,
                                                 reinterpret_cast<void**>(disp.AdoptOut())),
                  S_OK);
    }

    // id starts at 12345 so that a call which leaves it unset shows up as a wrong DISPID.
    DISPID Id(const char16_t* name)
    {
        OLECHAR* names[] = {const_cast<OLECHAR*>(name)};
        DISPID id = 12345;
        EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
        return id;
    }

    // args in declared order; they are passed reversed, as callers of Invoke do.
    HRESULT Call(DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result,
                 UINT* argErr = nullptr, EXCEPINFO* excep = nullptr)
    {
        // Invoke's rgvarg holds the last argument first, so the declared order is reversed here.
        // Any argErr reported back indexes this reversed array.
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        // No named arguments: the named-ID pointer is null and the named count is 0.
        DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        return disp->Invoke(id, IID_NULL, 0, flags, &params, result, excep, argErr);
    }

    CRefPtr<IDispatch> disp;
};

// VariantInit sets VT_EMPTY first, and then type and value are filled in. These helpers own
// nothing, so no VariantClear is needed.
VARIANT I4(std::int32_t v)
{
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_I4;
    x.lVal = v;
    return x;
}

VARIANT R8(double v)
{
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_R8;
    x.dblVal = v;
    return x;
}

VARIANT Bool(bool v)
{
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_BOOL;
    // VARIANT_BOOL true is -1, not 1, which the "bool true is -1" case relies on.
    x.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
    return x;
}

VARIANT Null()
{
    VARIANT x;
    VariantInit(&x);
    // VT_NULL differs from VT_EMPTY: it cannot convert to INT, so it fails as an argument to Add.
    x.vt = VT_NULL;
    return x;
}

// A VT_BSTR over a string the test keeps alive: the callee only borrows arguments.
VARIANT Str(const CBstr& s)
{
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_BSTR;
    x.bstrVal = s.get();
    return x;
}

// Returns the owning string that must stay alive while Str lends it to a call.
CBstr Text(std::u16string_view text)
{
    CBstr b;
    EXPECT_EQ(b.Assign(text), S_OK);
    return b;
}

TEST_F(DispatchTest, NamesResolveWithoutRegardToCase)
{
    // Names match without regard to case. "label" finds DISPID 3, which the property get and put
    // share.
    EXPECT_EQ(Id(u"Add"), 1);
    EXPECT_EQ(Id(u"aDD"), 1);
    EXPECT_EQ(Id(u"JOIN"), 2);
    EXPECT_EQ(Id(u"label"), 3);
    EXPECT_EQ(Id(u"Touch"), 7);

    // Parameter names come back as their positions.
    OLECHAR* names[] = {const_cast<OLECHAR*>(u"join"), const_cast<OLECHAR*>(u"SECOND"),
                        const_cast<OLECHAR*>(u"first")};
    DISPID ids[3] = {};
    // With several names, the first is the member and the rest are its parameters, each answered
    // with its zero-based position in the order asked: "SECOND" gives 1 and "first" gives 0.
    EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, names, 3, 0, ids), S_OK);
    EXPECT_EQ(ids[0], 2);
    EXPECT_EQ(ids[1], 1);
    EXPECT_EQ(ids[2], 0);
}

TEST_F(DispatchTest, UnknownNamesGiveUnknownDispid)
{
    OLECHAR* member[] = {const_cast<OLECHAR*>(u"Subtract"), const_cast<OLECHAR*>(u"a")};
    DISPID ids[2] = {7, 7};
    // When the member is unknown, every entry becomes DISPID_UNKNOWN, parameters included.
    EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, member, 2, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], DISPID_UNKNOWN);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);

    // A known member with one unknown parameter: the others are still answered.
    OLECHAR* param[] = {const_cast<OLECHAR*>(u"Add"), const_cast<OLECHAR*>(u"c"),
                        const_cast<OLECHAR*>(u"b")};
    DISPID pids[3] = {};
    // The member still resolves to 1 and "b" to its position 1. Only "c" is unknown, yet the whole
    // call reports DISP_E_UNKNOWNNAME.
    EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, param, 3, 0, pids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(pids[0], 1);
    EXPECT_EQ(pids[1], DISPID_UNKNOWN);
    EXPECT_EQ(pids[2], 1);

    // A prefix of a name is not the name.
    OLECHAR* prefix[] = {const_cast<OLECHAR*>(u"Ad")};
    EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, prefix, 1, 0, ids), DISP_E_UNKNOWNNAME);
    // A riid other than IID_NULL is refused, even when it is the object's own interface.
    EXPECT_EQ(disp->GetIDsOfNames(IID_ICalc, prefix, 1, 0, ids), DISP_E_UNKNOWNINTERFACE);
}

TEST_F(DispatchTest, ArgumentsArriveInDeclaredOrder)
{
    const CBstr a = Text(u"ab"), b = Text(u"cd");
    CVariant result;
    // The result must be "abcd" and not "cdab", which shows that the reversal in Call restores
    // declared order.
    ASSERT_EQ(Call(Id(u"Join"), DISPATCH_METHOD, {Str(a), Str(b)}, result.AdoptOut()), S_OK);
    ASSERT_EQ(result.vt(), VT_BSTR);
    EXPECT_EQ(std::u16string(result.value().bstrVal), u"abcd");
}

// Each argument converts to the declared type with VariantChangeType before the member runs.
TEST_F(DispatchTest, ArgumentsConvertToTheDeclaredTypes)
{
    const CBstr fortyText = Text(u"40"), sevenText = Text(u" 7 "), xText = Text(u"x"),
                trueText = Text(u"true"), threeText = Text(u"3"), sixText = Text(u"6");
    std::int32_t five = 5;
    VARIANT six = Str(sixText);
    // A by-reference I4 that points at five and a by-reference VARIANT that points at the string
    // "6": Add must read through both, giving 5 + 6 = 11.
    VARIANT byrefI4;
    VariantInit(&byrefI4);
    byrefI4.vt = VT_BYREF | VT_I4;
    byrefI4.plVal = &five;
    VARIANT byrefVariant;
    VariantInit(&byrefVariant);
    byrefVariant.vt = VT_BYREF | VT_VARIANT;
    byrefVariant.pvarVal = &six;
    VARIANT huge;
    VariantInit(&huge);
    // 2^40 lies outside the 32-bit range, so converting it to INT fails.
    huge.vt = VT_I8;
    huge.llVal = 1LL << 40;

    struct Case {
        const char* what;
        const char16_t* member;
        std::vector<VARIANT> args;
        HRESULT hr;
        UINT argErr;        // position in rgvarg of the argument refused
        VARTYPE resultType; // when hr is S_OK
        double value;       // numbers and booleans
        std::u16string text;
    };
    // Traces for the rows: " 7 " parses to 7 despite its padding, and 2.5 rounds to even, giving
    // 2, so 7 + 2 = 9. VARIANT_TRUE is -1, so -1 + 3 = 2. 12 and 0.5 become "12" and "0.5", which
    // join to "120.5".
    const std::vector<Case> cases = {
        {"I4 and text", u"Add", {I4(2), Str(fortyText)}, S_OK, 0, VT_I4, 42, {}},
        {"padded text and R8 rounded to even",
         u"Add",
         {Str(sevenText), R8(2.5)},
         S_OK,
         0,
         VT_I4,
         9,
         {}},
        {"bool true is -1", u"Add", {Bool(true), I4(3)}, S_OK, 0, VT_I4, 2, {}},
        {"by reference I4 and VARIANT", u"Add", {byrefI4, byrefVariant}, S_OK, 0, VT_I4, 11, {}},
        {"numbers to text", u"Join", {I4(12), R8(0.5)}, S_OK, 0, VT_BSTR, 0, u"120.5"},
        {"text to bool", u"Negate", {Str(trueText)}, S_OK, 0, VT_BOOL, VARIANT_FALSE, {}},
        {"zero to bool", u"Negate", {I4(0)}, S_OK, 0, VT_BOOL, VARIANT_TRUE, {}},
        {"text to double", u"Half", {Str(threeText)}, S_OK, 0, VT_R8, 1.5, {}},
        {"text that is no number", u"Add", {Str(xText), I4(1)}, DISP_E_TYPEMISMATCH, 1, 0, 0, {}},
        {"null second argument", u"Add", {I4(1), Null()}, DISP_E_TYPEMISMATCH, 0, 0, 0, {}},
        {"out of the I4 range", u"Add", {I4(1), huge}, DISP_E_TYPEMISMATCH, 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CVariant result;
        // argErr starts at 99 so an unset value shows. It must name the refused argument in
        // reversed order: "x", declared first, sits at 1, while the null and the huge value,
        // declared second, sit at 0.
        UINT argErr = 99;
        ASSERT_EQ(Call(Id(c.member), DISPATCH_METHOD, c.args, result.AdoptOut(), &argErr), c.hr);
        if (FAILED(c.hr)) {
            EXPECT_EQ(argErr, c.argErr);
            // A refused call writes nothing into the result.
            EXPECT_EQ(result.vt(), VT_EMPTY);
            continue;
        }
        ASSERT_EQ(result.vt(), c.resultType);
        switch (c.resultType) {
        case VT_I4:
            EXPECT_EQ(result.value().lVal, c.value);
            break;
        case VT_BOOL:
            // c.value holds VARIANT_FALSE or VARIANT_TRUE as a double: Negate("true") gives false
            // and Negate(0) gives true.
            EXPECT_EQ(result.value().boolVal, c.value);
            break;
        case VT_R8:
            EXPECT_EQ(result.value().dblVal, c.value);
            break;
        case VT_BSTR:
            EXPECT_EQ(std::u16string(result.value().bstrVal), c.text);
            break;
        }
    }
}

TEST_F(DispatchTest, ArgumentCountMustMatchTheInputs)
{
    CVariant result;
    // Add takes two inputs, and its result parameter is not counted among them, so one or three
    // arguments are refused.
    EXPECT_EQ(Call(1, DISPATCH_METHOD, {I4(1)}, result.AdoptOut()), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(Call(1, DISPATCH_METHOD, {I4(1), I4(2), I4(3)}, result.AdoptOut()),
              DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(result.vt(), VT_EMPTY);

    // A member without parameters or result: it runs, and the result stays empty.
    EXPECT_EQ(Call(7, DISPATCH_METHOD, {}, result.AdoptOut()), S_OK);
    EXPECT_EQ(result.vt(), VT_EMPTY);
    // Touch has no parameters, so even one argument is too many.
    EXPECT_EQ(Call(7, DISPATCH_METHOD, {I4(1)}, nullptr), DISP_E_BADPARAMCOUNT);
}

TEST_F(DispatchTest, FlagsMustFitTheMemberKind)
{
    CVariant result;
    // What script engines pass for `calc.Add(1, 2)` when they cannot tell.
    EXPECT_EQ(Call(1, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {I4(1), I4(2)}, result.AdoptOut()),
              S_OK);
    // A method cannot be reached with the property get or put flag alone, and an unknown DISPID
    // gives the same error.
    EXPECT_EQ(Call(1, DISPATCH_PROPERTYGET, {I4(1), I4(2)}, result.AdoptOut()),
              DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(Call(1, DISPATCH_PROPERTYPUT, {I4(1), I4(2)}, result.AdoptOut()),
              DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(Call(99, DISPATCH_METHOD, {}, result.AdoptOut()), DISP_E_MEMBERNOTFOUND);

    // One DISPID, two members: the flags pick the get or the put.
    EXPECT_EQ(Call(3, DISPATCH_PROPERTYGET, {}, result.AdoptOut()), S_OK);
    EXPECT_EQ(result.vt(), VT_BSTR);
    // Label has never been set, so the get gives a VT_BSTR whose value is a null BSTR, not an
    // empty string.
    EXPECT_EQ(result.value().bstrVal, nullptr);

    const CBstr label = Text(u"sum");
    VARIANT value = Str(label);
    // A property put passes its value as one named argument whose DISPID is DISPID_PROPERTYPUT. It
    // needs no result pointer.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put{&value, &named, 1, 1};
    EXPECT_EQ(disp->Invoke(3, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(Call(3, DISPATCH_PROPERTYGET, {}, result.AdoptOut()), S_OK);
    EXPECT_EQ(std::u16string(result.value().bstrVal), u"sum");
}

TEST_F(DispatchTest, NamedArgumentsAreRefusedExceptForAPut)
{
    VARIANT args[2] = {I4(1), I4(2)};
    DISPID named[2] = {0, 1};
    // Named arguments on a method call are refused outright, even though 0 and 1 match Add's
    // parameter positions.
    DISPPARAMS params{args, named, 2, 2};
    CVariant result;
    EXPECT_EQ(
        disp->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, result.AdoptOut(), nullptr, nullptr),
        DISP_E_NONAMEDARGS);
    // With both a non-null riid and named arguments, the interface error is the one returned.
    EXPECT_EQ(disp->Invoke(1, IID_ICalc, 0, DISPATCH_METHOD, &params, result.AdoptOut(), nullptr,
                           nullptr),
              DISP_E_UNKNOWNINTERFACE);
}

TEST_F(DispatchTest, AFailingMemberRaisesAnExceptionWithItsErrorInformation)
{
    EXCEPINFO excep{};
    CVariant result;
    // Fail records error information and returns the code it is given. Invoke turns that failure
    // into DISP_E_EXCEPTION and copies the code, source and description into EXCEPINFO.
    ASSERT_EQ(Call(6, DISPATCH_METHOD, {I4(static_cast<std::int32_t>(E_ACCESSDENIED))},
                   result.AdoptOut(), nullptr, &excep),
              DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, E_ACCESSDENIED);
    EXPECT_EQ(std::u16string(excep.bstrSource), u"Calc");
    EXPECT_EQ(std::u16string(excep.bstrDescription), u"failed on purpose");
    // The strings in EXCEPINFO belong to the caller, so each one is freed, including the help file
    // even if it is null.
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);

    // Without EXCEPINFO the failure is the same, and the error information is not left
    // behind for a later, unrelated failure.
    EXPECT_EQ(Call(6, DISPATCH_METHOD, {I4(static_cast<std::int32_t>(E_FAIL))}, nullptr),
              DISP_E_EXCEPTION);
    CRefPtr<IErrorInfo> left;
    // S_FALSE with a null object shows that Invoke cleared what Fail recorded, even with no
    // EXCEPINFO to fill.
    EXPECT_EQ(GetErrorInfo(0, left.AdoptOut()), S_FALSE);
    EXPECT_FALSE(left);
}

TEST_F(DispatchTest, TypeInfoDescribesTheTable)
{
    UINT count = 0;
    EXPECT_EQ(disp->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    CRefPtr<ITypeInfo> info;
    // Only index 0 exists; index 1 fails and leaves info null.
    EXPECT_EQ(disp->GetTypeInfo(1, 0, info.AdoptOut()), DISP_E_BADINDEX);
    EXPECT_FALSE(info);
    ASSERT_EQ(disp->GetTypeInfo(0, 0, info.AdoptOut()), S_OK);

    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, IID_ICalc);
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    // Eight entries in kCalcMembers, with Label's get and put counted as two functions.
    EXPECT_EQ(attr->cFuncs, 8);
    EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDUAL);
    EXPECT_EQ(attr->wMajorVerNum, 1);
    info->ReleaseTypeAttr(attr);

    FUNCDESC* desc = nullptr;
    // Index 1 is Join: DISPID 2 with three parameters. The third is a pointer to BSTR and carries
    // the out and retval flags.
    ASSERT_EQ(info->GetFuncDesc(1, &desc), S_OK);
    EXPECT_EQ(desc->memid, 2);
    EXPECT_EQ(desc->invkind, INVOKE_FUNC);
    ASSERT_EQ(desc->cParams, 3);
    EXPECT_EQ(desc->lprgelemdescParam[0].tdesc.vt, VT_BSTR);
    EXPECT_EQ(desc->lprgelemdescParam[0].paramdesc.wParamFlags, PARAMFLAG_NONE);
    EXPECT_EQ(desc->lprgelemdescParam[2].tdesc.vt, VT_PTR);
    EXPECT_EQ(desc->lprgelemdescParam[2].tdesc.lptdesc->vt, VT_BSTR);
    EXPECT_EQ(desc->lprgelemdescParam[2].paramdesc.wParamFlags, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
    EXPECT_EQ(desc->oVft, static_cast<SHORT>(8 * sizeof(void*))); // after IDispatch's 7
    info->ReleaseFuncDesc(desc);
    ASSERT_EQ(info->GetFuncDesc(3, &desc), S_OK);
    EXPECT_EQ(desc->invkind, INVOKE_PROPERTYPUT);
    info->ReleaseFuncDesc(desc);
    // Valid indexes run from 0 to 7, so 8 is past the end.
    EXPECT_EQ(info->GetFuncDesc(8, &desc), TYPE_E_ELEMENTNOTFOUND);

    BSTR names[4] = {};
    UINT got = 0;
    // The names come back as the member name followed by its parameter names: Join, first, second,
    // joined.
    ASSERT_EQ(info->GetNames(2, names, 4, &got), S_OK);
    ASSERT_EQ(got, 4u);
    EXPECT_EQ(std::u16string(names[0]), u"Join");
    EXPECT_EQ(std::u16string(names[1]), u"first");
    EXPECT_EQ(std::u16string(names[3]), u"joined");
    for (UINT i = 0; i < got; ++i)
        SysFreeString(names[i]);
    ASSERT_EQ(info->GetNames(2, names, 2, &got), S_OK); // cut at cMaxNames
    EXPECT_EQ(got, 2u);
    SysFreeString(names[0]);
    SysFreeString(names[1]);

    // MEMBERID_NIL asks about the interface itself rather than one of its members.
    CBstr name, doc;
    ASSERT_EQ(
        info->GetDocumentation(MEMBERID_NIL, name.AdoptOut(), doc.AdoptOut(), nullptr, nullptr),
        S_OK);
    EXPECT_EQ(name.View(), u"ICalc");
    EXPECT_EQ(doc.View(), u"calculator");
    ASSERT_EQ(info->GetDocumentation(5, nullptr, doc.AdoptOut(), nullptr, nullptr), S_OK);
    EXPECT_EQ(doc.View(), u"halves");
    EXPECT_EQ(info->GetDocumentation(42, name.AdoptOut(), nullptr, nullptr, nullptr),
              TYPE_E_ELEMENTNOTFOUND);

    // ITypeInfo::Invoke reaches the same members through an interface pointer.
    CRefPtr<ICalc> calc;
    ASSERT_EQ(disp->QueryInterface(IID_ICalc, reinterpret_cast<void**>(calc.AdoptOut())), S_OK);
    // The arguments are already in rgvarg order, so 3 is the first declared argument and 4 the
    // second; 3 + 4 = 7.
    VARIANT args[2] = {I4(4), I4(3)};
    DISPPARAMS params{args, nullptr, 2, 0};
    CVariant sum;
    ASSERT_EQ(
        info->Invoke(calc.get(), 1, DISPATCH_METHOD, &params, sum.AdoptOut(), nullptr, nullptr),
        S_OK);
    EXPECT_EQ(sum.value().lVal, 7);
}

TEST_F(DispatchTest, TheLibraryAndTheClassDescribeThemselves)
{
    CRefPtr<ITypeInfo> info;
    ASSERT_EQ(disp->GetTypeInfo(0, 0, info.AdoptOut()), S_OK);
    CRefPtr<ITypeLib> lib;
    UINT index = 99;
    // ICalc is index 0 in a library that lists ICalc, ICalcEvents and the Calc class, hence three
    // type infos.
    ASSERT_EQ(info->GetContainingTypeLib(lib.AdoptOut(), &index), S_OK);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(lib->GetTypeInfoCount(), 3u);
    CBstr name, doc;
    // Index -1 asks for the library's own name and description.
    ASSERT_EQ(lib->GetDocumentation(-1, name.AdoptOut(), doc.AdoptOut(), nullptr, nullptr), S_OK);
    EXPECT_EQ(name.View(), u"CalcLib");
    EXPECT_EQ(doc.View(), u"Calc 1.0 library");
    TLIBATTR* libAttr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&libAttr), S_OK);
    EXPECT_EQ(libAttr->guid, LIBID_Calc);
    lib->ReleaseTLibAttr(libAttr);

    // The class, as IProvideClassInfo2 and the library give it: default interface and source.
    CRefPtr<IProvideClassInfo2> provide;
    ASSERT_EQ(
        disp->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(provide.AdoptOut())),
        S_OK);
    GUID source{};
    EXPECT_EQ(provide->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
    EXPECT_EQ(source, DIID_ICalcEvents);
    // Kind 2 is refused with E_INVALIDARG, and a null out pointer is refused with E_POINTER.
    EXPECT_EQ(provide->GetGUID(2, &source), E_INVALIDARG);
    EXPECT_EQ(provide->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, nullptr), E_POINTER);

    CRefPtr<ITypeInfo> coclass;
    ASSERT_EQ(provide->GetClassInfo(coclass.AdoptOut()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    EXPECT_EQ(attr->guid, CLSID_Calc);
    // Two implemented types: ICalc at index 0 and ICalcEvents at index 1, the latter flagged both
    // default and source.
    EXPECT_EQ(attr->cImplTypes, 2);
    coclass->ReleaseTypeAttr(attr);
    INT flags = 0;
    EXPECT_EQ(coclass->GetImplTypeFlags(1, &flags), S_OK);
    EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
    HREFTYPE ref = 0;
    ASSERT_EQ(coclass->GetRefTypeOfImplType(1, &ref), S_OK);
    CRefPtr<ITypeInfo> events;
    // The reference taken from index 1 leads to the event interface's type info.
    ASSERT_EQ(coclass->GetRefTypeInfo(ref, events.AdoptOut()), S_OK);
    ASSERT_EQ(events->GetDocumentation(MEMBERID_NIL, name.AdoptOut(), nullptr, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(name.View(), u"ICalcEvents");
    // Only indexes 0 and 1 exist.
    EXPECT_EQ(coclass->GetRefTypeOfImplType(2, &ref), TYPE_E_ELEMENTNOTFOUND);

    CRefPtr<ITypeInfo> byGuid;
    // Looking up CLSID_Calc gives the class, whose documentation string is its description "Calc
    // Class".
    ASSERT_EQ(lib->GetTypeInfoOfGuid(CLSID_Calc, byGuid.AdoptOut()), S_OK);
    ASSERT_EQ(
        byGuid->GetDocumentation(MEMBERID_NIL, name.AdoptOut(), doc.AdoptOut(), nullptr, nullptr),
        S_OK);
    EXPECT_EQ(doc.View(), u"Calc Class");
    // IID_INotImplemented appears in no table, so it is not found.
    EXPECT_EQ(lib->GetTypeInfoOfGuid(IID_INotImplemented, byGuid.AdoptOut()),
              TYPE_E_ELEMENTNOTFOUND);

    CRefPtr<ISupportErrorInfo> support;
    ASSERT_EQ(
        disp->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(support.AdoptOut())),
        S_OK);
    // Only IID_ICalc, the IID given to ISupportErrorInfoImpl, gets S_OK.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_ICalc), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IObjectSafety), S_FALSE);
}

} // namespace
