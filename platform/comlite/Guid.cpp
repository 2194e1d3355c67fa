/*
 * Converts GUIDs to and from the 38-character brace text. The GUID is handled as eleven fields
 * read and written through Field and SetField: Data1, Data2, Data3, then each byte of Data4.
 * kFieldDigits gives each field's width and HyphenAfter the hyphen positions, so writer and reader
 * share one layout and the text groups come out as 8-4-4-4-12 digits.
 */
#include "platform/comlite/Guid.h"

#include <algorithm>

namespace {

// Hex digits per field of the brace form, in text order; Data4 counts as eight one-byte fields.
constexpr int kFieldDigits[] = {8, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2};
// Text positions after which a hyphen stands (counted in fields written).
constexpr bool HyphenAfter(int field)
{
    // Field 4 is Data4[1], so the fourth group holds Data4[0..1]; with eleven fields the text is 1
    // + 32 digits + 4 hyphens + 1 = 38 characters.
    return field == 0 || field == 1 || field == 2 || field == 4;
}

std::uint64_t Field(REFGUID g, int field)
{
    switch (field) {
    case 0:
        return g.Data1;
    case 1:
        return g.Data2;
    case 2:
        return g.Data3;
    default:
        // Fields 3 to 10 select Data4[0] to Data4[7].
        return g.Data4[field - 3];
    }
}

void SetField(GUID& g, int field, std::uint64_t v)
{
    switch (field) {
    case 0:
        g.Data1 = static_cast<std::uint32_t>(v);
        break;
    case 1:
        g.Data2 = static_cast<std::uint16_t>(v);
        break;
    case 2:
        g.Data3 = static_cast<std::uint16_t>(v);
        break;
    default:
        g.Data4[field - 3] = static_cast<std::uint8_t>(v);
        break;
    }
}

int HexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

} // namespace

std::u16string GuidToString(REFGUID guid)
{
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text;
    text.reserve(kGuidStringLength);
    text += u'{';
    for (int field = 0; field < 11; ++field) {
        const std::uint64_t v = Field(guid, field);
        // Writes the most significant nibble first: for Data2 = 0xBAB4 the loop starts at d = 3
        // and writes B, A, B, 4.
        for (int d = kFieldDigits[field] - 1; d >= 0; --d)
            text += kDigits[(v >> (4 * d)) & 0xF];
        if (HyphenAfter(field))
            text += u'-';
    }
    text += u'}';
    return text;
}

int StringFromGUID2(REFGUID guid, char16_t* buffer, int cchMax)
{
    // Needs room for 38 characters plus the NUL, so cchMax must be at least 39.
    if (!buffer || cchMax < kGuidStringLength + 1)
        return 0;
    const std::u16string text = GuidToString(guid);
    std::copy(text.begin(), text.end(), buffer);
    buffer[kGuidStringLength] = u'\0';
    return kGuidStringLength + 1;
}

HRESULT CLSIDFromString(const char16_t* text, CLSID* clsid)
{
    if (!clsid)
        return E_INVALIDARG;
    if (!text || text[0] != u'{')
        return CO_E_CLASSSTRING;
    GUID g{};
    const char16_t* p = text + 1;
    for (int field = 0; field < 11; ++field) {
        std::uint64_t v = 0;
        for (int d = 0; d < kFieldDigits[field]; ++d, ++p) {
            const int h = HexValue(*p); // a NUL stops here, so a short text is never overrun
            if (h < 0)
                return CO_E_CLASSSTRING;
            v = (v << 4) | static_cast<std::uint64_t>(h);
        }
        SetField(g, field, v);
        // The increment happens only when a hyphen is due, and a NUL at that position fails the
        // test before p could move past the end.
        if (HyphenAfter(field) && *p++ != u'-')
            return CO_E_CLASSSTRING;
    }
    // The second character is read only when the first is the brace, so a text that stops early is
    // not read past its NUL; trailing text after the brace is refused.
    if (p[0] != u'}' || p[1] != u'\0')
        return CO_E_CLASSSTRING;
    *clsid = g;
    return S_OK;
}
