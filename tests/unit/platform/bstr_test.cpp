/*
 * Checks the BSTR functions and the CBstr owner against the layout they share. That layout is a
 * four-byte byte count just before the text pointer, then the text, then one whole NUL character.
 * Allocation, length queries, reallocation and freeing are each driven with null sources, odd byte
 * counts, lengths too large for the prefix and sources that overlap their own target. CBstr is
 * checked for how ownership moves through Copy, Attach, Detach, AdoptOut and move.
 */
#include "platform/comlite/Bstr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Reads the count stored in the four bytes just before the text pointer. memcpy is used so the
// read needs no alignment and no type pun. For u"abc" the count is 3 units × 2 bytes = 6.
std::uint32_t PrefixOf(BSTR b)
{
    std::uint32_t n;
    std::memcpy(&n, reinterpret_cast<const char*>(b) - 4, 4);
    return n;
}

TEST(Bstr, PrefixCountsBytesAndTheTextEndsInANulCharacter)
{
    BSTR b = SysAllocString(u"abc");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(PrefixOf(b), 6u);
    EXPECT_EQ(SysStringLen(b), 3u);
    EXPECT_EQ(SysStringByteLen(b), 6u);
    EXPECT_EQ(b[3], u'\0');
    SysFreeString(b);

    // Embedded NULs: only the prefix says where the text ends.
    const char16_t withNul[] = {u'a', u'\0', u'b'};
    b = SysAllocStringLen(withNul, 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 3u);
    EXPECT_EQ(std::u16string(b, 3), std::u16string(withNul, 3));
    EXPECT_EQ(b[3], u'\0');
    SysFreeString(b);
}

TEST(Bstr, NullSourcesAndOddByteLengths)
{
    BSTR zeroed = SysAllocStringLen(nullptr, 4);
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(SysStringLen(zeroed), 4u);
    // Reading five units covers the four requested units plus the terminator, so a null source
    // must give zero-filled text and not leftover memory.
    EXPECT_EQ(std::u16string(zeroed, 5), std::u16string(5, u'\0'));
    SysFreeString(zeroed);

    BSTR odd = SysAllocStringByteLen("abc", 3);
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(SysStringByteLen(odd), 3u);
    // Three bytes make one whole char16_t with one byte left over, so the length in units rounds
    // down: 3 / 2 = 1.
    EXPECT_EQ(SysStringLen(odd), 1u);
    EXPECT_EQ(std::memcmp(odd, "abc\0\0", 5), 0); // the byte count is followed by a whole NUL
    SysFreeString(odd);

    BSTR empty = SysAllocString(u"");
    ASSERT_NE(empty, nullptr); // an empty string is not the null BSTR
    EXPECT_EQ(SysStringLen(empty), 0u);
    SysFreeString(empty);

    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);
}

TEST(Bstr, LengthsBeyondThePrefixFailWithoutAllocating)
{
    // The requested size cannot be held in the 32-bit prefix, so the call is refused instead of
    // wrapping to a small allocation.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr); // 2^32 bytes
    EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
    BSTR kept = SysAllocString(u"kept");
    // A failed reallocation returns 0 and leaves the old string in place, as the next check
    // confirms.
    EXPECT_EQ(SysReAllocStringLen(&kept, nullptr, 0x80000000u), 0);
    EXPECT_EQ(std::u16string(kept), u"kept");
    SysFreeString(kept);
}

TEST(Bstr, ReAllocAcceptsItsOwnTextAsSource)
{
    BSTR b = SysAllocString(u"hello world");
    // b + 6 points into b's own buffer, so the new text has to be taken before the old buffer is
    // given up; the expected "world" shows it was.
    ASSERT_EQ(SysReAllocString(&b, b + 6), 1);
    EXPECT_EQ(std::u16string(b), u"world");
    ASSERT_EQ(SysReAllocStringLen(&b, b, 3), 1);
    EXPECT_EQ(std::u16string(b), u"wor");
    // Reallocating from a null source frees the string and leaves b null, so nothing is left to
    // free at the end.
    ASSERT_EQ(SysReAllocString(&b, nullptr), 1);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(SysReAllocString(nullptr, u"x"), 0);
}

TEST(CBstr, OwnsOneStringAndCopiesOnlyWhenAsked)
{
    Platform::CBstr text;
    ASSERT_EQ(text.AssignUtf8("한글 ok"), S_OK);
    EXPECT_EQ(text.View(), u"한글 ok");
    EXPECT_EQ(text.ToUtf8(), "한글 ok");

    Platform::CBstr copy;
    copy.Attach(text.Copy());
    ASSERT_NE(copy.get(), nullptr);
    EXPECT_NE(copy.get(), text.get());
    EXPECT_EQ(copy.View(), text.View());

    // The move hands over the pointer itself. Length counts the five UTF-16 units of "한글 ok": two
    // Hangul syllables, a space and two letters.
    Platform::CBstr moved = std::move(copy);
    // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move): moved-from is null
    EXPECT_EQ(copy.get(), nullptr);
    EXPECT_EQ(moved.Length(), 5u);

    BSTR raw = moved.Detach();
    EXPECT_EQ(moved.get(), nullptr);
    *moved.AdoptOut() = raw; // as an out-parameter hands one over
    moved = std::move(text); // the adopted string is freed here
    EXPECT_EQ(moved.ToUtf8(), "한글 ok");

    Platform::CBstr empty;
    ASSERT_EQ(empty.AssignUtf8(""), S_OK);
    EXPECT_NE(empty.get(), nullptr);
    // Copy of an empty owner gives null, while AssignUtf8 of "" gives a non-null empty string,
    // keeping null and empty apart.
    EXPECT_EQ(Platform::CBstr().Copy(), nullptr);
    EXPECT_EQ(Platform::CBstr().ToUtf8(), "");
}

} // namespace
