// The pure decisions of the storage flow: upload path rule, conversion table, ticket parsing,
// download names and directory levels, download sizes and in-place targets.
#include "ORVMSG_VAVU.h"
#include "sdk/protocol/FieldCipher.h"
#include "sdk/session/StorageRules.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace Session;

class TempFile {
public:
    TempFile()
    {
        const int fd = orvtest::MakeTempFile("storage-rules", path);
        (void)!::write(fd, "x", 1);
        ::close(fd);
    }
    ~TempFile() { ::unlink(path.c_str()); }
    std::string path;
};

TEST(StorageRules, UploadPathRule)
{
    TempFile local; // an existing absolute local file
    struct Case {
        int kind;
        std::string path;
        UploadPathUse use;
    };
    const Case cases[] = {
        {0, local.path, UploadPathUse::Storage},            // kind 0: never uploaded
        {1, local.path, UploadPathUse::Upload},             // existing local file wins over "/"
        {1, "/20261212/a/fax.tif", UploadPathUse::Storage}, // no such local file: storage path
        {2, "HTTP://host/x.pcm", UploadPathUse::Storage},   // any case
        {2, "http://host/x.pcm", UploadPathUse::Storage},
        {1, "missing-relative.tif", UploadPathUse::Upload}, // uploaded, so it fails with 21
        {4, "/tmp", UploadPathUse::Storage},                // a directory is not a local file
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyUploadPath(c.kind, c.path), c.use) << c.kind << " " << c.path;
}

TEST(StorageRules, ConversionTable)
{
    EXPECT_STREQ(UploadConversionName(0, "/a/B.TIF"), "TTF_CONV");
    EXPECT_STREQ(UploadConversionName(0, "/a/b.tif"), "TTF_CONV");
    EXPECT_EQ(UploadConversionName(0, "/a/b.tiff"), nullptr);
    EXPECT_EQ(UploadConversionName(0, "/a.tif/b.txt"), nullptr); // the name, not a directory
    EXPECT_STREQ(UploadConversionName(1, "x.txt"), "TTF_CONV");
    EXPECT_STREQ(UploadConversionName(2, "x.txt"), "TTS_CONV_F");
    EXPECT_STREQ(UploadConversionName(3, "x.txt"), "TTS_CONV_M");
    EXPECT_EQ(UploadConversionName(4, "x.tif"), nullptr);

    EXPECT_EQ(DataConversionName(0), nullptr);
    EXPECT_STREQ(DataConversionName(1), "TTF_CONV");
    EXPECT_STREQ(DataConversionName(2), "TTS_CONV_F");
    EXPECT_STREQ(DataConversionName(3), "TTS_CONV_M");
    EXPECT_EQ(DataConversionName(4), nullptr);

    for (int type = 1; type <= 4; ++type) {
        for (int conversion = 0; conversion <= 4; ++conversion) {
            const bool rejected = (type == 2 && conversion == 1) ||
                                  (type == 3 && (conversion == 2 || conversion == 3));
            EXPECT_EQ(InvalidConversionCombination(type, conversion), rejected)
                << type << "/" << conversion;
        }
    }
}

std::string Ticket(const std::string& plain)
{
    std::string encoded;
    EXPECT_EQ(Protocol::EncryptField(Protocol::kStoragePassPhrase, plain, encoded), S_OK);
    return encoded;
}

TEST(StorageRules, TicketParsing)
{
    StorageTicketInfo info;
    ASSERT_EQ(
        ParseStorageTicket(Ticket("http://127.0.0.1:9/store|tok|4294967295|/d/e/f.pcm"), &info),
        ORV_OK);
    EXPECT_EQ(info.baseUrl, "http://127.0.0.1:9/store");
    EXPECT_EQ(info.credential, "tok");
    EXPECT_EQ(info.sizeLimit, 0xFFFFFFFFu); // above INT_MAX: read unsigned
    EXPECT_EQ(info.storagePath, "/d/e/f.pcm");

    const std::string bad[] = {
        Ticket("http://h/store|tok|4294967296|/f"), // wraps 32 bits
        Ticket("http://h/store|tok|-1|/f"),
        Ticket("http://h/store|tok|12abc|/f"),
        Ticket("http://h/store|tok|100"), // no storage path
        Ticket("http://h/store"),         // no "|" at all
        "not base64 cipher text at all",
    };
    for (const std::string& ticket : bad) {
        StorageTicketInfo untouched;
        untouched.storagePath = "kept";
        EXPECT_EQ(ParseStorageTicket(ticket, &untouched), ORV_ERR_UNUSABLE_RESULT) << ticket;
        EXPECT_EQ(untouched.storagePath, "kept");
    }
    // Enciphered under another phrase: the padding check refuses it (or, rarely, garbage
    // without four tokens): never a usable ticket.
    std::string other;
    ASSERT_EQ(Protocol::EncryptField("some-session-key", "http://h/s|t|1|/f", other), S_OK);
    EXPECT_EQ(ParseStorageTicket(other, &info), ORV_ERR_UNUSABLE_RESULT);
}

