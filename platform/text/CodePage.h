// Text conversions between the calling thread's narrow codeset, UTF-8 and UTF-16.
//
// "Narrow" (the Windows ANSI code page) is the codeset of the calling thread's LC_CTYPE
// locale, converted with iconv; the plain C/POSIX locale counts as UTF-8, and so does a
// locale whose codeset iconv does not know. When the narrow codeset is UTF-8, narrow and
// UTF-8 conversions copy valid input unchanged (one validating pass, no iconv) and replace
// only ill-formed parts, so what leaves as UTF-8 is always well-formed.
//
// Invalid input never fails and never crashes: a byte sequence that is not valid in the
// source encoding (a stray UTF-8 byte, an unpaired UTF-16 surrogate) becomes U+FFFD in
// UTF-16 and UTF-8 output, and '?' in narrow output for a codeset that cannot represent
// the character. Ill-formed UTF-8 is replaced one maximal subpart at a time (a truncated
// sequence costs one U+FFFD, not one per byte). Embedded NUL characters are kept.
// All functions are safe to call from several threads; each thread uses its own locale.
#pragma once

#include <string>
#include <string_view>

namespace Platform {

// True when the calling thread's narrow codeset is UTF-8 (including the C/POSIX locale).
bool NarrowIsUtf8();

std::u16string NarrowToUtf16(std::string_view narrow);
std::string Utf16ToNarrow(std::u16string_view wide);

std::string NarrowToUtf8(std::string_view narrow);
std::string Utf8ToNarrow(std::string_view utf8);

std::u16string Utf8ToUtf16(std::string_view utf8);
// The same into `out`, which has room for utf8.size() units (UTF-8 never gives more UTF-16
// units than it has bytes): the number of units written. For a caller that owns the buffer
// the text ends up in, so nothing is copied twice.
std::size_t Utf8ToUtf16(std::string_view utf8, char16_t* out);
std::string Utf16ToUtf8(std::u16string_view wide);

// wchar_t is UTF-32 here; it appears only at the C interface.
std::u16string WideToUtf16(std::wstring_view wide);
std::wstring Utf16ToWide(std::u16string_view wide);

// Latin-1 bytes (each byte one code point U+0000..U+00FF) to UTF-16.
std::u16string Latin1ToUtf16(std::string_view latin1);

} // namespace Platform
