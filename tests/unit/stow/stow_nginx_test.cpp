// The storage client against a stock nginx WebDAV server on 127.0.0.1 (Debian package 'nginx';
// skipped without it). nginx checks the bearer credential, so every request shows it was sent.
#include "stow.h"

#include "tests/unit/stow/NginxServer.h"
#include "tests/unit/stow/StowTestKit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {

using stowtest::ReadFile;
using stowtest::TempDir;
using stowtest::WriteFile;

// Runs the stow client against a real nginx WebDAV server that is started for each test in a
// temporary directory. The server answers 401 to any request whose Authorization header is not
// exactly Bearer plus kCredential. SetUp starts the server and opens a session with Progress as
// the callback and the fixture as its user pointer, and TearDown frees that session before
// stopping the server. Progress records every call, and once bytes have moved it returns what
// onBytes_ answers, so a test can abort a transfer or kill the server partway. Each test then
// compares the local files with the served ones.
constexpr const char* kCredential = "s3cret-token";

class StowNginx : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty result from FindNginx skips every test of the fixture before any directory is
        // made.
        if (stowtest::FindNginx().empty())
            GTEST_SKIP() << "nginx not installed (Debian package 'nginx')";
        ASSERT_TRUE(std::filesystem::create_directory(work_ / "server"));
        ASSERT_TRUE(std::filesystem::create_directory(work_ / "local"));
        // An nginx if-block handed to Start: every request whose Authorization header differs from
        // this exact bearer value gets 401, so any success shows that the credential was sent.
        const std::string check = std::string("if ($http_authorization != \"Bearer ") +
                                  kCredential + "\") { return 401; }";
        // If nginx does not come up, the failure message prints the server's error.log.
        ASSERT_TRUE(nginx_.Start(work_ / "server", check)) << ReadFile(work_ / "server/error.log");
        // this is the user pointer that Progress casts back, so the fixture must outlive the
        // session, and TearDown frees the session first.
        session_ = stow_init(nginx_.BaseUrl().c_str(), kCredential, &StowNginx::Progress, this);
        ASSERT_NE(session_, nullptr);
    }
    void TearDown() override
    {
        stow_free(session_);
        nginx_.Stop();
    }

    // Static so that it fits the C callback signature; user is the fixture given to stow_init.
    // done and total are stored on every call, so a test can check that the last call reported the
    // full size.
    static int Progress(void* user, long long done, long long total)
    {
        auto& self = *static_cast<StowNginx*>(user);
        ++self.progressCalls_;
        self.lastDone_ = done;
        self.lastTotal_ = total;
        // Requiring done > 0 keeps onBytes_ from acting on calls made before any byte has moved.
        // Without onBytes_, or before the first byte, the answer is 1 and the transfer goes on.
        if (done > 0 && self.onBytes_)
            return self.onBytes_();
        return 1;
    }

    int Error() const { return stow_get_error_number(session_); }
    std::string Message() const
    {
        const char* m = stow_get_error_message(session_);
        return m != nullptr ? m : "";
    }
    std::string Local(const std::string& name) const { return work_ / ("local/" + name); }
    // Remote names start with '/', so callers strip it first, as remote.substr(1) does.
    std::string Served(const std::string& name) const { return nginx_.Root() + "/" + name; }
    std::vector<std::string> LocalEntries() const { return work_.Entries("local"); }

    TempDir work_;
    stowtest::NginxServer nginx_;
    stow_session* session_ = nullptr;
    int progressCalls_ = 0;
    // Both start at -2 so that a value left by a real progress call can be told apart from the
    // initial one.
    long long lastDone_ = -2;
    long long lastTotal_ = -2;
    std::function<int()> onBytes_; // called when bytes moved; its answer goes to the library
};

