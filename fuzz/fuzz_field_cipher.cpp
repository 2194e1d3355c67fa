// Arbitrary bytes as an enciphered field (and as the storage ticket's enciphered token list)
// under a fixed pass phrase. Whatever deciphers enciphers again to a text that deciphers to the
// same plain text.
#include "sdk/protocol/FieldCipher.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::string_view kPassPhrase = "demo-key";
    const std::string_view encoded(reinterpret_cast<const char*>(data), size);
    std::string plain;
    if (SUCCEEDED(Protocol::DecryptField(kPassPhrase, encoded, plain))) {
        std::string again;
        std::string back;
        if (FAILED(Protocol::EncryptField(kPassPhrase, plain, again)) ||
            FAILED(Protocol::DecryptField(kPassPhrase, again, back)) || back != plain) {
            std::abort();
        }
    }
    std::vector<std::string> tokens;
    Protocol::DecryptAndSplit(kPassPhrase, encoded, tokens);
    Protocol::SplitFieldTokens(encoded, tokens);
    return 0;
}
