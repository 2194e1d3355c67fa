// Storage tickets, finished uploads and conversions. Tickets point the client at this server's
// own storage endpoint (server/storage/StorageService.h); every path goes out enciphered the
// way the client reads it: the ticket under the storage pass phrase, converted paths under the
// account's key text.
#include "server/protocol/Handlers.h"

#include "sdk/protocol/FieldCipher.h"
#include "server/ServerState.h"
#include "server/protocol/ServerSession.h"
#include "server/storage/Converters.h"
#include "server/storage/StorageService.h"

#include <cstdio>
#include <ctime>
#include <sys/stat.h>

namespace OrvServer {

namespace {

using namespace Protocol;

unsigned long long Id(RequestContext& context)
{
    return static_cast<unsigned long long>(context.session.Id());
}

// "/YYYYMMDD/HHMMSS-<n>": a fresh collection per ticket or conversion, so two files of the
// same name never replace each other.
std::string DatedDirectory(CStorageService& storage)
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "/%04d%02d%02d/%02d%02d%02d-%llu", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<unsigned long long>(storage.NextSequence()));
    return text;
}

// The file name part a client may choose: no directories, nothing the ticket's "|" split or a
// path walk could misread.
bool UsableFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\|") == std::string::npos && name.find('\0') == std::string::npos;
}

std::string Narrow(const TextW& wide)
{
    std::string out;
    for (char16_t c : wide)
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

// Deciphers a path the request must carry with the session's field cipher: unlike a field
// that may be left empty (CServerSession::DecipherField), an empty one does not decipher.
bool DecipherPath(RequestContext& context, const std::string& encoded, std::string* path)
{
    CFieldCipher* const cipher = context.session.Cipher();
    return cipher != nullptr && SUCCEEDED(cipher->Decrypt(encoded, *path));
}

// The whole of a stored file, opened without following a link (OpenStored).
bool ReadStored(const CStorageService& storage, const std::string& path, std::string* text)
{
    Platform::CRegularFile file;
    if (storage.OpenStored(path, &file) != 0)
        return false;
    std::string all(static_cast<std::size_t>(file.Size()), '\0');
    if (!all.empty() && file.ReadExact(all.data(), all.size()) != 0)
        return false;
    *text = std::move(all);
    return true;
}

// Converts `text` or the stored files into a new file in storage and fills the response.
void RunConversion(RequestContext& context, const std::string& type, const std::string& text,
                   const std::vector<std::string>& storagePaths, const std::string& cover,
                   CMASResponseConvert* response)
{
    const auto storage = StorageOf(context.state);
    if (!storage) {
        response->Result = ResultCode::kInternal;
        return;
    }
    const bool speech = type == "TTS_CONV_F" || type == "TTS_CONV_M";
    if (!speech && type != "TTF_CONV") {
        response->Result = ResultCode::kBadRequest;
        return;
    }
    // The sources: the text itself, or the stored files in order.
    std::vector<FaxSource> sources;
    std::string spoken = text;
    if (!text.empty())
        sources.push_back(FaxSource{false, {}, text});
    for (const std::string& path : storagePaths) {
        // A stored file is opened as every stored file is: a link on the way answers "no such
        // file", so a conversion never reads (nor the inbox shows) a file outside the store.
        std::string local;
        Platform::CRegularFile stored;
        if (!storage->LocalPathOf(path, &local) || storage->OpenStored(path, &stored) != 0) {
            response->Result = ResultCode::kNoSuchFile;
            return;
        }
        const bool tiff = local.size() > 4 && (local.compare(local.size() - 4, 4, ".tif") == 0 ||
                                               local.compare(local.size() - 4, 4, ".TIF") == 0);
        if (tiff && !speech) {
            sources.push_back(FaxSource{true, local, {}});
            continue;
        }
        std::string content;
        if (!ReadStored(*storage, path, &content)) {
            response->Result = ResultCode::kNoSuchFile;
            return;
        }
        spoken += (spoken.empty() ? "" : "\n") + content;
        sources.push_back(FaxSource{false, {}, std::move(content)});
    }
    if ((speech && spoken.empty()) || (!speech && sources.empty() && cover.empty())) {
        response->Result = ResultCode::kBadRequest;
        return;
    }

    const std::string storagePath =
        DatedDirectory(*storage) + (speech ? "/speech.pcm" : "/fax.tif");
    std::string local;
    if (!storage->LocalPathOf(storagePath, &local) || FAILED(storage->MakeParents(storagePath))) {
        response->Result = ResultCode::kInternal;
        return;
    }
    std::uint64_t size = 0;
    int pages = 0;
    HRESULT hr;
    if (speech) {
        hr = SpeakToAlaw(spoken, type == "TTS_CONV_F", local, &size);
    } else {
        hr = MakeFax(cover, sources, local, &pages);
        struct stat st {};
        if (SUCCEEDED(hr) && ::stat(local.c_str(), &st) == 0)
            size = static_cast<std::uint64_t>(st.st_size);
    }
    if (FAILED(hr)) {
        context.state.Log("session %llu: %s failed (hr=0x%08X)", Id(context), type.c_str(),
                          static_cast<unsigned>(hr));
        response->Result = hr == E_INVALIDARG ? ResultCode::kBadRequest : ResultCode::kInternal;
        return;
    }
    // The message that will name this file carries none of the text: kept for the inbox.
    std::string shown = speech ? spoken : cover;
    for (const FaxSource& source : sources)
        if (!speech && !source.isTiff)
            shown += (shown.empty() ? "" : "\n") + source.text;
    if (!shown.empty() && FAILED(KeepSourceText(local, shown)))
        context.state.Log("session %llu: the text of %s was not kept", Id(context),
                          storagePath.c_str());
    CFieldCipher* const cipher = context.session.Cipher();
    if (cipher == nullptr || FAILED(cipher->Encrypt(storagePath, response->Path))) {
        response->Result = ResultCode::kInternal;
        return;
    }
    response->FileSize = size;
    response->PageCount = pages;
    response->Result = ResultCode::kOk;
    context.state.Log("session %llu: %s -> %s (%llu bytes, %d pages)", Id(context), type.c_str(),
                      storagePath.c_str(), static_cast<unsigned long long>(size), pages);
}

} // namespace

