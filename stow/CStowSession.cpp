/*
 * Runs WebDAV-style transfers (MKCOL, PUT, GET) through one reused libcurl easy handle against a
 * fixed base URL, sending an optional bearer credential with each request. Create checks its
 * inputs, loads libcurl and builds the handle and header list that every later call shares. Each
 * public call clears the last error, builds a Request on its own stack and hands it to Perform.
 * Perform sets the options and runs the transfer, while OnBody, OnRead and OnProgress receive that
 * Request as their context and record local failures or a stop in it. MapResult then ranks what
 * happened into one HRESULT plus the number and text that ErrorMessage reports.
 */
#include "stow/CStowSession.h"

#include "platform/curl/CurlLibrary.h"
#include "platform/fault/FaultPoint.h"
#include "stow/LocalFile.h"
#include "stow/StowErrors.h"

#include <cstring>
#include <new>

namespace Stow {
namespace {

// Header values travel verbatim: a CR or LF would start a header of the text's choosing.
bool HasControlCharacter(const char* text)
{
    // Scans up to the terminating NUL; tab counts too, so "a\tb" is refused like "a\r\nb".
    for (const char* p = text; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

// http or https, a host, nothing after the path: storage paths are appended to it.
bool BaseUrlValid(const Platform::CurlFunctions& api, const char* base)
{
    // Spaces and control bytes are refused before parsing, so a lenient URL parser never gets to
    // accept them.
    if (HasControlCharacter(base) || std::strchr(base, ' ') != nullptr)
        return false;
    CURLU* url = api.url();
    if (url == nullptr)
        return false;
    bool valid = false;
    char* scheme = nullptr;
    char* host = nullptr;
    char* query = nullptr;
    char* fragment = nullptr;
    if (api.url_set(url, CURLUPART_URL, base, 0) == CURLUE_OK &&
        api.url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        api.url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        valid = (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0) &&
                host[0] != '\0' &&
                api.url_get(url, CURLUPART_QUERY, &query, 0) == CURLUE_NO_QUERY &&
                api.url_get(url, CURLUPART_FRAGMENT, &fragment, 0) == CURLUE_NO_FRAGMENT;
    }
    api.free(scheme);
    api.free(host);
    api.free(query);
    api.free(fragment);
    api.url_cleanup(url);
    return valid;
}

// The same four codes that NumberForCurlCode maps to STOW_ERR_TRANSFER; MapResult uses this to let
// an HTTP refusal outrank a broken connection.
bool IsSendOrReceiveFailure(CURLcode code)
{
    return code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR || code == CURLE_PARTIAL_FILE ||
           code == CURLE_GOT_NOTHING;
}

// A 405 for any method other than MKCOL falls through to STOW_ERR_HTTP, as does every status not
// listed below.
int NumberForStatus(const char* method, long status)
{
    // RFC 4918: MKCOL on an existing resource answers 405.
    if (status == 405 && std::strcmp(method, "MKCOL") == 0)
        return STOW_ERR_EXISTS;
    switch (status) {
    case 401:
    case 403:
        return STOW_ERR_DENIED;
    case 404:
    case 409: // a parent collection is missing
    case 410:
        return STOW_ERR_NOT_FOUND;
    case 413:
    case 507:
        return STOW_ERR_TOO_LARGE;
    default:
        return STOW_ERR_HTTP;
    }
}

// Codes not listed become STOW_ERR_PROTOCOL; MapResult turns STOW_ERR_MEMORY into E_OUTOFMEMORY
// rather than the generic mapping.
int NumberForCurlCode(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return STOW_ERR_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
        return STOW_ERR_TIMEOUT;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
        return STOW_ERR_TRANSFER;
    case CURLE_OUT_OF_MEMORY:
        return STOW_ERR_MEMORY;
    case CURLE_ABORTED_BY_CALLBACK:
        return STOW_ERR_ABORTED;
    case CURLE_READ_ERROR:
        return STOW_ERR_LOCAL_READ;
    case CURLE_WRITE_ERROR:
        return STOW_ERR_LOCAL_WRITE;
    default:
        return STOW_ERR_PROTOCOL;
    }
}

std::string SystemText(int error)
{
    char buffer[256];
    const char* text = strerror_r(error, buffer, sizeof(buffer)); // GNU variant
    return text != nullptr ? text : "";
}

} // namespace

// Lives on the stack of one public call for one transfer; its address is the context of all three
// libcurl callbacks, which report back through its fields.
struct CStowSession::Request {
    CStowSession* session = nullptr;
    const char* method = "GET";
    std::string url;
    std::string what; // "GET /voice/a.pcm", for the error text
    CUploadSource* source = nullptr;
    CDownloadTarget* target = nullptr;
    bool withProgress = false;
    bool aborted = false;      // the progress callback answered 0
    long long received = 0;    // body bytes the progress callback let through
    HRESULT localError = S_OK; // set by the body callbacks
    std::string localDetail;
};

// *session is nulled first, so it stays null on every failure. The checks run cheapest first:
// pointer, arguments, loading libcurl, then the URL check that needs libcurl's parser.
HRESULT CStowSession::Create(const char* baseUrl, const char* credential,
                             stow_progress_callback progress, void* user, CStowSession** session)
{
    if (session == nullptr)
        return E_POINTER;
    *session = nullptr;
    if (baseUrl == nullptr || credential == nullptr || HasControlCharacter(credential))
        return E_INVALIDARG;
    const Platform::CurlFunctions* api = nullptr;
    const HRESULT loaded = Platform::LoadCurl(&api);
    if (FAILED(loaded))
        return loaded;
    if (!BaseUrlValid(*api, baseUrl))
        return E_INVALIDARG;
    auto* created = new (std::nothrow) CStowSession();
    if (created == nullptr)
        return E_OUTOFMEMORY;
    created->api_ = api;
    try {
        created->base_ = baseUrl;
        while (!created->base_.empty() && created->base_.back() == '/')
            created->base_.pop_back();
        created->curl_ = api->easy_init();
        if (created->curl_ == nullptr) {
            // The destructor frees only the members that are non-null, so deleting a half-built
            // session here is enough.
            delete created;
            return E_OUTOFMEMORY;
        }
        // An empty credential sends no Authorization header at all.
        if (*credential != '\0') {
            const std::string header = std::string("Authorization: Bearer ") + credential;
            created->headers_ = api->slist_append(nullptr, header.c_str());
            if (created->headers_ == nullptr) {
                delete created;
                return E_OUTOFMEMORY;
            }
        }
    } catch (const std::bad_alloc&) {
        delete created;
        return E_OUTOFMEMORY;
    }
    created->progress_ = progress;
    created->user_ = user;
    *session = created;
    return S_OK;
}

CStowSession::~CStowSession()
{
    if (curl_ != nullptr)
        api_->easy_cleanup(curl_);
    if (headers_ != nullptr)
        api_->slist_free_all(headers_);
}

// Null after a successful call; otherwise the text SetError built, which may be empty if building
// it ran out of memory.
const char* CStowSession::ErrorMessage() const
{
    return errorNumber_ == STOW_OK ? nullptr : errorMessage_.c_str();
}

void CStowSession::ClearError()
{
    errorNumber_ = STOW_OK;
    errorMessage_.clear();
}

// Returns hr unchanged so that callers can write return SetError(...). The message reads "<stow
// text>: <detail>".
HRESULT CStowSession::SetError(HRESULT hr, const std::string& detail)
{
    errorNumber_ = StowErrorFromHResult(hr);
    try {
        const char* text = StowErrorText(errorNumber_);
        errorMessage_ = std::string(text != nullptr ? text : "error") + ": " + detail;
    } catch (const std::bad_alloc&) {
        errorMessage_.clear(); // the number still tells
    }
    return hr;
}

std::string CStowSession::JoinUrl(const std::string& base, const char* path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = base;
    url += '/';
    while (*path == '/')
        ++path;
    for (const char* p = path; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                           c == '/';
        if (plain) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            // High nibble first, so byte 0xE9 becomes "%E9".
            url += kHex[c >> 4];
            url += kHex[c & 0x0F];
        }
    }
    return url;
}

HRESULT CStowSession::MakeDirectory(const char* path)
{
    ClearError();
    if (path == nullptr || *path == '\0')
        return SetError(HResultFromStowError(STOW_ERR_ARGUMENT), "no directory path");
    try {
        Request request;
        request.method = "MKCOL";
        request.url = JoinUrl(base_, path);
        // A collection's URL ends in "/"; some servers (nginx) refuse MKCOL without it.
        if (request.url.back() != '/')
            request.url += '/';
        request.what = std::string("MKCOL ") + path;
        return Perform(request);
    } catch (const std::bad_alloc&) {
        return SetError(E_OUTOFMEMORY, "MKCOL");
    }
}

HRESULT CStowSession::Upload(const char* localPath, const char* storagePath)
{
    ClearError();
    if (localPath == nullptr || storagePath == nullptr || *storagePath == '\0')
        return SetError(HResultFromStowError(STOW_ERR_ARGUMENT), "no local or storage path");
    try {
        CUploadSource source;
        // The file is opened before any request, so a missing or unreadable local file fails with
        // its errno text and no network traffic.
        HRESULT hr = source.Open(localPath);
        if (FAILED(hr))
            return SetError(hr, std::string(localPath) + ": " + SystemText(source.Errno()));
        Request request;
        request.method = "PUT";
        request.url = JoinUrl(base_, storagePath);
        request.what = std::string("PUT ") + storagePath;
        request.source = &source;
        request.withProgress = true;
        return Perform(request);
    } catch (const std::bad_alloc&) {
        return SetError(E_OUTOFMEMORY, "PUT");
    }
}

HRESULT CStowSession::Download(const char* storagePath, const char* localPath, int mode)
{
    ClearError();
    if (localPath == nullptr || *localPath == '\0' || storagePath == nullptr ||
        *storagePath == '\0' || mode < 0 || mode > 2)
        return SetError(HResultFromStowError(STOW_ERR_ARGUMENT),
                        "no local or storage path, or a mode other than 0, 1 and 2");
    try {
        CDownloadTarget target;
        // Mode is checked to be 0, 1 or 2 above and passed through to Prepare. Finish runs only
        // after a successful transfer, so a failed GET never completes the local file.
        HRESULT hr = target.Prepare(localPath, mode);
        if (FAILED(hr))
            return SetError(hr, std::string(localPath) + ": " + SystemText(target.Errno()));
        Request request;
        request.method = "GET";
        request.url = JoinUrl(base_, storagePath);
        request.what = std::string("GET ") + storagePath;
        request.target = &target;
        request.withProgress = true;
        hr = Perform(request);
        if (FAILED(hr))
            return hr; // target's destructor removes the temporary file
        hr = target.Finish();
        if (FAILED(hr))
            return SetError(hr, std::string(localPath) + ": " + SystemText(target.Errno()));
        return S_OK;
    } catch (const std::bad_alloc&) {
        return SetError(E_OUTOFMEMORY, "GET");
    }
}

HRESULT CStowSession::Perform(Request& request)
{
    request.session = this;
    char curlText[CURL_ERROR_SIZE] = "";
    api_->easy_reset(curl_); // keeps the connection cache, drops the last request's options
    CURLcode set = CURLE_OK;
    // The first failing option sticks in `set` and every later option is skipped, so one check
    // after the list covers them all.
    auto option = [&](CURLoption name, auto value) {
        if (set == CURLE_OK)
            set = api_->easy_setopt(curl_, name, value);
    };
    option(CURLOPT_URL, request.url.c_str());
    option(CURLOPT_NOSIGNAL, 1L); // no SIGALRM for time-outs: we run among other threads
    option(CURLOPT_PROTOCOLS_STR, "http,https");
    option(CURLOPT_FOLLOWLOCATION, 0L); // a redirect would carry the credential elsewhere
    option(CURLOPT_CONNECTTIMEOUT_MS, limits_.connectMs);
    // A stall limit, not a total limit: a 100 MB file on a slow link may take long, but a
    // transfer that stops moving is given up.
    option(CURLOPT_LOW_SPEED_LIMIT, limits_.lowSpeedBytesPerSecond);
    option(CURLOPT_LOW_SPEED_TIME, limits_.lowSpeedSeconds);
    option(CURLOPT_ERRORBUFFER, curlText);
    // The callbacks get &request, which is valid only during easy_perform below.
    option(CURLOPT_WRITEFUNCTION, &CStowSession::OnBody);
    option(CURLOPT_WRITEDATA, static_cast<void*>(&request));
    if (headers_ != nullptr)
        option(CURLOPT_HTTPHEADER, headers_);
    // MKCOL is the only custom verb: PUT follows from CURLOPT_UPLOAD and GET is libcurl's default.
    if (std::strcmp(request.method, "MKCOL") == 0)
        option(CURLOPT_CUSTOMREQUEST, "MKCOL");
    if (request.source != nullptr) {
        option(CURLOPT_UPLOAD, 1L);
        option(CURLOPT_READFUNCTION, &CStowSession::OnRead);
        option(CURLOPT_READDATA, static_cast<void*>(&request));
        // A declared size lets libcurl send a Content-Length instead of a chunked body.
        option(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.source->Size()));
    }
    if (request.withProgress) {
        option(CURLOPT_NOPROGRESS, 0L);
        option(CURLOPT_XFERINFOFUNCTION, &CStowSession::OnProgress);
        option(CURLOPT_XFERINFODATA, static_cast<void*>(&request));
    }
    if (set != CURLE_OK)
        return SetError(set == CURLE_OUT_OF_MEMORY ? E_OUTOFMEMORY
                                                   : HResultFromStowError(STOW_ERR_PROTOCOL),
                        std::string(api_->easy_strerror(set)) + " for " + request.what);