TEST(StorageRules, DownloadNamesAndDirectoryLevels)
{
    struct Case {
        std::string remote;
        int code;
        std::string leaf;
    };
    const Case cases[] = {
        {"/2026/a/voice.pcm", ORV_OK, "voice.pcm"},
        {"\\\\server\\share\\fax.tif", ORV_OK, "fax.tif"},
        {"plain.txt", ORV_OK, "plain.txt"},
        {"/a/b/", ORV_ERR_INVALID_ARG, ""},
        {"/a/..", ORV_ERR_INVALID_ARG, ""},
        {"/a\\.", ORV_ERR_INVALID_ARG, ""},
    };
    for (const Case& c : cases) {
        std::string leaf;
        EXPECT_EQ(DownloadLeafName(c.remote, &leaf), c.code) << c.remote;
        EXPECT_EQ(leaf, c.leaf) << c.remote;
    }

    EXPECT_EQ(DirectoryPrefixes("/a/b/c.pcm"), (std::vector<std::string>{"/a", "/a/b"}));
    EXPECT_EQ(DirectoryPrefixes("/c.pcm"), std::vector<std::string>{});
    EXPECT_EQ(DirectoryPrefixes("rel/c.pcm"), std::vector<std::string>{});
    EXPECT_TRUE(HasExtension("/x/VOICE.PCM", ".pcm"));
    EXPECT_FALSE(HasExtension("/x.pcm/voice", ".pcm"));
}

// The download limit is the ticket's and never more than FileSize (an int) can report: a file
// of 2 GiB or more is refused with 56 rather than reported with a negative size.
TEST(StorageRules, DownloadSizesAgainstTheTicketAndTheField)
{
    constexpr std::uint64_t kIntMax = 0x7FFFFFFFu;
    EXPECT_EQ(DownloadSizeLimit(1000u), 1000u);
    EXPECT_EQ(DownloadSizeLimit(0x7FFFFFFFu), kIntMax);
    EXPECT_EQ(DownloadSizeLimit(0x80000000u), kIntMax);
    EXPECT_EQ(DownloadSizeLimit(0xFFFFFFFFu), kIntMax); // a ticket without a size

    struct Case {
        long long done;
        long long total; // -1: not announced
        std::uint64_t limit;
        bool within;
    };
    const Case cases[] = {
        {0, -1, 0, true},                // nothing arrived yet
        {0, 0, 0, true},                 // an empty file under a zero limit
        {1000, 1000, 1000, true},        // exactly the limit
        {0, 1001, 1000, false},          // announced over it: stopped before the first byte
        {1001, -1, 1000, false},         // no length announced: stopped by what arrived
        {0, 0x80000000, kIntMax, false}, // 2 GiB
        {0x7FFFFFFF, 0x7FFFFFFF, kIntMax, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WithinSizeLimit(c.done, c.total, c.limit), c.within)
            << c.done << "/" << c.total << " limit " << c.limit;

    struct FieldCase {
        std::uint64_t size;
        int code;
        int field;
    };
    const FieldCase fields[] = {
        {0, ORV_OK, 0},
        {0x7FFFFFFFu, ORV_OK, 0x7FFFFFFF},
        {0x80000000u, ORV_ERR_FILE_TOO_LARGE, -1}, // would read as -2147483648
        {0xFFFFFFFFu, ORV_ERR_FILE_TOO_LARGE, -1},
        {0x100000000ull, ORV_ERR_FILE_TOO_LARGE, -1}, // would read as 0
    };
    for (const FieldCase& c : fields) {
        int field = -1;
        EXPECT_EQ(FileSizeField(c.size, &field), c.code) << c.size;
        EXPECT_EQ(field, c.field) << c.size;
    }
}

TEST(StorageRules, InPlaceTargetIsAFreeNameOrARegularFile)
{
    TempFile file;
    const std::string dir = file.path + ".d";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const std::string link = dir + "/link";
    const std::string dangling = dir + "/dangling";
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(::symlink(file.path.c_str(), link.c_str()), 0);
    ASSERT_EQ(::symlink((dir + "/nowhere").c_str(), dangling.c_str()), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(InPlaceTargetUsable(file.path));
    EXPECT_TRUE(InPlaceTargetUsable(dir + "/free"));
    EXPECT_FALSE(InPlaceTargetUsable(link));
    EXPECT_FALSE(InPlaceTargetUsable(dangling));
    EXPECT_FALSE(InPlaceTargetUsable(fifo));
    EXPECT_FALSE(InPlaceTargetUsable(dir));
    EXPECT_FALSE(InPlaceTargetUsable("/dev/null"));
    EXPECT_FALSE(InPlaceTargetUsable(file.path + "/under")); // ENOTDIR
    for (const std::string& p : {link, dangling, fifo})
        ::unlink(p.c_str());
    ::rmdir(dir.c_str());
}

} // namespace
