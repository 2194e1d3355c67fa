// The container: streams come back byte for byte through both allocation tables and both
// sector sizes, paths resolve as documented, and each damaged field ends in its own code.
#include "xlsbiff/CompoundFile.h"

#include "platform/comlite/Win32Errors.h"
#include "tests/support/TempFolder.h"
#include "tests/unit/xlsbiff/XlsTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

using namespace XlsTest;
using XlsBiff::CompoundFile;

TEST(CompoundFileTest, StreamsReadBackExactlyThroughMiniAndRegularSectors)
{
    // Below 4096 bytes a stream lives in the mini stream, from 4096 on in regular sectors;
    // sizes that are not a multiple of either sector size must come back cut to the byte.
    const std::size_t sizes[] = {0, 1, 63, 64, 65, 3000, 4095, 4096, 5000, 70000};
    // Shift 9 gives 512-byte sectors and shift 12 gives 4096-byte sectors, so SectorSize must
    // report 1 << shift, 512 or 4096.
    for (const std::uint32_t shift : {9u, 12u}) {
        CfbBuilder builder(shift);
        for (const std::size_t size : sizes) {
            // Each stream is named "s" plus its size and filled with a pattern seeded by the size
            // cut to a byte (70000 gives 112), so a read that returns the wrong stream shows up as
            // wrong bytes.
            builder.AddStream(u"s" + Platform::Utf8ToUtf16(std::to_string(size)),
                              Pattern(size, static_cast<std::uint8_t>(size)));
        }
        const Bytes file = builder.Build();
        CompoundFile container;
        ASSERT_EQ(container.OpenBytes(file), S_OK) << "sector shift " << shift;
        EXPECT_EQ(container.SectorSize(), 1u << shift);
        for (const std::size_t size : sizes) {
            // The buffer starts non-empty so the check proves ReadStream replaces its contents;
            // the size 0 stream must come back as an empty vector, not {1, 2, 3}.
            Bytes read{1, 2, 3};
            const std::u16string name = u"s" + Platform::Utf8ToUtf16(std::to_string(size));
            ASSERT_EQ(container.ReadStream(name, read), S_OK) << size;
            EXPECT_EQ(read, Pattern(size, static_cast<std::uint8_t>(size)))
                << "size " << size << ", sector shift " << shift;
        }
    }
}

// Lays the stream `entry` of a built file out backwards: its last sector first, so that no two
// consecutive sectors of its chain are neighbours in the file.
void Reverse(Bytes& file, const CfbBuilder& builder, std::uint32_t entry, std::size_t size)
{
    // The sector size comes from the distance between two consecutive sector offsets, so the
    // helper works unchanged for both sector shifts.
    const std::size_t ss = builder.SectorOffset(1) - builder.SectorOffset(0);
    // The stream's sectors are treated as the contiguous run first .. first + n - 1, the run the
    // bytes are copied from below.
    const std::uint32_t first = builder.Start(entry);
    // Ceiling division gives the chain length: 5000 bytes need 10 sectors of 512 bytes, or 2
    // sectors of 4096.
    const auto n = static_cast<std::uint32_t>((size + ss - 1) / ss);
    // The old contents are copied out first because the loop writes back into the same range it
    // would otherwise read from.
    const Bytes before(file.begin() + static_cast<std::ptrdiff_t>(builder.SectorOffset(first)),
                       file.begin() + static_cast<std::ptrdiff_t>(builder.SectorOffset(first + n)));
    for (std::uint32_t i = 0; i < n; ++i) {
        // With n = 10 and first = F, sector 0 moves to F + 9 and sector 9 to F.
        const std::uint32_t at = first + n - 1 - i; // where the stream's sector i now lies
        std::copy_n(before.begin() + static_cast<std::ptrdiff_t>(i * ss), ss,
                    file.begin() + static_cast<std::ptrdiff_t>(builder.SectorOffset(at)));
        // The FAT entry of each new location points at at - 1, which is where sector i + 1 now
        // lies; the stream's last sector ends the chain with kEnd.
        Set32(file, builder.FatEntryOffset(at), i + 1 < n ? at - 1 : kEnd);
    }
    // Offset 116 of a directory entry holds the starting sector, which now is first + n - 1, the
    // home of sector 0.
    Set32(file, builder.DirEntryOffset(entry) + 116, first + n - 1);
}

