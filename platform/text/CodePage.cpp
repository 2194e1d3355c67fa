#include "platform/text/CodePage.h"

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

namespace Platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxCodePoint = 0x10FFFF;

bool IsSurrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

// ---------------------------------------------------------------------------------------------
// UTF-8 decoding. Ill-formed input is replaced one maximal subpart at a time (the practice the
// Unicode standard recommends in its chapter on conformance, "U+FFFD substitution of maximal
// subparts"), so a truncated sequence followed by valid text loses only the truncated part.

// Decodes one scalar value at s[i] into cp and advances i past it. On ill-formed input
// returns false with i past the maximal subpart to replace. Never reads past the end.
bool DecodeUtf8(std::string_view s, std::size_t& i, char32_t& cp)
{
    const auto b0 = static_cast<unsigned char>(s[i++]);
    if (b0 < 0x80) {
        cp = b0;
        return true;
    }
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0; // overlong
        else if (b0 == 0xED)
            hi = 0x9F; // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90; // overlong
        else if (b0 == 0xF4)
            hi = 0x8F; // above U+10FFFF
    } else {
        return false; // stray continuation byte, C0/C1 or F5..FF
    }
    for (std::size_t k = 0; k < need; ++k) {
        if (i >= s.size())
            return false;
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < (k == 0 ? lo : 0x80) || b > (k == 0 ? hi : 0xBF))
            return false; // the offending byte starts the next sequence
        cp = (cp << 6) | (b & 0x3F);
        ++i;
    }
    return true;
}

char32_t DecodeUtf8(std::string_view s, std::size_t& i)
{
    char32_t cp;
    return DecodeUtf8(s, i, cp) ? cp : kReplacement;
}

// Length of the valid UTF-8 prefix of s.
std::size_t ValidUtf8Prefix(std::string_view s)
{
    std::size_t i = 0;
    char32_t cp;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        if (!DecodeUtf8(s, i, cp))
            return start;
    }
    return s.size();
}

void AppendUtf16(std::u16string& out, char32_t c)
{
    if (c > kMaxCodePoint || IsSurrogate(c))
        c = kReplacement;
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 | (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
    }
}

// Decodes one scalar value at w[i]; an unpaired surrogate yields U+FFFD.
char32_t DecodeUtf16(std::u16string_view w, std::size_t& i)
{
    const char16_t u = w[i++];
    if (u < 0xD800 || u > 0xDFFF)
        return u;
    if (u <= 0xDBFF && i < w.size() && w[i] >= 0xDC00 && w[i] <= 0xDFFF) {
        const char16_t v = w[i++];
        return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (v - 0xDC00);
    }
    return kReplacement;
}

