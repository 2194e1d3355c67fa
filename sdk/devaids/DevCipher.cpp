// The cipher aids: the library's field cipher (compiled in from sdk/protocol) behind C calls.
#include "sdk/devaids/ORVDevAids.h"

#include "sdk/protocol/FieldCipher.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// These tie the header's hand-written constants to the values the cipher and the platform produce,
// so callers compare against the same numbers.
static_assert(ORV_DEV_NTE_BAD_DATA == Protocol::NTE_BAD_DATA);
static_assert(ORV_DEV_E_NOT_SUFFICIENT_BUFFER == HRESULT_FROM_WIN32(122)); // INSUFFICIENT_BUFFER

// Copies `bytes` and a NUL into out[outSize], or says how much room it needs.
HRESULT Deliver(const std::string& bytes, char* out, size_t outSize, size_t* length)
{
    // A result of n bytes needs n+1 bytes of room. For example, 5 bytes with outSize 5 is refused
    // and *length becomes 6. A null out takes the same path, so a caller can pass null and 0 to
    // learn the size.
    if (bytes.size() >= outSize || out == nullptr) {
        if (length != nullptr)
            *length = bytes.size() + 1;
        return ORV_DEV_E_NOT_SUFFICIENT_BUFFER;
    }
    // memcpy, not a string copy, because decrypted text may hold its own zero bytes.
    std::memcpy(out, bytes.data(), bytes.size());
    out[bytes.size()] = '\0';
    if (length != nullptr)
        *length = bytes.size();
    return S_OK;
}

// Turns any exception from string or vector growth into E_OUTOFMEMORY, so none reaches the
// noexcept boundary, where it would terminate the process.
template <class Body> HRESULT Guarded(Body&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

} // namespace

extern "C" {

int32_t ORVDevEncryptField(const char* passPhrase, const char* plain, char* out, size_t outSize,
                           size_t* length)
{
    if (passPhrase == nullptr || plain == nullptr)
        return E_INVALIDARG;
    return Guarded([&] {
        std::string encoded;
        const HRESULT hr = Protocol::EncryptField(passPhrase, plain, encoded);
        return FAILED(hr) ? hr : Deliver(encoded, out, outSize, length);
    });
}

int32_t ORVDevDecryptField(const char* passPhrase, const char* encoded, char* out, size_t outSize,
                           size_t* length)
{
    if (passPhrase == nullptr || encoded == nullptr)
        return E_INVALIDARG;
    return Guarded([&] {
        std::string plain;
        const HRESULT hr = Protocol::DecryptField(passPhrase, encoded, plain);
        return FAILED(hr) ? hr : Deliver(plain, out, outSize, length);
    });
}

int32_t ORVDevDecryptAndSplit(const char* passPhrase, const char* encoded, char* out,
                              size_t outSize, size_t* length, size_t* count)
{
    // count is required here, while length stays optional.
    if (passPhrase == nullptr || encoded == nullptr || count == nullptr)
        return E_INVALIDARG;
    return Guarded([&] {
        std::vector<std::string> tokens;
        const HRESULT hr = Protocol::DecryptAndSplit(passPhrase, encoded, tokens);
        // S_FALSE is a success code, so a FAILED test would let it through to joining. Only
        // S_FALSE resets *count; other failures leave it untouched.
        if (hr != S_OK) {
            if (hr == S_FALSE)
                *count = 0;
            return hr;
        }
        std::string joined;
        // For example, the tokens "ab" and "c" join to "ab\0c\0", become "ab\0c" after the pop,
        // and arrive in out as 5 bytes.
        for (const std::string& token : tokens)
            joined.append(token).push_back('\0');
        // The last token's NUL is the one Deliver adds.
        if (!joined.empty())
            joined.pop_back();
        const HRESULT delivered = Deliver(joined, out, outSize, length);
        // On a short buffer *count keeps its old value, while *length reports the size needed.
        if (delivered == S_OK)
            *count = tokens.size();
        return delivered;
    });
}

} // extern "C"
