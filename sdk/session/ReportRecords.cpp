#include "sdk/session/ReportRecords.h"

#include "platform/text/CodePage.h"
#include "sdk/protocol/FieldCipher.h"

#include <cstring>

namespace Session {

namespace {

bool IsUtf8Continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

void CopyField(std::string_view value, char* field, std::size_t size)
{
    if (size == 0)
        return;
    std::size_t n = value.size() < size - 1 ? value.size() : size - 1;
    if (n < value.size() && Platform::NarrowIsUtf8()) {
        // value[n] is the first byte left out: a continuation byte there means the cut
        // splits a character, so its lead byte and the rest go too.
        while (n > 0 && IsUtf8Continuation(value[n]))
            --n;
    }
    std::memcpy(field, value.data(), n);
    field[n] = '\0';
}

void CopyField(std::u16string_view value, char* field, std::size_t size)
{
    CopyField(Platform::Utf16ToNarrow(value), field, size);
}

std::string DecipherField(Protocol::CFieldCipher* cipher, std::string_view wire)
{
    std::string plain;
    if (cipher == nullptr || wire.empty() || FAILED(cipher->Decrypt(wire, plain)))
        return {};
    return plain;
}

std::unique_ptr<char[]> OwnedText(std::string_view value)
{
    std::unique_ptr<char[]> text(new char[value.size() + 1]);
    std::memcpy(text.get(), value.data(), value.size());
    text[value.size()] = '\0';
    return text;
}

} // namespace Session
