// The one user of OpenSSL in the library: SHA-1 and AES-256-CBC through EVP.
#include "sdk/protocol/FieldCipher.h"

#include "platform/text/BarList.h"
#include "sdk/protocol/Base64.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

namespace Protocol {
namespace {

constexpr std::size_t kShaBytes = 20;
constexpr std::size_t kPadBytes = 64;
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kBlockBytes = 16;
// EVP counts in int: longer values go through in pieces of this size.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// OpenSSL leaves its reasons on the thread's error queue, which libcurl on the same thread
// reads after its own TLS calls: a failure here must not be blamed on the next transfer.
HRESULT Fail(HRESULT hr)
{
    ERR_clear_error();
    return hr;
}

// Holds key material; wiped on every path out of the call.
template <std::size_t N> class CSecret {
public:
    CSecret() = default;
    ~CSecret() { OPENSSL_cleanse(bytes_, N); }
    CSecret(const CSecret&) = delete;
    CSecret& operator=(const CSecret&) = delete;

    unsigned char* data() { return bytes_; }
    const unsigned char* data() const { return bytes_; }

private:
    unsigned char bytes_[N] = {};
};

// The algorithms are fetched from the provider once per process: the legacy EVP_sha1() and
// EVP_aes_256_cbc() handles make every use look them up again, under a lock, which cost more
// than hashing a pass phrase. They hold no key; a failed fetch falls back to those handles.
const EVP_MD* Sha1Algorithm()
{
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return fetched != nullptr ? fetched : EVP_sha1();
}

const EVP_CIPHER* AesAlgorithm()
{
    static EVP_CIPHER* const fetched = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    return fetched != nullptr ? fetched : EVP_aes_256_cbc();
}

HRESULT Sha1(const unsigned char* data, std::size_t size, unsigned char* digest)
{
    static const unsigned char kNothing = 0; // an empty view may carry a null pointer
    unsigned int length = 0;
    if (EVP_Digest(size ? data : &kNothing, size, digest, &length, Sha1Algorithm(), nullptr) != 1 ||
        length != kShaBytes) {
        return Fail(NTE_FAIL);
    }
    return S_OK;
}

// CryptDeriveKey for a key longer than the hash: SHA-1 of the pass phrase is XORed over the
// first 20 bytes of a 64-byte 0x36 buffer and of a 64-byte 0x5C buffer; the key is the first
// 32 bytes of SHA-1(first buffer) followed by SHA-1(second buffer).
HRESULT DeriveKey(std::string_view passPhrase, CSecret<kKeyBytes>& key)
{
    CSecret<kShaBytes> hash;
    HRESULT hr = Sha1(reinterpret_cast<const unsigned char*>(passPhrase.data()), passPhrase.size(),
                      hash.data());
    if (FAILED(hr)) {
        return hr;
    }
    CSecret<kPadBytes> inner;
    CSecret<kPadBytes> outer;
    for (std::size_t i = 0; i < kPadBytes; ++i) {
        const unsigned char h = i < kShaBytes ? hash.data()[i] : 0;
        inner.data()[i] = static_cast<unsigned char>(0x36 ^ h);
        outer.data()[i] = static_cast<unsigned char>(0x5C ^ h);
    }
    CSecret<2 * kShaBytes> joined;
    hr = Sha1(inner.data(), kPadBytes, joined.data());
    if (SUCCEEDED(hr)) {
        hr = Sha1(outer.data(), kPadBytes, joined.data() + kShaBytes);
    }
    if (SUCCEEDED(hr)) {
        std::copy_n(joined.data(), kKeyBytes, key.data());
    }
    return hr;
}

// Feeds one whole value through a context already set up for it, ending with the final
// block, into `buffer`, which is resized to the result. May throw std::bad_alloc.
HRESULT CipherInto(EVP_CIPHER_CTX* ctx, HRESULT dataError, std::string_view in, std::string& buffer)
{
    // Padding adds at most one block; deciphering writes no more than it reads.
    buffer.resize(in.size() + kBlockBytes);
    auto* const dst = reinterpret_cast<unsigned char*>(buffer.data());
    const auto* const src = reinterpret_cast<const unsigned char*>(in.data());
    std::size_t written = 0;
    for (std::size_t offset = 0; offset < in.size(); offset += kChunkBytes) {
        const int piece = static_cast<int>(std::min(kChunkBytes, in.size() - offset));
        int length = 0;
        if (EVP_CipherUpdate(ctx, dst + written, &length, src + offset, piece) != 1) {
            return Fail(dataError);
        }
        written += static_cast<std::size_t>(length);
    }
    int length = 0;
    if (EVP_CipherFinal_ex(ctx, dst + written, &length) != 1) {
        return Fail(dataError);
    }
    buffer.resize(written + static_cast<std::size_t>(length));
    return S_OK;
}

const unsigned char kZeroIv[kBlockBytes] = {};

// Runs one whole value through AES-256-CBC, zero IV, PKCS#5 padding, ending with the final
// block. May throw std::bad_alloc; the context is freed either way.
HRESULT RunCipher(std::string_view passPhrase, bool encipher, std::string_view in, std::string& out)
{
    CSecret<kKeyBytes> key;
    HRESULT hr = DeriveKey(passPhrase, key);
    if (FAILED(hr)) {
        return hr;
    }
    // Bad input is a data error only when deciphering; enciphering accepts any bytes.
    const HRESULT dataError = encipher ? NTE_FAIL : NTE_BAD_DATA;

    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) {
        return Fail(E_OUTOFMEMORY);
    }
    if (EVP_CipherInit_ex(ctx.get(), AesAlgorithm(), nullptr, key.data(), kZeroIv,
                          encipher ? 1 : 0) != 1) {
        return Fail(NTE_FAIL);
    }
    std::string buffer;
    hr = CipherInto(ctx.get(), dataError, in, buffer);
    if (SUCCEEDED(hr)) {
        out = std::move(buffer);
    }
    return hr;
}

} // namespace

