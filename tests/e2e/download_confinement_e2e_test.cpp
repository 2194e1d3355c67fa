// Where ORVDownload may write: only into the folder the caller named. The storage path comes
// from the server (an upload's result, an attachment of an arriving message) or from a page,
// so a path that climbs out ("../x", "a/../../x", "..\x") or names another folder ("/etc/x")
// must not choose where the file lands. The server here answers every GET with the same
// bytes, whatever path it names, as a hostile storage would.
#include "tests/e2e/SessionFixture.h"
#include "tests/support/TempFolder.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace e2e {
namespace {

namespace fs = std::filesystem;

class DownloadConfinementE2E : public SessionE2E {
protected:
    void SetUp() override
    {
        SessionE2E::SetUp();
        ASSERT_TRUE(orvtest::MakeTempFolder("download-confinement", root));
        // The target sits three levels down, so every climb still lands inside `root`,
        // where the test can see it.
        target = root / "a" / "b" / "target";
        fs::create_directories(target);
        ASSERT_EQ(Connect(&handle), ORV_OK);
    }
    void TearDown() override
    {
        OrvServer::PlantEveryStorageGet(std::nullopt);
        SessionE2E::TearDown();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // Every regular file under `root`, relative to it.
    std::set<std::string> FilesUnderRoot() const
    {
        std::set<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file())
                files.insert(fs::relative(entry.path(), root).string());
        return files;
    }

    fs::path root;
    fs::path target;
    int handle = 0;
};

TEST_F(DownloadConfinementE2E, AStoragePathNeverLeadsOutOfTheTargetFolder)
{
    // Under the absolute cases' folder a regression would write where the test looks.
    const std::string outside = (root / "outside.bin").string();
    const std::string etc = "/etc/orvmsg-download-confinement-" + std::to_string(::getpid());
    const struct {
        std::string remote;
        std::string lands; // the name in the target folder; empty: refused with 23
    } cases[] = {
        {"../x", "x"},
        {"../../../x", "x"},
        {"a/../../x", "x"},
        {"..\\x", "x"},
        {"..\\..\\x.bin", "x.bin"},
        {"/etc/passwd-copy", "passwd-copy"},
        {etc, fs::path(etc).filename().string()},
        {outside, "outside.bin"},
        {"C:\\Windows\\x.ini", "x.ini"},
        {"/store/../../../x.pcm", "x.wav"}, // A-law arrives as WAV, beside nothing else
        {"..", ""},
        {"a/..", ""},
        {"a/.", ""},
        {"../", ""},
        {"..\\", ""},
    };
    const std::string body(4000, '\x55');
    OrvServer::PlantEveryStorageGet(body);

    for (const auto& c : cases) {
        const std::string& lands = c.lands;
        for (const int kind : {1, 2, 3}) {
            SCOPED_TRACE("remote " + c.remote + ", kind " + std::to_string(kind));
            ORV_FILE_INFO out{};
            const int code = ORVDownload(handle, c.remote.c_str(), target.c_str(), kind, &out);
            const std::set<std::string> files = FilesUnderRoot();
            if (lands.empty()) {
                EXPECT_EQ(code, ORV_ERR_INVALID_ARG);
                EXPECT_TRUE(files.empty()) << *files.begin();
            } else {
                ASSERT_EQ(code, ORV_OK);
                const std::string expected = fs::relative(target / lands, root).string();
                EXPECT_EQ(files, std::set<std::string>{expected});
                EXPECT_EQ(fs::path(out.Path), target / lands);
            }
            EXPECT_FALSE(fs::exists(etc));
            for (const auto& entry : fs::directory_iterator(target))
                fs::remove(entry.path());
        }
    }
    OrvServer::PlantEveryStorageGet(std::nullopt);
}

// The WAV a downloaded A-law take becomes is written as the download itself is: a symbolic
// link planted at its name (to a file of the user's, or to nothing yet) is replaced by the
// WAV, never written through, in every kind.
TEST_F(DownloadConfinementE2E, TheWavOfATakeReplacesALinkAtItsName)
{
    const std::string body(4000, '\x55');
    OrvServer::PlantEveryStorageGet(body);
    const fs::path victim = root / "victim.wav";
    const fs::path dangling = root / "made-through-a-link.wav";
    for (const fs::path& pointsTo : {victim, dangling}) {
        for (const int kind : {1, 2, 3}) {
            SCOPED_TRACE(pointsTo.filename().string() + ", kind " + std::to_string(kind));
            std::ofstream(victim, std::ios::binary | std::ios::trunc) << "the user's own";
            fs::create_symlink(pointsTo, target / "take.wav");
            ORV_FILE_INFO out{};
            ASSERT_EQ(ORVDownload(handle, "/store/take.pcm", target.c_str(), kind, &out), ORV_OK);
            EXPECT_FALSE(fs::is_symlink(target / "take.wav"));
            EXPECT_EQ(fs::file_size(target / "take.wav"), 44u + 2 * body.size());
            std::ifstream in(victim, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's own");
            EXPECT_FALSE(fs::exists(dangling));
            for (const auto& entry : fs::directory_iterator(target))
                fs::remove(entry.path());
        }
    }
    OrvServer::PlantEveryStorageGet(std::nullopt);
}

} // namespace
} // namespace e2e
