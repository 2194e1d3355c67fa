// The reader's error table: every code it can return has its own symbol and a sentence fit for
// a one-line message, and a code it does not know still gets a sentence.
#include "xlsbiff/XlsErrors.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>

namespace {

using XlsBiff::ErrorName;
using XlsBiff::Errors;
using XlsBiff::ErrorText;

TEST(XlsErrorsTest, EveryCodeHasItsOwnNameAndASentence)
{
    std::set<std::string> names;
    std::set<std::string> texts;
    for (const XlsBiff::ErrorInfo& row : Errors()) {
        ASSERT_NE(row.name, nullptr);
        ASSERT_NE(row.text, nullptr);
        const std::string name = row.name;
        const std::string text = row.text;
        EXPECT_TRUE(FAILED(row.code)) << name;
        // A second row with the same value would never be found: the lookup must give this row.
        EXPECT_STREQ(ErrorName(row.code), row.name) << name;
        EXPECT_STREQ(ErrorText(row.code), row.text) << name;
        EXPECT_TRUE(names.insert(name).second) << "two rows named " << name;
        EXPECT_TRUE(texts.insert(text).second) << "two rows say \"" << text << "\"";
        // The sentence follows "NAME: " inside a line and is followed by the code.
        ASSERT_FALSE(text.empty()) << name;
        EXPECT_TRUE(std::islower(static_cast<unsigned char>(text.front()))) << name;
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << name;
        EXPECT_NE(text.back(), '.') << name;
        EXPECT_LE(text.size(), 100u) << name;
    }
    EXPECT_GE(names.size(), 20u);
}

TEST(XlsErrorsTest, ReadersCodesAreNamedBySymbol)
{
    const struct {
        HRESULT code;
        const char* name;
    } cases[] = {
        {XlsBiff::STG_E_FILENOTFOUND, "STG_E_FILENOTFOUND"},
        {XlsBiff::XLS_E_TRUNCATED, "XLS_E_TRUNCATED"},
        {XlsBiff::XLS_E_SUBSTREAM, "XLS_E_SUBSTREAM"},
        {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
        {HRESULT_FROM_WIN32(2), "ERROR_FILE_NOT_FOUND"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(ErrorName(c.code), c.name);
    }
}

TEST(XlsErrorsTest, UnknownCodeHasNoNameButASentence)
{
    for (const HRESULT code : {S_OK, E_FAIL, MakeHResult(0x80041B00u), MakeHResult(0x80041BFFu)}) {
        EXPECT_EQ(ErrorName(code), nullptr) << std::hex << code;
        const char* text = ErrorText(code);
        ASSERT_NE(text, nullptr);
        EXPECT_GT(std::strlen(text), 0u);
        for (const XlsBiff::ErrorInfo& row : Errors()) {
            EXPECT_STRNE(text, row.text) << std::hex << code;
        }
    }
}

} // namespace