// A cursor reads the same bytes as a whole read, in pieces of any size: pieces that end inside
// a (mini) sector, that span several, and chains whose sectors are not neighbours.
TEST(CompoundFileTest, CursorReadsAStreamInPiecesOfAnySize)
{
    // The sizes straddle the 4096-byte mini stream boundary and the 64-byte mini sector size.
    const std::size_t sizes[] = {1, 63, 100, 4095, 4096, 5000, 70000};
    // Piece sizes 511 and 513 end just before and just after a 512-byte sector; 1 and 7 end inside
    // 64-byte mini sectors; 70000 reads each stream in one call.
    const std::size_t pieces[] = {1, 7, 64, 511, 513, 4096, 70000};
    for (const std::uint32_t shift : {9u, 12u}) {
        for (const bool reversed : {false, true}) {
            CfbBuilder builder(shift);
            std::vector<std::uint32_t> entries;
            for (const std::size_t size : sizes) {
                entries.push_back(
                    builder.AddStream(u"s" + Platform::Utf8ToUtf16(std::to_string(size)),
                                      Pattern(size, static_cast<std::uint8_t>(size))));
            }
            Bytes file = builder.Build();
            if (reversed) {
                for (std::size_t i = 0; i < std::size(sizes); ++i) {
                    // Only streams of 4096 bytes or more sit in regular sectors chained through
                    // the FAT, so only those are reversed; mini streams keep their layout.
                    if (sizes[i] >= 4096) {
                        Reverse(file, builder, entries[i], sizes[i]);
                    }
                }
            }
            CompoundFile container;
            ASSERT_EQ(container.OpenBytes(file), S_OK);
            for (const std::size_t size : sizes) {
                const std::u16string name = u"s" + Platform::Utf8ToUtf16(std::to_string(size));
                for (const std::size_t piece : pieces) {
                    // A fresh cursor per piece size makes every pass start at offset 0.
                    CompoundFile::StreamCursor cursor;
                    ASSERT_EQ(container.OpenStream(name, cursor), S_OK) << size;
                    ASSERT_EQ(cursor.Size(), size);
                    Bytes read(size);
                    for (std::size_t at = 0; at < size; at += piece) {
                        // The last piece is trimmed to what remains: size 100 with piece 64 reads
                        // 64, then 36.
                        const std::size_t n = std::min(piece, size - at);
                        ASSERT_EQ(Code(cursor.Read(read.data() + at, n)), Code(S_OK))
                            << "size " << size << ", piece " << piece << " at " << at;
                    }
                    EXPECT_EQ(cursor.Remaining(), 0u);
                    EXPECT_EQ(read, Pattern(size, static_cast<std::uint8_t>(size)))
                        << "size " << size << ", piece " << piece << ", shift " << shift
                        << (reversed ? ", reversed" : "");
                    std::uint8_t extra = 0;
                    // Once nothing remains, even a 1-byte read fails with E_INVALIDARG instead of
                    // returning fewer bytes.
                    EXPECT_EQ(cursor.Read(&extra, 1), E_INVALIDARG) << "past the end";
                }
            }
        }
    }
}

TEST(CompoundFileTest, PathsResolveFromTheRootWithDotAndDotDot)
{
    CfbBuilder builder;
    builder.AddStream(u"Workbook", Pattern(10, 1));
    // The tree is root {Workbook, Dir {Inner, Deeper {Leaf}}}, so paths can climb out of two
    // levels with "..".
    const std::uint32_t dir = builder.AddStorage(u"Dir");
    builder.AddStream(u"Inner", Pattern(20, 2), dir);
    const std::uint32_t deeper = builder.AddStorage(u"Deeper", dir);
    builder.AddStream(u"Leaf", Pattern(30, 3), deeper);
    const Bytes file = builder.Build();
    CompoundFile container;
    ASSERT_EQ(container.OpenBytes(file), S_OK);

    // Each case lists a path, the expected code and the buffer size afterwards. Failures must
    // leave the buffer empty. STG_E_FILENOTFOUND marks a missing or non-stream last component.
    // STG_E_PATHNOTFOUND marks a missing or non-storage component before it, or a climb above the
    // root.
    const struct {
        const char16_t* path;
        HRESULT code;
        std::size_t size;
    } cases[] = {
        {u"Workbook", S_OK, 10},
        {u"\\Workbook", S_OK, 10},
        {u".\\Workbook", S_OK, 10},
        {u"Dir\\Inner", S_OK, 20},
        {u"\\Dir\\Deeper\\Leaf", S_OK, 30},
        {u"Dir\\Deeper\\..\\..\\Workbook", S_OK, 10},
        {u"Dir\\.\\Deeper\\..\\Inner", S_OK, 20},
        {u"workbook", XlsBiff::STG_E_FILENOTFOUND, 0}, // names compare exactly
        {u"Book", XlsBiff::STG_E_FILENOTFOUND, 0},
        {u"Dir", XlsBiff::STG_E_FILENOTFOUND, 0}, // a storage is not a stream
        {u"", XlsBiff::STG_E_FILENOTFOUND, 0},
        {u"Dir\\Missing", XlsBiff::STG_E_FILENOTFOUND, 0},
        {u"Missing\\Inner", XlsBiff::STG_E_PATHNOTFOUND, 0},
        {u"Workbook\\Inner", XlsBiff::STG_E_PATHNOTFOUND, 0},
        {u"..\\Workbook", XlsBiff::STG_E_PATHNOTFOUND, 0}, // the root has no parent
    };
    for (const auto& c : cases) {
        // The one-byte prefill makes the size check prove that a failed read clears the buffer.
        Bytes read{9};
        EXPECT_EQ(Code(container.ReadStream(c.path, read)), Code(c.code))
            << Platform::Utf16ToUtf8(c.path);
        EXPECT_EQ(read.size(), c.size) << Platform::Utf16ToUtf8(c.path);
    }
}

