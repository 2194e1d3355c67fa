// What the scripting object does, apart from its COM plumbing: the members of IPellorWeb with
// the interface's own signatures, and the object's state (the ten text properties and the
// voice recorder). The COM class forwards each interface member here unchanged.
//
// Conventions:
// 1. Every member runs on the thread that made the object (its apartment) and blocks it for
//    the whole operation; the core takes no locks.
// 2. String arguments are borrowed BSTRs (null counts as ""). Property getters hand over a
//    fresh BSTR the caller frees, or null when nothing has been stored yet.
// 3. Methods write the State out-value (1 for true, 0 for false) and return S_OK, except:
//    E_POINTER for a null out-pointer (nothing runs), E_UNEXPECTED for a method called while
//    another method of the same object is still running on its thread (re-entry from a
//    dispatched message, or from the folder chooser or shell launcher the method runs; nothing
//    changes; the property getters still answer), E_OUTOFMEMORY when memory runs out (the
//    properties are left as they were), S_FALSE from downloadfile when the user cancels the
//    folder choice.
// 4. The text properties are only ever replaced, never cleared; orvresult is rewritten by
//    every library operation.
#pragma once

#include "platform/comlite/Bstr.h"
#include "platform/comlite/Variant.h"
#include "platform/comlite/hresult.h"

#include <memory>

namespace PellorCOM {

class CPellorWebCore {
public:
    CPellorWebCore();
    // Shuts the recorder down as CloseRecord does.
    ~CPellorWebCore();
    CPellorWebCore(const CPellorWebCore&) = delete;
    CPellorWebCore& operator=(const CPellorWebCore&) = delete;

    HRESULT SendMsg(BSTR spid, BSTR enid, BSTR enpass, BSTR authstring, BSTR authindex,
                    BSTR Priority, BSTR MessageType, BSTR MessageSubType, BSTR MessageClass,
                    BSTR StoreLevel, BSTR ReserveTime, BSTR Receiver, BSTR CallbackNo,
                    BSTR CustomMessageID, BSTR CallbackURL, BSTR Subject, BSTR MessageData,
                    BSTR ContentCount, BSTR ContentInfo, BSTR MessageCount, BSTR ExcelFilePath,
                    BSTR BundleExcel, BSTR UploadType, BSTR VMSMessageData, BSTR MSGplus,
                    BSTR FaxCoverText, BSTR FileSize, BSTR PageCount, VARIANT_BOOL* State);
    HRESULT uploadfile(BSTR spid, BSTR enid, BSTR enpass, BSTR authstring, BSTR authindex,
                       BSTR MessageType, BSTR MessageData, BSTR UploadType, BSTR filepath,
                       BSTR filecount, BSTR FaxCoverText, VARIANT_BOOL* State);
    HRESULT downloadfile(BSTR spid, BSTR enid, BSTR enpass, BSTR authstring, BSTR authindex,
                         BSTR StorageFile, BSTR TargetFolder, BSTR Execute, VARIANT_BOOL* State);
    HRESULT get_orvuploadpath(BSTR* pVal);
    HRESULT get_FileSize(BSTR* pVal);
    HRESULT get_PageCount(BSTR* pVal);
    HRESULT get_duration(BSTR* pVal);
    HRESULT get_orvresult(BSTR* pVal);
    HRESULT executefile(BSTR filepath, VARIANT_BOOL* State);
    HRESULT InitRecord(VARIANT_BOOL* State);
    HRESULT CloseRecord(VARIANT_BOOL* State);
    HRESULT Record(VARIANT_BOOL* State);
    HRESULT StopRecord(VARIANT_BOOL* State);
    HRESULT get_PCMFilePath(BSTR* pVal);
    HRESULT get_WAVFilePath(BSTR* pVal);
    HRESULT MicPlay(VARIANT_BOOL* State);
    HRESULT StopPlay(VARIANT_BOOL* State);
    HRESULT WavFilePlay(BSTR filepath, VARIANT_BOOL* State);
    HRESULT WavFileStop(VARIANT_BOOL* State);
    HRESULT pcmtowave(BSTR pcmfile, VARIANT_BOOL* State);
    HRESULT get_MessageID(BSTR* pVal);
    HRESULT get_SummaryMessageID(BSTR* pVal);
    HRESULT get_MessageCount(BSTR* pVal);
    HRESULT DeleteMessage(BSTR spid, BSTR enid, BSTR enpass, BSTR authstring, BSTR authindex,
                          BSTR MessageID, VARIANT_BOOL* State);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace PellorCOM
