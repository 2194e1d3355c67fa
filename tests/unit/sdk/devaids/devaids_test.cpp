// The development aids against the real shared library: the library attaches itself at load, so
// the aids act on its one state, and the cipher aids keep the buffer rules of their header.
#include "sdk/devaids/ORVDevAids.h"

#include "server/MessageServer.h"
#include "stow/StowErrors.h"
#include "tests/support/TempFolder.h"
#include "tests/unit/xlsbiff/XlsTestKit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

TEST(DevAids, TheLibraryAttachedItselfAtLoad)
{
    // No export was called before this line: only the load-time attach can answer.
    ASSERT_STREQ(ORVDevResultCodeName(ORV_ERR_INVALID_ARG), "ORV_ERR_INVALID_ARG");
    EXPECT_STREQ(ORVDevResultCodeName(ORV_OK), "ORV_OK");
    EXPECT_EQ(ORVDevResultCodeName(7), nullptr) << "a server result passed through";
    EXPECT_NE(std::strstr(ORVDevResultCodeText(7), "passed through"), nullptr);
    // A storage error number passed through by the storage exports reads with the storage
    // client's own name and text.
    EXPECT_STREQ(ORVDevResultCodeName(STOW_ERR_NOT_FOUND), "STOW_ERR_NOT_FOUND");
    EXPECT_STREQ(ORVDevResultCodeText(STOW_ERR_NOT_FOUND), Stow::StowErrorText(STOW_ERR_NOT_FOUND));
}

TEST(DevAids, TimersRoundTripAndRefuseZero)
{
    ORV_DEV_TIMERS saved{};
    ASSERT_EQ(ORVDevGetTimers(&saved), ORV_OK);
    EXPECT_EQ(saved.pingMs, 180000u);

    const ORV_DEV_TIMERS shorter = {100, 200, 300, 400, 500};
    ASSERT_EQ(ORVDevSetTimers(&shorter), ORV_OK);
    ORV_DEV_TIMERS read{};
    ASSERT_EQ(ORVDevGetTimers(&read), ORV_OK);
    EXPECT_EQ(std::memcmp(&read, &shorter, sizeof read), 0);

    for (int zeroed = 0; zeroed < 5; ++zeroed) {
        ORV_DEV_TIMERS bad = shorter;
        reinterpret_cast<std::uint32_t*>(&bad)[zeroed] = 0;
        EXPECT_EQ(ORVDevSetTimers(&bad), ORV_ERR_INVALID_ARG) << "field " << zeroed;
    }
    EXPECT_EQ(ORVDevSetTimers(nullptr), ORV_ERR_INVALID_ARG);
    EXPECT_EQ(ORVDevGetTimers(nullptr), ORV_ERR_INVALID_ARG);
    ASSERT_EQ(ORVDevGetTimers(&read), ORV_OK);
    EXPECT_EQ(std::memcmp(&read, &shorter, sizeof read), 0) << "a refused set changed nothing";
    ASSERT_EQ(ORVDevSetTimers(&saved), ORV_OK);
}

// A connection of the client library to the local server in this process, with the demo
// account; ended (the handle closed, the server stopped) with the object.
class LocalSession {
public:
    LocalSession()
    {
        EXPECT_EQ(server_.Start(), S_OK);
        ::setenv("ORVMSG_RECOMMEND", server_.RecommendHostPort().c_str(), 1);
        const OrvServer::Account& a = OrvServer::DemoAccount();
        EXPECT_EQ(ORVConnect(a.serviceProviderId.c_str(), a.endUserId.c_str(), a.keyText.c_str(),
                             a.authTicket.c_str(), a.authKey, "devaids", &handle_),
                  ORV_OK);
    }
    ~LocalSession()
    {
        Close();
        server_.Stop();
        ::unsetenv("ORVMSG_RECOMMEND");
    }
    int Handle() const { return handle_; }
    void Close()
    {
        if (handle_ != 0)
            ORVClose(handle_);
        handle_ = 0;
    }

private:
    OrvServer::CMessageServer server_{OrvServer::ServerOptions{}};
    int handle_ = 0;
};

