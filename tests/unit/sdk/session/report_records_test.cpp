// Cutting and deciphering the text fields of the report, arrival and history records.
#include "sdk/protocol/FieldCipher.h"
#include "sdk/session/ReportRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using Session::CopyField;
using Session::DecipherField;

TEST(ReportRecords, FieldsAreCutToTheirSizeAndNeverSplitACharacter)
{
    // The C/POSIX locale of the test counts as UTF-8.
    struct Case {
        std::string value;
        std::size_t size;
        std::string expected;
    } cases[] = {
        {"", 8, ""},
        {"1234567", 8, "1234567"},  // exact fit: size minus one
        {"12345678", 8, "1234567"}, // one too long
        {std::string(40, '7'), 32, std::string(31, '7')},
        {"123456\xEA\xB0\x80", 8, "123456"}, // a 3-byte character would not fit whole
        {"12345\xEA\xB0\x80", 9, "12345\xEA\xB0\x80"},
        {"\xEA\xB0\x80\xEA\xB0\x80", 5, "\xEA\xB0\x80"},
    };
    for (const Case& c : cases) {
        char field[64];
        std::memset(field, 'X', sizeof field);
        std::memset(field, 0, c.size);
        CopyField(c.value, field, c.size);
        EXPECT_EQ(std::string(field), c.expected) << c.value << " into " << c.size;
        EXPECT_EQ(field[c.size], 'X') << "nothing written past the field";
    }
    char wide[8] = {};
    CopyField(std::u16string(u"JOB-123456789"), wide);
    EXPECT_STREQ(wide, "JOB-123");
}

TEST(ReportRecords, FieldsThatDoNotDecipherComeOutEmpty)
{
    std::string enciphered;
    ASSERT_EQ(Protocol::EncryptField("key", "0101234567", enciphered), S_OK);
    Protocol::CFieldCipher key;
    Protocol::CFieldCipher otherKey;
    ASSERT_EQ(key.SetPassPhrase("key"), S_OK);
    ASSERT_EQ(otherKey.SetPassPhrase("other key"), S_OK);
    EXPECT_EQ(DecipherField(&key, enciphered), "0101234567");
    for (const std::string& wire :
         {std::string(), std::string("0101234567"), enciphered.substr(0, enciphered.size() - 5)})
        EXPECT_EQ(DecipherField(&key, wire), "") << wire;
    // The wrong key fails the padding check in nearly every case; this one is fixed.
    EXPECT_EQ(DecipherField(&otherKey, enciphered), "");
    // No key could be derived.
    EXPECT_EQ(DecipherField(nullptr, enciphered), "");
}

} // namespace
