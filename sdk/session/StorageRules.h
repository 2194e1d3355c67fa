// The pure decisions of the file-storage flow, kept apart from the session so they can be
// checked without a server: what a path handed to ORVUpload stands for, which conversion a
// kind asks for, how a storage ticket reads, and where a download lands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Session {

// What ORVUpload does with one entry of its path list.
enum class UploadPathUse {
    Storage, // already in storage: used unchanged
    Upload,  // a local file: uploaded first
};

// The Linux reading of the upload path rule. A local absolute path also starts with "/", so
// the existence of a local regular file decides before the leading "/" does:
//   kind 0, or "http://" in any case            -> Storage
//   names an existing local regular file        -> Upload
//   any other path starting with "/"            -> Storage
//   anything else                               -> Upload (a missing relative file gives 21)
UploadPathUse ClassifyUploadPath(int kind, const std::string& path);

// Conversion names. The first file decides for kind 0 (".tif" in any case means fax).
// nullptr: no conversion.
const char* UploadConversionName(int kind, std::string_view firstPath);
// ORVUploadData's conversion 1 to 3; nullptr for any other value.
const char* DataConversionName(int conversion);
// File type 2 (voice) with fax conversion 1, and file type 3 (fax) with a speech conversion
// 2 or 3, make no sense; both exports refuse them before any request.
bool InvalidConversionCombination(int fileType, int conversion);

// The four tokens of a deciphered storage ticket.
struct StorageTicketInfo {
    std::string baseUrl;    // access text 1
    std::string credential; // access text 2
    std::uint32_t sizeLimit = 0xFFFFFFFFu;
    std::string storagePath;
};

// Decodes, deciphers (storage pass phrase) and splits res_storage's AuthTicket. 0 with *info
// filled, or 2 (ORV_ERR_UNUSABLE_RESULT) when it does not decipher, lacks an access text or
// the path, or carries a size that is not a decimal number fitting 32 unsigned bits: a size
// that wrapped would let a too-large file through.
int ParseStorageTicket(std::string_view authTicket, StorageTicketInfo* info);

// The last component of a path split at "/" and "\" (the whole text when there is none).
std::string LastPathComponent(std::string_view path);

// The local name a download lands under: the remote path's last component. 23 for an empty
// component, "." or "..": the file would land outside localDir or on the directory itself.
int DownloadLeafName(std::string_view remotePath, std::string* leaf);

// Where ORVDownload's kind 3 may write in place: a name that is free or a regular file. A
// symbolic link (which could lead outside the folder), a folder, a device or a pipe is not.
bool InPlaceTargetUsable(const std::string& path);

// Case-insensitive extension test; `ext` includes the dot (".pcm").
bool HasExtension(std::string_view path, std::string_view ext);

// The collections a storage path needs, outermost first: "/a/b/c.pcm" -> "/a", "/a/b".
// Empty for a path that does not start with "/".
std::vector<std::string> DirectoryPrefixes(std::string_view storagePath);

// The most bytes a download may bring: the ticket's limit, and never more than the int
// FileSize field of ORV_FILE_INFO can report (a 2 GiB file would come back negative).
std::uint64_t DownloadSizeLimit(std::uint32_t ticketLimit);

// A transfer's progress against a limit: false once `done` or the announced `total` (-1 while
// unknown) is over it.
bool WithinSizeLimit(long long done, long long total, std::uint64_t limit);

// A local file's size as the FileSize field: 0 with *field set, or 56
// (ORV_ERR_FILE_TOO_LARGE) for a size the int cannot hold, *field untouched.
int FileSizeField(std::uint64_t size, int* field);

} // namespace Session

namespace Session {

// Progress of the storage transfers of this process, for tools that draw a bar: `done` of
// `total` bytes (total -1 while unknown). Runs on the thread that called the export, during
// the transfer only. Set it before the first transfer; null removes it. The transfer always
// goes on: the hook cannot abort it.
using StorageProgressHook = void (*)(long long done, long long total);
void SetStorageProgressHook(StorageProgressHook hook);

} // namespace Session
