/*
 * Tests the conversions between UTF-8, UTF-16, wide strings, Latin-1 and the calling thread's
 * narrow code set. The Unicode conversions must replace each maximal ill-formed subpart or
 * unpaired surrogate with one U+FFFD, and must round-trip every scalar value. The narrow
 * conversions are checked under the C locale, where narrow text counts as UTF-8. They are also
 * checked under an EUC-KR locale switched in for this thread only by ScopedThreadLocale; those
 * tests skip with the hint when the locale is absent. The last test pins that the code set is read
 * from the calling thread at every call.
 */
#include "platform/text/CodePage.h"

#include "tests/unit/platform/ScopedThreadLocale.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace std::string_literals;
using namespace Platform;

namespace {

// Hangul "han-guk-eo" in EUC-KR and UTF-8.
const std::string kKoreanEuc = "\xC7\xD1\xB1\xB9\xBE\xEE";
const std::string kKoreanUtf8 = "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4";
const std::u16string kKoreanUtf16 = u"\uD55C\uAD6D\uC5B4";

// A named pair of equivalent texts. The first table converts utf8 to utf16 and the second converts
// utf16 to utf8, so in each table only the converted-to side holds replacements.
struct Utf8Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

TEST(CodePage, Utf8ToUtf16DecodesAndReplacesMaximalSubparts)
{
    // The replacement rows follow maximal subparts. C0 can never begin a well-formed sequence, so
    // "overlong slash" yields one U+FFFD per byte. A cut-off E2 82 is one subpart and yields a
    // single U+FFFD, whether it ends the text or is followed by another lead byte.
    const Utf8Case cases[] = {
        {"empty", "", u""},
        {"ascii", "abc", u"abc"},
        {"embedded nul", "a\0b"s, u"a\0b"s},
        {"hangul", kKoreanUtf8, kKoreanUtf16},
        {"supplementary", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"highest code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
        {"stray continuation", "a\x80z", u"a\uFFFDz"},
        {"truncated at end", "a\xE2\x82", u"a\uFFFD"},
        {"truncated before ascii", "\xE2\x82z", u"\uFFFDz"},
        {"truncated before lead", "\xE2\x82\xE2\x82\xAC", u"\uFFFD\u20AC"},
        {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"never valid byte", "\xFF", u"\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.name;
        // Into a buffer of the input's length, never written past the units it counts.
        std::u16string buffer(c.utf8.size() + 1, u'#');
        // The buffer has one unit more than the input has bytes, because no UTF-8 byte produces
        // more than one UTF-16 unit, and it is pre-filled with '#'. Cutting it to the returned
        // count plus one must leave exactly one '#' at the end; that holds only if nothing past
        // the counted units was written.
        buffer.resize(Utf8ToUtf16(c.utf8, buffer.data()) + 1);
        EXPECT_EQ(buffer, c.utf16 + u'#') << c.name;
        // Well-formed input round-trips; ill-formed input comes back as its replacement.
        EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(Utf8ToUtf16(c.utf8))), c.utf16) << c.name;
    }
}

TEST(CodePage, Utf16ToUtf8ReplacesUnpairedSurrogates)
{
    // Each unpaired surrogate, high or low, becomes the three-byte UTF-8 form of U+FFFD. In "two
    // highs then low" only the first high is unpaired, and the second high pairs with the low.
    const Utf8Case cases[] = {
        {"pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"high at end", "a\xEF\xBF\xBD", u"a\xD83D"},
        {"high before ascii", "\xEF\xBF\xBDz", u"\xD83Dz"},
        {"lone low", "\xEF\xBF\xBDz", u"\xDE00z"},
        {"reversed pair", "\xEF\xBF\xBD\xEF\xBF\xBD", u"\xDE00\xD83D"},
        {"two highs then low", "\xEF\xBF\xBD\xF0\x9F\x98\x80", u"\xD83D\xD83D\xDE00"},
        {"embedded nul", "a\0b"s, u"a\0b"s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.name;
}

TEST(CodePage, EveryScalarValueRoundTripsThroughAllUnicodeForms)
{
    std::wstring all;
    // Surrogates are left out because they are not scalar values, so 0x110000 − 0x800 = 1,112,064
    // code points go in.
    for (wchar_t c = 0; c <= 0x10FFFF; ++c) {
        if (c < 0xD800 || c > 0xDFFF)
            all.push_back(c);
    }
    const std::u16string utf16 = WideToUtf16(all);
    const std::string utf8 = Utf16ToUtf8(utf16);
    EXPECT_EQ(Utf8ToUtf16(utf8), utf16);
    EXPECT_TRUE(Utf16ToWide(Utf8ToUtf16(utf8)) == all);
}

TEST(CodePage, WideOutsideUnicodeBecomesReplacement)
{
    const std::wstring bad = {L'a', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000),
                              static_cast<wchar_t>(-1)};
    // A lone surrogate, the value one past U+10FFFF and the all-ones value are each replaced by
    // one U+FFFD. A leading low surrogate in UTF-16 is replaced the same way.
    EXPECT_EQ(WideToUtf16(bad), u"a\uFFFD\uFFFD\uFFFD");
    EXPECT_TRUE(Utf16ToWide(u"\xDC00x") == L"\uFFFDx");
}

TEST(CodePage, Latin1HighBytesAreNotSignExtended)
{
    // E9 and FF would be negative if read through a signed char; the expected U+00E9 and U+00FF
    // show each byte maps to the code point of the same value.
    EXPECT_EQ(Latin1ToUtf16("caf\xE9\xFF"), u"caf\u00E9\u00FF");
}

TEST(CodePage, UnderCLocaleNarrowIsUtf8AndStaysWellFormed)
{
    // Under the C locale well-formed narrow text passes through every direction unchanged, because
    // narrow counts as UTF-8 here.
    ScopedThreadLocale c("C");
    ASSERT_TRUE(c.ok());
    EXPECT_TRUE(NarrowIsUtf8());
    EXPECT_EQ(NarrowToUtf8(kKoreanUtf8), kKoreanUtf8);
    EXPECT_EQ(Utf8ToNarrow(kKoreanUtf8), kKoreanUtf8);
    EXPECT_EQ(NarrowToUtf16(kKoreanUtf8), kKoreanUtf16);
    EXPECT_EQ(Utf16ToNarrow(kKoreanUtf16), kKoreanUtf8);
    // Bytes that are not UTF-8 must not leave as "UTF-8" (they end up in XML on the wire).
    EXPECT_EQ(NarrowToUtf8("a\xC7\xD1z"), "a\xEF\xBF\xBD\xEF\xBF\xBDz");
    // Even on the UTF-8 path, bytes are checked and not copied blindly: FF is never valid, so it
    // becomes one U+FFFD.
    EXPECT_EQ(Utf8ToNarrow("a\xFF"), "a\xEF\xBF\xBD");
    // The s suffix keeps the embedded NUL inside the std::string, and the result must keep it too
    // rather than stopping there.
    EXPECT_EQ(NarrowToUtf8("a\0b"s), "a\0b"s);
}

struct NarrowCase {
    const char* name;
    std::string narrow;
    std::string utf8;
};

TEST(CodePage, EucKrNarrowToUtf8)
{
    ScopedThreadLocale euc(ORVMSG_EUCKR_LOCALE);
    if (!euc.ok())
        GTEST_SKIP() << ORVMSG_EUCKR_HINT;
    // Confirms the switch reached the converter, so the cases below really exercise the EUC-KR
    // path.
    ASSERT_FALSE(NarrowIsUtf8());
    // A lead byte with no trail byte at the end, and a byte that EUC-KR never uses, each become
    // one U+FFFD in the UTF-8 output.
    const NarrowCase cases[] = {
        {"hangul and ascii", kKoreanEuc + " ok", kKoreanUtf8 + " ok"},
        {"embedded nul", "\xC7\xD1\0\xC7\xD1"s, "\xED\x95\x9C\0\xED\x95\x9C"s},
        {"lead byte at end", "a\xC7", "a\xEF\xBF\xBD"},
        {"invalid byte", "a\xFFz", "a\xEF\xBF\xBDz"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NarrowToUtf8(c.narrow), c.utf8) << c.name;
        EXPECT_EQ(NarrowToUtf16(c.narrow), Utf8ToUtf16(c.utf8)) << c.name;
    }
}

TEST(CodePage, EucKrFromUtf8ReplacesWhatTheCodesetLacks)
{
    ScopedThreadLocale euc(ORVMSG_EUCKR_LOCALE);
    if (!euc.ok())
        GTEST_SKIP() << ORVMSG_EUCKR_HINT;
    // Going the other way, every character EUC-KR lacks and every ill-formed UTF-8 subpart becomes
    // one '?'. A four-byte character gives one '?', and a cut-off E2 82 also gives one.
    const NarrowCase cases[] = {
        {"hangul and ascii", kKoreanEuc + " ok", kKoreanUtf8 + " ok"},
        {"emoji", "\xC7\xD1?z", "\xED\x95\x9C\xF0\x9F\x98\x80z"},
        {"ill-formed utf-8", "a?z", "a\xFFz"},
        {"truncated utf-8 at end", "a?", "a\xE2\x82"},
        {"embedded nul", "\xC7\xD1\0x"s, "\xED\x95\x9C\0x"s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToNarrow(c.utf8), c.narrow) << c.name;
        EXPECT_EQ(Utf16ToNarrow(Utf8ToUtf16(c.utf8)), c.narrow) << c.name;
    }
    EXPECT_EQ(Utf16ToNarrow(u"\xD83Dz"), "?z"); // unpaired surrogate
}

TEST(CodePage, EucKrLongTextSurvivesOutputGrowth)
{
    ScopedThreadLocale euc(ORVMSG_EUCKR_LOCALE);
    if (!euc.ok())
        GTEST_SKIP() << ORVMSG_EUCKR_HINT;
    std::string narrow, utf8;
    // 5000 repetitions give 6 × 5000 = 30,000 EUC-KR bytes against 9 × 5000 = 45,000 UTF-8 bytes.
    // The output is therefore half again as long as the input in one direction and two thirds of
    // it in the other.
    for (int i = 0; i < 5000; ++i) {
        narrow += kKoreanEuc;
        utf8 += kKoreanUtf8;
    }
    EXPECT_EQ(NarrowToUtf8(narrow), utf8);
    EXPECT_EQ(Utf8ToNarrow(utf8), narrow);
}

TEST(CodePage, CodesetBelongsToTheCallingThread)
{
    ScopedThreadLocale euc(ORVMSG_EUCKR_LOCALE);
    if (!euc.ok())
        GTEST_SKIP() << ORVMSG_EUCKR_HINT;
    ASSERT_EQ(Utf8ToNarrow(kKoreanUtf8), kKoreanEuc);

    bool otherIsUtf8 = false;
    std::string otherNarrow;
    // The new thread never calls uselocale, so it runs under the global locale, which the test
    // expects to count as UTF-8.
    std::thread([&] {
        otherIsUtf8 = NarrowIsUtf8();
        otherNarrow = Utf8ToNarrow(kKoreanUtf8);
    }).join();
    EXPECT_TRUE(otherIsUtf8);
    EXPECT_EQ(otherNarrow, kKoreanUtf8);

    // Switching this thread's locale takes effect at once (no stale converter).
    {
        ScopedThreadLocale c("C");
        EXPECT_EQ(Utf8ToNarrow(kKoreanUtf8), kKoreanUtf8);
    }
    // Leaving the inner scope restores EUC-KR, and the converter must follow the restore as well
    // as the switch.
    EXPECT_EQ(Utf8ToNarrow(kKoreanUtf8), kKoreanEuc);
}

} // namespace
