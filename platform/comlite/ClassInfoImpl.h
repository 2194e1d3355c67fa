// IProvideClassInfo2 from a class's static type table, and ISupportErrorInfo for a fixed list
// of interfaces, for a class C (a CComObjectRoot).
#pragma once

#include "platform/comlite/ClassInfo.h"
#include "platform/comlite/ComObject.h"
#include "platform/comlite/TypeInfoObjects.h"
#include "platform/comlite/TypeTable.h"

namespace Platform::Com {

template <class C, const CoclassInfo* Info>
class IProvideClassInfo2Impl : public IProvideClassInfo2 {
public:
    // The class's type information: a new object, one reference for the caller.
    HRESULT GetClassInfo(ITypeInfo** ppTI) override
    {
        if (const HRESULT hr = Self().CheckApartment(); FAILED(hr))
            return hr;
        if (!ppTI)
            return E_POINTER;
        return CreateClassTypeInfo(*Info, ppTI);
    }
    // Only GUIDKIND_DEFAULT_SOURCE_DISP_IID is known (E_INVALIDARG otherwise); E_FAIL for a
    // class without events.
    HRESULT GetGUID(DWORD dwGuidKind, GUID* pGUID) override
    {
        if (const HRESULT hr = Self().CheckApartment(); FAILED(hr))
            return hr;
        if (!pGUID)
            return E_POINTER;
        if (dwGuidKind != GUIDKIND_DEFAULT_SOURCE_DISP_IID)
            return E_INVALIDARG;
        if (!Info->defaultSource) {
            *pGUID = GUID_NULL;
            return E_FAIL;
        }
        *pGUID = *Info->defaultSource->iid;
        return S_OK;
    }

private:
    const C& Self() const { return *static_cast<const C*>(this); }
};

// S_OK for the interfaces in Iids (the ones whose failures set error information), S_FALSE
// for any other.
template <class C, const IID*... Iids> class ISupportErrorInfoImpl : public ISupportErrorInfo {
public:
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override
    {
        if (const HRESULT hr = static_cast<const C*>(this)->CheckApartment(); FAILED(hr))
            return hr;
        return (... || IsEqualGUID(*Iids, riid)) ? S_OK : S_FALSE;
    }
};

} // namespace Platform::Com
