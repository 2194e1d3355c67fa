// The four members that work through the client library: each opens its own session with the
// credentials the page passes, performs one synchronous operation, turns the outcome into the
// text properties and closes the session before it returns.
//
//   member ──ORVConnect──▶ handle ──operation──▶ records ──▶ properties
//      └──────────────── ORVClose on every path after a successful connect ◀─┘
//
// State is 1 whatever the library answered; the outcome shows only in orvresult. The one
// exception is a cancelled folder choice in downloadfile (State 0, S_FALSE).

#include "webobject/core/PellorWebCoreImpl.h"
#include "webobject/core/ScriptText.h"

#include "ORVMSG_VAVU.h"
#include "platform/shell/Shell.h"
#include "platform/text/CodePage.h"

#include <cstring>
#include <string>

namespace PellorCOM {
namespace {

// The five arguments every library-backed member starts with.
struct Credentials {
    Credentials(BSTR spid, BSTR enid, BSTR enpass, BSTR authstring, BSTR authindex)
        : serviceProviderId(NarrowArg(spid)), endUserId(NarrowArg(enid)),
          keyText(NarrowArg(enpass)), authTicket(NarrowArg(authstring)),
          authKey(AtoiText(NarrowArg(authindex)))
    {
    }
    std::string serviceProviderId;
    std::string endUserId;
    std::string keyText;
    std::string authTicket;
    int authKey;
};

// One library session, closed when the member leaves by any path.
class LibrarySession {
public:
    LibrarySession() = default;
    ~LibrarySession()
    {
        if (open_)
            ORVClose(handle_);
    }
    LibrarySession(const LibrarySession&) = delete;
    LibrarySession& operator=(const LibrarySession&) = delete;