TEST(DevAids, ServerSessionIdOfTheLibrarysOwnHandle)
{
    char id[64] = "untouched";
    EXPECT_EQ(ORVDevServerSessionId(12345, id, sizeof id), ORV_ERR_INVALID_HANDLE);
    EXPECT_STREQ(id, "untouched");

    LocalSession session;
    const int handle = session.Handle();
    ASSERT_NE(handle, 0);
    ASSERT_EQ(ORVDevServerSessionId(handle, id, sizeof id), ORV_OK);
    EXPECT_GT(std::strlen(id), 0u);
    const std::string full = id;
    char shortBuffer[2] = {'x', 'y'};
    EXPECT_EQ(ORVDevServerSessionId(handle, shortBuffer, sizeof shortBuffer), ORV_ERR_INVALID_ARG);
    EXPECT_EQ(shortBuffer[0], 'x');
    EXPECT_EQ(ORVDevServerSessionId(handle, nullptr, 0), ORV_ERR_INVALID_ARG);
    session.Close();
    EXPECT_EQ(ORVDevServerSessionId(handle, id, sizeof id), ORV_ERR_INVALID_HANDLE);
    EXPECT_EQ(full, id) << "a failed call leaves the buffer";
}

// A workbook send leaves each message's sheet row and receivers on its handle, for a tool's
// labels: rows as the reader numbers them (a gap stays a gap), the buffer rules of the header,
// and nothing left over from an earlier send once a workbook cannot be used.
TEST(DevAids, WorkbookRowsOfTheHandlesLastWorkbookSend)
{
    char text[256] = "untouched";
    std::size_t length = 99;
    EXPECT_EQ(ORVDevWorkbookRows(12345, text, sizeof text, &length), ORV_ERR_INVALID_HANDLE);
    EXPECT_STREQ(text, "untouched");

    std::filesystem::path folder;
    EXPECT_TRUE(orvtest::MakeTempFolder("devaids-rows", folder));
    XlsTest::Biff biff;
    biff.Globals({u"01011112222", u"first", u"0102|0103", u"third"});
    biff.Bof(0x0010).Dims(3, 2);
    biff.LabelSst(0, 0, 0).LabelSst(0, 1, 1);
    biff.LabelSst(2, 0, 2).LabelSst(2, 1, 3);
    biff.Eof();
    ASSERT_TRUE(XlsTest::WriteWorkbook((folder / "book.xls").string(), biff));

    LocalSession session;
    const int handle = session.Handle();
    ASSERT_NE(handle, 0);
    ASSERT_EQ(ORVDevWorkbookRows(handle, text, sizeof text, &length), ORV_OK);
    EXPECT_STREQ(text, "") << "no workbook sent yet";
    EXPECT_EQ(length, 0u);

    char content[] = "the rows give their own";
    ORV_MESSAGE templ{};
    templ.MessageType = 1;
    templ.MessageSubType = 1;
    templ.Content = content;
    std::strcpy(templ.Subject, "rows");
    const std::wstring path = (folder / "book.xls").wstring();
    std::vector<char> items(256);
    ORV_SEND_RESULT result{};
    result.ItemText = items.data();
    result.ItemTextSize = static_cast<int>(items.size());
    ASSERT_EQ(ORVSendMessage(handle, &templ, 1, path.c_str(), true, &result), ORV_OK);
    const std::string expected = "0\t01011112222\n2\t0102|0103\n";
    ASSERT_EQ(ORVDevWorkbookRows(handle, text, sizeof text, &length), ORV_OK);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(length, expected.size());

    // Too small by the NUL: refused, the buffer untouched, the size needed given.
    std::string small(expected.size(), 'x');
    EXPECT_EQ(ORVDevWorkbookRows(handle, small.data(), small.size(), &length), ORV_ERR_INVALID_ARG);
    EXPECT_EQ(small, std::string(expected.size(), 'x'));
    EXPECT_EQ(length, expected.size() + 1);
    EXPECT_EQ(ORVDevWorkbookRows(handle, nullptr, 0, nullptr), ORV_ERR_INVALID_ARG);

    // A workbook that cannot be read leaves no rows of the send before it.
    std::ofstream(folder / "book.xls") << "not a workbook";
    EXPECT_EQ(ORVSendMessage(handle, &templ, 1, path.c_str(), true, &result), ORV_ERR_WORKBOOK);
    ASSERT_EQ(ORVDevWorkbookRows(handle, text, sizeof text, &length), ORV_OK);
    EXPECT_STREQ(text, "");

    session.Close();
    EXPECT_EQ(ORVDevWorkbookRows(handle, text, sizeof text, &length), ORV_ERR_INVALID_HANDLE);
    std::filesystem::remove_all(folder);
}

