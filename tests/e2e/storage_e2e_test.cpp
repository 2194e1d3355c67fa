// File storage end to end: ORVUpload, ORVUploadData and ORVDownload against the in-process
// server's storage endpoint and conversions.
#include "tests/e2e/SessionFixture.h"

#include "server/storage/Converters.h"
#include "stow.h"
#include "tests/support/DebugOutputCapture.h"
#include "tests/support/TempFolder.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace e2e {
namespace {

namespace fs = std::filesystem;
using OrvServer::StorageFaults;
using OrvServer::TranscriptDirection;

class StorageE2E : public SessionE2E {
protected:
    void SetUp() override
    {
        SessionE2E::SetUp();
        // Speech synthesis takes a moment; every other wait stays short.
        Session::SessionTimers timers = ShortTimers();
        timers.requestMs = 10000;
        Session::SetTimersForTesting(timers);
        ASSERT_TRUE(orvtest::MakeTempFolder("storage-e2e", dir));
        fs::create_directory(dir / "in");
        fs::create_directory(dir / "out");
        ASSERT_EQ(Connect(&handle), ORV_OK);
        session = OnlySession();
    }
    void TearDown() override
    {
        SessionE2E::TearDown();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::string WriteFile(const std::string& name, std::size_t size)
    {
        std::string bytes(size, '\0');
        std::mt19937 random(static_cast<unsigned>(size));
        for (char& b : bytes)
            b = static_cast<char>(random());
        const fs::path path = dir / "in" / name;
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<long>(size));
        return path.string();
    }
    static std::string ReadFile(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> OutNames() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir / "out"))
            names.push_back(entry.path().filename().string());
        return names;
    }
    // Regular files anywhere in the server's storage.
    std::size_t StoredFiles() const
    {
        std::size_t n = 0;
        for (const auto& entry : fs::recursive_directory_iterator(server.StorageRoot()))
            n += entry.is_regular_file();
        return n;
    }
    std::size_t Sent(const std::string& method)
    {
        return Count(session, TranscriptDirection::Received, method);
    }

    fs::path dir;
    int handle = 0;
    std::uint64_t session = 0;
};

TEST_F(StorageE2E, UploadThenDownloadIsByteIdentical)
{
    const std::string local = WriteFile("report.bin", 700 * 1024 + 3);
    ORV_FILE_INFO info{};
    ASSERT_EQ(ORVUpload(handle, 4, 4, local.c_str(), nullptr, &info), ORV_OK);
    EXPECT_EQ(info.FileSize, 700 * 1024 + 3);
    const std::string remote = info.Path;
    // Three levels below "/": a dated collection, a per-ticket one and the file.
    EXPECT_EQ(std::count(remote.begin(), remote.end(), '/'), 3) << remote;
    EXPECT_EQ(fs::path(remote).filename(), "report.bin");
    EXPECT_EQ(server.StorageMkcolCount(), 2u);
    ASSERT_TRUE(server.WaitUntil([&] { return server.StoredUploads().size() == 1; }, 5s));
    EXPECT_EQ(server.StoredUploads()[0].path, remote);
    EXPECT_EQ(server.StoredUploads()[0].size, 700u * 1024 + 3);
    EXPECT_EQ(Sent("req_convert"), 0u);

    // A second upload finds the dated collection there already (57) and goes on.
    TestSupport::DebugOutputCapture log;
    const std::string second = WriteFile("second.wav", 1000);
    ORV_FILE_INFO info2{};
    ASSERT_EQ(ORVUpload(handle, 2, 2, second.c_str(), nullptr, &info2), ORV_OK);
    EXPECT_EQ(server.StorageMkcolCount(), 4u);
    EXPECT_FALSE(log.Contains("failed ics"));
    EXPECT_EQ(Sent("req_convert"), 0u) << "a single .wav is not converted";

    ORV_FILE_INFO down{};
    ASSERT_EQ(ORVDownload(handle, remote.c_str(), (dir / "out").c_str(), 2, &down), ORV_OK);
    EXPECT_EQ(std::string(down.Path), (dir / "out" / "report.bin").string());
    EXPECT_EQ(down.FileSize, 700 * 1024 + 3);
    EXPECT_EQ(ReadFile(dir / "out" / "report.bin"), ReadFile(local));

    // Kind 1 (create) refuses to replace what is there; kind 2 replaces it.
    EXPECT_EQ(ORVDownload(handle, remote.c_str(), (dir / "out").c_str(), 1, &down),
              STOW_ERR_EXISTS);
    EXPECT_EQ(ORVDownload(handle, remote.c_str(), (dir / "out").c_str(), 2, &down), ORV_OK);
}

