#include "sdk/api/ResultCodes.h"

#include "ORVMSG_VAVU.h"
#include "stow/StowErrors.h"

#include <algorithm>

namespace OrvApi {
namespace {

constexpr ResultCodeInfo kCodes[] = {
    {ORV_OK, "ORV_OK", "Success."},
    {ORV_ERR_UNUSABLE_RESULT, "ORV_ERR_UNUSABLE_RESULT",
     "The server accepted the request, but the storage ticket or converted file it "
     "described is unusable."},
    {ORV_ERR_BAD_MESSAGE, "ORV_ERR_BAD_MESSAGE",
     "A message has no receivers, or has neither content nor files."},
    {ORV_ERR_NETWORK, "ORV_ERR_NETWORK",
     "Not connected, the request could not be written, no response arrived, or the "
     "connection could not be set up."},
    {ORV_ERR_TIMEOUT, "ORV_ERR_TIMEOUT",
     "No response within 20 seconds, or the session closed before a synchronous send "
     "was acknowledged."},
    {ORV_ERR_WORKBOOK, "ORV_ERR_WORKBOOK",
     "The receiver workbook cannot be used, or a local file to upload is missing or "
     "empty."},
    {ORV_ERR_INVALID_ARG, "ORV_ERR_INVALID_ARG",
     "A required argument is missing, empty or out of range."},
    {ORV_ERR_INVALID_HANDLE, "ORV_ERR_INVALID_HANDLE", "The handle is not open."},
    {ORV_ERR_BUFFER_TOO_SMALL, "ORV_ERR_BUFFER_TOO_SMALL",
     "A path returned by the server does not fit the 1024-byte path field."},
    {ORV_ERR_ENCRYPT, "ORV_ERR_ENCRYPT",
     "Enciphering a field failed while the message was being prepared."},
    {ORV_ERR_FILE_TOO_LARGE, "ORV_ERR_FILE_TOO_LARGE",
     "The file exceeds the size the storage ticket allows, is 4 GiB or larger to upload, "
     "or 2 GiB or larger to download (FileSize would not hold it)."},
    {ORV_ERR_INTERNAL, "ORV_ERR_INTERNAL",
     "The handle resolved to no client object, or memory ran out."},
};

} // namespace

std::span<const ResultCodeInfo> ResultCodes()
{
    return kCodes;
}

const ResultCodeInfo* FindResultCode(int value)
{
    auto it = std::find_if(std::begin(kCodes), std::end(kCodes),
                           [value](const ResultCodeInfo& c) { return c.value == value; });
    return it == std::end(kCodes) ? nullptr : &*it;
}

const char* ResultCodeText(int value)
{
    if (const ResultCodeInfo* info = FindResultCode(value))
        return info->text;
    // A storage client's error number, passed through by the storage exports: its own text.
    if (const char* storage = Stow::StowErrorText(value))
        return storage;
    return "A result passed through from the server.";
}

} // namespace OrvApi
