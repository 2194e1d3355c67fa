// What an object says about itself: its class's type information (IProvideClassInfo2), and
// which of its interfaces leave error information behind (ISupportErrorInfo, IErrorInfo).
#pragma once

#include "platform/comlite/Bstr.h"
#include "platform/comlite/Unknown.h"
#include "platform/comlite/WinTypes.h"
#include "platform/comlite/hresult.h"

#include <cstdint>

class ITypeInfo; // platform/comlite/TypeInfo.h

constexpr DWORD GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;

extern const IID IID_IProvideClassInfo;
extern const IID IID_IProvideClassInfo2;
extern const IID IID_ISupportErrorInfo;
extern const IID IID_IErrorInfo;

class IProvideClassInfo : public IUnknown {
public:
    // The coclass's type information; a reference the caller releases.
    virtual HRESULT GetClassInfo(ITypeInfo** ppTI) = 0;

protected:
    ~IProvideClassInfo() = default;
};

class IProvideClassInfo2 : public IProvideClassInfo {
public:
    // GUIDKIND_DEFAULT_SOURCE_DISP_IID: the default event interface's IID; E_INVALIDARG for
    // another kind, E_POINTER for a null pGUID.
    virtual HRESULT GetGUID(DWORD dwGuidKind, GUID* pGUID) = 0;

protected:
    ~IProvideClassInfo2() = default;
};

class ISupportErrorInfo : public IUnknown {
public:
    // S_OK when the interface riid sets error information on failure, else S_FALSE.
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;

protected:
    ~ISupportErrorInfo() = default;
};

class IErrorInfo : public IUnknown {
public:
    virtual HRESULT GetGUID(GUID* pGUID) = 0;
    // Each BSTR is the caller's to free.
    virtual HRESULT GetSource(BSTR* pBstrSource) = 0;
    virtual HRESULT GetDescription(BSTR* pBstrDescription) = 0;
    virtual HRESULT GetHelpFile(BSTR* pBstrHelpFile) = 0;
    virtual HRESULT GetHelpContext(DWORD* pdwHelpContext) = 0;

protected:
    ~IErrorInfo() = default;
};

// The calling thread's error object, as the Windows functions keep it: SetErrorInfo replaces
// it (taking a reference; null clears it), GetErrorInfo hands it over and clears it (S_FALSE
// and null when there is none).
HRESULT SetErrorInfo(DWORD dwReserved, IErrorInfo* perrinfo);
HRESULT GetErrorInfo(DWORD dwReserved, IErrorInfo** pperrinfo);
