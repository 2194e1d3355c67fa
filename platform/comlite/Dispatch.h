// IDispatch and what its calls carry: the late-bound face that script hosts (and the browser
// agent) use to call an object by member name.
//
// Conventions:
// 1. Arguments in DISPPARAMS::rgvarg are in reverse order: rgvarg[cArgs - 1] is the first
//    argument. Named arguments are not supported by the objects here (DISP_E_NONAMEDARGS),
//    except DISPID_PROPERTYPUT for a property put.
// 2. A member returning an [out, retval] value hands it over in *pVarResult, which the caller
//    clears (VariantClear); pVarResult may be null when the caller wants no value.
// 3. An object whose type information is static answers GetTypeInfoCount with 1 and
//    GetTypeInfo(0) with a reference the caller releases.
#pragma once

#include "platform/comlite/Bstr.h"
#include "platform/comlite/Unknown.h"
#include "platform/comlite/Variant.h"
#include "platform/comlite/WinTypes.h"
#include "platform/comlite/hresult.h"

#include <cstdint>

using DISPID = std::int32_t;
using MEMBERID = DISPID;

constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_PROPERTYPUT = -3;

// wFlags of Invoke. Script engines pass METHOD | PROPERTYGET when they cannot tell.
constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeHResult(0x80020001u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHResult(0x80020003u);
constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeHResult(0x80020004u);
constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHResult(0x80020006u);
constexpr HRESULT DISP_E_NONAMEDARGS = MakeHResult(0x80020007u);
constexpr HRESULT DISP_E_EXCEPTION = MakeHResult(0x80020009u);
constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHResult(0x8002000Eu);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = MakeHResult(0x8002000Fu);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = MakeHResult(0x8002802Bu);
constexpr HRESULT DISP_E_BADINDEX = MakeHResult(0x8002000Bu);

struct DISPPARAMS {
    VARIANT* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

// Filled by Invoke when it returns DISP_E_EXCEPTION; the caller frees the three BSTRs.
struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    std::uint32_t dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

class ITypeInfo; // platform/comlite/TypeInfo.h

extern const IID IID_IDispatch;
extern const IID IID_ITypeInfo;
extern const IID IID_ITypeLib;

class IDispatch : public IUnknown {
public:
    virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
    // *ppTInfo receives a reference the caller releases; DISP_E_BADINDEX for iTInfo != 0.
    virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    // Names compare without regard to case, as script engines expect. Unknown names give
    // DISP_E_UNKNOWNNAME with rgDispId[i] = DISPID_UNKNOWN.
    virtual HRESULT GetIDsOfNames(REFIID riid, OLECHAR** rgszNames, UINT cNames, LCID lcid,
                                  DISPID* rgDispId) = 0;
    virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                           DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                           UINT* puArgErr) = 0;

protected:
    ~IDispatch() = default;
};
