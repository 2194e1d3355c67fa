// IObjectSafety and IObjectWithSite for a class C (a CComObjectRoot) embedded in a page.
//
// IObjectSafety: the options a container may enable are `Supported` for every interface the
// object has. Both members check their pointers (E_POINTER), then ask the object's own
// interface map for riid (E_NOINTERFACE when it lacks it). Setting fails with E_FAIL when the
// mask has a bit outside Supported; otherwise current = (current & ~mask) | (enabled & mask).
// The options are only kept: the object behaves the same whether or not it was marked safe.
//
// IObjectWithSite: SetSite keeps a reference on the new site and releases the old one
// (setting the same site again changes nothing; null drops it). GetSite: E_POINTER for a
// null out-pointer; with no site *ppvSite is null and the answer E_FAIL; else the site's
// answer to QueryInterface(riid).
//
// Members other than IUnknown's answer RPC_E_WRONG_THREAD off the object's apartment.
#pragma once

#include "platform/comlite/ComObject.h"
#include "platform/comlite/ObjectSafety.h"
#include "platform/comlite/RefPtr.h"

namespace Platform::Com {

template <class C, DWORD Supported> class IObjectSafetyImpl : public IObjectSafety {
public:
    HRESULT GetInterfaceSafetyOptions(REFIID riid, DWORD* pdwSupportedOptions,
                                      DWORD* pdwEnabledOptions) override
    {
        if (const HRESULT hr = Self().CheckApartment(); FAILED(hr))
            return hr;
        if (!pdwSupportedOptions || !pdwEnabledOptions)
            return E_POINTER;
        if (!HasInterface(riid))
            return E_NOINTERFACE;
        *pdwSupportedOptions = Supported;
        *pdwEnabledOptions = safety_;
        return S_OK;
    }
    HRESULT SetInterfaceSafetyOptions(REFIID riid, DWORD dwOptionSetMask,
                                      DWORD dwEnabledOptions) override
    {
        if (const HRESULT hr = Self().CheckApartment(); FAILED(hr))
            return hr;
        if (!HasInterface(riid))
            return E_NOINTERFACE;
        if (dwOptionSetMask & ~Supported)
            return E_FAIL;
        safety_ = (safety_ & ~dwOptionSetMask) | (dwEnabledOptions & dwOptionSetMask);
        return S_OK;
    }

    DWORD SafetyOptions() const { return safety_; }

private:
    const C& Self() const { return *static_cast<const C*>(this); }
    bool HasInterface(REFIID riid) const
    {
        CRefPtr<IUnknown> found;
        return SUCCEEDED(
            Self().OwnUnknown()->QueryInterface(riid, reinterpret_cast<void**>(found.AdoptOut())));
    }

    DWORD safety_ = 0; // apartment thread only
};

template <class C> class IObjectWithSiteImpl : public IObjectWithSite {
public:
    HRESULT SetSite(IUnknown* pUnkSite) override
    {
        if (const HRESULT hr = Self().CheckApartment(); FAILED(hr))
            return hr;
        if (pUnkSite != site_.get())
            site_ = CRefPtr<IUnknown>::Retain(pUnkSite);
        return S_OK;
    }
    HRESULT GetSite(REFIID riid, void** ppvSite) override
    {
        if (const HRESULT hr = Self().CheckApartment(); FAILED(hr))
            return hr;
        if (!ppvSite)
            return E_POINTER;
        *ppvSite = nullptr;
        if (!site_)
            return E_FAIL;
        return site_->QueryInterface(riid, ppvSite);
    }

    // The current site, borrowed; null when there is none.
    IUnknown* Site() const { return site_.get(); }

private:
    const C& Self() const { return *static_cast<const C*>(this); }

    CRefPtr<IUnknown> site_; // apartment thread only
};

} // namespace Platform::Com
