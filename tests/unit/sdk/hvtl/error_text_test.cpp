#include "sdk/hvtl/TransportCodes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

using namespace HVTL;

namespace {

TEST(ErrorText, FallbackTextsForCodesWithoutText)
{
    struct Case {
        std::uint32_t code;
        const char* text;
    };
    const Case cases[] = {
        {0x80040200u, "Unknown error 0x80040200"}, // dispatch number would be 0
        {0x80040201u, "IDispatch error #1"},
        {0x80040A00u, "IDispatch error #2048"},
        {0x8004FFFFu, "IDispatch error #65023"},
        {0x800401FFu, "Unknown error 0x800401FF"}, // just below the dispatch range
        {0x80050200u, "Unknown error 0x80050200"}, // just above it
        {0x80001234u, "Unknown error 0x80001234"},
        {0x8007FFFEu, "Unknown error 0x8007FFFE"}, // Win32 number with no text or errno
        {0x00001234u, "Unknown error 0x1234"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CErrorText(MakeHResult(c.code)).str(), c.text) << std::hex << c.code;
}

// What the agent's error answers and pellor-register's messages read from the one ledger: the
// name as the Windows headers spell it and the system's message.
TEST(ErrorText, TheLedgerNamesCodesAndGivesTheSystemsMessage)
{
    struct Case {
        std::uint32_t code;
        const char* name;
        const char* message;
    };
    const Case cases[] = {
        {0x80004005u, "E_FAIL", "Unspecified error"},
        {0x8000FFFFu, "E_UNEXPECTED", "Catastrophic failure"},
        {0x80070057u, "E_INVALIDARG", "The parameter is incorrect"},
        {0x80040154u, "REGDB_E_CLASSNOTREG", "Class not registered"},
        {0x80020006u, "DISP_E_UNKNOWNNAME", "Object doesn't support this property or method"},
        {0x80020009u, "DISP_E_EXCEPTION", "Exception occurred"},
        {0x80010108u, "RPC_E_DISCONNECTED", "The object invoked has disconnected from its clients"},
        {0x80040200u, "SELFREG_E_TYPELIB", nullptr},
        {0x800703F7u, "ERROR_REGISTRY_CORRUPT", nullptr},
    };
    for (const auto& c : cases) {
        const Platform::HResultRow* row = Platform::FindHResult(MakeHResult(c.code));
        ASSERT_NE(row, nullptr) << std::hex << c.code;
        EXPECT_STREQ(row->name, c.name);
        EXPECT_STREQ(row->message, c.message) << c.name;
    }
    EXPECT_EQ(Platform::FindHResult(MakeHResult(0x80001234u)), nullptr);
    // A row with a name only still gives a log line its fallback text.
    EXPECT_EQ(CErrorText(MakeHResult(0x80040200u)).str(), "Unknown error 0x80040200");
}

TEST(ErrorText, CodesTheProjectProducesHaveTheirOwnText)
{
    const HRESULT codes[] = {
        S_OK,
        E_POINTER,
        E_UNEXPECTED,
        E_INVALIDARG,
        E_OUTOFMEMORY,
        E_FAIL,
        E_NOTIMPL,
        STG_E_INVALIDFUNCTION,
        STG_E_INVALIDPOINTER,
        HR_WSAETIMEDOUT,
        HR_WSAEWOULDBLOCK,
        HR_IO_PENDING,
        HR_WSAECONNRESET,
        MakeHResult(0x80070006u), // missing handle
        HRESULT_FROM_WIN32(24),   // message too large for its length field
        HRESULT_FROM_WIN32(995),  // aborted I/O of a stopped session
        HResultFromErrno(ECONNREFUSED),
        HResultFromErrno(ENOMEM),
    };
    for (const HRESULT hr : codes) {
        const std::string text = CErrorText(hr).str();
        SCOPED_TRACE(testing::Message()
                     << std::hex << static_cast<std::uint32_t>(hr) << ": " << text);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find("Unknown error"), std::string::npos);
        EXPECT_EQ(text.find('\n'), std::string::npos);
        EXPECT_EQ(text.find('\r'), std::string::npos);
    }
    EXPECT_NE(CErrorText(E_FAIL).str(), CErrorText(E_POINTER).str());
}

TEST(ErrorText, ErrnoMapsToWinsockAndWin32Numbers)
{
    struct Case {
        int error;
        long win;
    };
    const Case cases[] = {
        {0, 0},
        {ECONNREFUSED, 10061},
        {ETIMEDOUT, 10060},
        {ECONNRESET, 10054},
        {EPIPE, 10054},
        {EWOULDBLOCK, 10035},
        {EAGAIN, 10035},
        {EINPROGRESS, 10035},
        {ECONNABORTED, 10053},
        {ENOTCONN, 10057},
        {EHOSTUNREACH, 10065},
        {ENETUNREACH, 10051},
        {EADDRINUSE, 10048},
        {EADDRNOTAVAIL, 10049},
        {EMSGSIZE, 10040},
        {ENOTSOCK, 10038},
        {EINVAL, 10022},
        {EACCES, 10013},
        {EMFILE, 10024},
        {ESHUTDOWN, 10058},
        {ENOMEM, 8},
        {ENOENT, 2},
        {ECANCELED, 995},
        {EPROTO, EPROTO}, // no counterpart: stays as it is
    };
    for (const auto& c : cases)
        EXPECT_EQ(WinErrorFromErrno(c.error), c.win) << "errno " << c.error;

    EXPECT_EQ(HResultFromErrno(0), S_OK);
    EXPECT_EQ(HResultFromErrno(ETIMEDOUT), MakeHResult(0x8007274Cu));
    EXPECT_EQ(HResultFromErrno(EINPROGRESS), HR_WSAEWOULDBLOCK);
    EXPECT_EQ(HResultFromErrno(ECONNRESET), HR_WSAECONNRESET);
    EXPECT_EQ(HResultFromErrno(ENOMEM), MakeHResult(0x80070008u));

    // A file call's errno keeps the Win32 number a file call has; the rest is shared.
    struct FileCase {
        int error;
        long win;
    };
    const FileCase fileCases[] = {
        {EACCES, 5}, {EMFILE, 4}, {EBADF, 6}, {ENOENT, 2}, {ENOSPC, 112}, {ECONNRESET, 10054},
    };
    for (const auto& c : fileCases)
        EXPECT_EQ(WinErrorFromErrno(c.error, Platform::ErrnoFrom::File), c.win) << c.error;
    EXPECT_NE(CErrorText(HResultFromErrno(EACCES, Platform::ErrnoFrom::File)).str(), "")
        << "a file call's number has a text as well";
}

// Whatever errno a system call fails with, its HRESULT must read as a real reason in a log
// line, never as "Unknown error".
TEST(ErrorText, EveryErrnoGivesARealText)
{
    for (int e = 1; e <= 133; ++e) {
        char buffer[128];
        const std::string system = strerror_r(e, buffer, sizeof(buffer));
        if (system.rfind("Unknown error", 0) == 0)
            continue; // a hole in the errno numbering
        const std::string text = CErrorText(HResultFromErrno(e)).str();
        EXPECT_FALSE(text.empty()) << e;
        EXPECT_EQ(text.rfind("Unknown error", 0), std::string::npos) << e << " " << system;
    }
    // Without a text of the project's own, the system's words are used.
    EXPECT_EQ(CErrorText(HResultFromErrno(EPROTO)).str(), std::strerror(EPROTO));
    EXPECT_EQ(CErrorText(HResultFromErrno(EIO)).str(), std::strerror(EIO));
}

} // namespace
