// The flows that touch local files and the storage endpoint, and the workbook send: every socket
// step, allocation, local file open, read and write, storage transfer and store step failed
// once in turn. A download that fails must leave nothing in the target folder.
#include "tests/unit/faultinject/InjectKit.h"

#include "stow.h"
#include "tests/support/TempFolder.h"
#include "tests/unit/xlsbiff/XlsTestKit.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace faultinject {
namespace {

namespace fs = std::filesystem;

// Every number the storage client can pass through.
std::set<int> WithStorageErrors(std::set<int> codes)
{
    codes.insert(STOW_ERR_EXISTS);
    for (int code = STOW_ERR_ARGUMENT; code <= STOW_ERR_BUSY; ++code)
        codes.insert(code);
    return codes;
}

const std::set<int> kStorageFailures = WithStorageErrors(
    {ORV_ERR_NETWORK, ORV_ERR_TIMEOUT, ORV_ERR_INTERNAL, ORV_ERR_UNUSABLE_RESULT});

class StorageFlow : public InjectE2E {
protected:
    void SetUp() override
    {
        InjectE2E::SetUp();
        ASSERT_TRUE(orvtest::MakeTempFolder("inject-storage", dir));
        fs::create_directory(dir / "out");
        local = (dir / "note.txt").string();
        std::ofstream(local, std::ios::binary) << std::string(20000, 'n');
    }
    void TearDown() override
    {
        InjectE2E::TearDown();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Stores a file through a handle of its own, nothing armed; its path on the server.
    std::string Stored(bool voice)
    {
        Observed seen;
        const int handle = Open(seen);
        EXPECT_NE(handle, 0);
        ORV_FILE_INFO info{};
        const int code = voice ? ORVUploadData(handle, 2, 2, "One moment please.", 0, &info)
                               : ORVUpload(handle, 4, 4, local.c_str(), nullptr, &info);
        EXPECT_EQ(code, ORV_OK);
        ORVClose(handle);
        seen.closed.store(true);
        server.WaitUntil([&] { return server.Sessions().empty(); }, 5s);
        return info.Path;
    }

public:
    // The download into out/, which must then hold exactly the one file, or nothing.
    int Download(int handle, const std::string& remote)
    {
        ORV_FILE_INFO info{};
        const int code = ORVDownload(handle, remote.c_str(), (dir / "out").c_str(), 2, &info);
        std::size_t files = 0;
        for (const auto& entry : fs::directory_iterator(dir / "out")) {
            ++files;
            fs::remove_all(entry.path());
        }
        if (code == ORV_OK)
            return files == 1 && info.FileSize > 0 ? ORV_OK : 1010;
        return files == 0 && info.Path[0] == '\0' ? code : 1011;
    }

    fs::path dir;
    std::string local;
};

TEST_F(StorageFlow, UploadEndsCleanlyWhateverStepFails)
{
    const FlowCase upload{"upload",
                          [this](InjectE2E&, int& handle, Observed&) {
                              ORV_FILE_INFO info{};
                              const int code =
                                  ORVUpload(handle, 4, 4, local.c_str(), nullptr, &info);
                              if (code != ORV_OK && info.Path[0] != '\0')
                                  return 1012; // *out stays zeroed on failure
                              return code;
                          },
                          kStorageFailures};
    EXPECT_GT(FailEveryStep(upload), 0);
}

TEST_F(StorageFlow, DownloadLeavesOneFileOrNone)
{
    const std::string remote = Stored(false);
    ASSERT_FALSE(remote.empty());
    const FlowCase download{
        "download", [&](InjectE2E&, int& handle, Observed&) { return Download(handle, remote); },
        kStorageFailures};
    EXPECT_GT(FailEveryStep(download), 0);
}

// A ".pcm" voice file becomes a ".wav" on the way down: the conversion's own file steps fail too.
TEST_F(StorageFlow, VoiceDownloadLeavesOneWaveOrNothing)
{
    const std::string remote = Stored(true);
    ASSERT_FALSE(remote.empty());
    const FlowCase download{
        "voice download",
        [&](InjectE2E&, int& handle, Observed&) { return Download(handle, remote); },
        kStorageFailures};
    EXPECT_GT(FailEveryStep(download), 0);
}

// A workbook with two receivers, written to a file that lives as long as the object.
struct Workbook {
    std::string path;
    Workbook()
    {
        // Receivers in the first column, each row's text in the second.
        XlsTest::Biff b;
        b.Globals({u"0101", u"first", u"0102", u"second"});
        b.Bof(0x0010).Dims(2, 2);
        b.LabelSst(0, 0, 0).LabelSst(0, 1, 1);
        b.LabelSst(1, 0, 2).LabelSst(1, 1, 3);
        b.Eof();
        const int fd = orvtest::MakeTempFile("inject-workbook", path);
        if (fd >= 0) {
            ::close(fd);
            EXPECT_TRUE(XlsTest::WriteWorkbook(path, b));
        }
    }
    ~Workbook() { std::remove(path.c_str()); }
};

TEST_F(StorageFlow, WorkbookSendEndsCleanlyWhateverStepFails)
{
    Workbook book;
    const std::wstring wide(book.path.begin(), book.path.end());
    const FlowCase send{"workbook send",
                        [&](InjectE2E&, int& handle, Observed&) {
                            char text[] = "to the list";
                            ORV_MESSAGE t{};
                            t.MessageType = 1;
                            t.MessageSubType = 1;
                            t.Content = text;
                            char items[256] = {};
                            ORV_SEND_RESULT r{};
                            r.ItemText = items;
                            r.ItemTextSize = sizeof items;
                            const int code = ORVSendMessage(handle, &t, 1, wide.c_str(), true, &r);
                            if (code == ORV_OK && r.Count != 2)
                                return 1013;
                            return code;
                        },
                        {ORV_ERR_NETWORK, ORV_ERR_TIMEOUT, ORV_ERR_INTERNAL, ORV_ERR_WORKBOOK}};
    EXPECT_GT(FailEveryStep(send), 0);
}

} // namespace
} // namespace faultinject