    // Set only for the span of easy_perform, so it is true exactly while libcurl may call back
    // into this session.
    inTransfer_ = true;
    CURLcode code = api_->easy_perform(curl_);
    // An injected failure lets the transfer run, then reports the connection as broken.
    if (code == CURLE_OK && Platform::Fault::FailHere(Platform::Fault::Kind::Transfer))
        code = CURLE_RECV_ERROR;
    inTransfer_ = false;
    long status = 0;
    // Status stays 0 when no response arrived, which keeps it out of the status >= 300 branch in
    // MapResult.
    api_->easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    // The error buffer lives on this stack frame; libcurl must not keep writing to it.
    api_->easy_setopt(curl_, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    return MapResult(request, code, status, curlText);
}

// Precedence: callback-recorded local failure, then a free requested during the transfer, then a
// progress stop, then an HTTP refusal, then success. For example, a PUT answered 413 with
// CURLE_SEND_ERROR yields STOW_ERR_TOO_LARGE rather than a transfer error.
HRESULT CStowSession::MapResult(const Request& request, int curlCode, long status,
                                const char* curlText)
{
    const auto code = static_cast<CURLcode>(curlCode);
    if (FAILED(request.localError))
        return SetError(request.localError, request.localDetail);
    if (freeRequested_)
        return SetError(HResultFromStowError(STOW_ERR_ABORTED),
                        "session freed during " + request.what);
    if (request.aborted)
        return SetError(HResultFromStowError(STOW_ERR_ABORTED),
                        "progress callback stopped " + request.what);
    // A final refusal wins over the broken send it often causes: a server that answers 413
    // or 409 early may close before the body is through.
    if (status >= 300 && (code == CURLE_OK || IsSendOrReceiveFailure(code)))
        return SetError(HResultFromStowError(NumberForStatus(request.method, status)),
                        "HTTP " + std::to_string(status) + " for " + request.what);
    if (code == CURLE_OK && status >= 200 && status < 300) {
        ClearError(); // a call refused inside the progress callback set one meanwhile
        return S_OK;
    }
    // Reached for CURLE_OK with a status outside 200–299 that the branch above did not take, such
    // as 0 or 1xx.
    if (code == CURLE_OK)
        return SetError(HResultFromStowError(STOW_ERR_PROTOCOL),
                        "HTTP " + std::to_string(status) + " for " + request.what);
    const int number = NumberForCurlCode(code);
    std::string detail = api_->easy_strerror(code);
    // libcurl's buffer holds the more specific cause, such as the host name, when it wrote one.
    if (curlText[0] != '\0')
        detail = detail + " (" + curlText + ")";
    return SetError(number == STOW_ERR_MEMORY ? E_OUTOFMEMORY : HResultFromStowError(number),
                    detail + " for " + request.what);
}

std::size_t CStowSession::OnBody(char* data, std::size_t size, std::size_t count, void* context)
{
    auto& request = *static_cast<Request*>(context);
    // libcurl delivers size*count bytes; returning that count accepts them.
    const std::size_t bytes = size * count;
    long status = 0;
    const Platform::CurlFunctions& api = *request.session->api_;
    api.easy_getinfo(request.session->curl_, CURLINFO_RESPONSE_CODE, &status);
    // Only a success body is the file; error pages and MKCOL or PUT answers are dropped.
    if (request.target == nullptr || status < 200 || status >= 300)
        return bytes;
    // Offered before written (stow.h): a caller's size limit stops the piece that would
    // cross it, not the one after.
    curl_off_t total = -1;
    api.easy_getinfo(request.session->curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    // Example: with 1000 bytes already written and a 500-byte piece, GoOn sees 1500, and refusing
    // it writes none of the 500.
    const auto offered = request.received + static_cast<long long>(bytes);
    // A Content-Length of 0 or an unknown one is reported to the callback as -1.
    if (!request.session->GoOn(request, offered, total > 0 ? total : -1))
        return 0; // stops with a write error, which MapResult reports as aborted
    request.received = offered;
    const HRESULT hr = request.target->Write(data, bytes);
    if (SUCCEEDED(hr))
        return bytes;
    request.localError = hr;
    // The detail is best effort; on bad_alloc it stays empty while localError still carries the
    // failure.
    try {
        request.localDetail = request.target->Path() + ": " + SystemText(request.target->Errno());
    } catch (const std::bad_alloc&) {
    }
    return 0; // anything but `bytes` stops the transfer
}

std::size_t CStowSession::OnRead(char* buffer, std::size_t size, std::size_t count, void* context)
{
    auto& request = *static_cast<Request*>(context);
    std::size_t read = 0;
    // A read of 0 bytes returned to libcurl marks the end of the upload body.
    const HRESULT hr = request.source->Read(buffer, size * count, &read);
    if (SUCCEEDED(hr))
        return read;
    request.localError = hr;
    try {
        request.localDetail = "reading the file to upload: " + SystemText(request.source->Errno());
    } catch (const std::bad_alloc&) {
    }
    // libcurl then stops with CURLE_ABORTED_BY_CALLBACK, but MapResult reports localError first.
    return CURL_READFUNC_ABORT;
}

int CStowSession::OnProgress(void* context, std::int64_t downloadTotal, std::int64_t downloadNow,
                             std::int64_t /*uploadTotal*/, std::int64_t uploadNow)
{
    auto& request = *static_cast<Request*>(context);
    long long done = downloadNow;
    // For a GET, the download counters are used, with an unknown length as -1; for a PUT, the
    // upload count is used against the file's own size, ignoring libcurl's uploadTotal.
    long long total = downloadTotal > 0 ? downloadTotal : -1;
    if (request.source != nullptr) {
        done = uploadNow;
        total = static_cast<long long>(request.source->Size());
    }
    // Non-zero makes libcurl stop with CURLE_ABORTED_BY_CALLBACK.
    return request.session->GoOn(request, done, total) ? 0 : 1;
}

// Answers whether the transfer may continue. freeRequested_ is checked before and after the user
// callback, and only a 0 from that callback sets aborted, so MapResult can tell a free from a user
// stop.
bool CStowSession::GoOn(Request& request, long long done, long long total)
{
    if (freeRequested_)
        return false;
    if (progress_ == nullptr)
        return true;
    if (progress_(user_, done, total) == 0) {
        request.aborted = true;
        return false;
    }
    return !freeRequested_; // stow_free from inside the callback
}

} // namespace Stow