HRESULT EncryptField(std::string_view passPhrase, std::string_view plain, std::string& encoded)
{
    try {
        std::string cipher;
        HRESULT hr = RunCipher(passPhrase, true, plain, cipher);
        if (SUCCEEDED(hr)) {
            hr = Base64Encode(cipher, encoded);
        }
        return hr;
    } catch (const std::bad_alloc&) {
        return Fail(E_OUTOFMEMORY);
    } catch (const std::length_error&) {
        return Fail(E_OUTOFMEMORY);
    }
}

// The key stays in the context's schedule: each value only restarts the chain at the zero IV,
// which is what makes a cipher object cheaper than a call per value.
// AES deciphers with another key schedule than it enciphers, so each direction has its context.
struct CFieldCipher::State {
    CipherCtxPtr ctx;
    CipherCtxPtr decrypt;
    std::string scratch; // cipher bytes of the value in progress (they travel: not secret)
};

CFieldCipher::~CFieldCipher()
{
    delete state_; // EVP_CIPHER_CTX_free cleanses the key schedule
}

HRESULT CFieldCipher::SetPassPhrase(std::string_view passPhrase)
{
    delete state_;
    state_ = nullptr;
    CSecret<kKeyBytes> key;
    HRESULT hr = DeriveKey(passPhrase, key);
    if (FAILED(hr)) {
        return hr;
    }
    auto* state = new (std::nothrow) State;
    if (state == nullptr) {
        return Fail(E_OUTOFMEMORY);
    }
    state->ctx.reset(EVP_CIPHER_CTX_new());
    state->decrypt.reset(EVP_CIPHER_CTX_new());
    if (!state->ctx || !state->decrypt) {
        delete state;
        return Fail(E_OUTOFMEMORY);
    }
    const EVP_CIPHER* const aes = AesAlgorithm();
    if (EVP_CipherInit_ex(state->ctx.get(), aes, nullptr, key.data(), kZeroIv, 1) != 1 ||
        EVP_CipherInit_ex(state->decrypt.get(), aes, nullptr, key.data(), kZeroIv, 0) != 1) {
        delete state;
        return Fail(NTE_FAIL);
    }
    state_ = state;
    return S_OK;
}