// One container, one damaged field per case.
struct Damage {
    const char* what;
    std::function<void(Bytes&, const CfbBuilder&)> damage;
    HRESULT open;                     // what OpenBytes returns
    // Only read when the open is expected to succeed; cases that fail to open leave it null.
    const char16_t* stream = nullptr; // then, when it opened, the stream to read
    HRESULT read = S_OK;
};

class CompoundFileDamage : public ::testing::TestWithParam<Damage> {};

// Entries: 0 root, 1 Workbook (5000 bytes, 10 regular sectors, the last stream in the file),
// 2 Small (3000 bytes in the mini stream), 3 Dir, 4 Inner. Directory slots 5..7 are unused.
constexpr std::uint32_t kWorkbook = 1;
constexpr std::uint32_t kSmall = 2;
constexpr std::uint32_t kDir = 3;

// The builder is rebuilt for each case so every damage starts from an intact file, and its offsets
// are handed to the damage function.
CfbBuilder BaseBuilder()
{
    CfbBuilder builder;
    builder.AddStream(u"Workbook", Pattern(5000));
    builder.AddStream(u"Small", Pattern(3000, 7));
    const std::uint32_t dir = builder.AddStorage(u"Dir");
    builder.AddStream(u"Inner", Pattern(100, 9), dir);
    return builder;
}

// The load fails with the damage's own code.
TEST_P(CompoundFileDamage, Fails)
{
    CfbBuilder builder = BaseBuilder();
    Bytes file = builder.Build();
    GetParam().damage(file, builder);
    CompoundFile container;
    ASSERT_EQ(Code(container.OpenBytes(file)), Code(GetParam().open));
    // A failed open must leave the container closed, so nothing further is read.
    if (FAILED(GetParam().open)) {
        EXPECT_FALSE(container.IsOpen());
        return;
    }
    Bytes read{1};
    EXPECT_EQ(Code(container.ReadStream(GetParam().stream, read)), Code(GetParam().read));
    // A failed read must not leave the {1} prefill or partial data behind.
    if (FAILED(GetParam().read)) {
        EXPECT_TRUE(read.empty());
    }
}

// Redirects one sector's next link in the FAT, leaving the directory untouched.
void SetFat(Bytes& f, const CfbBuilder& b, std::uint32_t sector, std::uint32_t next)
{
    Set32(f, b.FatEntryOffset(sector), next);
}

// Overwrites one 32-bit field of a directory entry, at the byte offset given by field.
void SetLink(Bytes& f, const CfbBuilder& b, std::uint32_t entry, std::size_t field,
             std::uint32_t to)
{
    Set32(f, b.DirEntryOffset(entry) + field, to);
}

// Byte offsets inside a 128-byte directory entry: right sibling at 72, child at 76, and the low 32
// bits of the stream size at 120.
constexpr std::size_t kRight = 72;
constexpr std::size_t kChild = 76;
constexpr std::size_t kSize = 120;

// A file long enough for a DIFAT: 237 FAT sectors need the header's 109 and two DIFAT sectors.
void NeedDifat(Bytes& f, std::uint32_t firstDifat)
{
    f.resize(f.size() + 300 * 512, 0);
    // Header offset 44 holds the number of FAT sectors and offset 68 the first DIFAT sector.
    Set32(f, 44, 237);
    Set32(f, 68, firstDifat);
}