TEST_F(StowNginx, MakeDirectoryTwiceAnswersExistsTheSecondTime)
{
    ASSERT_EQ(stow_make_directory(session_, "/voice"), 1) << Message();
    EXPECT_TRUE(std::filesystem::is_directory(Served("voice")));
    EXPECT_EQ(stow_make_directory(session_, "/voice"), 0);
    EXPECT_EQ(Error(), STOW_ERR_EXISTS) << Message();
    EXPECT_NE(stow_get_error_message(session_), nullptr);

    // A trailing slash is accepted, and the directory appears under the served root without it.
    ASSERT_EQ(stow_make_directory(session_, "/voice/2024/"), 1) << Message();
    EXPECT_TRUE(std::filesystem::is_directory(Served("voice/2024")));
    // The parent /missing does not exist, so creating the child fails with STOW_ERR_NOT_FOUND.
    EXPECT_EQ(stow_make_directory(session_, "/missing/child"), 0);
    EXPECT_EQ(Error(), STOW_ERR_NOT_FOUND) << Message();
    EXPECT_EQ(progressCalls_, 0); // not a transfer
}

TEST_F(StowNginx, UploadThenDownloadInEveryMode)
{
    // 300 * 1024 = 307200 bytes. After each transfer, lastDone_ and lastTotal_ must both equal
    // this count.
    const std::string content = stowtest::Pattern(300 * 1024);
    WriteFile(Local("voice.pcm"), content);
    const std::string remote = "/dir/v\xC3\xB6ice message #1.pcm"; // encoded on the way
    ASSERT_EQ(stow_make_directory(session_, "/dir"), 1) << Message();
    // Mode 1 is also the mode that replaces an existing target in the download below.
    ASSERT_EQ(stow_upload(session_, Local("voice.pcm").c_str(), remote.c_str(), 1, -1, -1), 1)
        << Message();
    // The name, with its space, '#' and non-ASCII bytes, must appear unchanged on the server's
    // disk once the request has been decoded.
    EXPECT_EQ(ReadFile(Served(remote.substr(1))), content);
    EXPECT_GT(progressCalls_, 0);
    EXPECT_EQ(lastDone_, static_cast<long long>(content.size()));
    EXPECT_EQ(lastTotal_, static_cast<long long>(content.size()));

    // Mode 1 replaces an existing file.
    WriteFile(Local("got.pcm"), "old contents");
    // Reset so that the download's progress calls are counted apart from the upload's.
    progressCalls_ = 0;
    ASSERT_EQ(stow_download(session_, remote.c_str(), Local("got.pcm").c_str(), 1, -1, -1), 1)
        << Message();
    EXPECT_EQ(ReadFile(Local("got.pcm")), content);
    EXPECT_GT(progressCalls_, 0);
    EXPECT_EQ(lastDone_, static_cast<long long>(content.size()));
    EXPECT_EQ(lastTotal_, static_cast<long long>(content.size()));

    // Mode 0 creates, and refuses an existing file before any transfer.
    ASSERT_EQ(stow_download(session_, remote.c_str(), Local("new.pcm").c_str(), 0, -1, -1), 1)
        << Message();
    EXPECT_EQ(ReadFile(Local("new.pcm")), content);
    WriteFile(Local("keep.pcm"), "keep");
    EXPECT_EQ(stow_download(session_, remote.c_str(), Local("keep.pcm").c_str(), 0, -1, -1), 0);
    EXPECT_EQ(Error(), STOW_ERR_EXISTS);
    // The refused mode-0 call leaves the existing file's content as it was.
    EXPECT_EQ(ReadFile(Local("keep.pcm")), "keep");

    // Mode 2 writes in place, also to a file that is not replaceable by rename.
    ASSERT_EQ(stow_download(session_, remote.c_str(), Local("got.pcm").c_str(), 2, -1, -1), 1)
        << Message();
    EXPECT_EQ(ReadFile(Local("got.pcm")), content);
    ASSERT_EQ(stow_download(session_, remote.c_str(), "/dev/null", 2, -1, -1), 1) << Message();

    // An empty file travels too.
    WriteFile(Local("empty"), "");
    ASSERT_EQ(stow_upload(session_, Local("empty").c_str(), "/dir/empty", 1, -1, -1), 1)
        << Message();
    ASSERT_EQ(stow_download(session_, "/dir/empty", Local("empty2").c_str(), 1, -1, -1), 1)
        << Message();
    EXPECT_TRUE(std::filesystem::exists(Local("empty2")));
    EXPECT_EQ(ReadFile(Local("empty2")), "");

    // Exactly these six names remain: none of the downloads left a temporary or partial file
    // behind.
    EXPECT_EQ(LocalEntries(), (std::vector<std::string>{"empty", "empty2", "got.pcm", "keep.pcm",
                                                        "new.pcm", "voice.pcm"}));
}

