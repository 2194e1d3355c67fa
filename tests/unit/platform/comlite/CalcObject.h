// A small object built on the COM layer the way the servers build theirs: a dual interface
// with a type table, one event interface, safety, site, class information and error
// information. The tests drive it through its interfaces only.
#pragma once

#include "platform/comlite/ClassFactoryImpl.h"
#include "platform/comlite/ClassInfoImpl.h"
#include "platform/comlite/ComObject.h"
#include "platform/comlite/ConnectionPointImpl.h"
#include "platform/comlite/DispatchImpl.h"
#include "platform/comlite/ErrorInfo.h"
#include "platform/comlite/ObjectSafetyImpl.h"
#include "platform/comlite/TypeTable.h"

#include <string>

namespace CalcTest {

// Five identifiers that share all but the last byte: the interface, the event interface, the class
// and the library. The fifth appears in no table or interface map, so every lookup by it fails.
inline constexpr IID IID_ICalc = {
    0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x01}};
inline constexpr IID DIID_ICalcEvents = {
    0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x02}};
inline constexpr CLSID CLSID_Calc = {
    0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x03}};
inline constexpr GUID LIBID_Calc = {
    0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x04}};
inline constexpr IID IID_INotImplemented = {
    0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x05}};

// Methods are declared in vtable order after IDispatch's seven slots. The type table's offsets
// match this order, which puts Join, the second method, at slot 8.
class ICalc : public IDispatch {
public:
    virtual HRESULT Add(INT a, INT b, INT* sum) = 0;
    virtual HRESULT Join(BSTR first, BSTR second, BSTR* joined) = 0;
    virtual HRESULT get_Label(BSTR* label) = 0;
    virtual HRESULT put_Label(BSTR label) = 0;
    virtual HRESULT Negate(VARIANT_BOOL value, VARIANT_BOOL* negated) = 0;
    virtual HRESULT Half(double value, double* half) = 0;
    virtual HRESULT Fail(INT code) = 0;
    virtual HRESULT Touch() = 0;

protected:
    // The protected non-virtual destructor means the object is released through IUnknown and never
    // deleted through an ICalc pointer.
    ~ICalc() = default;
};

// Declared ahead because the interface and class records below point at the library record, which
// is defined last because it lists them in turn.
extern const Platform::Com::LibraryInfo kCalcLibrary;

// GetIDsOfNames resolves parameter names against these lists, and each name's position becomes its
// DISPID: for Join, "first" is 0 and "second" is 1.
inline constexpr Platform::Com::ParamInfo kAddParams[] = {{u"a", 0}, {u"b", 0}, {u"sum", 10}};
inline constexpr Platform::Com::ParamInfo kJoinParams[] = {
    {u"first", 0}, {u"second", 0}, {u"joined", 10}};
inline constexpr Platform::Com::ParamInfo kGetLabelParams[] = {{u"label", 10}};
inline constexpr Platform::Com::ParamInfo kPutLabelParams[] = {{u"label", 0}};
inline constexpr Platform::Com::ParamInfo kNegateParams[] = {{u"value", 0}, {u"negated", 10}};
inline constexpr Platform::Com::ParamInfo kHalfParams[] = {{u"value", 0}, {u"half", 10}};
inline constexpr Platform::Com::ParamInfo kFailParams[] = {{u"code", 0}};

using Platform::Com::Member;
using Platform::Com::MemberKind;

// The entry index is the FUNCDESC index: Join is 1 and the Label put is 3. Label's get and put
// share DISPID 3, and Invoke's flags pick between them. Touch has no parameter list, so it takes
// no arguments and gives no result.
inline constexpr Platform::Com::MemberInfo kCalcMembers[] = {
    Member<&ICalc::Add>(1, MemberKind::Method, u"Add", u"adds", kAddParams),
    Member<&ICalc::Join>(2, MemberKind::Method, u"Join", u"joins", kJoinParams),
    Member<&ICalc::get_Label>(3, MemberKind::PropertyGet, u"Label", u"label", kGetLabelParams),
    Member<&ICalc::put_Label>(3, MemberKind::PropertyPut, u"Label", u"label", kPutLabelParams),
    Member<&ICalc::Negate>(4, MemberKind::Method, u"Negate", u"negates", kNegateParams),
    Member<&ICalc::Half>(5, MemberKind::Method, u"Half", u"halves", kHalfParams),
    Member<&ICalc::Fail>(6, MemberKind::Method, u"Fail", u"fails", kFailParams),
    Member<&ICalc::Touch>(7, MemberKind::Method, u"Touch", u"touches"),
};

// Marked dual, so the members can be reached both through IDispatch::Invoke and through the
// vtable, which ITypeInfo::Invoke uses in the dispatch test.
inline const Platform::Com::InterfaceInfo kCalcInfo = {
    &IID_ICalc,
    u"ICalc",
    u"calculator",
    TKIND_DISPATCH,
    TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE,
    kCalcMembers,
    &kCalcLibrary};
// The event interface has no members. It exists so that the connection point and the class can
// name it as their source interface.
inline const Platform::Com::InterfaceInfo kCalcEventsInfo = {
    &DIID_ICalcEvents, u"ICalcEvents", u"calculator events", TKIND_DISPATCH, 0, {}, &kCalcLibrary};
