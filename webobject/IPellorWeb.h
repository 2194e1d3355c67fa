// The scripting object's interfaces and identities, as its type library declares them.
//
// IPellorWeb is dual: its vtable continues IDispatch's seven slots with the members below,
// in DISPID order 1..24. String arguments are BSTR inputs the object only borrows (null
// counts as ""); getters hand over a fresh BSTR the caller frees (null before a value was
// ever stored); every method writes its State out-value, 1 for true and 0 for false.
#pragma once

#include "platform/comlite/Bstr.h"
#include "platform/comlite/Dispatch.h"
#include "platform/comlite/Guid.h"
#include "platform/comlite/Variant.h"
#include "platform/comlite/WinTypes.h"
#include "platform/comlite/hresult.h"

extern const GUID LIBID_PellorCOMLib;
extern const IID IID_IPellorWeb;
extern const IID DIID__IPellorWebEvents; // a dispinterface without members
extern const CLSID CLSID_PellorWeb;
extern const GUID APPID_PellorCOM;

class IPellorWeb : public IDispatch {
public:
    virtual HRESULT SendMsg(BSTR spid, BSTR enid, BSTR enpass, BSTR authstring, BSTR authindex,
                            BSTR Priority, BSTR MessageType, BSTR MessageSubType, BSTR MessageClass,
                            BSTR StoreLevel, BSTR ReserveTime, BSTR Receiver, BSTR CallbackNo,
                            BSTR CustomMessageID, BSTR CallbackURL, BSTR Subject, BSTR MessageData,
                            BSTR ContentCount, BSTR ContentInfo, BSTR MessageCount,
                            BSTR ExcelFilePath, BSTR BundleExcel, BSTR UploadType,
                            BSTR VMSMessageData, BSTR MSGplus, BSTR FaxCoverText, BSTR FileSize,
                            BSTR PageCount, VARIANT_BOOL* State) = 0;
    virtual HRESULT uploadfile(BSTR spid, BSTR enid, BSTR enpass, BSTR authstring, BSTR authindex,
                               BSTR MessageType, BSTR MessageData, BSTR UploadType, BSTR filepath,
                               BSTR filecount, BSTR FaxCoverText, VARIANT_BOOL* State) = 0;
    virtual HRESULT downloadfile(BSTR spid, BSTR enid, BSTR enpass, BSTR authstring, BSTR authindex,
                                 BSTR StorageFile, BSTR TargetFolder, BSTR Execute,
                                 VARIANT_BOOL* State) = 0;
    virtual HRESULT get_orvuploadpath(BSTR* pVal) = 0;
    virtual HRESULT get_FileSize(BSTR* pVal) = 0;
    virtual HRESULT get_PageCount(BSTR* pVal) = 0;
    virtual HRESULT get_duration(BSTR* pVal) = 0;
    virtual HRESULT get_orvresult(BSTR* pVal) = 0;
    virtual HRESULT executefile(BSTR filepath, VARIANT_BOOL* State) = 0;
    virtual HRESULT InitRecord(VARIANT_BOOL* State) = 0;
    virtual HRESULT CloseRecord(VARIANT_BOOL* State) = 0;
    virtual HRESULT Record(VARIANT_BOOL* State) = 0;
    virtual HRESULT StopRecord(VARIANT_BOOL* State) = 0;
    virtual HRESULT get_PCMFilePath(BSTR* pVal) = 0;
    virtual HRESULT get_WAVFilePath(BSTR* pVal) = 0;
    virtual HRESULT MicPlay(VARIANT_BOOL* State) = 0;
    virtual HRESULT StopPlay(VARIANT_BOOL* State) = 0;
    virtual HRESULT WavFilePlay(BSTR filepath, VARIANT_BOOL* State) = 0;
    virtual HRESULT WavFileStop(VARIANT_BOOL* State) = 0;
    virtual HRESULT pcmtowave(BSTR pcmfile, VARIANT_BOOL* State) = 0;
    virtual HRESULT get_MessageID(BSTR* pVal) = 0;
    virtual HRESULT get_SummaryMessageID(BSTR* pVal) = 0;
    virtual HRESULT get_MessageCount(BSTR* pVal) = 0;
    virtual HRESULT DeleteMessage(BSTR spid, BSTR enid, BSTR enpass, BSTR authstring,
                                  BSTR authindex, BSTR MessageID, VARIANT_BOOL* State) = 0;

protected:
    ~IPellorWeb() = default;
};

namespace PellorCOM {

inline constexpr char16_t kProgId[] = u"PellorCOM.PellorWeb.1";
inline constexpr char16_t kVersionIndependentProgId[] = u"PellorCOM.PellorWeb";
inline constexpr char kThreadingModel[] = "Apartment";

// The module's string table. IDS_PROJNAME (100) is the module's name, "PellorCOM".
constexpr UINT IDS_PROJNAME = 100;
// The string with that id, or null when the module has none. Static storage.
const char16_t* ModuleString(UINT id);

} // namespace PellorCOM
