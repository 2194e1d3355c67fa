// The C functions against canned loopback peers: argument checks, the error ledger, how each
// kind of server answer maps to an error number, time limits and the callback rules.
#include "stow.h"

#include "stow/CStowSession.h"
#include "stow/StowErrors.h"
#include "tests/unit/stow/StowTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>

namespace {

using stowtest::CannedServer;
using stowtest::TempDir;

// Owns one session.
struct Session {
    // Null when stow_init refuses its arguments. The destructor still hands it to stow_free, which
    // accepts null, as the argument test below shows.
    stow_session* s = nullptr;
    Session(const std::string& base, const char* credential = "tok",
            stow_progress_callback progress = nullptr, void* user = nullptr)
        : s(stow_init(base.c_str(), credential, progress, user))
    {
    }
    ~Session() { stow_free(s); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    int Error() const { return stow_get_error_number(s); }
    std::string Message() const
    {
        // After a success the message is null, so it is turned into "" for the comparisons.
        const char* m = stow_get_error_message(s);
        return m != nullptr ? m : "";
    }
};

TEST(StowInit, RefusesMalformedAccessTexts)
{
    struct Case {
        const char* base;
        const char* credential;
        bool accepted;
    };
    // The scheme is matched regardless of case, and https is accepted. An empty credential passes,
    // but a null one does not. A base without a host, or one carrying a query, fragment, space or
    // line break, is refused. So is a credential holding CR, LF or a DEL byte.
    const Case cases[] = {
        {"http://127.0.0.1:8080", "t", true},
        {"https://127.0.0.1/store/", "", true},
        {"HTTP://127.0.0.1:1/a/b", "t", true},
        {nullptr, "t", false},
        {"http://127.0.0.1", nullptr, false},
        {"", "t", false},
        {"127.0.0.1:8080", "t", false}, // no scheme
        {"ftp://127.0.0.1/", "t", false},
        {"file:///etc", "t", false},
        {"http://", "t", false},
        {"http://127.0.0.1/a?x=1", "t", false}, // paths are appended: no query
        {"http://127.0.0.1/a#f", "t", false},
        {"http://127.0.0.1/a b", "t", false},
        {"http://127.0.0.1/\r\nX: y", "t", false},
        // The credential goes into a header line: no way to start another one.
        {"http://127.0.0.1", "t\r\nX-Evil: 1", false},
        {"http://127.0.0.1", "t\n", false},
        {"http://127.0.0.1", "t\x7f", false},
    };
    for (const Case& c : cases) {
        stow_session* s = stow_init(c.base, c.credential, nullptr, nullptr);
        // Refused rows yield null, which stow_free takes without harm.
        EXPECT_EQ(s != nullptr, c.accepted)
            << (c.base ? c.base : "(null)") << " / " << (c.credential ? c.credential : "(null)");
        stow_free(s);
    }
}

TEST(StowUrl, StoragePathsAreAppendedPercentEncoded)
{
    struct Case {
        const char* base;
        const char* path;
        const char* url;
    };
    // Base and path are joined by exactly one slash: a missing leading slash is added and "//a"
    // collapses to "/a". Space, '%', '?' and '#' are percent-encoded. Every non-ASCII byte is
    // encoded on its own in uppercase hex, and the unreserved marks -._~ stay as they are.
    const Case cases[] = {
        {"http://h/store", "/a/b.pcm", "http://h/store/a/b.pcm"},
        {"http://h/store", "a/b.pcm", "http://h/store/a/b.pcm"},
        {"http://h", "//a", "http://h/a"},
        {"http://h", "/a b/c%d?e#f", "http://h/a%20b/c%25d%3Fe%23f"},
        {"http://h", "/\xEC\x9D\x8C\xEC\x84\xB1.wav", "http://h/%EC%9D%8C%EC%84%B1.wav"},
        {"http://h", "/-._~", "http://h/-._~"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Stow::CStowSession::JoinUrl(c.base, c.path), c.url) << c.path;
}

TEST(StowErrors, LedgerNumbersAreDistinctAndNeverALibraryCode)
{
    // No ledger number may equal any of these values.
    const std::set<int> libraryCodes = {2, 3, 14, 16, 21, 23, 24, 25, 31, 56, 9999};
    std::set<int> seen;
    // Walks every ledger entry by index. Each number must be unique, have a text and a name, and
    // come back unchanged after conversion to an HRESULT; STOW_OK goes through S_OK.
    for (int i = 0; i < Stow::StowErrorCount(); ++i) {
        const int number = Stow::StowErrorNumberAt(i);
        EXPECT_TRUE(seen.insert(number).second) << number;
        EXPECT_EQ(libraryCodes.count(number), 0u) << number;
        ASSERT_NE(Stow::StowErrorText(number), nullptr) << number;
        ASSERT_NE(Stow::StowErrorName(number), nullptr) << number;
        EXPECT_EQ(Stow::StowErrorFromHResult(
                      number == STOW_OK ? S_OK : Stow::HResultFromStowError(number)),
                  number);
    }
    EXPECT_EQ(seen.count(STOW_ERR_EXISTS), 1u);
    // Numbers outside the ledger, including one past STOW_ERR_BUSY, have no text.
    for (const int outside : {-1, 1, 56, 59, STOW_ERR_BUSY + 1})
        EXPECT_EQ(Stow::StowErrorText(outside), nullptr) << outside;
    // HRESULTs that did not come from the ledger still map to a number: out of memory to
    // STOW_ERR_MEMORY, any other failure to STOW_ERR_PROTOCOL.
    EXPECT_EQ(Stow::StowErrorFromHResult(E_OUTOFMEMORY), STOW_ERR_MEMORY);
    EXPECT_EQ(Stow::StowErrorFromHResult(E_FAIL), STOW_ERR_PROTOCOL);
}

TEST(StowArguments, RefusedBeforeAnyTrafficWithErrorNumber60)
{
    // The peer would answer 201 to anything, so a request that slipped past the checks would show
    // up in Request().
    CannedServer server("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
    TempDir dir;
    stowtest::WriteFile(dir / "f", "x");
    Session session(server.BaseUrl());
    ASSERT_NE(session.s, nullptr);
    const std::string local = dir / "f";
    const std::string out = dir / "out";
    stow_session* const s = session.s;
    const char* const f = local.c_str();
    const char* const o = out.c_str();
    // Each case breaks one argument. Upload is refused with a null local path, an empty remote
    // path, replace 0, or offset 0 instead of -1. Download is refused with mode 3 or -1, length 5
    // instead of -1, or a null path on either side.
    const std::pair<const char*, std::function<int()>> cases[] = {
        {"mkdir null", [&] { return stow_make_directory(s, nullptr); }},
        {"mkdir empty", [&] { return stow_make_directory(s, ""); }},
        {"upload null local", [&] { return stow_upload(s, nullptr, "/x", 1, -1, -1); }},
        {"upload empty remote", [&] { return stow_upload(s, f, "", 1, -1, -1); }},
        {"upload replace 0", [&] { return stow_upload(s, f, "/x", 0, -1, -1); }},
        {"upload offset", [&] { return stow_upload(s, f, "/x", 1, 0, -1); }},
        {"download mode 3", [&] { return stow_download(s, "/x", o, 3, -1, -1); }},
        {"download mode -1", [&] { return stow_download(s, "/x", o, -1, -1, -1); }},
        {"download length", [&] { return stow_download(s, "/x", o, 1, -1, 5); }},
        {"download null local", [&] { return stow_download(s, "/x", nullptr, 1, -1, -1); }},
        {"download null remote", [&] { return stow_download(s, nullptr, o, 1, -1, -1); }},
    };
    for (const auto& [what, call] : cases) {
        EXPECT_EQ(call(), 0) << what;
        EXPECT_EQ(session.Error(), STOW_ERR_ARGUMENT) << what;
        EXPECT_FALSE(session.Message().empty()) << what;
    }
    // No byte reached the peer, and the refused downloads created no "out" file.
    EXPECT_EQ(server.Request(), "");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"f"});

    // With a null session, calls return 0 and the error number reads STOW_ERR_ARGUMENT. The
    // message is null and stow_free is a no-op.
    EXPECT_EQ(stow_make_directory(nullptr, "/a"), 0);
    EXPECT_EQ(stow_get_error_number(nullptr), STOW_ERR_ARGUMENT);
    EXPECT_EQ(stow_get_error_message(nullptr), nullptr);
    stow_free(nullptr);

    // The next success clears the error.
    ASSERT_EQ(stow_make_directory(session.s, "/a"), 1) << session.Message();
    EXPECT_EQ(session.Error(), STOW_OK);
    EXPECT_EQ(stow_get_error_message(session.s), nullptr);
}

TEST(StowRequest, CarriesTheBearerCredentialAndTheCollectionSlash)
{
    CannedServer server("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
    Session session(server.BaseUrl() + "/store/", "s3cret");
    // The base ends in "/store/" and the path starts with a slash, yet the request line must show
    // a single slash. The target also gains a trailing slash because MKCOL creates a collection.
    ASSERT_EQ(stow_make_directory(session.s, "/voice/2024"), 1) << session.Message();
    const std::string request = server.Request();
    // rfind with position 0 only matches at the start, so this checks that the request begins with
    // that line.
    EXPECT_EQ(request.rfind("MKCOL /store/voice/2024/ HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("\r\nAuthorization: Bearer s3cret\r\n"), std::string::npos) << request;
}

// Each answer the server may give to a download, the error number it maps to, and what is
// left locally: never a file under the real name, never a temporary file.
TEST(StowResponses, DownloadFailuresMapToTheirNumbersAndLeaveNoFile)
{
    struct Case {
        const char* response;
        int error;
    };
    // 401 and 403 share STOW_ERR_DENIED. The redirect counts as a plain HTTP error. A body cut
    // short, whether by length or by chunking, is a transfer error, as is a silent close. A status
    // line that is not HTTP is a protocol error.
    const Case cases[] = {
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", STOW_ERR_NOT_FOUND},
        {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n", STOW_ERR_DENIED},
        {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", STOW_ERR_DENIED},
        {"HTTP/1.1 507 Insufficient Storage\r\nContent-Length: 0\r\n\r\n", STOW_ERR_TOO_LARGE},
        {"HTTP/1.1 500 Oops\r\nContent-Length: 4\r\n\r\noops", STOW_ERR_HTTP},
        // Not followed: the credential would travel to wherever the redirect points.
        {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:9/x\r\nContent-Length: 0\r\n\r\n",
         STOW_ERR_HTTP},
        // The body is cut short by the server closing.
        {"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n0123456789", STOW_ERR_TRANSFER},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n", STOW_ERR_TRANSFER},
        {"", STOW_ERR_TRANSFER}, // closed without a word
        {"garbage\r\n\r\n", STOW_ERR_PROTOCOL},
    };
    // Every answer is tried under all three modes. Each run gets its own directory and peer, so
    // leftovers cannot leak into the next case.
    for (int mode = 0; mode <= 2; ++mode) {
        for (const Case& c : cases) {
            TempDir dir;
            CannedServer server(c.response);
            Session session(server.BaseUrl());
            const std::string local = dir / "file.pcm";
            EXPECT_EQ(stow_download(session.s, "/file.pcm", local.c_str(), mode, -1, -1), 0)
                << c.response;
            EXPECT_EQ(session.Error(), c.error) << "mode " << mode << ": " << c.response;
            EXPECT_FALSE(session.Message().empty());
            // Mode 2 keeps what arrived before a break, as documented.
            if (mode != 2 || c.error != STOW_ERR_TRANSFER) {
                EXPECT_TRUE(dir.Entries().empty()) << "mode " << mode << ": " << c.response;
            }
            // The peer counts later connections too, so this also checks that none of these
            // answers triggers a retry.
            EXPECT_LE(server.Connections(), 1);
        }
    }
}

TEST(StowResponses, ReplaceDownloadKeepsTheOldFileWhenTheTransferBreaks)
{
    TempDir dir;
    // 100000 bytes are announced, 10 arrive, then the peer closes: the transfer breaks partway.
    CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n0123456789");
    Session session(server.BaseUrl());
    const std::string local = dir / "voice.pcm";
    stowtest::WriteFile(local, "old");
    // Mode 1 replaces an existing file. After the break the old bytes remain and no temporary file
    // is left beside it.
    EXPECT_EQ(stow_download(session.s, "/voice.pcm", local.c_str(), 1, -1, -1), 0);
    EXPECT_EQ(session.Error(), STOW_ERR_TRANSFER);
    EXPECT_EQ(stowtest::ReadFile(local), "old");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"voice.pcm"});
}

// Mode 2 writes into the name it is given, never through a link planted there: the file the
// link points at keeps its bytes, the link stays, and no request is made.
TEST(StowDownload, InPlaceRefusesASymbolicLink)
{
    TempDir dir;
    const std::string outside = dir / "outside";
    stowtest::WriteFile(outside, "keep");
    std::filesystem::create_directory(dir / "in");
    // Covered twice: a link to an existing file and a dangling link. The remove clears the link
    // planted on the previous pass; on the first pass nothing is there to remove.
    for (const std::string& pointee : {outside, dir / "missing"}) {
        const std::string local = dir / "in/file.pcm";
        std::filesystem::remove(local);
        std::filesystem::create_symlink(pointee, local);
        CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
        Session session(server.BaseUrl());
        EXPECT_EQ(stow_download(session.s, "/file.pcm", local.c_str(), 2, -1, -1), 0) << pointee;
        EXPECT_EQ(session.Error(), STOW_ERR_LOCAL_WRITE) << pointee;
        EXPECT_TRUE(std::filesystem::is_symlink(local)) << pointee;
        // Refused before connecting, so the peer never sees a connection.
        EXPECT_EQ(server.Connections(), 0) << pointee;
    }
    EXPECT_EQ(stowtest::ReadFile(outside), "keep");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in", "outside"}));
}

// A size limit kept by the progress callback: the piece that would cross it is offered before
// it is written, so nothing of it lands, whether the total is announced or not.
struct LimitProbe {
    // limit is the largest byte count allowed. mostLetThrough is the largest done value the
    // callback approved.
    long long limit = 0;
    long long mostLetThrough = 0;
};

int LimitProgress(void* user, long long done, long long total)
{
    auto& probe = *static_cast<LimitProbe*>(user);
    // Returning 0 stops the transfer. With limit 4 and a 10-byte body, a Content-Length answer is
    // refused through its total of 10. A chunked one offers its 10-byte chunk, so done is 10,
    // above 4.
    if (done > probe.limit || total > probe.limit)
        return 0;
    probe.mostLetThrough = std::max(probe.mostLetThrough, done);
    return 1;
}

TEST(StowDownload, ProgressCallbackStopsABodyBeforeItIsWritten)
{
    const char* responses[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na\r\n0123456789\r\n0\r\n\r\n",
    };
    for (int mode = 0; mode <= 2; ++mode) {
        for (const char* response : responses) {
            TempDir dir;
            const std::string local = dir / "file.pcm";
            // Modes 1 and 2 start from an existing file, which must survive untouched.
            if (mode != 0)
                stowtest::WriteFile(local, "old");
            CannedServer server(response);
            LimitProbe probe;
            probe.limit = 4;
            Session session(server.BaseUrl(), "t", &LimitProgress, &probe);
            EXPECT_EQ(stow_download(session.s, "/file.pcm", local.c_str(), mode, -1, -1), 0);
            EXPECT_EQ(session.Error(), STOW_ERR_ABORTED) << mode << ": " << response;
            // No approved call ever reported more than 0 bytes done.
            EXPECT_EQ(probe.mostLetThrough, 0) << mode << ": " << response;
            // Not even mode 2 opened (and so truncated) the file.
            EXPECT_EQ(dir.Entries(),
                      mode == 0 ? std::vector<std::string>{} : std::vector<std::string>{"file.pcm"})
                << mode << ": " << response;
            if (mode != 0) {
                EXPECT_EQ(stowtest::ReadFile(local), "old") << mode << ": " << response;
            }
        }
    }
}

TEST(StowLimits, RefusedConnectionAndStalledServer)
{
    orvtest::RefusingPort refusing;
    Session refused("http://127.0.0.1:" + std::to_string(refusing.Port()));
    EXPECT_EQ(stow_make_directory(refused.s, "/a"), 0);
    // Connecting to the refusing port yields STOW_ERR_CONNECT, not a timeout.
    EXPECT_EQ(refused.Error(), STOW_ERR_CONNECT) << refused.Message();

    // The server takes the request and never answers: given up by the stall limit, shortened
    // here from 30 s to 1 s.
    CannedServer stalled("", /*hold=*/true);
    Session session(stalled.BaseUrl());
    // Reaches the session object behind the C handle to shorten its limits.
    Stow::FromHandle(session.s)->SetLimitsForTesting({1000, 1024, 1});
    TempDir dir;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(stow_download(session.s, "/x", (dir / "x").c_str(), 1, -1, -1), 0);
    EXPECT_EQ(session.Error(), STOW_ERR_TIMEOUT) << session.Message();
    // The 10 s bound leaves room above the shortened limit but would fail if the 30 s default
    // applied.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(dir.Entries().empty());
}

// The callback reaches the session through this probe. Only its first call records the nested
// result and error, and, with freeInside, frees the session.
struct CallbackProbe {
    stow_session* session = nullptr;
    int calls = 0;
    int nestedResult = -1;
    int nestedError = -1;
    bool freeInside = false;
};

int ProbeProgress(void* user, long long, long long)
{
    auto& probe = *static_cast<CallbackProbe*>(user);
    // Only the first progress call nests, so later calls just count.
    if (++probe.calls == 1) {
        probe.nestedResult = stow_make_directory(probe.session, "/nested");
        probe.nestedError = stow_get_error_number(probe.session);
        if (probe.freeInside)
            stow_free(probe.session);
    }
    return 1;
}

TEST(StowCallback, TransferCallsFromInsideAreRefusedAndFreeIsDeferred)
{
    TempDir dir;
    {
        CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
        CallbackProbe probe;
        Session session(server.BaseUrl(), "t", &ProbeProgress, &probe);
        probe.session = session.s;
        ASSERT_EQ(stow_download(session.s, "/a", (dir / "a").c_str(), 1, -1, -1), 1)
            << session.Message();
        EXPECT_EQ(probe.nestedResult, 0);
        // A transfer started inside the callback is refused with STOW_ERR_BUSY instead of running
        // nested.
        EXPECT_EQ(probe.nestedError, STOW_ERR_BUSY);
        EXPECT_EQ(session.Error(), STOW_OK); // the transfer's own outcome
        EXPECT_EQ(stowtest::ReadFile(dir / "a"), "hello");
        // Saved so that the later failing mkdir can be shown not to call progress.
        const int calls = probe.calls;
        EXPECT_GE(calls, 1);
        EXPECT_EQ(stow_make_directory(session.s, "/b"), 0); // server gone; no progress call
        EXPECT_EQ(probe.calls, calls);
    }
    {
        // stow_free inside the callback: the transfer stops, the session goes when it returns
        // (the sanitizers see a use after free or a leak if not).
        CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
        CallbackProbe probe;
        probe.freeInside = true;
        // A raw handle, not a Session wrapper, because the callback frees it and a wrapper would
        // free it a second time.
        probe.session = stow_init(server.BaseUrl().c_str(), "t", &ProbeProgress, &probe);
        ASSERT_NE(probe.session, nullptr);
        // The download reports failure and leaves no file. The handle is not used afterwards,
        // since the callback has freed it.
        EXPECT_EQ(stow_download(probe.session, "/b", (dir / "b").c_str(), 1, -1, -1), 0);
        EXPECT_FALSE(std::filesystem::exists(dir / "b"));
    }
}

} // namespace