// Copies valid UTF-8 unchanged and replaces every ill-formed part.
std::string SanitizeUtf8(std::string_view s)
{
    const std::size_t valid = ValidUtf8Prefix(s);
    std::string out(s.substr(0, valid));
    if (valid == s.size())
        return out;
    out.reserve(s.size() + 8);
    char32_t cp;
    for (std::size_t i = valid; i < s.size();) {
        const std::size_t start = i;
        if (DecodeUtf8(s, i, cp))
            out.append(s.substr(start, i - start));
        else
            out.append("\xEF\xBF\xBD");
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// The thread's narrow codeset.

bool IsUtf8Name(const char* codeset)
{
    // "UTF-8", "utf8", "UTF_8" ...; glibc names the C/POSIX locale "ANSI_X3.4-1968".
    char norm[8];
    std::size_t n = 0;
    for (const char* p = codeset; *p != '\0'; ++p) {
        if (*p == '-' || *p == '_')
            continue;
        if (n == sizeof(norm) - 1)
            return false;
        char c = *p;
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        norm[n++] = c;
    }
    norm[n] = '\0';
    return std::strcmp(norm, "UTF8") == 0;
}

// nl_langinfo_l is not defined for LC_GLOBAL_LOCALE by older POSIX, so the global locale
// goes through nl_langinfo. The returned text stays valid until the locale changes; callers
// copy it before anything can change it.
const char* ThreadCodeset()
{
    locale_t loc = uselocale(static_cast<locale_t>(nullptr));
    const char* cs = loc == LC_GLOBAL_LOCALE ? nl_langinfo(CODESET) : nl_langinfo_l(CODESET, loc);
    return cs != nullptr ? cs : "";
}

bool IsCLocaleCodeset(const char* codeset)
{
    return *codeset == '\0' || std::strcmp(codeset, "ANSI_X3.4-1968") == 0 ||
           std::strcmp(codeset, "ASCII") == 0;
}

// Per-thread iconv descriptors for the thread's current codeset: iconv_t is not safe to
// share between threads, and opening one per call costs more than most conversions.
const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

class IconvCache {
public:
    IconvCache() = default;
    IconvCache(const IconvCache&) = delete;
    IconvCache& operator=(const IconvCache&) = delete;
    ~IconvCache() { Close(); }

    // Returns false when the codeset counts as UTF-8 (no conversion needed).
    bool Select(const char* codeset)
    {
        if (IsUtf8Name(codeset) || IsCLocaleCodeset(codeset))
            return false;
        if (codeset_ == codeset)
            return usable_;
        Close();
        codeset_ = codeset;
        toUtf8_ = iconv_open("UTF-8", codeset);
        fromUtf8_ = iconv_open(codeset, "UTF-8");
        usable_ = toUtf8_ != kNone && fromUtf8_ != kNone;
        return usable_;
    }

    iconv_t ToUtf8() const { return toUtf8_; }
    iconv_t FromUtf8() const { return fromUtf8_; }

private:
    void Close()
    {
        if (toUtf8_ != kNone)
            iconv_close(toUtf8_);
        if (fromUtf8_ != kNone)
            iconv_close(fromUtf8_);
        toUtf8_ = fromUtf8_ = kNone;
        usable_ = false;
        codeset_.clear();
    }

    std::string codeset_;
    iconv_t toUtf8_ = kNone;
    iconv_t fromUtf8_ = kNone;
    bool usable_ = false;
};

thread_local IconvCache t_iconv;

// Readies the thread's descriptors; false means "narrow counts as UTF-8".
bool SelectNarrow()
{
    return t_iconv.Select(ThreadCodeset());
}

// Runs one whole conversion through cd. Where iconv stops at input it cannot convert,
// onInvalid is written and the input skipped: one byte of ill-formed narrow input, or one
// whole character of (already valid) UTF-8 input that the target codeset lacks.
std::string Convert(iconv_t cd, std::string_view in, std::string_view onInvalid, bool inputIsUtf8)
{
    std::string out;
    out.resize(in.size() + 16); // grows on E2BIG; long Korean text takes that path
    std::size_t used = 0;
    iconv(cd, nullptr, nullptr, nullptr, nullptr); // start in the initial shift state

    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    bool flushing = false;
    for (;;) {
        char* dst = out.data() + used;
        std::size_t dstLeft = out.size() - used;
        const std::size_t rc = flushing ? iconv(cd, nullptr, nullptr, &dst, &dstLeft)
                                        : iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        used = out.size() - dstLeft;
        if (rc != static_cast<std::size_t>(-1)) {
            if (flushing)
                break;
            flushing = true; // write the closing shift sequence of stateful codesets
            continue;
        }
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        if (srcLeft == 0 || flushing) // nothing left to skip: give up on the tail
            break;
        std::size_t skip = 1;
        if (inputIsUtf8 && errno == EILSEQ) {
            // Valid UTF-8 that the target cannot represent: drop the whole character.
            std::size_t i = 0;
            DecodeUtf8(std::string_view(src, srcLeft), i);
            skip = i;
        }
        if (out.size() - used < onInvalid.size())
            out.resize(out.size() * 2 + onInvalid.size());
        std::memcpy(out.data() + used, onInvalid.data(), onInvalid.size());
        used += onInvalid.size();
        src += skip;
        srcLeft -= skip;
    }
    out.resize(used);
    return out;
}

} // namespace

bool NarrowIsUtf8()
{
    return !SelectNarrow();
}

std::string NarrowToUtf8(std::string_view narrow)
{
    if (!SelectNarrow())
        return SanitizeUtf8(narrow);
    return Convert(t_iconv.ToUtf8(), narrow, "\xEF\xBF\xBD", false);
}

std::string Utf8ToNarrow(std::string_view utf8)
{
    if (!SelectNarrow())
        return SanitizeUtf8(utf8);
    // Ill-formed UTF-8 is first replaced so that iconv only ever rejects characters the
    // codeset lacks; those (U+FFFD included) become '?'.
    const std::string clean = SanitizeUtf8(utf8);
    return Convert(t_iconv.FromUtf8(), clean, "?", true);
}

std::u16string NarrowToUtf16(std::string_view narrow)
{
    if (!SelectNarrow())
        return Utf8ToUtf16(narrow);
    return Utf8ToUtf16(Convert(t_iconv.ToUtf8(), narrow, "\xEF\xBF\xBD", false));
}

std::string Utf16ToNarrow(std::u16string_view wide)
{
    if (!SelectNarrow())
        return Utf16ToUtf8(wide);
    return Convert(t_iconv.FromUtf8(), Utf16ToUtf8(wide), "?", true);
}

// Both directions write into a buffer sized for the worst case and cut it to length once: a
// UTF-8 sequence (or an ill-formed byte, replaced) never gives more UTF-16 units than it has
// bytes, and a UTF-16 unit never more than three UTF-8 bytes. Protocol texts are mostly ASCII;
// per-character appends cost more than the conversion itself.
std::u16string Utf8ToUtf16(std::string_view utf8)
{
    std::u16string out(utf8.size(), u'\0');
    out.resize(Utf8ToUtf16(utf8, out.data()));
    return out;
}

std::size_t Utf8ToUtf16(std::string_view utf8, char16_t* out)
{
    char16_t* o = out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            *o++ = b;
            ++i;
            continue;
        }
        // A whole three-byte sequence (Hangul and most of the BMP) is taken here; anything
        // else, well-formed or not, goes through the full decoder.
        if ((b & 0xF0) == 0xE0 && utf8.size() - i >= 3) {
            const auto b1 = static_cast<unsigned char>(utf8[i + 1]);
            const auto b2 = static_cast<unsigned char>(utf8[i + 2]);
            const char32_t c =
                (char32_t{b & 0x0Fu} << 12) | (char32_t{b1 & 0x3Fu} << 6) | char32_t{b2 & 0x3Fu};
            if ((b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80 && c >= 0x800 && !IsSurrogate(c)) {
                *o++ = static_cast<char16_t>(c);
                i += 3;
                continue;
            }
        }
        char32_t c = DecodeUtf8(utf8, i);
        if (c < 0x10000) {
            *o++ = static_cast<char16_t>(c);
        } else {
            c -= 0x10000;
            *o++ = static_cast<char16_t>(0xD800 | (c >> 10));
            *o++ = static_cast<char16_t>(0xDC00 | (c & 0x3FF));
        }
    }
    return static_cast<std::size_t>(o - out);
}