const Damage kDamages[] = {
    {"signature", [](Bytes& f, auto&) { f[0] ^= 1; }, XlsBiff::STG_E_INVALIDHEADER},
    {"empty file", [](Bytes& f, auto&) { f.clear(); }, XlsBiff::STG_E_INVALIDHEADER},
    {"header cut short", [](Bytes& f, auto&) { f.resize(300); }, XlsBiff::STG_E_READFAULT},
    {"sector shift 10", [](Bytes& f, auto&) { Set16(f, 30, 10); }, XlsBiff::XLS_E_SECTOR_SIZE},
    {"mini sector shift 7", [](Bytes& f, auto&) { Set16(f, 32, 7); }, XlsBiff::XLS_E_SECTOR_SIZE},
    {"FAT count in the billions", [](Bytes& f, auto&) { Set32(f, 44, 0xFFFFFFF0u); },
     XlsBiff::XLS_E_TABLE_SIZE},
    {"mini FAT count beyond the file", [](Bytes& f, auto&) { Set32(f, 64, 0x10000000u); },
     XlsBiff::XLS_E_TABLE_SIZE},
    {"DIFAT chain loops",
     [](Bytes& f, auto&) {
         const auto difat = static_cast<std::uint32_t>(f.size() / 512); // first padding sector
         NeedDifat(f, difat);
         // Sector difat starts at byte (difat + 1) * 512 because the 512-byte header precedes
         // sector 0; slot 127, after its 127 FAT sector numbers, links to the next DIFAT sector
         // and is pointed back at difat itself.
         Set32(f, (difat + 1) * 512 + 127 * 4, difat);
     },
     XlsBiff::XLS_E_CHAIN_LOOP},
    {"DIFAT outside the file", [](Bytes& f, auto&) { NeedDifat(f, 99999); },
     XlsBiff::XLS_E_CHAIN_RANGE},
    {"directory chain loops",
     [](Bytes& f, auto& b) { SetFat(f, b, b.FirstDirSector() + 1, b.FirstDirSector()); },
     XlsBiff::XLS_E_CHAIN_LOOP},
    {"directory outside the file", [](Bytes& f, auto&) { Set32(f, 48, 100000); },
     XlsBiff::XLS_E_CHAIN_RANGE},
    {"directory starts at a free marker", [](Bytes& f, auto&) { Set32(f, 48, kFree); },
     XlsBiff::XLS_E_CHAIN_RANGE},
    {"directory chain empty", [](Bytes& f, auto&) { Set32(f, 48, kEnd); },
     XlsBiff::XLS_E_DIRECTORY},
    {"entry 0 not the root", [](Bytes& f, auto& b) { f[b.DirEntryOffset(0) + 66] = 1; },
     XlsBiff::XLS_E_DIRECTORY},
    {"sibling outside the directory", [](Bytes& f, auto& b) { SetLink(f, b, kDir, kRight, 5000); },
     XlsBiff::XLS_E_DIRECTORY},
    {"unused entry linked", [](Bytes& f, auto& b) { SetLink(f, b, kDir, kRight, 6); },
     XlsBiff::XLS_E_DIRECTORY},
    {"sibling links to itself", [](Bytes& f, auto& b) { SetLink(f, b, kSmall, kRight, kSmall); },
     XlsBiff::XLS_E_DIRECTORY_CYCLE},
    {"child links back to the root", [](Bytes& f, auto& b) { SetLink(f, b, kDir, kChild, 0); },
     XlsBiff::XLS_E_DIRECTORY_CYCLE},
    {"storage is its own child", [](Bytes& f, auto& b) { SetLink(f, b, kDir, kChild, kDir); },
     XlsBiff::XLS_E_DIRECTORY_CYCLE},
    {"mini stream larger than the file",
     [](Bytes& f, auto& b) { SetLink(f, b, 0, kSize, 0x7FFFFFFF); }, XlsBiff::XLS_E_STREAM_SIZE},
    {"stream chain loops",
     [](Bytes& f, auto& b) { SetFat(f, b, b.Start(kWorkbook) + 3, b.Start(kWorkbook) + 1); }, S_OK,
     u"Workbook", XlsBiff::XLS_E_CHAIN_LOOP},
    {"stream chain leaves the file",
     [](Bytes& f, auto& b) { SetFat(f, b, b.Start(kWorkbook) + 3, 99999); }, S_OK, u"Workbook",
     XlsBiff::XLS_E_CHAIN_RANGE},
    {"stream chain runs into a free entry",
     [](Bytes& f, auto& b) { SetFat(f, b, b.Start(kWorkbook) + 3, kFree); }, S_OK, u"Workbook",
     XlsBiff::XLS_E_CHAIN_RANGE},
    {"stream chain shorter than the size",
     [](Bytes& f, auto& b) { SetFat(f, b, b.Start(kWorkbook) + 3, kEnd); }, S_OK, u"Workbook",
     XlsBiff::XLS_E_STREAM_SIZE},
    {"stream size beyond the file",
     [](Bytes& f, auto& b) { SetLink(f, b, kWorkbook, kSize, 0x10000000); }, S_OK, u"Workbook",
     XlsBiff::XLS_E_STREAM_SIZE},
    {"stream size beyond its chain",
     [](Bytes& f, auto& b) { SetLink(f, b, kWorkbook, kSize, 6000); }, S_OK, u"Workbook",
     XlsBiff::XLS_E_STREAM_SIZE},
    {"file cut in the middle of a stream",
     [](Bytes& f, auto& b) { f.resize(b.SectorOffset(b.Start(kWorkbook) + 5)); }, S_OK, u"Workbook",
     XlsBiff::XLS_E_CHAIN_RANGE},
    // The last sector holds 392 of the stream's bytes: losing its padding is harmless, losing
    // stream bytes is not.
    {"last sector unpadded", [](Bytes& f, auto&) { f.resize(f.size() - 100); }, S_OK, u"Workbook",
     S_OK},
    {"file cut inside the last sector's data", [](Bytes& f, auto&) { f.resize(f.size() - 200); },
     S_OK, u"Workbook", XlsBiff::STG_E_READFAULT},
    {"mini chain loops",
     [](Bytes& f, auto& b) {
         // The third mini sector of Small links back to its first; at 3000 bytes Small spans 47
         // mini sectors, so the read walks into the loop.
         Set32(f, b.MiniFatEntryOffset(b.Start(kSmall) + 2), b.Start(kSmall));
     },
     S_OK, u"Small", XlsBiff::XLS_E_CHAIN_LOOP},
    {"mini chain leaves the mini stream",
     [](Bytes& f, auto& b) { Set32(f, b.MiniFatEntryOffset(b.Start(kSmall) + 2), 10000); }, S_OK,
     u"Small", XlsBiff::XLS_E_CHAIN_RANGE},
    {"mini stream shorter than a stream in it",
     [](Bytes& f, auto& b) { SetLink(f, b, 0, kSize, 64 * 10); }, S_OK, u"Small",
     XlsBiff::XLS_E_STREAM_SIZE},
};

