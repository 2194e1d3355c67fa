// The error information a failing member leaves behind: one slot per thread, handed over and
// cleared by GetErrorInfo.
#include "platform/comlite/ClassInfo.h"
#include "platform/comlite/ErrorInfo.h"
#include "platform/comlite/RefPtr.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using Platform::CBstr;
using Platform::CRefPtr;

constexpr IID kSomeInterface = {
    0x12345678, 0x1234, 0x1234, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}};

TEST(ErrorInfo, OneSlotPerThreadHandedOverOnce)
{
    ASSERT_EQ(Platform::Com::ReportError(kSomeInterface, u"Some.Object", u"it broke"), S_OK);

    std::thread([] {
        CRefPtr<IErrorInfo> none;
        EXPECT_EQ(GetErrorInfo(0, none.AdoptOut()), S_FALSE);
        EXPECT_FALSE(none);
    }).join();

    CRefPtr<IErrorInfo> error;
    ASSERT_EQ(GetErrorInfo(0, error.AdoptOut()), S_OK);
    ASSERT_TRUE(error);
    GUID iid{};
    EXPECT_EQ(error->GetGUID(&iid), S_OK);
    EXPECT_EQ(iid, kSomeInterface);
    CBstr source, description, helpFile;
    EXPECT_EQ(error->GetSource(source.AdoptOut()), S_OK);
    EXPECT_EQ(source.View(), u"Some.Object");
    EXPECT_EQ(error->GetDescription(description.AdoptOut()), S_OK);
    EXPECT_EQ(description.View(), u"it broke");
    EXPECT_EQ(error->GetHelpFile(helpFile.AdoptOut()), S_OK);
    EXPECT_EQ(helpFile.get(), nullptr);

    // Taken once: the slot is empty now.
    CRefPtr<IErrorInfo> again;
    EXPECT_EQ(GetErrorInfo(0, again.AdoptOut()), S_FALSE);

    // Set by hand and cleared by a null.
    EXPECT_EQ(SetErrorInfo(0, error.get()), S_OK);
    EXPECT_EQ(SetErrorInfo(0, nullptr), S_OK);
    EXPECT_EQ(GetErrorInfo(0, again.AdoptOut()), S_FALSE);
    EXPECT_EQ(GetErrorInfo(0, nullptr), E_INVALIDARG);
}

} // namespace
