// The file-storage flow: storage tickets, uploads and downloads through the storage client
// (stow.h), and the server's conversions of text and files into speech or fax images.
#include "sdk/session/StorageFlow.h"

#include "sdk/session/CMASClient.h"

#include "audio/CWavePCM.h"
#include "platform/debugout/DebugOutput.h"
#include "platform/text/BarList.h"
#include "sdk/protocol/FieldCipher.h"
#include "stow.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace Session {

namespace {

std::atomic<StorageProgressHook> g_progressHook{nullptr};

// One transfer's size limit, kept while the bytes arrive: the storage client offers each
// piece of a download before writing it, so a refused piece never reaches the disk.
struct TransferGate {
    std::uint64_t limit = UINT64_MAX;
    bool exceeded = false; // the transfer was stopped for its size
    bool wrote = false;    // body bytes were let through (an in-place target is now partial)
};

// The storage client's progress callback: forwards to the tool's hook, then keeps the limit.
int OnStowProgress(void* user, long long done, long long total)
{
    if (StorageProgressHook hook = g_progressHook.load())
        hook(done, total);
    auto& gate = *static_cast<TransferGate*>(user);
    if (!WithinSizeLimit(done, total, gate.limit)) {
        gate.exceeded = true;
        return 0;
    }
    if (done > 0)
        gate.wrote = true;
    return 1;
}

// A storage session that is freed on every path. `gate` outlives it.
class CStowHandle {
public:
    CStowHandle(const StorageTicketInfo& ticket, TransferGate* gate)
        : session_(
              stow_init(ticket.baseUrl.c_str(), ticket.credential.c_str(), &OnStowProgress, gate))
    {
        if (session_ == nullptr)
            Platform::DebugPrintf("failed ics - stow_init(%s)\r\n", ticket.baseUrl.c_str());
    }
    ~CStowHandle() { stow_free(session_); }
    CStowHandle(const CStowHandle&) = delete;
    CStowHandle& operator=(const CStowHandle&) = delete;

    stow_session* get() const { return session_; }

    // Takes the last error number and logs it with its text.
    int LastError() const
    {
        const int err = stow_get_error_number(session_);
        const char* text = stow_get_error_message(session_);
        Platform::DebugPrintf("failed ics - stow_get_error_number(err:%d, %s)\r\n", err,
                              text != nullptr ? text : "");
        return err;
    }

private:
    stow_session* session_;
};

// The conversion names are ASCII, so widening byte by byte is exact.
Protocol::TextW AsciiText(const char* text)
{
    Protocol::TextW wide;
    for (const char* p = text; p != nullptr && *p != '\0'; ++p)
        wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
    return wide;
}

// Copies `path` into the 1024-byte field; 25 when it does not fit with its terminator.
int CopyPath(const std::string& path, ORV_FILE_INFO* out)
{
    if (path.size() >= sizeof out->Path)
        return ORV_ERR_BUFFER_TOO_SMALL;
    std::memcpy(out->Path, path.c_str(), path.size() + 1);
    return ORV_OK;
}

} // namespace

void SetStorageProgressHook(StorageProgressHook hook)
{
    g_progressHook.store(hook);
}

int CStorageFlow::StorageTicket(const std::string& fileName, StorageTicketInfo* ticket)
{
    Protocol::CMASRequestStorage request;
    request.Filename = fileName;
    std::unique_ptr<Protocol::CMASResponseStorage> response;
    const int code = session_.Exchange(request, &response);
    if (code != ORV_OK)
        return code;
    if (response->Result != 0)
        return response->Result;
    // Result 0 without a ticket leaves nothing to transfer with.
    if (response->AuthTicket.empty())
        return ORV_ERR_UNUSABLE_RESULT;
    return ParseStorageTicket(response->AuthTicket, ticket);
}