// Each case is named from its what text with every non-alphanumeric character replaced by '_',
// e.g. "DIFAT chain loops" becomes "DIFAT_chain_loops", since test names accept only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Each, CompoundFileDamage, ::testing::ValuesIn(kDamages),
                         [](const auto& info) {
                             std::string name = info.param.what;
                             for (char& c : name) {
                                 // The cast to unsigned char keeps std::isalnum defined for bytes
                                 // above 127.
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

TEST(CompoundFileTest, OpensFilesByUtf16PathAndRefusesWhatIsNoFile)
{
    std::string folder;
    ASSERT_TRUE(orvtest::MakeTempFolder("xlsbiff-cfb", folder));
    // A name with non-ASCII characters and a space exercises the UTF-16 to UTF-8 conversion inside
    // Open.
    const std::string path = folder + "/수신자 목록.xls";
    CfbBuilder builder;
    builder.AddStream(u"Workbook", Pattern(5000));
    {
        const Bytes file = builder.Build();
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()),
                  static_cast<std::streamsize>(file.size()));
    }
    CompoundFile container;
    EXPECT_EQ(container.Open(Platform::Utf8ToUtf16(path)), S_OK);
    Bytes read;
    EXPECT_EQ(container.ReadStream(u"Workbook", read), S_OK);
    EXPECT_EQ(read, Pattern(5000));
    container.Close();
    // After Close the container refuses reads with E_UNEXPECTED instead of using released data.
    EXPECT_EQ(container.ReadStream(u"Workbook", read), E_UNEXPECTED);

    EXPECT_EQ(container.Open(Platform::Utf8ToUtf16(std::string(folder) + "/missing.xls")),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // Opening a folder reports access denied, while a missing path reports file not found.
    EXPECT_EQ(container.Open(Platform::Utf8ToUtf16(folder)),
              HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    std::u16string withNul = Platform::Utf8ToUtf16(path);
    // A NUL placed just before ".xls" would cut the path short in any NUL-terminated API, so Open
    // rejects it with E_INVALIDARG.
    withNul.insert(withNul.size() - 4, 1, u'\0');
    EXPECT_EQ(container.Open(withNul), E_INVALIDARG);
    // The failed opens that follow Close leave the container closed.
    EXPECT_FALSE(container.IsOpen());

    // The temporary file goes first, because rmdir only removes an empty folder.
    std::remove(path.c_str());
    ::rmdir(folder.c_str());
}

} // namespace
