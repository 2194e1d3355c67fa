/*
 * Keeps one IErrorInfo per thread, in the manner of the Windows SetErrorInfo and GetErrorInfo, and
 * lets ReportError fill it with an error object of its own. ReportError creates a CErrorInfo,
 * stores the interface identity, source and description in it, and then replaces the thread's
 * slot. GetErrorInfo hands the stored object to its caller and leaves the slot empty, so each
 * report is read at most once. The DWORD arguments of both functions are ignored.
 */
#include "platform/comlite/ErrorInfo.h"

#include "platform/comlite/ComObject.h"
#include "platform/comlite/RefPtr.h"

namespace {

using Platform::CBstr;
using Platform::CRefPtr;

// One per thread, as the Windows functions keep it. The reference is dropped when the thread
// ends.
thread_local CRefPtr<IErrorInfo> t_errorInfo;

class CErrorInfo : public Platform::Com::CComObjectRoot, public IErrorInfo {
public:
    static std::span<const Platform::Com::InterfaceEntry> Interfaces()
    {
        static const Platform::Com::InterfaceEntry kMap[] = {
            Platform::Com::Entry<CErrorInfo, IErrorInfo>(IID_IErrorInfo)};
        return kMap;
    }

    // Copies both texts in turn; if the source copy fails, the description is not tried and that
    // failure is returned.
    HRESULT Init(REFIID iid, std::u16string_view source, std::u16string_view description)
    {
        iid_ = iid;
        const HRESULT hr = source_.Assign(source);
        return FAILED(hr) ? hr : description_.Assign(description);
    }

    HRESULT GetGUID(GUID* pGUID) override
    {
        if (!pGUID)
            return E_INVALIDARG;
        *pGUID = iid_;
        return S_OK;
    }
    HRESULT GetSource(BSTR* pBstrSource) override { return CopyOut(source_, pBstrSource); }
    HRESULT GetDescription(BSTR* pBstrDescription) override
    {
        return CopyOut(description_, pBstrDescription);
    }
    // No help file or help context is ever kept, so these always answer a null file and context 0
    // with S_OK.
    HRESULT GetHelpFile(BSTR* pBstrHelpFile) override
    {
        if (!pBstrHelpFile)
            return E_INVALIDARG;
        *pBstrHelpFile = nullptr;
        return S_OK;
    }
    HRESULT GetHelpContext(DWORD* pdwHelpContext) override
    {
        if (!pdwHelpContext)
            return E_INVALIDARG;
        *pdwHelpContext = 0;
        return S_OK;
    }

private:
    // A null stored text gives a null BSTR and S_OK; a null copy of a non-null text is taken as an
    // allocation failure.
    static HRESULT CopyOut(const CBstr& text, BSTR* out)
    {
        if (!out)
            return E_INVALIDARG;
        *out = text.Copy();
        return (*out || !text.get()) ? S_OK : E_OUTOFMEMORY;
    }

    GUID iid_{};
    CBstr source_;
    CBstr description_;
};

} // namespace

HRESULT SetErrorInfo(DWORD, IErrorInfo* perrinfo)
{
    // Replaces whatever the thread held before; passing null empties the slot.
    t_errorInfo = CRefPtr<IErrorInfo>::Retain(perrinfo);
    return S_OK;
}

HRESULT GetErrorInfo(DWORD, IErrorInfo** pperrinfo)
{
    if (!pperrinfo)
        return E_INVALIDARG;
    *pperrinfo = t_errorInfo.Detach();
    return *pperrinfo ? S_OK : S_FALSE;
}

namespace Platform::Com {

HRESULT ReportError(REFIID iid, std::u16string_view source, std::u16string_view description)
{
    CRefPtr<CComObject<CErrorInfo>> error;
    HRESULT hr = CComObject<CErrorInfo>::Create(&error);
    if (SUCCEEDED(hr))
        hr = error->Init(iid, source, description);
    (void)SetErrorInfo(0, SUCCEEDED(hr) ? error.get() : nullptr);
    return hr;
}

} // namespace Platform::Com