// The class names ICalc as its default interface and ICalcEvents as its source; the coclass type
// info reports the latter at implemented-type index 1.
inline const Platform::Com::CoclassInfo kCalcClass = {
    &CLSID_Calc, u"Calc",          u"Calc Class", TYPEFLAG_FCANCREATE,
    &kCalcInfo,  &kCalcEventsInfo, &kCalcLibrary};
// Two interfaces plus one class are listed, so the library reports three type infos.
inline const Platform::Com::InterfaceInfo* const kCalcInterfaces[] = {&kCalcInfo, &kCalcEventsInfo};
inline const Platform::Com::CoclassInfo* const kCalcClasses[] = {&kCalcClass};
inline const Platform::Com::LibraryInfo kCalcLibrary = {
    &LIBID_Calc, u"CalcLib", u"Calc 1.0 library", 1, 0, kCalcInterfaces, kCalcClasses};

// Each base implements one interface on behalf of CCalc, and the template arguments tie each one
// to CCalc's static tables.
class CCalc : public Platform::Com::CComObjectRoot,
              public Platform::Com::IDispatchImpl<CCalc, ICalc, &kCalcInfo>,
              public Platform::Com::IConnectionPointContainerImpl<CCalc>,
              public Platform::Com::IObjectSafetyImpl<CCalc, 3>,
              public Platform::Com::IObjectWithSiteImpl<CCalc>,
              public Platform::Com::IProvideClassInfo2Impl<CCalc, &kCalcClass>,
              public Platform::Com::ISupportErrorInfoImpl<CCalc, &IID_ICalc> {
public:
    // QueryInterface resolves IIDs through this map. IID_IDispatch yields the same ICalc subobject
    // as IID_ICalc, and IProvideClassInfo and IProvideClassInfo2 share one subobject.
    static std::span<const Platform::Com::InterfaceEntry> Interfaces()
    {
        using Platform::Com::Entry;
        // A function-local static is built once, so the span returned stays valid for the rest of
        // the program.
        static const Platform::Com::InterfaceEntry kMap[] = {
            Entry<CCalc, ICalc>(IID_ICalc),
            Entry<CCalc, ICalc>(IID_IDispatch),
            Entry<CCalc, IConnectionPointContainer>(IID_IConnectionPointContainer),
            Entry<CCalc, IObjectSafety>(IID_IObjectSafety),
            Entry<CCalc, IObjectWithSite>(IID_IObjectWithSite),
            Entry<CCalc, IProvideClassInfo2>(IID_IProvideClassInfo),
            Entry<CCalc, IProvideClassInfo2>(IID_IProvideClassInfo2),
            Entry<CCalc, ISupportErrorInfo>(IID_ISupportErrorInfo),
        };
        return kMap;
    }

    // events_ is built in the initializer list and registered in the body, so the point exists
    // before the container can hand it out.
    CCalc() : events_(*this, *this, DIID_ICalcEvents) { AddConnectionPoint(events_); }

    HRESULT Add(INT a, INT b, INT* sum) override
    {
        // Add alone checks the apartment first and returns that failure unchanged; the other
        // members do no such check.
        if (const HRESULT hr = CheckApartment(); FAILED(hr))
            return hr;
        *sum = a + b;
        return S_OK;
    }
    HRESULT Join(BSTR first, BSTR second, BSTR* joined) override
    {
        // A null BSTR joins as "". Building the BSTR from text.size() keeps any embedded NULs in
        // the result.
        std::u16string text(first ? first : u"");
        text += second ? second : u"";
        *joined = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return S_OK;
    }
    // Until a put, label_ is null and Copy gives null, so a property get before any put returns a
    // VT_BSTR holding a null BSTR.
    HRESULT get_Label(BSTR* label) override
    {
        *label = label_.Copy();
        return S_OK;
    }
    // A null label is stored as an empty string, and the HRESULT from Assign is returned as is.
    HRESULT put_Label(BSTR label) override { return label_.Assign(label ? label : u""); }
    // Any nonzero value counts as true, so VARIANT_TRUE (-1) and every other nonzero value negate
    // to VARIANT_FALSE.
    HRESULT Negate(VARIANT_BOOL value, VARIANT_BOOL* negated) override
    {
        *negated = value ? VARIANT_FALSE : VARIANT_TRUE;
        return S_OK;
    }
    HRESULT Half(double value, double* half) override
    {
        *half = value / 2;
        return S_OK;
    }
    // Error information is recorded before the code is returned, so Invoke can fill EXCEPINFO from
    // it. The given code is returned even when it is a success code, so Fail(0) returns S_OK.
    HRESULT Fail(INT code) override
    {
        (void)Platform::Com::ReportError(IID_ICalc, u"Calc", u"failed on purpose");
        return static_cast<HRESULT>(code);
    }
    HRESULT Touch() override
    {
        ++touches;
        return S_OK;
    }

    // Public so that a test can see how many times Touch ran.
    int touches = 0;

private:
    // The single connection point, serving DIID_ICalcEvents.
    Platform::Com::CConnectionPoint events_;
    Platform::CBstr label_;
};

} // namespace CalcTest
