// The storage flow: storage tickets, uploads and downloads through the storage client
// (stow.h), and the server's conversions of text and files into speech or fax images. Owned by
// the session. It keeps no state and takes no lock of its own: the ticket and conversion
// exchanges hold the session's request lock, and the file transfer itself runs without any
// lock of the session, so other requests proceed while a file moves.
#pragma once

#include "ORVMSG_VAVU.h"
#include "sdk/session/SessionFace.h"
#include "sdk/session/StorageRules.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Session {

class CStorageFlow {
public:
    explicit CStorageFlow(CSessionFace session) : session_(session) {}
    CStorageFlow(const CStorageFlow&) = delete;
    CStorageFlow& operator=(const CStorageFlow&) = delete;

    // Convert(text, conversion name): req_convert_data / res_convert. 0 with *out filled,
    // 14, 16, 23 (empty text), 2 (unusable result) or the server's Result.
    int Convert(const std::string& text, const char* conversionName, ORV_FILE_INFO* out);
    // req_convert over storage paths (each enciphered), with an optional fax cover text.
    // Same codes as Convert; 23 for an empty list.
    int ConvertFiles(const std::vector<std::string>& storagePaths, const char* conversionName,
                     const char* coverText, ORV_FILE_INFO* out);
    // req_storage / res_storage for `fileName`: 0 with *ticket filled, 14, 16, the server's
    // Result, or 2 when the ticket does not decipher or lacks a part.
    int StorageTicket(const std::string& fileName, StorageTicketInfo* ticket);
    // Uploads one local file and announces it with req_finish_upload: 0 with the storage
    // path and size, 14, 21 (missing, not a regular file, empty), 56 (over the ticket's
    // limit or 4 GiB and more), 2 (storage client unusable), the ticket's code or the
    // storage client's error number.
    int UploadFile(const std::string& localPath, std::string* storagePath, std::uint64_t* size);
    // Fetches `remotePath` into `localPath`; kind 1 to 3 picks download mode 0 to 2.
    int DownloadFile(const std::string& remotePath, const std::string& localPath, int kind);
    // The bodies of ORVUploadData, ORVUpload and ORVDownload once their argument checks passed.
    int UploadData(int fileType, int conversion, const char* text, ORV_FILE_INFO* out);
    int Upload(int fileType, int kind, const char* paths, const char* coverText,
               ORV_FILE_INFO* out);
    int Download(const char* remotePath, const char* localDir, int kind, ORV_FILE_INFO* out);

private:
    // The exchange of an enciphered req_convert or req_convert_data, and the answer's
    // path deciphered into *out.
    template <class Request> int ExchangeConvert(Request& request, ORV_FILE_INFO* out);

    CSessionFace session_;
};

} // namespace Session
