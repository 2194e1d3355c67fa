// Base64 as the field cipher carries its cipher text (RFC 4648 section 4: standard alphabet,
// "=" padding to a multiple of four characters, no line breaks however long the text).
#pragma once

#include "platform/comlite/hresult.h"

#include <string>
#include <string_view>

namespace Protocol {

// Encodes `bytes` into `text`. E_OUTOFMEMORY if the text cannot be allocated; `text` is
// then left untouched.
HRESULT Base64Encode(std::string_view bytes, std::string& text);

// Decodes `text` into `bytes`. Every character outside the alphabet is skipped, "=" and line
// breaks included, so the padding is implied by the count of alphabet characters: each four
// give three bytes, a final two or three give one or two. A single character left over cannot
// carry a byte and fails with E_FAIL; E_OUTOFMEMORY if the bytes cannot be allocated. On
// failure `bytes` is left untouched. `text` and `bytes` may be the same string.
HRESULT Base64Decode(std::string_view text, std::string& bytes);

} // namespace Protocol
