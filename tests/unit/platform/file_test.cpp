#include "platform/file/AtomicFile.h"
#include "platform/file/RegularFile.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using Platform::AtomicMode;
using Platform::CAtomicFile;
using Platform::CRegularFile;
namespace fs = std::filesystem;

namespace {

// A scratch directory holding "old" (a regular file containing "old"), "link" -> "old",
// "dangling" -> "nowhere" and an empty directory "dir"; removed with its contents.
class Scratch {
public:
    Scratch()
    {
        if (!orvtest::MakeTempFolder("orv-file", root_))
            return;
        Put("old", "old");
        fs::create_symlink("old", root_ / "link");
        fs::create_symlink("nowhere", root_ / "dangling");
        fs::create_directory(root_ / "dir");
    }
    ~Scratch()
    {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    std::string operator/(const std::string& name) const { return root_ / name; }
    void Put(const std::string& name, const std::string& text) const
    {
        std::ofstream(root_ / name, std::ios::binary | std::ios::trunc) << text;
    }
    std::string Get(const std::string& name) const
    {
        std::ifstream in(root_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Entries whose name has the temporary suffix: what a failure must not leave behind.
    std::vector<std::string> Temporaries() const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(root_))
            if (entry.path().extension() == ".tmp")
                found.push_back(entry.path().filename());
        return found;
    }

private:
    fs::path root_;
};

TEST(RegularFile, OpenAcceptsOnlyRegularFiles)
{
    Scratch dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct Case {
        std::string path;
        int error;
    };
    const Case cases[] = {
        {dir / "old", 0},
        {dir / "link", 0}, // followed
        {dir / "missing", ENOENT},
        {dir / "dir", EISDIR},
        // No size and perhaps no end; opening it must not wait for a writer either.
        {dir / "fifo", EINVAL},
        {"/dev/null", EINVAL},
        {dir / "old/under", ENOTDIR},
        {dir / "dangling", ENOENT},
    };
    for (const Case& c : cases) {
        CRegularFile file;
        EXPECT_EQ(file.Open(c.path.c_str()), c.error) << c.path;
        EXPECT_EQ(file.IsOpen(), c.error == 0) << c.path;
        EXPECT_EQ(file.Size(), c.error == 0 ? 3u : 0u) << c.path;
    }
    CRegularFile file;
    EXPECT_EQ(file.Open(nullptr), EINVAL);
    ASSERT_EQ(file.Open((dir / "old").c_str()), 0);
    EXPECT_EQ(file.Open((dir / "old").c_str()), EINVAL); // a second open would leak the first
}

// Under a root, no symbolic link is followed on the way or at the end, whether it points in
// or out; the root itself may be reached through one.
TEST(RegularFile, OpenBeneathFollowsNoLink)
{
    Scratch dir;
    fs::create_directory_symlink(dir / "dir", dir / "dirlink");
    dir.Put("dir/inner", "in!");
    fs::create_symlink("/etc/passwd", dir / "dir/out");
    fs::create_symlink(dir / "", dir / "dir/rootlink");
    struct Case {
        std::string relative;
        int error;
    };
    const Case cases[] = {
        {"old", 0},
        {"/dir//inner", 0},
        {"link", ELOOP},            // to a file beside it
        {"dir/out", ELOOP},         // to a file outside
        {"dirlink/inner", ENOTDIR}, // a folder on the way
        {"dir/rootlink/old", ENOTDIR},
        {"dangling", ELOOP},
        {"missing", ENOENT},
        {"dir", EISDIR},
        {"dir/../old", EINVAL},
        {"./old", EINVAL},
        {"", EINVAL},
        {"/", EINVAL},
        {std::string(NAME_MAX + 1, 'a'), ENAMETOOLONG},
    };
    for (const Case& c : cases) {
        CRegularFile file;
        EXPECT_EQ(file.OpenBeneath((dir / "").c_str(), c.relative), c.error) << c.relative;
        EXPECT_EQ(file.IsOpen(), c.error == 0) << c.relative;
        EXPECT_EQ(file.Size(), c.error == 0 ? 3u : 0u) << c.relative;
    }
    CRegularFile through;
    EXPECT_EQ(through.OpenBeneath((dir / "dirlink").c_str(), "inner"), 0); // the root is followed
    EXPECT_EQ(through.OpenBeneath((dir / "dirlink").c_str(), "inner"), EINVAL); // already open
    CRegularFile none;
    EXPECT_EQ(none.OpenBeneath(nullptr, "old"), EINVAL);
    EXPECT_EQ(none.OpenBeneath((dir / "missing").c_str(), "old"), ENOENT);
}

// Reads are bounded by the size at open: growth is not read, shrinking is an error rather
// than a short result a caller could mistake for the whole file.
TEST(RegularFile, ReadsStopAtTheSizeWhenOpened)
{
    Scratch dir;
    dir.Put("f", "abcdef");
    CRegularFile file;
    ASSERT_EQ(file.Open((dir / "f").c_str()), 0);
    std::ofstream(dir / "f", std::ios::binary | std::ios::app) << "GROWN";

    char buffer[16] = {};
    std::size_t n = 99;
    ASSERT_EQ(file.ReadSome(buffer, 4, &n), 0);
    EXPECT_EQ(std::string(buffer, n), "abcd");
    EXPECT_EQ(file.ReadExact(buffer, 3), ENODATA); // only 2 of the 6 remain
    ASSERT_EQ(file.ReadExact(buffer, 2), 0);
    EXPECT_EQ(std::string(buffer, 2), "ef");
    ASSERT_EQ(file.ReadSome(buffer, sizeof(buffer), &n), 0);
    EXPECT_EQ(n, 0u);

    CRegularFile shrinking;
    ASSERT_EQ(shrinking.Open((dir / "f").c_str()), 0);
    ASSERT_EQ(shrinking.Size(), 11u);
    ASSERT_EQ(truncate((dir / "f").c_str(), 4), 0);
    EXPECT_EQ(shrinking.ReadExact(buffer, 4), 0);
    EXPECT_EQ(shrinking.ReadSome(buffer, sizeof(buffer), &n), ENODATA);
    EXPECT_EQ(n, 0u);

    CRegularFile closed;
    EXPECT_EQ(closed.ReadSome(buffer, 1, &n), EBADF);
    EXPECT_EQ(closed.ReadExact(buffer, 1), EBADF);
}

// Each mode against each kind of existing name: the error at Open, and after writing "new"
// and committing, where "new" landed, whether "old" survived and whether "link" is a link.
TEST(AtomicFile, ModesAgainstWhatHasTheName)
{
    struct Case {
        const char* target;
        AtomicMode mode;
        int openError;
        const char* landsIn; // the name that reads "new" after Commit
        bool oldKept;
        bool linkStays;
    };
    const Case cases[] = {
        {"fresh", AtomicMode::Create, 0, "fresh", true, true},
        {"old", AtomicMode::Create, EEXIST, nullptr, true, true},
        {"dangling", AtomicMode::Create, EEXIST, nullptr, true, true},
        {"fresh", AtomicMode::Replace, 0, "fresh", true, true},
        {"old", AtomicMode::Replace, 0, "old", false, true},
        {"link", AtomicMode::Replace, 0, "link", true, false},
        {"link", AtomicMode::ReplaceThrough, 0, "old", false, true},
        // Written through the link, creating what it names.
        {"dangling", AtomicMode::ReplaceThrough, 0, "nowhere", true, true},
        {"old", AtomicMode::InPlace, 0, "old", false, true},
        // Never through a link: "old" behind it stays as it was.
        {"link", AtomicMode::InPlace, ELOOP, nullptr, true, true},
        {"dangling", AtomicMode::InPlace, ELOOP, nullptr, true, true},
        {"dir", AtomicMode::Replace, EISDIR, nullptr, true, true},
        {"dir", AtomicMode::ReplaceThrough, EISDIR, nullptr, true, true},
        {"dir", AtomicMode::Create, EEXIST, nullptr, true, true},
        {"old/under", AtomicMode::Replace, ENOTDIR, nullptr, true, true},
        {"old/under", AtomicMode::Create, ENOTDIR, nullptr, true, true},
        {"no/such", AtomicMode::ReplaceThrough, ENOENT, nullptr, true, true},
    };
    for (const Case& c : cases) {
        const std::string label =
            std::string(c.target) + " mode " + std::to_string(static_cast<int>(c.mode));
        Scratch dir;
        CAtomicFile file;
        ASSERT_EQ(file.Open((dir / c.target).c_str(), c.mode, ".tmp"), c.openError) << label;
        EXPECT_EQ(file.IsOpen(), c.openError == 0) << label;
        if (c.openError == 0) {
            EXPECT_EQ(file.InPlace(),
                      c.mode == AtomicMode::InPlace || std::string(c.target) == "dangling")
                << label;
            ASSERT_EQ(file.Write("new", 3), 0) << label;
            ASSERT_EQ(file.Commit(), 0) << label;
            EXPECT_FALSE(file.IsOpen()) << label;
            EXPECT_EQ(dir.Get(c.landsIn), "new") << label;
        }
        EXPECT_EQ(dir.Get("old"), c.oldKept ? "old" : "new") << label;
        EXPECT_EQ(fs::is_symlink(dir / "link"), c.linkStays) << label;
        EXPECT_TRUE(fs::is_symlink(dir / "dangling")) << label;
        EXPECT_TRUE(fs::is_empty(dir / "dir")) << label;
        EXPECT_EQ(dir.Temporaries(), std::vector<std::string>{}) << label;
    }
    CAtomicFile file;
    EXPECT_EQ(file.Open(nullptr, AtomicMode::Replace, ".tmp"), EINVAL);
    EXPECT_EQ(file.Open("", AtomicMode::Replace, ".tmp"), EINVAL);
}

// Renaming over a device node destroys it (and this process may well be root): the replacing
// modes write devices in place instead.
TEST(AtomicFile, DevicesAreWrittenInPlace)
{
    for (const AtomicMode mode : {AtomicMode::Replace, AtomicMode::ReplaceThrough}) {
        CAtomicFile sink;
        ASSERT_EQ(sink.Open("/dev/null", mode, ".tmp"), 0);
        EXPECT_TRUE(sink.InPlace());
        EXPECT_EQ(sink.Write("x", 1), 0);
        EXPECT_EQ(sink.Commit(), 0);
        struct stat st {};
        ASSERT_EQ(stat("/dev/null", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));

        CAtomicFile full;
        ASSERT_EQ(full.Open("/dev/full", mode, ".tmp"), 0);
        EXPECT_EQ(full.Write("x", 1), ENOSPC);
    }
}

// Until Commit the name keeps its old bytes and the new ones sit in one temporary file beside
// it; Discard, or destruction without Commit, removes that file.
TEST(AtomicFile, NothingIsPublishedBeforeCommit)
{
    Scratch dir;
    for (const bool explicitDiscard : {true, false}) {
        {
            CAtomicFile file;
            ASSERT_EQ(file.Open((dir / "old").c_str(), AtomicMode::Replace, ".tmp"), 0);
            ASSERT_EQ(file.Write("new", 3), 0);
            EXPECT_EQ(dir.Get("old"), "old");
            const std::vector<std::string> temporaries = dir.Temporaries();
            ASSERT_EQ(temporaries.size(), 1u);
            EXPECT_EQ(temporaries[0].front(), '.'); // hidden from a plain listing
            EXPECT_EQ(dir.Get(temporaries[0]), "new");
            if (explicitDiscard) {
                file.Discard();
                file.Discard();
                EXPECT_EQ(file.Commit(), EBADF);
            }
        }
        EXPECT_EQ(dir.Get("old"), "old");
        EXPECT_EQ(dir.Temporaries(), std::vector<std::string>{});
    }
}

// Something takes the name between Open and Commit: Create keeps it, and a rename that fails
// (a file cannot replace a non-empty directory) keeps it too. Either way no temporary file
// is left.
TEST(AtomicFile, NameTakenBeforeCommitIsKept)
{
    struct Case {
        AtomicMode mode;
        bool intruderIsDirectory;
        int commitError;
    };
    for (const Case& c :
         {Case{AtomicMode::Create, false, EEXIST}, Case{AtomicMode::Replace, true, EISDIR}}) {
        Scratch dir;
        CAtomicFile file;
        ASSERT_EQ(file.Open((dir / "fresh").c_str(), c.mode, ".tmp"), 0);
        ASSERT_EQ(file.Write("new", 3), 0);
        if (c.intruderIsDirectory)
            fs::create_directory(dir / "fresh");
        const std::string theirs = c.intruderIsDirectory ? "fresh/inside" : "fresh";
        dir.Put(theirs, "theirs");
        EXPECT_EQ(file.Commit(), c.commitError);
        EXPECT_EQ(dir.Get(theirs), "theirs");
        EXPECT_EQ(dir.Temporaries(), std::vector<std::string>{});
    }
}

// A write that fails halfway (here: the file size limit) leaves the old target and, once the
// object goes, no temporary file.
TEST(AtomicFile, FailedWriteKeepsTheOldTarget)
{
    Scratch dir;
    {
        CAtomicFile file;
        ASSERT_EQ(file.Open((dir / "old").c_str(), AtomicMode::Replace, ".tmp"), 0);
        struct rlimit saved {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit small = saved;
        small.rlim_cur = 4096;
        auto* previous = std::signal(SIGXFSZ, SIG_IGN); // EFBIG instead of a signal
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const std::string big(8192, 'x');
        const int error = file.Write(big.data(), big.size());
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        EXPECT_EQ(error, EFBIG);
    }
    EXPECT_EQ(dir.Get("old"), "old");
    EXPECT_EQ(dir.Temporaries(), std::vector<std::string>{});
}

// Saving a private file again must not make it readable to others: the replacement takes the
// old permission bits, even where the umask would have narrowed them.
TEST(AtomicFile, ReplacedFileKeepsItsPermissionBits)
{
    Scratch dir;
    const mode_t savedMask = umask(027);
    for (const mode_t bits : {0600, 0664}) {
        ASSERT_EQ(chmod((dir / "old").c_str(), bits), 0);
        for (const AtomicMode mode : {AtomicMode::Replace, AtomicMode::ReplaceThrough}) {
            const std::string target = mode == AtomicMode::Replace ? "old" : "link";
            CAtomicFile file;
            ASSERT_EQ(file.Open((dir / target).c_str(), mode, ".tmp"), 0);
            ASSERT_EQ(file.Write("new", 3), 0);
            ASSERT_EQ(file.Commit(), 0);
            struct stat st {};
            ASSERT_EQ(stat((dir / "old").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, bits) << std::oct << bits;
        }
    }
    umask(savedMask);
}

TEST(AtomicFile, CallsOutOfOrder)
{
    Scratch dir;
    CAtomicFile file;
    EXPECT_EQ(file.Write("x", 1), EBADF);
    EXPECT_EQ(file.Commit(), EBADF);
    ASSERT_EQ(file.Open((dir / "a").c_str(), AtomicMode::Replace, ".tmp"), 0);
    EXPECT_EQ(file.Open((dir / "b").c_str(), AtomicMode::Replace, ".tmp"), EINVAL);
    EXPECT_EQ(file.Commit(), 0);
    EXPECT_EQ(file.Commit(), EBADF);
    EXPECT_EQ(dir.Get("a"), "");
    EXPECT_FALSE(fs::exists(dir / "b"));
}

} // namespace