TEST_F(StorageE2E, LocalFileProblemsGiveTheirCodesAndLeaveNothing)
{
    const std::string empty = WriteFile("empty.bin", 0);
    const std::string big = WriteFile("big.bin", 4097);
    server.SetStorageSizeLimit(4096);
    struct Case {
        std::string path;
        int code;
    };
    const Case cases[] = {
        {"relative-missing.bin", ORV_ERR_WORKBOOK},
        {empty, ORV_ERR_WORKBOOK},
        {big, ORV_ERR_FILE_TOO_LARGE},
    };
    for (const Case& c : cases) {
        ORV_FILE_INFO info{};
        std::memset(&info, 0x5A, sizeof info);
        EXPECT_EQ(ORVUpload(handle, 4, 4, c.path.c_str(), nullptr, &info), c.code) << c.path;
        EXPECT_EQ(info.Path[0], '\0');
    }
    // Only the too-large file got as far as a ticket; nothing was stored or announced.
    EXPECT_EQ(Sent("req_storage"), 1u);
    EXPECT_EQ(Sent("req_finish_upload"), 0u);
    EXPECT_EQ(StoredFiles(), 0u);
    EXPECT_TRUE(server.StoredUploads().empty());
}

TEST_F(StorageE2E, StorageServerRefusingOrDyingLeavesNoState)
{
    const std::string local = WriteFile("cut.bin", 2 * 1024 * 1024);
    struct Case {
        StorageFaults faults;
        int code;
    };
    Case cases[] = {
        {{403, -1, false}, STOW_ERR_DENIED},
        {{507, -1, false}, STOW_ERR_TOO_LARGE},
        {{0, 64 * 1024, false}, STOW_ERR_TRANSFER},
        {{0, -1, true}, ORV_ERR_UNUSABLE_RESULT}, // the ticket does not decipher
    };
    for (const Case& c : cases) {
        TestSupport::DebugOutputCapture log;
        server.SetStorageFaults(c.faults);
        ORV_FILE_INFO info{};
        EXPECT_EQ(ORVUpload(handle, 4, 4, local.c_str(), nullptr, &info), c.code);
        EXPECT_EQ(info.Path[0], '\0');
        if (c.code != ORV_ERR_UNUSABLE_RESULT) {
            EXPECT_TRUE(log.Contains("failed ics - ")) << c.code;
        }
    }
    EXPECT_EQ(Sent("req_finish_upload"), 0u);
    EXPECT_EQ(StoredFiles(), 0u);
    EXPECT_TRUE(server.StoredUploads().empty());

    // A download cut off leaves no file under the real name, nor a temporary one.
    server.SetStorageFaults({});
    ORV_FILE_INFO info{};
    ASSERT_EQ(ORVUpload(handle, 4, 4, local.c_str(), nullptr, &info), ORV_OK);
    server.SetStorageFaults({0, 64 * 1024, false});
    ORV_FILE_INFO down{};
    EXPECT_EQ(ORVDownload(handle, info.Path, (dir / "out").c_str(), 2, &down), STOW_ERR_TRANSFER);
    EXPECT_TRUE(OutNames().empty());
    // The session survived every fault.
    server.SetStorageFaults({});
    EXPECT_EQ(ORVDownload(handle, info.Path, (dir / "out").c_str(), 2, &down), ORV_OK);
}

