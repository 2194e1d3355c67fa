// IDispatch answered from an interface's static type table (TypeTable.h).
//
// Invoke, step by step:
// 1. The member is found by DISPID among those whose kind shares a bit with wFlags
//    (DISP_E_MEMBERNOTFOUND otherwise). Script engines pass METHOD | PROPERTYGET for
//    `obj.x`, which reaches a property get or a method.
// 2. Named arguments: DISP_E_NONAMEDARGS, except the one DISPID_PROPERTYPUT of a put.
// 3. cArgs must equal the member's inputs (the [out, retval] is not passed):
//    DISP_E_BADPARAMCOUNT.
// 4. Argument i (declared order) is rgvarg[cArgs - 1 - i], converted to its declared type with
//    VariantChangeType, or copied as given for a VARIANT parameter (a VT_BYREF argument is
//    read through either way). A value that does not convert
//    gives DISP_E_TYPEMISMATCH with *puArgErr = its index in rgvarg; nothing is called.
// 5. The member runs through its thunk. Its [out, retval] value goes to *pVarResult (which
//    is overwritten, not cleared: pass it empty), or is freed when pVarResult is null.
//    A member that fails gives DISP_E_EXCEPTION, with EXCEPINFO::scode = its HRESULT and the
//    thread's error information (SetErrorInfo) as source and description; a success code
//    (S_FALSE) is returned as the member returned it.
#pragma once

#include "platform/comlite/Dispatch.h"
#include "platform/comlite/Guid.h"
#include "platform/comlite/TypeInfoObjects.h"
#include "platform/comlite/TypeTable.h"
#include "platform/comlite/hresult.h"

namespace Platform::Com {

// object is a pointer to the interface the table describes.
HRESULT DispatchInvoke(const InterfaceInfo& info, void* object, DISPID id, WORD flags,
                       DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr);
// rgszNames[0] is a member, the others its parameters (their positions come back).
// DISP_E_UNKNOWNNAME with DISPID_UNKNOWN in every slot whose name is unknown (all of them
// when the member is). E_INVALIDARG for null arrays.
HRESULT DispatchGetIDsOfNames(const InterfaceInfo& info, OLECHAR** names, UINT count, DISPID* ids);

// The IDispatch members of a dual interface I implemented by class C (a CComObjectRoot):
// every call is refused off the object's apartment (RPC_E_WRONG_THREAD).
template <class C, class I, const InterfaceInfo* Info> class IDispatchImpl : public I {
public:
    HRESULT GetTypeInfoCount(UINT* pctinfo) override
    {
        if (const HRESULT hr = Apartment(); FAILED(hr))
            return hr;
        if (!pctinfo)
            return E_POINTER;
        *pctinfo = 1;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) override
    {
        if (const HRESULT hr = Apartment(); FAILED(hr))
            return hr;
        if (!ppTInfo)
            return E_POINTER;
        *ppTInfo = nullptr;
        if (iTInfo != 0)
            return DISP_E_BADINDEX;
        return CreateInterfaceTypeInfo(*Info, ppTInfo);
    }
    HRESULT GetIDsOfNames(REFIID riid, OLECHAR** rgszNames, UINT cNames, LCID,
                          DISPID* rgDispId) override
    {
        if (const HRESULT hr = Apartment(); FAILED(hr))
            return hr;
        if (!IsEqualGUID(riid, IID_NULL))
            return DISP_E_UNKNOWNINTERFACE;
        return DispatchGetIDsOfNames(*Info, rgszNames, cNames, rgDispId);
    }
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override
    {
        if (const HRESULT hr = Apartment(); FAILED(hr))
            return hr;
        if (!IsEqualGUID(riid, IID_NULL))
            return DISP_E_UNKNOWNINTERFACE;
        return DispatchInvoke(*Info, static_cast<I*>(this), dispIdMember, wFlags, pDispParams,
                              pVarResult, pExcepInfo, puArgErr);
    }

private:
    HRESULT Apartment() const { return static_cast<const C*>(this)->CheckApartment(); }
};

} // namespace Platform::Com
