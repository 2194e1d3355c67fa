// The field cipher: how numbers, contents and paths travel inside protocol fields.
//
// 1. One value is enciphered whole: AES-256-CBC with an all-zero IV and PKCS#5 padding, then
//    Base64 (Base64.h). An empty value still makes one block: 24 characters.
// 2. The bytes enciphered are the narrow bytes exactly as given: text in the caller's code page,
//    no terminator, no conversion. Both ends must agree on the code page; the cipher never looks.
// 3. The key is derived from the pass phrase bytes as given (SHA-1, then the CryptDeriveKey
//    expansion; docs/formats/field-cipher.md). The pass phrase never travels.
// 4. The free functions keep nothing between calls: each derives its key, frees every OpenSSL
//    context and wipes the key before it returns, so they may run on any thread at once. A
//    CFieldCipher keeps one derived key for a run of values (a request with thousands of
//    receivers derives it once, on either end) and wipes it when it goes.
// 5. Out-parameters are written only on success and left untouched on failure. Input and output
//    may be the same string.
// 6. The padding check is the only integrity check the format has: a wrong pass phrase fails with
//    NTE_BAD_DATA in about 255 cases of 256, and otherwise "succeeds" with garbage.
#pragma once

#include "platform/comlite/hresult.h"

#include <string>
#include <string_view>
#include <vector>

namespace Protocol {

// The cipher text is not a whole number of blocks, or its padding is wrong: damaged text or
// the wrong pass phrase.
constexpr HRESULT NTE_BAD_DATA = MakeHResult(0x80090005u);
// The crypto library refused an operation that should not fail (no AES or SHA-1 available).
constexpr HRESULT NTE_FAIL = MakeHResult(0x80090020u);

// Deciphers the AuthTicket of res_storage; every other field uses the session key text.
inline constexpr std::string_view kStoragePassPhrase = "qmvRtbsoe482";

// Enciphers `plain` under `passPhrase` and Base64-encodes it into `encoded`.
// S_OK; E_OUTOFMEMORY; NTE_FAIL.
HRESULT EncryptField(std::string_view passPhrase, std::string_view plain, std::string& encoded);

// One pass phrase's key, derived once, for enciphering or deciphering many values. Gives
// exactly the text EncryptField gives for each value and reads what DecryptField reads. Holds
// the key in one OpenSSL context per direction until destroyed (the key is wiped then); one
// thread at a time. Not copyable.
class CFieldCipher {
public:
    CFieldCipher() = default;
    ~CFieldCipher();
    CFieldCipher(const CFieldCipher&) = delete;
    CFieldCipher& operator=(const CFieldCipher&) = delete;

    // Derives the key of `passPhrase`, replacing any earlier one. S_OK; E_OUTOFMEMORY;
    // NTE_FAIL. On failure the object holds no key and Encrypt fails with E_UNEXPECTED.
    HRESULT SetPassPhrase(std::string_view passPhrase);
    // As EncryptField under the pass phrase set. S_OK; E_UNEXPECTED without a key;
    // E_OUTOFMEMORY; NTE_FAIL. `encoded` is written only on success; `plain` may view it.
    HRESULT Encrypt(std::string_view plain, std::string& encoded);
    // As DecryptField under the pass phrase set: the same codes, E_UNEXPECTED without a key.
    // `plain` is written only on success; `encoded` may view it.
    HRESULT Decrypt(std::string_view encoded, std::string& plain);

private:
    struct State;
    State* state_ = nullptr; // owned; null until a key was derived
};

// Base64-decodes `encoded` (characters outside the alphabet skipped) and deciphers it into
// `plain`, embedded zero bytes included. S_OK; E_FAIL when the Base64 text is cut (one
// character left over); NTE_BAD_DATA when the bytes are empty, not a whole number of blocks,
// or badly padded; E_OUTOFMEMORY; NTE_FAIL. On failure `plain` keeps the text it had.
HRESULT DecryptField(std::string_view passPhrase, std::string_view encoded, std::string& plain);

// Splits a deciphered value into its "|"-separated tokens (SplitFieldTokens), as the storage
// ticket is read: access text 1, access text 2, size limit (decimal), storage path. Returns
// what DecryptField or SplitFieldTokens returns; `tokens` is left untouched on failure and on
// S_FALSE. Converting the size token is the caller's: it may exceed a signed 32-bit number.
HRESULT DecryptAndSplit(std::string_view passPhrase, std::string_view encoded,
                        std::vector<std::string>& tokens);

// The token rules of the field cipher's split: runs of "|" count as one separator, leading and
// trailing ones make no token, so no token is ever empty. Only a text with a "|" after its first
// character is split (S_OK, `tokens` replaced, possibly by no token at all, as for "||");
// anything else returns S_FALSE with `tokens` untouched, which callers must treat as "no
// tokens". E_OUTOFMEMORY.
HRESULT SplitFieldTokens(std::string_view plain, std::vector<std::string>& tokens);

} // namespace Protocol