TEST_F(StowNginx, RefusalsGiveTheirNumbersAndLeaveNothing)
{
    WriteFile(Local("f.pcm"), "data");
    // Every mode reports a missing remote file as STOW_ERR_NOT_FOUND, and none of them creates
    // n.pcm.
    for (int mode = 0; mode <= 2; ++mode) {
        EXPECT_EQ(stow_download(session_, "/nowhere.pcm", Local("n.pcm").c_str(), mode, -1, -1), 0);
        EXPECT_EQ(Error(), STOW_ERR_NOT_FOUND) << Message();
    }
    // A missing parent: nginx answers 500 where RFC 4918 asks for 409 (STOW_ERR_NOT_FOUND);
    // callers create the levels first, so only "it failed" matters here.
    EXPECT_EQ(stow_upload(session_, Local("f.pcm").c_str(), "/no/dir/f.pcm", 1, -1, -1), 0);
    EXPECT_EQ(Error(), STOW_ERR_HTTP) << Message();
    EXPECT_NE(Message().find("HTTP 500"), std::string::npos) << Message();
    // A local source that does not exist and, on the next call, a directory both fail as
    // STOW_ERR_LOCAL_READ.
    EXPECT_EQ(stow_upload(session_, Local("missing").c_str(), "/f.pcm", 1, -1, -1), 0);
    EXPECT_EQ(Error(), STOW_ERR_LOCAL_READ) << Message();
    EXPECT_EQ(stow_upload(session_, work_.str().c_str(), "/f.pcm", 1, -1, -1), 0); // a directory
    EXPECT_EQ(Error(), STOW_ERR_LOCAL_READ) << Message();

    ASSERT_EQ(stow_upload(session_, Local("f.pcm").c_str(), "/f.pcm", 1, -1, -1), 1) << Message();
    // The local parent no/dir does not exist, so the receiving side fails with
    // STOW_ERR_LOCAL_WRITE.
    EXPECT_EQ(stow_download(session_, "/f.pcm", Local("no/dir/f.pcm").c_str(), 1, -1, -1), 0);
    EXPECT_EQ(Error(), STOW_ERR_LOCAL_WRITE) << Message();

    // A second session with the wrong credential: nginx answers 401 in both directions, and each
    // answer surfaces as STOW_ERR_DENIED.
    stow_session* wrong = stow_init(nginx_.BaseUrl().c_str(), "wrong", nullptr, nullptr);
    EXPECT_EQ(stow_upload(wrong, Local("f.pcm").c_str(), "/g.pcm", 1, -1, -1), 0);
    EXPECT_EQ(stow_get_error_number(wrong), STOW_ERR_DENIED);
    EXPECT_EQ(stow_download(wrong, "/f.pcm", Local("g.pcm").c_str(), 1, -1, -1), 0);
    EXPECT_EQ(stow_get_error_number(wrong), STOW_ERR_DENIED);
    stow_free(wrong);

    EXPECT_FALSE(std::filesystem::exists(Served("g.pcm")));
    // Only the source file remains: none of the failed downloads created n.pcm, g.pcm or any
    // temporary file.
    EXPECT_EQ(LocalEntries(), std::vector<std::string>{"f.pcm"});
}

