// The sixteen exports. Each is a thin translator: check the arguments, look the handle up,
// make one call into the client, map the outcome. Nothing is thrown across this boundary.
#include "ORVMSG_VAVU.h"

#include "sdk/api/CClientTable.h"
#include "sdk/api/Version.h"
#include "sdk/session/SessionConfig.h"
#include "sdk/session/WorkbookExpansion.h"

#include <cstring>
#include <new>
#include <sys/stat.h>
#include <utility>

using OrvApi::CClientTable;
using OrvApi::ClientRef;
using Session::CMASClient;

namespace {

// A null pointer and the empty text are refused alike.
bool Empty(const char* s)
{
    return s == nullptr || *s == '\0';
}

// Runs `body` and turns anything thrown (memory running out) into ORV_ERR_INTERNAL.
template <class Body> int Guarded(Body&& body) noexcept
{
    // `body` must return int; this is the only place exceptions are caught, so the export itself
    // never throws.
    try {
        return body();
    } catch (...) {
        return ORV_ERR_INTERNAL;
    }
}

// Looks the handle up and runs `body` with its client: 24 for a handle that is not open,
// 9999 for a handle without an object. The table lock is not held while `body` runs.
template <class Body> int WithClient(int handle, Body&& body) noexcept
{
    // Find hands back its own reference to the client, so the object stays alive while `body` runs
    // even if ORVClose removes the handle from another thread meanwhile.
    return Guarded([&]() -> int {
        CClientTable::Lookup found = CClientTable::Instance().Find(handle);
        if (!found.found)
            return ORV_ERR_INVALID_HANDLE;
        if (!found.client)
            return ORV_ERR_INTERNAL;
        return body(*found.client);
    });
}

// The two queries answer with a record pointer: null for an unknown handle, with *countOut
// left untouched; any other failure sets *countOut to 0.
template <class Body>
ORV_MESSAGE_HISTORY* QueryWithClient(int handle, int* countOut, Body&& body) noexcept
{
    // *countOut is zeroed only after the handle is found, so an unknown handle leaves it
    // untouched, while a throw from `body` returns null with the count already 0.
    try {
        CClientTable::Lookup found = CClientTable::Instance().Find(handle);
        if (!found.found || !found.client)
            return nullptr;
        if (countOut)
            *countOut = 0;
        return body(*found.client);
    } catch (...) {
        return nullptr;
    }
}

bool IsDirectory(const char* path)
{
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

extern "C" {

ORVAPI int ORVConnect(const char* serviceProviderId, const char* endUserId, const char* keyText,
                      const char* authTicket, int authKey, const char* userVersion, int* handleOut)
{
    // Every argument is checked before any network work, the recommendation included.
    if (handleOut == nullptr || !CMASClient::RegistrationArgumentsValid(
                                    serviceProviderId, endUserId, keyText, authTicket, authKey))
        return ORV_ERR_INVALID_ARG;

    return Guarded([&]() -> int {
        // The version text read from the library file replaces whatever the environment supplied.
        Session::SessionConfig config = Session::SessionConfig::FromEnvironment();
        config.versionText = OrvApi::RegistrationVersionText();
        ClientRef client = HVTL::CObject<CMASClient>::New(std::move(config));
        if (!client)
            return ORV_ERR_INTERNAL;
        // The handle is taken before connecting so the client can be given it; *handleOut is
        // written only on full success, and every failure path after this closes the handle again.
        const int handle = CClientTable::Instance().Insert(client);
        if (handle == 0)
            return ORV_ERR_INTERNAL;
        client->SetHandle(handle);

        // Any failing HRESULT from Connect is reported as ORV_ERR_NETWORK, whatever its value.
        if (FAILED(client->Connect())) {
            ORVClose(handle);
            return ORV_ERR_NETWORK;
        }
        // Register's code is returned unchanged, so it may be a server result rather than a
        // library code.
        const int code = client->Register(serviceProviderId, endUserId, keyText, authTicket,
                                          authKey, userVersion);
        if (code != ORV_OK) {
            ORVClose(handle);
            return code;
        }
        *handleOut = handle;
        return ORV_OK;
    });
}

ORVAPI int ORVClose(int handle)
{
    // Remove takes the table's reference; the client is terminated and given handle 0, but callers
    // that looked it up earlier keep their references.
    Guarded([&]() -> int {
        ClientRef client = CClientTable::Instance().Remove(handle);
        if (client) {
            client->Terminate();
            client->SetHandle(0);
        }
        return ORV_OK;
    });
    // ORV_OK is returned even for an unknown handle or a throw inside, so closing twice is
    // harmless.
    return ORV_OK;
}

ORVAPI int ORVSendMessage(int handle, ORV_MESSAGE* messages, unsigned count,
                          const wchar_t* workbookPath, bool perRow, ORV_SEND_RESULT* result)
{
    // These checks run before the handle look-up, so null messages with a bad handle give
    // ORV_ERR_INVALID_ARG, not ORV_ERR_INVALID_HANDLE.
    if (messages == nullptr || count == 0)
        return ORV_ERR_INVALID_ARG;
    return WithClient(handle, [&](CMASClient& client) -> int {
        if (workbookPath != nullptr && *workbookPath != L'\0') {
            // A workbook send takes exactly one message as its template.
            if (count != 1)
                return ORV_ERR_INVALID_ARG;
            return Session::SendWorkbook(client, *messages, workbookPath, perRow, result);
        }
        return client.Sending().Send(messages, count, result);
    });
}

ORVAPI int ORVSendMessageAsync(int handle, ORV_MESSAGE* messages, unsigned count,
                               const wchar_t* workbookPath, bool perRow)
{
    // Same path as the synchronous send, only with no result record.
    return ORVSendMessage(handle, messages, count, workbookPath, perRow, nullptr);
}

ORVAPI int ORVUploadData(int handle, int fileType, int conversion, const char* text,
                         int /*reserved*/, ORV_FILE_INFO* out)
{
    // fileType 1 to 4 and conversion 1 to 3; the reserved argument is ignored.
    if (fileType < 1 || fileType > 4 || conversion < 1 || conversion > 3 || Empty(text) ||
        out == nullptr)
        return ORV_ERR_INVALID_ARG;
    return WithClient(handle, [&](CMASClient& c) -> int {
        return c.Storage().UploadData(fileType, conversion, text, out);
    });
}

ORVAPI int ORVUpload(int handle, int fileType, int kind, const char* paths, const char* coverText,
                     ORV_FILE_INFO* out)
{
    // kind here allows 0 to 4, unlike the 1 to 3 of ORVDownload; coverText is passed through
    // without checks and may be null.
    if (fileType < 1 || fileType > 4 || kind < 0 || kind > 4 || Empty(paths) || out == nullptr)
        return ORV_ERR_INVALID_ARG;
    return WithClient(handle, [&](CMASClient& c) -> int {
        return c.Storage().Upload(fileType, kind, paths, coverText, out);
    });
}

ORVAPI int ORVDownload(int handle, const char* remotePath, const char* localDir, int kind,
                       ORV_FILE_INFO* out)
{
    // A null `out` is refused too: the download writes its result there.
    if (Empty(remotePath) || Empty(localDir) || !IsDirectory(localDir) || kind < 1 || kind > 3 ||
        out == nullptr)
        return ORV_ERR_INVALID_ARG;
    return WithClient(handle, [&](CMASClient& c) -> int {
        return c.Storage().Download(remotePath, localDir, kind, out);
    });
}

ORVAPI int ORVModifyArrivalInfo(int handle, int messageType, const char* filePath,
                                const char* content, const char* ums)
{
    if (messageType < 1 || messageType > 4)
        return ORV_ERR_INVALID_ARG;
    return WithClient(handle, [&](CMASClient& c) -> int {
        // This check runs after the look-up, so an unknown handle gives ORV_ERR_INVALID_HANDLE
        // before it; only type 2 needs a file path or content.
        if (messageType == 2 && Empty(filePath) && Empty(content))
            return ORV_ERR_INVALID_ARG;
        return c.Queries().ModifyArrivalInfo(messageType, filePath, content, ums);
    });
}

ORVAPI int ORVSetConfig(int handle, int sendReport)
{
    // sendReport is passed through unchecked; the client decides what values it accepts.
    return WithClient(handle, [&](CMASClient& c) -> int { return c.SetConfig(sendReport); });
}

ORVAPI int ORVSetReportCallbackFunc(int handle, ORVReportCallbackFunc fn, void* user)
{
    return WithClient(handle, [&](CMASClient& c) -> int {
        // The function and its user pointer are swapped in together as one pair; a null function
        // is passed through as given.
        c.report.Exchange(fn, user);
        return ORV_OK;
    });
}

ORVAPI int ORVSetArrivalMessageCallbackFunc(int handle, ORVArrivalMessageCallbackFunc fn,
                                            void* user)
{
    return WithClient(handle, [&](CMASClient& c) -> int {
        c.arrival.Exchange(fn, user);
        return ORV_OK;
    });
}

ORVAPI int ORVSetKickoutCallbackFunc(int handle, ORVKickoutCallbackFunc fn, void* user)
{
    return WithClient(handle, [&](CMASClient& c) -> int {
        c.kickout.Exchange(fn, user);
        return ORV_OK;
    });
}

ORVAPI int ORVSetResultCallbackFunc(int handle, ORVResultCallbackFunc fn, void* user)
{
    return WithClient(handle, [&](CMASClient& c) -> int {
        c.result.Exchange(fn, user);
        return ORV_OK;
    });
}

ORVAPI ORV_MESSAGE_HISTORY* ORVGetMessageHistory(int handle, const char* startSubmitTime,
                                                 const char* endSubmitTime, int messageType,
                                                 int messageSubType, int serviceType, int* countOut)
{
    return QueryWithClient(handle, countOut, [&](CMASClient& c) -> ORV_MESSAGE_HISTORY* {
        return c.Queries().QueryMessages(Session::CQueryFlow::Kind::History, startSubmitTime,
                                         endSubmitTime, messageType, messageSubType, serviceType,
                                         countOut);
    });
}

ORVAPI ORV_MESSAGE_HISTORY* ORVGetReserveMessage(int handle, const char* startSubmitTime,
                                                 const char* endSubmitTime, int messageType,
                                                 int messageSubType, int* countOut)
{
    return QueryWithClient(handle, countOut, [&](CMASClient& c) -> ORV_MESSAGE_HISTORY* {
        // A reserved-message query has no service type, so 0 is passed in its place.
        return c.Queries().QueryMessages(Session::CQueryFlow::Kind::Reserved, startSubmitTime,
                                         endSubmitTime, messageType, messageSubType, 0, countOut);
    });
}

ORVAPI int ORVDeleteMessage(int handle, const char* jobId)
{
    // jobId is not checked here; the client receives it as given, null included.
    return WithClient(handle, [&](CMASClient& c) -> int { return c.DeleteMessage(jobId); });
}

} // extern "C"
