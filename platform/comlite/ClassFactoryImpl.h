// The class factory of a class T: CreateInstance makes a CComObject<T> (aggregation rules of
// ComObject.h); LockServer counts in the module's lock. A factory is an object of the module
// itself and holds the module's lock while it lives. It may be used from any thread; the
// objects it makes belong to the thread that called CreateInstance.
#pragma once

#include "platform/comlite/ClassFactory.h"
#include "platform/comlite/ComObject.h"

namespace Platform::Com {

template <class T> class CClassFactory : public CComObjectRoot, public IClassFactory {
public:
    static std::span<const InterfaceEntry> Interfaces()
    {
        static const InterfaceEntry kMap[] = {
            Entry<CClassFactory, IClassFactory>(IID_IClassFactory)};
        return kMap;
    }

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        return CComObject<T>::Instantiate(outer, riid, object);
    }
    HRESULT LockServer(BOOL lock) override
    {
        if (lock)
            ModuleLock();
        else
            ModuleUnlock();
        return S_OK;
    }

    // DllGetClassObject's part: a new factory for T answering riid.
    static HRESULT GetClassObject(REFIID riid, void** object)
    {
        return CComObject<CClassFactory>::Instantiate(nullptr, riid, object);
    }
};

} // namespace Platform::Com