TEST_F(StowNginx, ProgressAnswerZeroAbortsBothDirections)
{
    // 8 << 20 = 8388608 bytes, so a progress call with done > 0 can come before the transfer ends
    // and deliver the abort.
    WriteFile(Local("big"), stowtest::Pattern(8 << 20));
    onBytes_ = [] { return 0; };
    EXPECT_EQ(stow_upload(session_, Local("big").c_str(), "/big", 1, -1, -1), 0);
    EXPECT_EQ(Error(), STOW_ERR_ABORTED) << Message();
    // An aborted upload must leave nothing on the server.
    EXPECT_FALSE(std::filesystem::exists(Served("big")));

    // Cleared so that this upload runs to the end and gives the aborted downloads below a source.
    onBytes_ = nullptr;
    ASSERT_EQ(stow_upload(session_, Local("big").c_str(), "/big", 1, -1, -1), 1) << Message();
    onBytes_ = [] { return 0; };
    WriteFile(Local("copy"), "old");
    EXPECT_EQ(stow_download(session_, "/big", Local("copy").c_str(), 1, -1, -1), 0);
    EXPECT_EQ(Error(), STOW_ERR_ABORTED) << Message();
    // The aborted mode-1 download keeps the old content. The aborted mode-0 call after it must not
    // create fresh, which the listing checks.
    EXPECT_EQ(ReadFile(Local("copy")), "old");
    EXPECT_EQ(stow_download(session_, "/big", Local("fresh").c_str(), 0, -1, -1), 0);
    EXPECT_EQ(LocalEntries(), (std::vector<std::string>{"big", "copy"}));
}

// nginx is killed once the first bytes have moved: the transfer fails, and no partial file
// appears under the real name (the existing one stays as it was).
TEST_F(StowNginx, ServerDyingMidTransferLeavesNoPartialFile)
{
    // Far larger than the socket buffers, so most of it is still unsent when nginx dies.
    const int fd = open(Served("huge").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Extends the empty file to 256 << 20 = 268435456 bytes of zeros without writing them.
    ASSERT_EQ(ftruncate(fd, 256ll << 20), 0);
    close(fd);

    WriteFile(Local("huge"), "old");
    // The callback kills the server on the first call with bytes moved but still answers 1, so the
    // failure comes from the lost connection and not from an abort.
    onBytes_ = [this] {
        nginx_.Kill();
        return 1;
    };
    EXPECT_EQ(stow_download(session_, "/huge", Local("huge").c_str(), 1, -1, -1), 0);
    // A connection lost mid-transfer is STOW_ERR_TRANSFER, which is distinct from
    // STOW_ERR_ABORTED.
    EXPECT_EQ(Error(), STOW_ERR_TRANSFER) << Message();
    EXPECT_EQ(ReadFile(Local("huge")), "old");
    EXPECT_EQ(LocalEntries(), std::vector<std::string>{"huge"});

    // And with nobody listening any more, the next call cannot connect.
    onBytes_ = nullptr;
    EXPECT_EQ(stow_download(session_, "/huge", Local("again").c_str(), 1, -1, -1), 0);
    // The failed call creates no "again" file either.
    EXPECT_EQ(Error(), STOW_ERR_CONNECT) << Message();
    EXPECT_EQ(LocalEntries(), std::vector<std::string>{"huge"});
}

TEST_F(StowNginx, ServerDyingMidUploadFails)
{
    // 32 << 20 = 33554432 bytes. Once the server is killed mid-upload, the served root must not
    // hold "big".
    WriteFile(Local("big"), stowtest::Pattern(32 << 20));
    onBytes_ = [this] {
        nginx_.Kill();
        return 1;
    };
    EXPECT_EQ(stow_upload(session_, Local("big").c_str(), "/big", 1, -1, -1), 0);
    EXPECT_EQ(Error(), STOW_ERR_TRANSFER) << Message();
    EXPECT_FALSE(std::filesystem::exists(Served("big")));
}

} // namespace
