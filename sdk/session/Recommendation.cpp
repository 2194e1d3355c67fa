/*
 * Fetches the server recommendation over HTTP and turns it into an endpoint to connect to.
 * FetchRecommendation builds the URL and loads libcurl on first use. It then runs one bounded GET,
 * with CollectBody gathering the body into a capped string. Once the status is 2xx,
 * ParseRecommendation copies the bytes into a heap stream and reads the document from its start.
 * ChooseServer then takes the answer's address, or the fallback for any failure.
 */
#include "sdk/session/Recommendation.h"

#include "platform/curl/CurlLibrary.h"
#include "sdk/hvtl/CHeapStream.h"
#include "sdk/hvtl/TransportCodes.h"

#include <cstdio>
#include <string>

namespace Session {

namespace {

// Host, connect and time-out failures map to the transport's socket codes, so callers can tell
// them apart; every other libcurl code becomes E_FAIL.
HRESULT FromCurl(CURLcode code)
{
    switch (code) {
    case CURLE_OK:
        return S_OK;
    case CURLE_OUT_OF_MEMORY:
        return E_OUTOFMEMORY;
    case CURLE_COULDNT_RESOLVE_HOST:
        return HVTL::HR_WSAHOST_NOT_FOUND;
    case CURLE_COULDNT_CONNECT:
        return HVTL::HR_WSAECONNREFUSED;
    case CURLE_OPERATION_TIMEDOUT:
        return HVTL::HR_WSAETIMEDOUT;
    default:
        return E_FAIL;
    }
}

struct Body {
    std::string bytes;
    bool tooLarge = false;
};

// The limit test subtracts rather than adds, so it cannot overflow. Example: with 65000 bytes
// held, the room left is 65536 - 65000 = 536, so a 1000-byte chunk is refused. A failed append
// also returns 0, but it leaves tooLarge false.
extern "C" std::size_t CollectBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* body = static_cast<Body*>(user);
    const std::size_t n = size * count;
    if (n > kMaxRecommendBody - body->bytes.size()) {
        body->tooLarge = true;
        return 0; // makes libcurl fail the transfer with CURLE_WRITE_ERROR
    }
    try {
        body->bytes.append(data, n);
    } catch (...) {
        return 0;
    }
    return n;
}

// Owns one easy handle, which is null if easy_init failed. The caller must check get() before use,
// and the function table must outlive this object.
class CurlEasy {
public:
    explicit CurlEasy(const Platform::CurlFunctions& api) : api_(api), handle_(api.easy_init()) {}
    ~CurlEasy()
    {
        if (handle_)
            api_.easy_cleanup(handle_);
    }
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;
    CURL* get() const { return handle_; }

private:
    const Platform::CurlFunctions& api_;
    CURL* handle_;
};

} // namespace

std::string RecommendUrl(const std::string& host, std::uint16_t port)
{
    char url[512];
    const int n = std::snprintf(url, sizeof url, "http://%s:%hu/catalogs/%s/recommended/%u",
                                host.c_str(), port, kRecommendCatalogue, kRecommendNumber);
    // snprintf returns the length it needed, so a host long enough to reach 512 characters yields
    // an empty string, and the caller rejects it.
    return n > 0 && static_cast<std::size_t>(n) < sizeof url ? std::string(url) : std::string();
}

HRESULT ParseRecommendation(const void* body, std::size_t size,
                            Protocol::CRecommendServerRes* answer)
{
    if (answer == nullptr || (body == nullptr && size != 0))
        return E_POINTER;
    if (size > kMaxRecommendBody)
        return E_INVALIDARG;
    HVTL::CRefPtr<HVTL::CHeapStream> stream;
    HRESULT hr = HVTL::CHeapStream::Create(stream.AdoptOut());
    if (FAILED(hr))
        return hr;
    ULONG written = 0;
    hr = stream->Write(body, static_cast<ULONG>(size), &written);
    if (SUCCEEDED(hr)) {
        LARGE_INTEGER start{};
        // The write leaves the position at the end, so the stream is rewound before the reader
        // starts.
        hr = stream->Seek(start, STREAM_SEEK_SET, nullptr);
    }
    if (SUCCEEDED(hr))
        hr = Protocol::ReadRecommendDocument(stream.get(), *answer);
    return hr;
}

HRESULT FetchRecommendation(const Endpoint& service, std::uint32_t connectTimeoutMs,
                            std::uint32_t totalTimeoutMs, Protocol::CRecommendServerRes* answer)
{
    if (answer == nullptr)
        return E_POINTER;
    // A reserved name never goes to a resolver: with the build's placeholder host the
    // library asks nothing of the network before falling back.
    if (service.host.empty() || IsReservedInvalidName(service.host))
        return HVTL::HR_WSAHOST_NOT_FOUND;
    const std::string url = RecommendUrl(service.host, service.port);
    if (url.empty())
        return E_INVALIDARG;
    // libcurl is opened here, on the first fetch; a process that never fetches never loads it.
    const Platform::CurlFunctions* api = nullptr;
    HRESULT hr = Platform::LoadCurl(&api);
    if (FAILED(hr))
        return hr;
    CurlEasy curl(*api);
    if (!curl.get())
        return E_OUTOFMEMORY;

    Body body;
    CURL* h = curl.get();
    const auto setopt = api->easy_setopt; // variadic: each value has the option's own type
    // The && chain stops at the first option that fails. An empty proxy string makes libcurl
    // ignore proxy environment variables. NOSIGNAL stops libcurl from using signals for its
    // time-outs on this pool thread.
    bool set =
        setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
        setopt(h, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK &&
        setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
        setopt(h, CURLOPT_PROXY, "") == CURLE_OK && setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeoutMs)) == CURLE_OK &&
        setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(totalTimeoutMs)) == CURLE_OK &&
        setopt(h, CURLOPT_WRITEFUNCTION, &CollectBody) == CURLE_OK &&
        setopt(h, CURLOPT_WRITEDATA, static_cast<void*>(&body)) == CURLE_OK;
    if (!set)
        return E_FAIL;

    hr = FromCurl(api->easy_perform(h));
    // Checked before hr because an oversize abort surfaces as a generic write error; this keeps it
    // reported as E_INVALIDARG.
    if (body.tooLarge)
        return E_INVALIDARG;
    if (FAILED(hr))
        return hr;
    long status = 0;
    // If getinfo fails, status stays 0, which is outside 2xx and so becomes E_FAIL.
    api->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        return E_FAIL;
    return ParseRecommendation(body.bytes.data(), body.bytes.size(), answer);
}

Endpoint ChooseServer(HRESULT fetched, const Protocol::CRecommendServerRes& answer,
                      const Endpoint& fallback)
{
    const Protocol::CResource& resource = answer.Resource;
    // Port 0 cannot be connected to: treated like a missing address.
    if (FAILED(fetched) || answer.Result != 0 || resource.Address.empty() || resource.Port == 0)
        return fallback;
    return Endpoint{resource.Address, resource.Port};
}

} // namespace Session