    // ORVConnect; the object never passes a user version.
    int Open(const Credentials& c)
    {
        int handle = 0;
        const int code =
            ORVConnect(c.serviceProviderId.c_str(), c.endUserId.c_str(), c.keyText.c_str(),
                       c.authTicket.c_str(), c.authKey, "", &handle);
        if (code == ORV_OK) {
            handle_ = handle;
            open_ = true;
        }
        return code;
    }
    int handle() const { return handle_; }

private:
    int handle_ = 0;
    bool open_ = false;
};

// orvresult alone, for a library code that ends the member (or a check that stands for one).
HRESULT StoreCode(CoreState& impl, int code)
{
    PropertyUpdate update;
    if (const HRESULT hr = update.Set(impl.orvresult, DecimalText(code)); FAILED(hr))
        return hr;
    update.Commit();
    return S_OK;
}

// Copies `text` into a fixed record field; the caller has checked that it fits with its NUL.
template <std::size_t N> void CopyField(char (&field)[N], const std::string& text)
{
    std::memcpy(field, text.data(), text.size() < N ? text.size() : N - 1);
}

// What upload and download store from the file record.
HRESULT StoreFileInfo(CoreState& impl, const ORV_FILE_INFO& info, int duration)
{
    PropertyUpdate update;
    for (auto [property, text] :
         {std::pair{&impl.orvuploadpath, FieldText(info.Path, sizeof info.Path)},
          std::pair{&impl.fileSize, DecimalText(info.FileSize)},
          std::pair{&impl.pageCount, DecimalText(info.PageCount)},
          std::pair{&impl.duration, DecimalText(duration)},
          std::pair{&impl.orvresult, std::string("0")}}) {
        if (const HRESULT hr = update.Set(*property, text); FAILED(hr))
            return hr;
    }
    update.Commit();
    return S_OK;
}

// The record's text fields hold ReserveTime 15, CallbackNumber 31, CustomMessageID 47,
// CallbackUrl 255 and Subject 99 bytes before their NUL; a longer text is refused rather than
// cut, since a cut reservation time or identifier would send something the page never asked.
bool FitsRecord(const std::string& reserveTime, const std::string& callbackNo,
                const std::string& customMessageID, const std::string& callbackURL,
                const std::string& subject)
{
    ORV_MESSAGE m;
    return reserveTime.size() < sizeof m.ReserveTime &&
           callbackNo.size() < sizeof m.CallbackNumber &&
           customMessageID.size() < sizeof m.CustomMessageID &&
           callbackURL.size() < sizeof m.CallbackUrl && subject.size() < sizeof m.Subject;
}

} // namespace

HRESULT CPellorWebCore::SendMsg(BSTR spid, BSTR enid, BSTR enpass, BSTR authstring, BSTR authindex,
                                BSTR Priority, BSTR MessageType, BSTR MessageSubType,
                                BSTR MessageClass, BSTR StoreLevel, BSTR ReserveTime, BSTR Receiver,
                                BSTR CallbackNo, BSTR CustomMessageID, BSTR CallbackURL,
                                BSTR Subject, BSTR MessageData, BSTR ContentCount, BSTR ContentInfo,
                                BSTR MessageCount, BSTR ExcelFilePath, BSTR BundleExcel,
                                BSTR /*UploadType*/, BSTR VMSMessageData, BSTR MSGplus,
                                BSTR /*FaxCoverText*/, BSTR FileSize, BSTR PageCount,
                                VARIANT_BOOL* State)
{
    return RunMethod(*impl_, State, [&]() -> HRESULT {
        *State = kStateTrue;
        const Credentials credentials(spid, enid, enpass, authstring, authindex);
        const std::string reserveTime = NarrowArg(ReserveTime);
        const std::string receiver = NarrowArg(Receiver);
        const std::string callbackNo = NarrowArg(CallbackNo);
        const std::string customMessageID = NarrowArg(CustomMessageID);
        const std::string callbackURL = NarrowArg(CallbackURL);
        const std::string subject = NarrowArg(Subject);
        const std::string content = NarrowArg(MessageData);
        const std::string contentInfo = NarrowArg(ContentInfo);
        const std::string excelFilePath = NarrowArg(ExcelFilePath);
        const std::string bundleExcel = NarrowArg(BundleExcel);
        const std::string vmsMessageData = NarrowArg(VMSMessageData);
        const std::string msgPlus = NarrowArg(MSGplus);
        const int contentCount = AtoiText(NarrowArg(ContentCount));
        // The library takes the count unsigned: "-1" is a very large count.
        const auto messageCount = static_cast<unsigned>(AtoiText(NarrowArg(MessageCount)));
        // The narrow path back to UTF-16: characters the codeset lacks are already lost.
        const std::wstring workbook = Platform::Utf16ToWide(Platform::NarrowToUtf16(excelFilePath));

        // Exactly one record is built, with room for one attached path: a count that would
        // make the library read past either is refused before any network work. With a
        // workbook the library itself accepts only a count of 1.
        if (!FitsRecord(reserveTime, callbackNo, customMessageID, callbackURL, subject) ||
            contentCount > 1 || (workbook.empty() && messageCount > 1))
            return StoreCode(*impl_, ORV_ERR_INVALID_ARG);

        LibrarySession session;
        if (const int code = session.Open(credentials); code != ORV_OK)
            return StoreCode(*impl_, code);

        if (IsTrueText(msgPlus)) {
            const int code = ORVModifyArrivalInfo(session.handle(), 2, contentInfo.c_str(),
                                                  vmsMessageData.c_str(), callbackNo.c_str());
            if (code != ORV_OK)
                return StoreCode(*impl_, code);
        }

        ORV_MESSAGE message;
        std::memset(&message, 0, sizeof message);
        message.Priority = AtoiText(NarrowArg(Priority));
        message.MessageType = AtoiText(NarrowArg(MessageType));
        message.MessageSubType = AtoiText(NarrowArg(MessageSubType));
        message.MessageClass = AtoiText(NarrowArg(MessageClass));
        message.StoreLevel = AtoiText(NarrowArg(StoreLevel));
        CopyField(message.ReserveTime, reserveTime);
        message.ReceiveNumber = const_cast<char*>(receiver.c_str());
        CopyField(message.CallbackNumber, callbackNo);
        CopyField(message.CustomMessageID, customMessageID);
        CopyField(message.CallbackUrl, callbackURL);
        CopyField(message.Subject, subject);
        message.Content = const_cast<char*>(content.c_str());
        message.FileCount = contentCount;
        message.FilePaths = const_cast<char*>(contentInfo.c_str());
        message.FileSize = AtoiText(NarrowArg(FileSize));
        message.PageCount = AtoiText(NarrowArg(PageCount));

        char items[1024] = {};
        ORV_SEND_RESULT result;
        std::memset(&result, 0, sizeof result);
        result.ItemText = items;
        result.ItemTextSize = sizeof items;

        // "true", or any text that reads as a non-zero number, sends one message per row.
        const bool perRow = IsTrueText(bundleExcel) || AtoiText(bundleExcel) != 0;
        const int code = ORVSendMessage(session.handle(), &message, messageCount, workbook.c_str(),
                                        perRow, &result);
        if (code != ORV_OK)
            return StoreCode(*impl_, code);

        PropertyUpdate update;
        for (auto [property, text] :
             {std::pair{&impl_->messageCount, DecimalText(result.Count)},
              std::pair{&impl_->orvresult, std::string("0")},
              std::pair{&impl_->messageID, FieldText(items, sizeof items)},
              std::pair{&impl_->summaryMessageID,
                        FieldText(result.GroupID, sizeof result.GroupID)}}) {
            if (const HRESULT hr = update.Set(*property, text); FAILED(hr))
                return hr;
        }
        update.Commit();
        return S_OK;
    });
}

HRESULT CPellorWebCore::uploadfile(BSTR spid, BSTR enid, BSTR enpass, BSTR authstring,
                                   BSTR authindex, BSTR MessageType, BSTR MessageData,
                                   BSTR UploadType, BSTR filepath, BSTR /*filecount*/,
                                   BSTR FaxCoverText, VARIANT_BOOL* State)
{
    return RunMethod(*impl_, State, [&]() -> HRESULT {
        *State = kStateTrue;
        const Credentials credentials(spid, enid, enpass, authstring, authindex);
        const std::string messageType = NarrowArg(MessageType);
        const std::string content = NarrowArg(MessageData);
        const int uploadType = AtoiText(NarrowArg(UploadType));
        const std::string path = NarrowArg(filepath);
        const std::string coverText = NarrowArg(FaxCoverText);

        LibrarySession session;
        if (const int code = session.Open(credentials); code != ORV_OK)
            return StoreCode(*impl_, code);

        ORV_FILE_INFO info;
        std::memset(&info, 0, sizeof info);
        // Text to convert wins over a file path.
        const int code =
            !content.empty()
                ? ORVUploadData(session.handle(), AtoiText(messageType), uploadType,
                                content.c_str(), static_cast<int>(content.size()), &info)
                : ORVUpload(session.handle(), AtoiText(messageType), uploadType, path.c_str(),
                            coverText.c_str(), &info);
        if (code != ORV_OK)
            return StoreCode(*impl_, code);

        // Only the exact text "2" (a voice file) has its playing time worked out here; "02"
        // takes the library's answer.
        int duration = messageType == "2" ? PlayingTime(info.FileSize) : info.Duration;
        if (static_cast<unsigned>(duration) == 0)
            duration = 1;
        return StoreFileInfo(*impl_, info, duration);
    });
}

HRESULT CPellorWebCore::downloadfile(BSTR spid, BSTR enid, BSTR enpass, BSTR authstring,
                                     BSTR authindex, BSTR StorageFile, BSTR TargetFolder,
                                     BSTR Execute, VARIANT_BOOL* State)
{
    return RunMethod(*impl_, State, [&]() -> HRESULT {
        *State = kStateTrue;
        const Credentials credentials(spid, enid, enpass, authstring, authindex);
        const std::string storageFile = NarrowArg(StorageFile);
        std::string targetFolder = NarrowArg(TargetFolder);
        const bool execute = IsTrueText(NarrowArg(Execute));

        // The folder is settled before any network work: a cancelled choice touches nothing.
        if (targetFolder.empty()) {
            std::optional<std::string> chosen = Platform::ChooseFolder();
            if (!chosen || chosen->empty()) {
                *State = kStateFalse;
                return S_FALSE;
            }
            targetFolder = std::move(*chosen);
        }
        if (IsTrueText(targetFolder))
            targetFolder = Platform::DocumentsFolder();

        LibrarySession session;
        if (const int code = session.Open(credentials); code != ORV_OK)
            return StoreCode(*impl_, code);

        ORV_FILE_INFO info;
        std::memset(&info, 0, sizeof info);
        const int code =
            ORVDownload(session.handle(), storageFile.c_str(), targetFolder.c_str(), 2, &info);
        if (code != ORV_OK)
            return StoreCode(*impl_, code);

        // A download's playing time always comes from its size; the record's Duration is
        // not filled by downloads.
        if (const HRESULT hr = StoreFileInfo(*impl_, info, PlayingTime(info.FileSize)); FAILED(hr))
            return hr;
        // Opened while the session is still open, after the properties are set.
        if (execute)
            Platform::OpenWithShell(FieldText(info.Path, sizeof info.Path));
        return S_OK;
    });
}

HRESULT CPellorWebCore::DeleteMessage(BSTR spid, BSTR enid, BSTR enpass, BSTR authstring,
                                      BSTR authindex, BSTR MessageID, VARIANT_BOOL* State)
{
    return RunMethod(*impl_, State, [&]() -> HRESULT {
        *State = kStateTrue;
        const Credentials credentials(spid, enid, enpass, authstring, authindex);
        const std::string messageID = NarrowArg(MessageID);

        LibrarySession session;
        if (const int code = session.Open(credentials); code != ORV_OK)
            return StoreCode(*impl_, code);
        return StoreCode(*impl_, ORVDeleteMessage(session.handle(), messageID.c_str()));
    });
}

} // namespace PellorCOM