// A ticket's size limit holds for downloads as for uploads, in every kind, and a refused
// download leaves nothing in the folder (in place: not even the truncated old file's bytes).
TEST_F(StorageE2E, DownloadOverTheTicketLimitIsRefusedAndLeavesNothing)
{
    const std::string local = WriteFile("large.bin", 64 * 1024);
    ORV_FILE_INFO info{};
    ASSERT_EQ(ORVUpload(handle, 4, 4, local.c_str(), nullptr, &info), ORV_OK);
    server.SetStorageSizeLimit(4096);
    for (int kind = 1; kind <= 3; ++kind) {
        ORV_FILE_INFO down{};
        EXPECT_EQ(ORVDownload(handle, info.Path, (dir / "out").c_str(), kind, &down),
                  ORV_ERR_FILE_TOO_LARGE)
            << "kind " << kind;
        EXPECT_EQ(down.Path[0], '\0');
        EXPECT_EQ(down.FileSize, 0);
        EXPECT_TRUE(OutNames().empty()) << "kind " << kind;
    }
    // Exactly at the limit it comes through.
    server.SetStorageSizeLimit(64 * 1024);
    ORV_FILE_INFO down{};
    ASSERT_EQ(ORVDownload(handle, info.Path, (dir / "out").c_str(), 3, &down), ORV_OK);
    EXPECT_EQ(down.FileSize, 64 * 1024);
    EXPECT_EQ(ReadFile(dir / "out" / "large.bin"), ReadFile(local));
}

// Kind 3 writes in place but never through a link planted in the folder: the file outside
// keeps its bytes, the call fails with the storage client's local-write number, and nothing
// is asked of the server.
TEST_F(StorageE2E, InPlaceDownloadDoesNotFollowALinkOutOfTheFolder)
{
    const std::string local = WriteFile("voice.bin", 1000);
    ORV_FILE_INFO info{};
    ASSERT_EQ(ORVUpload(handle, 4, 4, local.c_str(), nullptr, &info), ORV_OK);
    const fs::path outside = dir / "in" / "precious.txt";
    std::ofstream(outside) << "precious";
    fs::create_symlink(outside, dir / "out" / "voice.bin");
    const std::size_t tickets = Sent("req_storage");

    ORV_FILE_INFO down{};
    EXPECT_EQ(ORVDownload(handle, info.Path, (dir / "out").c_str(), 3, &down),
              STOW_ERR_LOCAL_WRITE);
    EXPECT_EQ(ReadFile(outside), "precious");
    EXPECT_TRUE(fs::is_symlink(dir / "out" / "voice.bin"));
    EXPECT_EQ(Sent("req_storage"), tickets);

    // Kind 2 replaces the link itself with the downloaded file, inside the folder.
    ASSERT_EQ(ORVDownload(handle, info.Path, (dir / "out").c_str(), 2, &down), ORV_OK);
    EXPECT_FALSE(fs::is_symlink(dir / "out" / "voice.bin"));
    EXPECT_EQ(ReadFile(dir / "out" / "voice.bin"), ReadFile(local));
    EXPECT_EQ(ReadFile(outside), "precious");
}

TEST_F(StorageE2E, SpeechConversionAndPcmDownloadLeaveOnlyWave)
{
    ORV_FILE_INFO info{};
    ASSERT_EQ(ORVUploadData(handle, 2, 2, "Your parcel arrives tomorrow morning.", 0, &info),
              ORV_OK);
    ASSERT_TRUE(std::string(info.Path).ends_with(".pcm")) << info.Path;
    // One A-law byte per sample at 8 kHz: a short sentence lasts one to six seconds.
    EXPECT_GT(info.FileSize, 8000);
    EXPECT_LT(info.FileSize, 6 * 8000);
    EXPECT_EQ(info.Duration, 0);
    const int pcmSize = info.FileSize;

    ORV_FILE_INFO down{};
    ASSERT_EQ(ORVDownload(handle, info.Path, (dir / "out").c_str(), 2, &down), ORV_OK);
    EXPECT_EQ(OutNames(), std::vector<std::string>{"speech.wav"});
    EXPECT_EQ(std::string(down.Path), (dir / "out" / "speech.wav").string());
    EXPECT_EQ(down.FileSize, 44 + 2 * pcmSize);

    ORV_FILE_INFO male{};
    ASSERT_EQ(ORVUploadData(handle, 2, 3, "Good evening.", 0, &male), ORV_OK);
    EXPECT_GT(male.FileSize, 0);
}

