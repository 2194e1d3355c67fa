// Filling the fixed-size text fields of ORV_REPORT, ORV_ARRIVAL_MESSAGE and
// ORV_MESSAGE_HISTORY from protocol values.
//
// Every field is NUL-terminated: a longer value is cut to the field size minus one. When the
// narrow codeset is UTF-8 the cut backs off to a character boundary, so a caller never gets
// half a character. Enciphered values are deciphered under the session key; one that is
// empty on the wire, or fails to decipher, leaves the field empty (a wrong key must not hand
// cipher text to the caller as if it were a number).
#pragma once

#include "sdk/protocol/FieldCipher.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace Session {

// Copies `value` into field[0..size), cut and terminated as above. The field must be zeroed.
void CopyField(std::string_view value, char* field, std::size_t size);
template <std::size_t N> void CopyField(std::string_view value, char (&field)[N])
{
    CopyField(value, field, N);
}
void CopyField(std::u16string_view value, char* field, std::size_t size);
template <std::size_t N> void CopyField(std::u16string_view value, char (&field)[N])
{
    CopyField(value, field, N);
}

// The deciphered value of an enciphered field; empty when `wire` is empty, does not
// decipher under `cipher`'s key, or there is no cipher (null: the key could not be derived).
std::string DecipherField(Protocol::CFieldCipher* cipher, std::string_view wire);

// A copy that lives as long as the returned buffer: the C records point to these.
// Never null (an empty value gives "").
std::unique_ptr<char[]> OwnedText(std::string_view value);

} // namespace Session
