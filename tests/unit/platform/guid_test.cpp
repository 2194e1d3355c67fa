#include "platform/comlite/Guid.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Data4's first two bytes belong to the fourth group of the text, the rest to the fifth: a
// byte-order slip in either shows up here.
constexpr GUID kSample = {
    0x0123ABCD, 0x4567, 0x89EF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
const char16_t kSampleText[] = u"{0123ABCD-4567-89EF-FEDC-BA9876543210}";

TEST(Guid, WritesUpperCaseBraceFormAndReadsItBack)
{
    EXPECT_EQ(GuidToString(kSample), kSampleText);
    char16_t buffer[kGuidStringLength + 1];
    ASSERT_EQ(StringFromGUID2(kSample, buffer, kGuidStringLength + 1), kGuidStringLength + 1);
    EXPECT_EQ(std::u16string(buffer), kSampleText);
    EXPECT_EQ(StringFromGUID2(kSample, buffer, kGuidStringLength), 0); // no room for the NUL

    CLSID read{};
    ASSERT_EQ(CLSIDFromString(kSampleText, &read), S_OK);
    EXPECT_TRUE(IsEqualGUID(read, kSample));
    ASSERT_EQ(CLSIDFromString(u"{0123abcd-4567-89ef-fedc-ba9876543210}", &read), S_OK);
    EXPECT_EQ(read, kSample);
    EXPECT_FALSE(IsEqualGUID(read, GUID{}));
}

TEST(Guid, MalformedTextIsAClassStringErrorAndLeavesTheResult)
{
    const char16_t* cases[] = {
        u"",
        u"0123ABCD-4567-89EF-FEDC-BA9876543210",    // no braces
        u"{0123ABCD-4567-89EF-FEDC-BA9876543210",   // no closing brace
        u"{0123ABCD-4567-89EF-FEDC-BA9876543210}x", // trailing text
        u"{0123ABCD-4567-89EF-FEDC-BA987654321}",   // one digit short
        u"{0123ABCD-4567-89EF-FEDC-BA98765432100}", // one digit long
        u"{0123ABCD-4567-89EF-FEDCBA9876543210-}",  // hyphen moved
        u"{0123ABCD-4567-89EF+FEDC-BA9876543210}",  // wrong separator
        u"{0123ABCG-4567-89EF-FEDC-BA9876543210}",  // not hex
        u"{ 123ABCD-4567-89EF-FEDC-BA9876543210}",  // space
        u"{0123ABCD-4567",                          // cut short
        u"{0123ABCD-",
    };
    for (const char16_t* text : cases) {
        CLSID read = kSample;
        EXPECT_EQ(CLSIDFromString(text, &read), CO_E_CLASSSTRING)
            << std::string(text, text + std::u16string(text).size());
        EXPECT_EQ(read, kSample);
    }
    CLSID read{};
    EXPECT_EQ(CLSIDFromString(nullptr, &read), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromString(kSampleText, nullptr), E_INVALIDARG);
}

} // namespace