int CStorageFlow::UploadFile(const std::string& localPath, std::string* storagePath,
                             std::uint64_t* size)
{
    storagePath->clear();
    *size = 0;
    if (!session_.IsConnected())
        return ORV_ERR_NETWORK;
    struct stat st {};
    if (::stat(localPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return ORV_ERR_WORKBOOK;
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);

    StorageTicketInfo ticket;
    int code = StorageTicket(LastPathComponent(localPath), &ticket);
    if (code != ORV_OK)
        return code;
    if (fileSize >= (std::uint64_t{1} << 32) || fileSize > ticket.sizeLimit)
        return ORV_ERR_FILE_TOO_LARGE;

    {
        TransferGate gate; // the size was checked above; the file is not limited again
        CStowHandle stow(ticket, &gate);
        // Without a storage session nothing moved: report the ticket's use as unusable rather
        // than 0, which would announce a file that is not there.
        if (stow.get() == nullptr)
            return ORV_ERR_UNUSABLE_RESULT;
        for (const std::string& directory : DirectoryPrefixes(ticket.storagePath)) {
            if (stow_make_directory(stow.get(), directory.c_str()) != 0)
                continue;
            const int err = stow_get_error_number(stow.get());
            if (err == STOW_ERR_EXISTS)
                continue;
            Platform::DebugPrintf("failed ics - stow_make_directory(%s)\r\n", directory.c_str());
            return err;
        }
        if (stow_upload(stow.get(), localPath.c_str(), ticket.storagePath.c_str(), 1, -1, -1) ==
            0) {
            code = stow.LastError();
            Platform::DebugPrintf("failed ics - stow_upload()\r\n");
            return code;
        }
    }

    // Announce the file; no response is awaited, and a lost announcement does not undo the
    // transfer the caller already holds the path of.
    Protocol::CMASRequestFinishUpload finish;
    {
        CCipherLease cipher;
        if (FAILED(session_.TakeCipher(&cipher)) ||
            FAILED(cipher->Encrypt(ticket.storagePath, finish.Path)))
            return ORV_ERR_ENCRYPT;
    }
    finish.FileSize = static_cast<std::int64_t>(fileSize);
    (void)session_.Write(finish);
    *storagePath = ticket.storagePath;
    *size = fileSize;
    return ORV_OK;
}

int CStorageFlow::DownloadFile(const std::string& remotePath, const std::string& localPath,
                               int kind)
{
    if (!session_.IsConnected())
        return ORV_ERR_NETWORK;
    // The storage client refuses a link itself; this also keeps out folders, devices and pipes,
    // before any request.
    if (kind == 3 && !InPlaceTargetUsable(localPath)) {
        Platform::DebugPrintf("ORVDownload : %s is not a regular file\r\n", localPath.c_str());
        return STOW_ERR_LOCAL_WRITE;
    }
    StorageTicketInfo ticket;
    const int code = StorageTicket(LastPathComponent(remotePath), &ticket);
    if (code != ORV_OK)
        return code;
    TransferGate gate;
    gate.limit = DownloadSizeLimit(ticket.sizeLimit);
    CStowHandle stow(ticket, &gate);
    if (stow.get() == nullptr)
        return ORV_ERR_UNUSABLE_RESULT;
    const int mode = kind - 1; // kind 1..3 -> create, replace, in place
    if (stow_download(stow.get(), remotePath.c_str(), localPath.c_str(), mode, -1, -1) == 0) {
        const int err = stow.LastError();
        Platform::DebugPrintf("failed ics - stow_download()\r\n");
        if (!gate.exceeded)
            return err;
        // Create and replace left nothing behind; in place, what was let through is a
        // truncated copy (the old file was already cut when the first byte came).
        if (kind == 3 && gate.wrote)
            ::unlink(localPath.c_str());
        return ORV_ERR_FILE_TOO_LARGE;
    }
    return ORV_OK;
}

namespace {

// What every res_convert ends with; `cipher` null when the key could not be derived.
int FinishConvert(const Protocol::CMASResponseConvert& response, Protocol::CFieldCipher* cipher,
                  ORV_FILE_INFO* out)
{
    if (response.Result != 0 || response.Path.empty())
        return response.Result != 0 ? response.Result : ORV_ERR_UNUSABLE_RESULT;
    std::string path;
    if (cipher == nullptr || FAILED(cipher->Decrypt(response.Path, path)))
        return ORV_ERR_UNUSABLE_RESULT;
    out->FileSize = static_cast<int>(static_cast<std::uint32_t>(response.FileSize));
    out->PageCount = response.PageCount;
    out->Duration = 0;
    if (path.empty() || static_cast<std::uint32_t>(response.FileSize) == 0)
        return ORV_ERR_UNUSABLE_RESULT;
    // A path that does not fit is left out here; the exports report 25 for it.
    if (path.size() < sizeof out->Path)
        std::memcpy(out->Path, path.c_str(), path.size() + 1);
    else
        return ORV_ERR_BUFFER_TOO_SMALL;
    return ORV_OK;
}

} // namespace

template <class Request> int CStorageFlow::ExchangeConvert(Request& request, ORV_FILE_INFO* out)
{
    std::unique_ptr<Protocol::CMASResponseConvert> response;
    const int code = session_.Exchange(request, &response);
    if (code != ORV_OK)
        return code;
    CCipherLease cipher;
    (void)session_.TakeCipher(&cipher);
    return FinishConvert(*response, cipher.get(), out);
}

int CStorageFlow::Convert(const std::string& text, const char* conversionName, ORV_FILE_INFO* out)
{
    if (!session_.IsConnected())
        return ORV_ERR_NETWORK;
    if (text.empty())
        return ORV_ERR_INVALID_ARG;
    std::memset(out, 0, sizeof *out);
    CCipherLease cipher;
    Protocol::CMASRequestConvertData request;
    if (FAILED(session_.TakeCipher(&cipher)) || FAILED(cipher->Encrypt(text, request.Content)))
        return ORV_ERR_ENCRYPT;
    request.ConvertType = AsciiText(conversionName);
    cipher.Reset(); // not held across the wait
    return ExchangeConvert(request, out);
}

int CStorageFlow::ConvertFiles(const std::vector<std::string>& storagePaths,
                               const char* conversionName, const char* coverText,
                               ORV_FILE_INFO* out)
{
    if (!session_.IsConnected())
        return ORV_ERR_NETWORK;
    if (storagePaths.empty())
        return ORV_ERR_INVALID_ARG;
    CCipherLease cipher;
    if (FAILED(session_.TakeCipher(&cipher)))
        return ORV_ERR_ENCRYPT;
    Protocol::CMASRequestConvert request;
    request.ConvertType = AsciiText(conversionName);
    if (coverText != nullptr && *coverText != '\0' &&
        FAILED(cipher->Encrypt(coverText, request.FaxCover)))
        return ORV_ERR_ENCRYPT;
    for (const std::string& path : storagePaths) {
        std::string enciphered;
        if (FAILED(cipher->Encrypt(path, enciphered)))
            return ORV_ERR_ENCRYPT;
        request.Path.emplace_back(std::move(enciphered));
    }
    cipher.Reset(); // not held across the wait
    return ExchangeConvert(request, out);
}

int CStorageFlow::UploadData(int fileType, int conversion, const char* text, ORV_FILE_INFO* out)
{
    if (InvalidConversionCombination(fileType, conversion))
        return ORV_ERR_INVALID_ARG;
    std::memset(out, 0, sizeof *out);
    ORV_FILE_INFO converted{};
    const int code = Convert(text, DataConversionName(conversion), &converted);
    if (code != ORV_OK)
        return code;
    out->FileSize = converted.FileSize;
    out->PageCount = converted.PageCount;
    out->Duration = converted.Duration;
    return CopyPath(converted.Path, out);
}

int CStorageFlow::Upload(int fileType, int kind, const char* paths, const char* coverText,
                         ORV_FILE_INFO* out)
{
    std::memset(out, 0, sizeof *out);
    if (InvalidConversionCombination(fileType, kind))
        return ORV_ERR_INVALID_ARG;
    // Several paths joined by "|" only for fax.
    if (fileType != 3 && std::strchr(paths + 1, '|') != nullptr)
        return ORV_ERR_INVALID_ARG;
    const std::vector<std::string> list = Platform::SplitBarList(paths);
    if (list.empty())
        return ORV_ERR_INVALID_ARG;

    std::vector<std::string> storagePaths;
    std::uint64_t total = 0;
    for (const std::string& path : list) {
        if (ClassifyUploadPath(kind, path) == UploadPathUse::Storage) {
            storagePaths.push_back(path);
            continue;
        }
        std::string storagePath;
        std::uint64_t size = 0;
        const int code = UploadFile(path, &storagePath, &size);
        if (code != ORV_OK)
            return code;
        storagePaths.push_back(std::move(storagePath));
        total += size;
    }
    out->FileSize = static_cast<int>(static_cast<std::uint32_t>(total));

    if (list.size() == 1 && (HasExtension(list[0], ".pcm") || HasExtension(list[0], ".wav")))
        return CopyPath(storagePaths[0], out);
    const char* conversion = UploadConversionName(kind, list[0]);
    if (kind == 4 || conversion == nullptr)
        return CopyPath(storagePaths[0], out);

    ORV_FILE_INFO converted{};
    const int code = ConvertFiles(storagePaths, conversion, coverText, &converted);
    out->FileSize = converted.FileSize;
    out->PageCount = converted.PageCount;
    out->Duration = converted.Duration;
    if (converted.Path[0] != '\0') {
        const int copied = CopyPath(converted.Path, out);
        if (copied != ORV_OK)
            return copied;
    }
    return code;
}

int CStorageFlow::Download(const char* remotePath, const char* localDir, int kind,
                           ORV_FILE_INFO* out)
{
    std::memset(out, 0, sizeof *out);
    std::string leaf;
    int code = DownloadLeafName(remotePath, &leaf);
    if (code != ORV_OK)
        return code;
    std::string dir = localDir;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    std::string local = (dir == "/" ? "" : dir) + "/" + leaf;
    code = DownloadFile(remotePath, local, kind);
    if (code != ORV_OK)
        return code;
    if (HasExtension(leaf, ".pcm")) {
        const std::string wave = local.substr(0, local.size() - 4) + ".wav";
        CWavePCM converter;
        // As the download itself: a link planted at the WAV's name is replaced, never
        // written through to wherever it points.
        const HRESULT hr = converter.ConvertAlawToWave(local.c_str(), wave.c_str(),
                                                       CWavePCM::LinkAtTarget::Replace);
        if (FAILED(hr)) {
            Platform::DebugPrintf("ORVDownload : pcm to wav failed (hr=0x%08X, %s)\r\n",
                                  static_cast<unsigned>(hr), local.c_str());
            // The caller is told of no file, so none is left: neither the A-law download
            // nor a WAV the converter may have begun.
            ::unlink(local.c_str());
            return ORV_ERR_UNUSABLE_RESULT;
        }
        ::unlink(local.c_str());
        local = wave;
    }
    // The WAV is about twice the A-law file: a download under the limit can still grow past
    // what FileSize can report. A file the caller is told nothing about is not left behind.
    struct stat st {};
    if (::stat(local.c_str(), &st) == 0 &&
        FileSizeField(static_cast<std::uint64_t>(st.st_size), &out->FileSize) != ORV_OK) {
        ::unlink(local.c_str());
        return ORV_ERR_FILE_TOO_LARGE;
    }
    return CopyPath(local, out);
}

} // namespace Session