TEST(DevAidsCipher, BufferRulesAndRoundTrip)
{
    // Too small: the size needed with the NUL, the buffer untouched.
    char tiny[4] = "abc";
    std::size_t length = 0;
    ASSERT_EQ(ORVDevEncryptField("k", "010|020", tiny, sizeof tiny, &length),
              ORV_DEV_E_NOT_SUFFICIENT_BUFFER);
    EXPECT_EQ(length, 25u) << "one block of cipher text is 24 Base64 characters";
    EXPECT_STREQ(tiny, "abc");

    char encoded[25];
    ASSERT_EQ(ORVDevEncryptField("k", "010|020", encoded, sizeof encoded, &length), S_OK);
    EXPECT_EQ(length, 24u);
    char plain[32];
    ASSERT_EQ(ORVDevDecryptField("k", encoded, plain, sizeof plain, &length), S_OK);
    EXPECT_STREQ(plain, "010|020");
    EXPECT_EQ(ORVDevDecryptField("wrong", encoded, plain, sizeof plain, &length),
              ORV_DEV_NTE_BAD_DATA);
    EXPECT_EQ(ORVDevEncryptField(nullptr, "x", plain, sizeof plain, &length), E_INVALIDARG);
}

TEST(DevAidsCipher, SplitLaysTheTokensEndToEnd)
{
    struct Case {
        const char* plain;
        HRESULT hr;
        std::size_t count;
        std::string tokens; // each followed by its NUL
    };
    const Case cases[] = {
        {"a|bb||c|", S_OK, 3, std::string("a\0bb\0c\0", 7)},
        {"||", S_OK, 0, std::string("\0", 1)},
        {"abc", S_FALSE, 0, ""},
    };
    for (const Case& c : cases) {
        char encoded[64];
        ASSERT_EQ(ORVDevEncryptField("k", c.plain, encoded, sizeof encoded, nullptr), S_OK);
        char out[64];
        std::memset(out, '#', sizeof out);
        std::size_t length = 0, count = 99;
        EXPECT_EQ(ORVDevDecryptAndSplit("k", encoded, out, sizeof out, &length, &count), c.hr)
            << c.plain;
        EXPECT_EQ(count, c.count) << c.plain;
        if (c.hr == S_OK) {
            EXPECT_EQ(length + 1, c.tokens.size()) << c.plain;
            EXPECT_EQ(std::string(out, c.tokens.size()), c.tokens) << c.plain;
        } else {
            EXPECT_EQ(out[0], '#') << "nothing written for " << c.plain;
        }
    }
}

} // namespace

namespace {

// The version record read back from the very file the process mapped: the header's version
// with a zero fourth part, as the build writes it.
TEST(DevAids, LibraryFileVersionIsTheMappedFilesRecord)
{
    char path[4096];
    char version[64];
    ASSERT_EQ(ORVDevLibraryFileVersion(path, sizeof path, version, sizeof version), ORV_OK);
    EXPECT_NE(std::strstr(path, "libORVMSG_VAVU.so"), nullptr) << path;
    EXPECT_STREQ(version, ORVMSG_VERSION_TEXT ".0");

    char small[4] = "abc";
    EXPECT_EQ(ORVDevLibraryFileVersion(path, sizeof path, small, sizeof small),
              ORV_ERR_INVALID_ARG);
    EXPECT_STREQ(small, "abc") << "a short buffer is left untouched";
    EXPECT_EQ(ORVDevLibraryFileVersion(nullptr, 0, version, sizeof version), ORV_ERR_INVALID_ARG);
}

} // namespace
