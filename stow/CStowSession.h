// One storage session: a libcurl easy handle (so consecutive requests reuse the connection),
// the base URL, the credential header, the progress callback and the last error.
//
// One of the two libcurl users in the project (the other is the recommendation fetch); both
// take libcurl's functions from platform/curl, which opens the library at the first
// stow_init. Operations return S_OK or an HRESULT of a stow number (stow/StowErrors.h) and record
// the number and its text as the session's last error. One thread at a time (stow.h, convention 4).
#pragma once

#include "platform/comlite/hresult.h"
#include "stow.h"

#include <cstdint>
#include <string>

typedef void CURL; // libcurl's own declaration; keeps curl.h out of this header
struct curl_slist;

namespace Platform {
struct CurlFunctions;
}

namespace Stow {

class CUploadSource;
class CDownloadTarget;

// Time limits of every request. Tests shorten them; see SetLimitsForTesting.
struct Limits {
    long connectMs = 5000;
    long lowSpeedBytesPerSecond = 1024;
    long lowSpeedSeconds = 30;
};

class CStowSession {
public:
    // Validates both access texts (stow_init) and makes the session; *session owns it and is
    // deleted by the caller. E_INVALIDARG for a malformed text, E_OUTOFMEMORY, or what
    // Platform::LoadCurl answered when libcurl cannot be loaded.
    static HRESULT Create(const char* baseUrl, const char* credential,
                          stow_progress_callback progress, void* user, CStowSession** session);
    ~CStowSession();
    CStowSession(const CStowSession&) = delete;
    CStowSession& operator=(const CStowSession&) = delete;

    HRESULT MakeDirectory(const char* path);
    HRESULT Upload(const char* localPath, const char* storagePath);
    HRESULT Download(const char* storagePath, const char* localPath, int mode);

    int ErrorNumber() const { return errorNumber_; }
    // nullptr while the last call succeeded.
    const char* ErrorMessage() const;
    void ClearError();
    // Records `hr` as the last error, its text being the table's text and `detail`.
    HRESULT SetError(HRESULT hr, const std::string& detail);

    // True while a transfer runs, i.e. inside the progress callback.
    bool InTransfer() const { return inTransfer_; }
    // stow_free called from inside the progress callback: the transfer aborts, and the
    // export that started it deletes the session when it returns.
    void RequestFree() { freeRequested_ = true; }
    bool FreeRequested() const { return freeRequested_; }

    void SetLimitsForTesting(const Limits& limits) { limits_ = limits; }

    // base + "/" + the path with every byte outside A-Z a-z 0-9 "-._~/" percent-encoded and
    // leading "/" dropped. For tests too.
    static std::string JoinUrl(const std::string& base, const char* path);

private:
    struct Request;
    CStowSession() = default;

    HRESULT Perform(Request& request);
    HRESULT MapResult(const Request& request, int curlCode, long status, const char* curlText);
    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* request);
    static std::size_t OnRead(char* buffer, std::size_t size, std::size_t count, void* request);
    static int OnProgress(void* request, std::int64_t downloadTotal, std::int64_t downloadNow,
                          std::int64_t uploadTotal, std::int64_t uploadNow);
    // Asks the progress callback about `done` of `total`; false stops the transfer (the
    // callback answered 0, or stow_free was called from inside it).
    bool GoOn(Request& request, long long done, long long total);

    const Platform::CurlFunctions* api_ = nullptr; // process-wide, never freed
    CURL* curl_ = nullptr;
    curl_slist* headers_ = nullptr; // the credential header, or nullptr
    std::string base_;              // without a trailing "/"
    stow_progress_callback progress_ = nullptr;
    void* user_ = nullptr;
    Limits limits_;

    int errorNumber_ = STOW_OK;
    std::string errorMessage_;

    bool inTransfer_ = false;
    bool freeRequested_ = false;
};

// The handle of stow.h is the session itself, behind an opaque type.
inline CStowSession* FromHandle(stow_session* handle)
{
    return reinterpret_cast<CStowSession*>(handle);
}
inline stow_session* ToHandle(CStowSession* session)
{
    return reinterpret_cast<stow_session*>(session);
}

} // namespace Stow
