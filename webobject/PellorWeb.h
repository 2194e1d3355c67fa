// CPellorWeb: the COM class PellorWeb, the scripting object's COM face over CPellorWebCore.
//
// It answers IUnknown, IPellorWeb and IDispatch (the same pointer), IConnectionPointContainer
// (one point, _IPellorWebEvents, on which nothing is ever fired), IObjectWithSite,
// IObjectSafety (options 1 and 2 for every interface it has), IProvideClassInfo(2) and
// ISupportErrorInfo, and it can be aggregated. Made only through CComObject (its class
// factory); the last release ends the recorder and releases the site and the sinks.
//
// Threads: the object belongs to the thread that made it; every member but IUnknown's
// answers RPC_E_WRONG_THREAD elsewhere and changes nothing. It takes no locks.
#pragma once

#include "platform/comlite/ClassInfoImpl.h"
#include "platform/comlite/ComObject.h"
#include "platform/comlite/ConnectionPointImpl.h"
#include "platform/comlite/DispatchImpl.h"
#include "platform/comlite/ObjectSafetyImpl.h"
#include "webobject/IPellorWeb.h"
#include "webobject/PellorWebTypes.h"
#include "webobject/core/PellorWebCore.h"

#include <span>

namespace PellorCOM {

class CPellorWeb
    : public Platform::Com::CComObjectRoot,
      public Platform::Com::IDispatchImpl<CPellorWeb, IPellorWeb, &kIPellorWebInfo>,
      public Platform::Com::IObjectWithSiteImpl<CPellorWeb>,
      public Platform::Com::IObjectSafetyImpl<CPellorWeb, INTERFACESAFE_FOR_UNTRUSTED_CALLER |
                                                              INTERFACESAFE_FOR_UNTRUSTED_DATA>,
      public Platform::Com::IConnectionPointContainerImpl<CPellorWeb>,
      public Platform::Com::IProvideClassInfo2Impl<CPellorWeb, &kPellorWebClass>,
      public Platform::Com::ISupportErrorInfoImpl<CPellorWeb, &IID_IPellorWeb> {
public:
    static std::span<const Platform::Com::InterfaceEntry> Interfaces();

    HRESULT SendMsg(BSTR spid, BSTR enid, BSTR enpass, BSTR authstring, BSTR authindex,
                    BSTR Priority, BSTR MessageType, BSTR MessageSubType, BSTR MessageClass,
                    BSTR StoreLevel, BSTR ReserveTime, BSTR Receiver, BSTR CallbackNo,
                    BSTR CustomMessageID, BSTR CallbackURL, BSTR Subject, BSTR MessageData,
                    BSTR ContentCount, BSTR ContentInfo, BSTR MessageCount, BSTR ExcelFilePath,
                    BSTR BundleExcel, BSTR UploadType, BSTR VMSMessageData, BSTR MSGplus,
                    BSTR FaxCoverText, BSTR FileSize, BSTR PageCount, VARIANT_BOOL* State) override;
    HRESULT uploadfile(BSTR spid, BSTR enid, BSTR enpass, BSTR authstring, BSTR authindex,
                       BSTR MessageType, BSTR MessageData, BSTR UploadType, BSTR filepath,
                       BSTR filecount, BSTR FaxCoverText, VARIANT_BOOL* State) override;
    HRESULT downloadfile(BSTR spid, BSTR enid, BSTR enpass, BSTR authstring, BSTR authindex,
                         BSTR StorageFile, BSTR TargetFolder, BSTR Execute,
                         VARIANT_BOOL* State) override;
    HRESULT get_orvuploadpath(BSTR* pVal) override;
    HRESULT get_FileSize(BSTR* pVal) override;
    HRESULT get_PageCount(BSTR* pVal) override;
    HRESULT get_duration(BSTR* pVal) override;
    HRESULT get_orvresult(BSTR* pVal) override;
    HRESULT executefile(BSTR filepath, VARIANT_BOOL* State) override;
    HRESULT InitRecord(VARIANT_BOOL* State) override;
    HRESULT CloseRecord(VARIANT_BOOL* State) override;
    HRESULT Record(VARIANT_BOOL* State) override;
    HRESULT StopRecord(VARIANT_BOOL* State) override;
    HRESULT get_PCMFilePath(BSTR* pVal) override;
    HRESULT get_WAVFilePath(BSTR* pVal) override;
    HRESULT MicPlay(VARIANT_BOOL* State) override;
    HRESULT StopPlay(VARIANT_BOOL* State) override;
    HRESULT WavFilePlay(BSTR filepath, VARIANT_BOOL* State) override;
    HRESULT WavFileStop(VARIANT_BOOL* State) override;
    HRESULT pcmtowave(BSTR pcmfile, VARIANT_BOOL* State) override;
    HRESULT get_MessageID(BSTR* pVal) override;
    HRESULT get_SummaryMessageID(BSTR* pVal) override;
    HRESULT get_MessageCount(BSTR* pVal) override;
    HRESULT DeleteMessage(BSTR spid, BSTR enid, BSTR enpass, BSTR authstring, BSTR authindex,
                          BSTR MessageID, VARIANT_BOOL* State) override;

protected:
    CPellorWeb();
    ~CPellorWeb();

private:
    // Runs one core member on the object's own thread; a failure leaves error information.
    template <class... Params, class... Args>
    HRESULT Forward(HRESULT (CPellorWebCore::*member)(Params...), Args... args);

    Platform::Com::CConnectionPoint events_;
    CPellorWebCore core_;
};

} // namespace PellorCOM