HRESULT CFieldCipher::Encrypt(std::string_view plain, std::string& encoded)
{
    if (state_ == nullptr) {
        return E_UNEXPECTED;
    }
    try {
        // No cipher and no key: the schedule set up by SetPassPhrase is kept.
        if (EVP_CipherInit_ex(state_->ctx.get(), nullptr, nullptr, nullptr, kZeroIv, 1) != 1) {
            return Fail(NTE_FAIL);
        }
        HRESULT hr = CipherInto(state_->ctx.get(), NTE_FAIL, plain, state_->scratch);
        if (SUCCEEDED(hr)) {
            hr = Base64Encode(state_->scratch, encoded);
        }
        return hr;
    } catch (const std::bad_alloc&) {
        return Fail(E_OUTOFMEMORY);
    } catch (const std::length_error&) {
        return Fail(E_OUTOFMEMORY);
    }
}

HRESULT CFieldCipher::Decrypt(std::string_view encoded, std::string& plain)
{
    if (state_ == nullptr) {
        return E_UNEXPECTED;
    }
    try {
        HRESULT hr = Base64Decode(encoded, state_->scratch);
        if (FAILED(hr)) {
            return hr;
        }
        if (state_->scratch.empty() || state_->scratch.size() % kBlockBytes != 0) {
            return NTE_BAD_DATA;
        }
        if (EVP_CipherInit_ex(state_->decrypt.get(), nullptr, nullptr, nullptr, kZeroIv, 0) != 1) {
            return Fail(NTE_FAIL);
        }
        // Deciphered into a buffer of its own: `encoded` may view `plain`, and plain text is
        // not left behind in the scratch buffer.
        std::string buffer;
        hr = CipherInto(state_->decrypt.get(), NTE_BAD_DATA, state_->scratch, buffer);
        if (SUCCEEDED(hr)) {
            plain = std::move(buffer);
        }
        return hr;
    } catch (const std::bad_alloc&) {
        return Fail(E_OUTOFMEMORY);
    } catch (const std::length_error&) {
        return Fail(E_OUTOFMEMORY);
    }
}

HRESULT DecryptField(std::string_view passPhrase, std::string_view encoded, std::string& plain)
{
    try {
        std::string cipher;
        HRESULT hr = Base64Decode(encoded, cipher);
        if (FAILED(hr)) {
            return hr;
        }
        if (cipher.empty() || cipher.size() % kBlockBytes != 0) {
            return NTE_BAD_DATA;
        }
        // `encoded` may view `plain`: it is replaced only once everything has worked.
        return RunCipher(passPhrase, false, cipher, plain);
    } catch (const std::bad_alloc&) {
        return Fail(E_OUTOFMEMORY);
    } catch (const std::length_error&) {
        return Fail(E_OUTOFMEMORY);
    }
}

HRESULT SplitFieldTokens(std::string_view plain, std::vector<std::string>& tokens)
{
    constexpr std::string_view::size_type npos = std::string_view::npos;
    if (plain.find('|', 1) == npos) {
        return S_FALSE;
    }
    try {
        tokens = Platform::SplitBarList(plain);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::length_error&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT DecryptAndSplit(std::string_view passPhrase, std::string_view encoded,
                        std::vector<std::string>& tokens)
{
    std::string plain;
    const HRESULT hr = DecryptField(passPhrase, encoded, plain);
    if (FAILED(hr)) {
        return hr;
    }
    return SplitFieldTokens(plain, tokens);
}

} // namespace Protocol
