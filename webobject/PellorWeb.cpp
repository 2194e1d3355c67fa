/*
 * Gives the scripting object its COM face: each IPellorWeb member hands its arguments, unchanged
 * and in order, to the CPellorWebCore member of the same name through Forward. Forward first
 * checks the calling thread, then runs the core member, then turns a failure into error
 * information a script sees as an exception. Interfaces supplies the table that answers
 * QueryInterface, and the constructor registers the single events connection point. All member
 * state lives in core_; this layer adds only events_.
 */
#include "webobject/PellorWeb.h"

#include "platform/comlite/ErrorInfo.h"

namespace PellorCOM {

namespace {

// What a script sees in the exception a failed member raises.
const char16_t* FailureText(HRESULT hr)
{
    // Only these three results get their own text; any other core failure, such as E_INVALIDARG,
    // reads "The call failed.". A wrong-thread answer never reaches here, because Forward returns
    // before reporting it.
    switch (hr) {
    case E_OUTOFMEMORY:
        return u"Not enough memory to complete the call.";
    case E_UNEXPECTED:
        return u"The object is busy with another call on this thread.";
    case E_POINTER:
        return u"A required out-parameter is missing.";
    default:
        return u"The call failed.";
    }
}

} // namespace

// events_ is a member constructed before this body runs, so AddConnectionPoint registers a
// finished point under DIID__IPellorWebEvents with the container.
CPellorWeb::CPellorWeb() : events_(*this, *this, DIID__IPellorWebEvents)
{
    AddConnectionPoint(events_);
}

// Members are destroyed in reverse order of declaration, so core_ goes before events_.
CPellorWeb::~CPellorWeb() = default;

std::span<const Platform::Com::InterfaceEntry> CPellorWeb::Interfaces()
{
    using Platform::Com::Entry;
    // A function-local static, built once, so the returned span stays valid for the life of the
    // process. IID_IPellorWeb and IID_IDispatch resolve to the same IPellorWeb base, and both
    // class-info IIDs resolve to IProvideClassInfo2.
    static const Platform::Com::InterfaceEntry kMap[] = {
        Entry<CPellorWeb, IPellorWeb>(IID_IPellorWeb),
        Entry<CPellorWeb, IPellorWeb>(IID_IDispatch),
        Entry<CPellorWeb, IConnectionPointContainer>(IID_IConnectionPointContainer),
        Entry<CPellorWeb, IObjectWithSite>(IID_IObjectWithSite),
        Entry<CPellorWeb, IObjectSafety>(IID_IObjectSafety),
        Entry<CPellorWeb, IProvideClassInfo2>(IID_IProvideClassInfo),
        Entry<CPellorWeb, IProvideClassInfo2>(IID_IProvideClassInfo2),
        Entry<CPellorWeb, ISupportErrorInfo>(IID_ISupportErrorInfo),
    };
    return kMap;
}

// Params comes from the core member's signature and Args from the call, so each argument converts
// positionally: in executefile, (BSTR, VARIANT_BOOL*) goes straight through.
template <class... Params, class... Args>
HRESULT CPellorWeb::Forward(HRESULT (CPellorWebCore::*member)(Params...), Args... args)
{
    // The thread is checked before core_ is touched, so a call from another thread changes nothing
    // and leaves no error information.
    if (const HRESULT hr = CheckApartment(); FAILED(hr))
        return hr;
    const HRESULT hr = (core_.*member)(args...);
    // The report's own result is dropped: the caller gets the core's HRESULT. For example,
    // E_OUTOFMEMORY from the core reaches a script as "Not enough memory to complete the call."
    // with kProgId as its source.
    if (FAILED(hr))
        (void)Platform::Com::ReportError(IID_IPellorWeb, kProgId, FailureText(hr));
    return hr;
}

HRESULT CPellorWeb::SendMsg(BSTR spid, BSTR enid, BSTR enpass, BSTR authstring, BSTR authindex,
                            BSTR Priority, BSTR MessageType, BSTR MessageSubType, BSTR MessageClass,
                            BSTR StoreLevel, BSTR ReserveTime, BSTR Receiver, BSTR CallbackNo,
                            BSTR CustomMessageID, BSTR CallbackURL, BSTR Subject, BSTR MessageData,
                            BSTR ContentCount, BSTR ContentInfo, BSTR MessageCount,
                            BSTR ExcelFilePath, BSTR BundleExcel, BSTR UploadType,
                            BSTR VMSMessageData, BSTR MSGplus, BSTR FaxCoverText, BSTR FileSize,
                            BSTR PageCount, VARIANT_BOOL* State)
{
    // The arguments pass by position, so this list must keep the core SendMsg's parameter order.
    // Two swapped BSTRs would still compile and would send the wrong fields.
    return Forward(&CPellorWebCore::SendMsg, spid, enid, enpass, authstring, authindex, Priority,
                   MessageType, MessageSubType, MessageClass, StoreLevel, ReserveTime, Receiver,
                   CallbackNo, CustomMessageID, CallbackURL, Subject, MessageData, ContentCount,
                   ContentInfo, MessageCount, ExcelFilePath, BundleExcel, UploadType,
                   VMSMessageData, MSGplus, FaxCoverText, FileSize, PageCount, State);
}

HRESULT CPellorWeb::uploadfile(BSTR spid, BSTR enid, BSTR enpass, BSTR authstring, BSTR authindex,
                               BSTR MessageType, BSTR MessageData, BSTR UploadType, BSTR filepath,
                               BSTR filecount, BSTR FaxCoverText, VARIANT_BOOL* State)
{
    // The same eleven inputs and State, in the order of the core's uploadfile.
    return Forward(&CPellorWebCore::uploadfile, spid, enid, enpass, authstring, authindex,
                   MessageType, MessageData, UploadType, filepath, filecount, FaxCoverText, State);
}

HRESULT CPellorWeb::downloadfile(BSTR spid, BSTR enid, BSTR enpass, BSTR authstring, BSTR authindex,
                                 BSTR StorageFile, BSTR TargetFolder, BSTR Execute,
                                 VARIANT_BOOL* State)
{
    // StorageFile, TargetFolder and Execute follow the five account strings, as in the core's
    // downloadfile.
    return Forward(&CPellorWebCore::downloadfile, spid, enid, enpass, authstring, authindex,
                   StorageFile, TargetFolder, Execute, State);
}

HRESULT CPellorWeb::get_orvuploadpath(BSTR* pVal)
{
    // The getters forward pVal untouched, so the core fills it and the caller frees the string it
    // receives.
    return Forward(&CPellorWebCore::get_orvuploadpath, pVal);
}

HRESULT CPellorWeb::get_FileSize(BSTR* pVal)
{
    return Forward(&CPellorWebCore::get_FileSize, pVal);
}

HRESULT CPellorWeb::get_PageCount(BSTR* pVal)
{
    return Forward(&CPellorWebCore::get_PageCount, pVal);
}

HRESULT CPellorWeb::get_duration(BSTR* pVal)
{
    return Forward(&CPellorWebCore::get_duration, pVal);
}

HRESULT CPellorWeb::get_orvresult(BSTR* pVal)
{
    return Forward(&CPellorWebCore::get_orvresult, pVal);
}

HRESULT CPellorWeb::executefile(BSTR filepath, VARIANT_BOOL* State)
{
    return Forward(&CPellorWebCore::executefile, filepath, State);
}

HRESULT CPellorWeb::InitRecord(VARIANT_BOOL* State)
{
    // Methods that take only State write it through the core, including when they answer a failure
    // through this layer.
    return Forward(&CPellorWebCore::InitRecord, State);
}

HRESULT CPellorWeb::CloseRecord(VARIANT_BOOL* State)
{
    return Forward(&CPellorWebCore::CloseRecord, State);
}

HRESULT CPellorWeb::Record(VARIANT_BOOL* State)
{
    return Forward(&CPellorWebCore::Record, State);
}

HRESULT CPellorWeb::StopRecord(VARIANT_BOOL* State)
{
    return Forward(&CPellorWebCore::StopRecord, State);
}

HRESULT CPellorWeb::get_PCMFilePath(BSTR* pVal)
{
    return Forward(&CPellorWebCore::get_PCMFilePath, pVal);
}

HRESULT CPellorWeb::get_WAVFilePath(BSTR* pVal)
{
    return Forward(&CPellorWebCore::get_WAVFilePath, pVal);
}

HRESULT CPellorWeb::MicPlay(VARIANT_BOOL* State)
{
    return Forward(&CPellorWebCore::MicPlay, State);
}

HRESULT CPellorWeb::StopPlay(VARIANT_BOOL* State)
{
    return Forward(&CPellorWebCore::StopPlay, State);
}

HRESULT CPellorWeb::WavFilePlay(BSTR filepath, VARIANT_BOOL* State)
{
    return Forward(&CPellorWebCore::WavFilePlay, filepath, State);
}

HRESULT CPellorWeb::WavFileStop(VARIANT_BOOL* State)
{
    return Forward(&CPellorWebCore::WavFileStop, State);
}

HRESULT CPellorWeb::pcmtowave(BSTR pcmfile, VARIANT_BOOL* State)
{
    return Forward(&CPellorWebCore::pcmtowave, pcmfile, State);
}

HRESULT CPellorWeb::get_MessageID(BSTR* pVal)
{
    return Forward(&CPellorWebCore::get_MessageID, pVal);
}

HRESULT CPellorWeb::get_SummaryMessageID(BSTR* pVal)
{
    return Forward(&CPellorWebCore::get_SummaryMessageID, pVal);
}

HRESULT CPellorWeb::get_MessageCount(BSTR* pVal)
{
    return Forward(&CPellorWebCore::get_MessageCount, pVal);
}

HRESULT CPellorWeb::DeleteMessage(BSTR spid, BSTR enid, BSTR enpass, BSTR authstring,
                                  BSTR authindex, BSTR MessageID, VARIANT_BOOL* State)
{
    // MessageID comes after the five account strings, matching the order of the core's
    // DeleteMessage.
    return Forward(&CPellorWebCore::DeleteMessage, spid, enid, enpass, authstring, authindex,
                   MessageID, State);
}

} // namespace PellorCOM