void OnStorage(RequestContext& context, CMASRequestStorage& request)
{
    CMASResponseStorage response;
    response.CustomMessageID = request.CustomMessageID;
    std::int32_t result = ResultCode::kOk;
    const auto storage = StorageOf(context.state);
    if (!context.session.Registered()) {
        result = ResultCode::kNotRegistered;
    } else if (!UsableFileName(request.Filename)) {
        result = ResultCode::kBadRequest;
    } else if (!storage) {
        result = ResultCode::kInternal;
    } else {
        const std::uint32_t limit = storage->TicketSizeLimit();
        const std::string path = DatedDirectory(*storage) + "/" + request.Filename;
        const std::string plain = storage->BaseUrl() + "|" + storage->IssueToken(limit) + "|" +
                                  std::to_string(limit) + "|" + path;
        if (storage->Faults().garbleTickets) {
            // Enciphered under another phrase: the client's padding check fails.
            (void)EncryptField("not-the-storage-phrase", plain, response.AuthTicket);
        } else if (FAILED(EncryptField(kStoragePassPhrase, plain, response.AuthTicket))) {
            result = ResultCode::kInternal;
        }
        response.Path = path;
    }
    response.Result = ResultFor(context, CMASRequestStorage::kMethod, result);
    if (response.Result != ResultCode::kOk)
        response.AuthTicket.clear();
    context.state.Log("session %llu: req_storage %s -> Result %d", Id(context),
                      request.Filename.c_str(), static_cast<int>(response.Result));
    context.session.Respond(response);
}

void OnFinishUpload(RequestContext& context, CMASRequestFinishUpload& request)
{
    const auto storage = StorageOf(context.state);
    if (!context.session.Registered() || !storage)
        return;
    const Account& account = context.session.UserAccount();
    std::string path;
    Platform::CRegularFile stored;
    // Only a file that is really there, whole, and no link, joins the list.
    if (!DecipherPath(context, request.Path, &path) || storage->OpenStored(path, &stored) != 0 ||
        request.FileSize < 0 || stored.Size() != static_cast<std::uint64_t>(request.FileSize)) {
        context.state.Log("session %llu: req_finish_upload for no stored file; not recorded",
                          Id(context));
        return;
    }
    storage->RecordUpload(StoredUpload{account.serviceProviderId, account.endUserId, path,
                                       static_cast<std::uint64_t>(request.FileSize)});
    context.state.Log("session %llu: req_finish_upload %s (%lld bytes)", Id(context), path.c_str(),
                      static_cast<long long>(request.FileSize));
    context.state.Notify();
}

void OnConvert(RequestContext& context, CMASRequestConvert& request)
{
    CMASResponseConvert response;
    response.CustomMessageID = request.CustomMessageID;
    if (!context.session.Registered()) {
        response.Result = ResultCode::kNotRegistered;
    } else {
        std::vector<std::string> paths;
        std::string cover;
        bool readable = context.session.DecipherField(request.FaxCover, &cover);
        for (const std::string& enciphered : request.Path) {
            std::string path;
            readable = readable && DecipherPath(context, enciphered, &path);
            paths.push_back(std::move(path));
        }
        if (!readable || paths.empty())
            response.Result = ResultCode::kBadRequest;
        else
            RunConversion(context, Narrow(request.ConvertType), {}, paths, cover, &response);
    }
    response.Result = ResultFor(context, CMASRequestConvert::kMethod, response.Result);
    context.session.Respond(response);
}

void OnConvertData(RequestContext& context, CMASRequestConvertData& request)
{
    CMASResponseConvert response;
    response.CustomMessageID = request.CustomMessageID;
    std::string text;
    if (!context.session.Registered()) {
        response.Result = ResultCode::kNotRegistered;
    } else if (!context.session.DecipherField(request.Content, &text) || text.empty()) {
        response.Result = ResultCode::kBadRequest;
    } else {
        RunConversion(context, Narrow(request.ConvertType), text, {}, {}, &response);
    }
    response.Result = ResultFor(context, CMASRequestConvertData::kMethod, response.Result);
    context.session.Respond(response);
}

} // namespace OrvServer