std::string Utf16ToUtf8(std::u16string_view wide)
{
    std::string out(wide.size() * 3, '\0');
    char* o = out.data();
    for (std::size_t i = 0; i < wide.size();) {
        if (wide[i] < 0x80) {
            *o++ = static_cast<char>(wide[i++]);
            continue;
        }
        const char32_t c = DecodeUtf16(wide, i); // a scalar value, or U+FFFD
        if (c < 0x800) {
            *o++ = static_cast<char>(0xC0 | (c >> 6));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *o++ = static_cast<char>(0xE0 | (c >> 12));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *o++ = static_cast<char>(0xF0 | (c >> 18));
            *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

std::u16string WideToUtf16(std::wstring_view wide)
{
    std::u16string out;
    out.reserve(wide.size());
    for (const wchar_t c : wide)
        AppendUtf16(out, static_cast<char32_t>(c));
    return out;
}

std::wstring Utf16ToWide(std::u16string_view wide)
{
    std::wstring out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size();)
        out.push_back(static_cast<wchar_t>(DecodeUtf16(wide, i)));
    return out;
}

std::u16string Latin1ToUtf16(std::string_view latin1)
{
    std::u16string out;
    out.reserve(latin1.size());
    for (const char c : latin1)
        out.push_back(static_cast<unsigned char>(c));
    return out;
}

} // namespace Platform