TEST_F(StorageE2E, FaxConversionCountsTruePages)
{
    // 130 lines of text at 60 lines a page: three pages.
    std::string text;
    for (int i = 0; i < 130; ++i)
        text += "Line " + std::to_string(i) + " of the fax body\n";
    ORV_FILE_INFO info{};
    ASSERT_EQ(ORVUploadData(handle, 3, 1, text.c_str(), 0, &info), ORV_OK);
    EXPECT_EQ(info.PageCount, 3);
    EXPECT_EQ(OrvServer::TiffPageCount(server.StorageRoot() + info.Path), 3);

    // Two local TIFFs (2 pages and 1 page) joined by "|": kind 1 uploads both and converts
    // them, after a cover page, in one req_convert.
    int pages = 0;
    const std::string a = (dir / "in" / "A.TIF").string();
    const std::string b = (dir / "in" / "b.tif").string();
    ASSERT_EQ(OrvServer::MakeFax("", {{false, {}, std::string(70, 'x') + "\n" + text}}, a, &pages),
              S_OK);
    ASSERT_EQ(OrvServer::MakeFax("one", {}, b, &pages), S_OK);
    const std::string list = a + "|" + b;
    ORV_FILE_INFO fax{};
    ASSERT_EQ(ORVUpload(handle, 3, 1, list.c_str(), "Cover note", &fax), ORV_OK);
    EXPECT_EQ(Sent("req_convert"), 1u);
    EXPECT_EQ(fax.PageCount, 1 + 3 + 1);
    EXPECT_EQ(OrvServer::TiffPageCount(server.StorageRoot() + fax.Path), 5);
    ASSERT_TRUE(server.WaitUntil([&] { return server.StoredUploads().size() == 2; }, 5s));

    // Kind 0 takes the paths as storage paths and picks fax from the first name (".TIF").
    const auto stored = server.StoredUploads();
    const std::string storedList = stored[0].path + "|" + stored[1].path;
    ORV_FILE_INFO again{};
    ASSERT_EQ(ORVUpload(handle, 3, 0, storedList.c_str(), nullptr, &again), ORV_OK);
    EXPECT_EQ(Sent("req_convert"), 2u);
    EXPECT_EQ(Sent("req_storage"), 2u) << "nothing uploaded for kind 0";
    EXPECT_EQ(again.PageCount, 3 + 1);
}

TEST_F(StorageE2E, RejectedArgumentsSendNothing)
{
    ORV_FILE_INFO info{};
    EXPECT_EQ(ORVUploadData(handle, 2, 1, "text", 0, &info), ORV_ERR_INVALID_ARG);
    EXPECT_EQ(ORVUploadData(handle, 3, 2, "text", 0, &info), ORV_ERR_INVALID_ARG);
    EXPECT_EQ(ORVUpload(handle, 3, 3, "/a.tif", nullptr, &info), ORV_ERR_INVALID_ARG);
    EXPECT_EQ(ORVUpload(handle, 1, 4, "/a.txt|/b.txt", nullptr, &info), ORV_ERR_INVALID_ARG);
    EXPECT_EQ(ORVDownload(handle, "/a/..", (dir / "out").c_str(), 2, &info), ORV_ERR_INVALID_ARG);
    EXPECT_EQ(ORVDownload(handle, "/a/b/", (dir / "out").c_str(), 2, &info), ORV_ERR_INVALID_ARG);
    EXPECT_EQ(Sent("req_convert_data"), 0u);
    EXPECT_EQ(Sent("req_convert"), 0u);
    EXPECT_EQ(Sent("req_storage"), 0u);

    // A server that refuses the conversion: its Result comes back as is.
    server.ForceNextResult("req_convert_data", 503);
    EXPECT_EQ(ORVUploadData(handle, 2, 2, "text", 0, &info), 503);
}

} // namespace
} // namespace e2e
