/*
 * Implements the storage flow's stand-alone decisions: upload path classification, conversion
 * names, ticket parsing, download names and size limits. Only ClassifyUploadPath and
 * InPlaceTargetUsable look at the local file system; ParseStorageTicket deciphers with the storage
 * pass phrase, and the rest work on text and numbers alone.
 */
#include "sdk/session/StorageRules.h"

#include "ORVMSG_VAVU.h"
#include "sdk/protocol/FieldCipher.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <sys/stat.h>

namespace Session {

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // Casting to unsigned char keeps tolower defined for bytes above 127.
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

// stat follows links, so a link to a regular file counts as one.
bool IsLocalRegularFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

UploadPathUse ClassifyUploadPath(int kind, const std::string& path)
{
    if (kind == 0 || StartsWithNoCase(path, "http://"))
        return UploadPathUse::Storage;
    if (IsLocalRegularFile(path))
        return UploadPathUse::Upload;
    // Example: "/data/a.tif" with no such local file is taken as a storage path.
    if (!path.empty() && path[0] == '/')
        return UploadPathUse::Storage;
    return UploadPathUse::Upload;
}

const char* UploadConversionName(int kind, std::string_view firstPath)
{
    switch (kind) {
    case 0:
        // Any first file other than ".tif" is used without conversion.
        return HasExtension(firstPath, ".tif") ? "TTF_CONV" : nullptr;
    case 1:
        return "TTF_CONV";
    case 2:
        return "TTS_CONV_F";
    case 3:
        return "TTS_CONV_M";
    default:
        return nullptr;
    }
}

const char* DataConversionName(int conversion)
{
    switch (conversion) {
    case 1:
        return "TTF_CONV";
    case 2:
        return "TTS_CONV_F";
    case 3:
        return "TTS_CONV_M";
    default:
        return nullptr;
    }
}

bool InvalidConversionCombination(int fileType, int conversion)
{
    // Every other pair passes, unknown values included.
    return (fileType == 2 && conversion == 1) ||
           (fileType == 3 && (conversion == 2 || conversion == 3));
}

int ParseStorageTicket(std::string_view authTicket, StorageTicketInfo* info)
{
    std::vector<std::string> tokens;
    const HRESULT hr = Protocol::DecryptAndSplit(Protocol::kStoragePassPhrase, authTicket, tokens);
    // S_FALSE: no "|" at all, so no tokens.
    if (hr != S_OK || tokens.size() < 4)
        return ORV_ERR_UNUSABLE_RESULT;
    // Tokens past the fourth are ignored.
    StorageTicketInfo parsed;
    parsed.baseUrl = tokens[0];
    parsed.credential = tokens[1];
    const std::string& size = tokens[2];
    std::uint32_t limit = 0;
    // Base 10 without sign: "-1", "100k" or "4294967296" (out of range) all fail.
    const auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), limit, 10);
    if (ec != std::errc() || end != size.data() + size.size())
        return ORV_ERR_UNUSABLE_RESULT;
    parsed.sizeLimit = limit;
    parsed.storagePath = tokens[3];
    if (parsed.baseUrl.empty() || parsed.credential.empty() || parsed.storagePath.empty())
        return ORV_ERR_UNUSABLE_RESULT;
    *info = std::move(parsed);
    return ORV_OK;
}

std::string LastPathComponent(std::string_view path)
{
    // Example: "a/b\c.pcm" gives "c.pcm"; "dir/" gives "", which DownloadLeafName refuses.
    const std::size_t cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

int DownloadLeafName(std::string_view remotePath, std::string* leaf)
{
    std::string name = LastPathComponent(remotePath);
    if (name.empty() || name == "." || name == "..")
        return ORV_ERR_INVALID_ARG;
    *leaf = std::move(name);
    return ORV_OK;
}

bool InPlaceTargetUsable(const std::string& path)
{
    struct stat st {};
    // lstat does not follow a link, so a link is judged itself; a missing name is usable, any
    // other lstat failure is not.
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

bool HasExtension(std::string_view path, std::string_view ext)
{
    const std::string name = LastPathComponent(path);
    // Only the last component's tail is compared, so "x.wav/y" has no ".wav".
    return name.size() >= ext.size() &&
           StartsWithNoCase(std::string_view(name).substr(name.size() - ext.size()), ext);
}

std::vector<std::string> DirectoryPrefixes(std::string_view storagePath)
{
    std::vector<std::string> prefixes;
    if (storagePath.empty() || storagePath[0] != '/')
        return prefixes;
    // Example: "/a//b/c" gives "/a" and "/a//b"; the last component is never a prefix.
    for (std::size_t at = storagePath.find('/', 1); at != std::string_view::npos;
         at = storagePath.find('/', at + 1)) {
        // "//" would name the same collection twice.
        if (at > 1 && storagePath[at - 1] != '/')
            prefixes.emplace_back(storagePath.substr(0, at));
    }
    return prefixes;
}

std::uint64_t DownloadSizeLimit(std::uint32_t ticketLimit)
{
    constexpr std::uint64_t kFieldMax = static_cast<std::uint64_t>(INT_MAX);
    // Example: a ticket limit of 0xFFFFFFFF becomes 2147483647.
    return std::min<std::uint64_t>(ticketLimit, kFieldMax);
}

bool WithinSizeLimit(long long done, long long total, std::uint64_t limit)
{
    const auto over = [limit](long long bytes) {
        // Zero or negative counts, including total -1, never exceed; a count equal to the limit
        // passes.
        return bytes > 0 && static_cast<std::uint64_t>(bytes) > limit;
    };
    return !over(done) && !over(total);
}

int FileSizeField(std::uint64_t size, int* field)
{
    // INT_MAX itself still fits.
    if (size > static_cast<std::uint64_t>(INT_MAX))
        return ORV_ERR_FILE_TOO_LARGE;
    *field = static_cast<int>(size);
    return ORV_OK;
}

} // namespace Session
