// What a load costs and gives back: a 65,000-row receiver list made by python3-xlwt at test
// time (make_large.py) reads whole within three times the file's size besides the grid, a book
// of sheets claiming huge ranges stays cheap, a large sparse file whose sizes and counts lie
// fails before it costs what they claim, and a load that runs out of memory at any of its
// allocations ends in E_OUTOFMEMORY with everything given back.
#include "xlsbiff/BiffBook.h"
#include "xlsbiff/CompoundFile.h"

#include "tests/support/TempFolder.h"
#include "tests/unit/xlsbiff/XlsTestKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <new>
#include <ostream>
#include <string>
#include <unistd.h>

// Every allocation of this test program is counted, so the test can see the peak a load
// reaches. A 16-byte prefix keeps the size and the alignment new promises. The nothrow forms
// are replaced too: a sanitizer runtime brings its own, which would not know the prefix.
namespace {

std::atomic<std::size_t> gLive{0};
std::atomic<std::size_t> gPeak{0};
// When positive, counts down with each allocation; the one that brings it to zero fails.
std::atomic<long> gFailIn{0};

void* CountedAlloc(std::size_t n)
{
    if (gFailIn.load() > 0 && gFailIn.fetch_sub(1) == 1) {
        throw std::bad_alloc();
    }
    void* base = std::malloc(n + 16);
    if (base == nullptr) {
        throw std::bad_alloc();
    }
    *static_cast<std::size_t*>(base) = n;
    const std::size_t live = gLive.fetch_add(n) + n;
    std::size_t peak = gPeak.load();
    while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
    }
    return static_cast<char*>(base) + 16;
}

void CountedFree(void* p) noexcept
{
    if (p == nullptr) {
        return;
    }
    char* base = static_cast<char*>(p) - 16;
    gLive.fetch_sub(*reinterpret_cast<std::size_t*>(base));
    std::free(base);
}

} // namespace

void* operator new(std::size_t n)
{
    return CountedAlloc(n);
}
void* operator new[](std::size_t n)
{
    return CountedAlloc(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    try {
        return CountedAlloc(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept
{
    return operator new(n, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    CountedFree(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    CountedFree(p);
}
void operator delete(void* p) noexcept
{
    CountedFree(p);
}
void operator delete[](void* p) noexcept
{
    CountedFree(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    CountedFree(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    CountedFree(p);
}

namespace {

using namespace XlsTest;
using XlsBiff::BiffBook;
using XlsBiff::CellType;

constexpr std::uint32_t kRows = 65000;

std::u16string Message(std::uint32_t i)
{
    const std::string n = std::to_string(i);
    return Platform::Utf8ToUtf16(i % 2 == 0 ? "고객님 " + n + "번 주문이 발송되었습니다"
                                            : "Customer " + n + ", your order has shipped");
}

TEST(LargeSheetTest, SixtyFiveThousandRowsReadWholeWithinMemoryBound)
{
    const std::string path = LargeWorkbook(kRows);
    if (path.empty()) {
        GTEST_SKIP() << "python3-xlwt is needed to make the 65,000-row workbook";
    }
    const std::size_t fileSize = std::filesystem::file_size(path);

    BiffBook book;
    const std::size_t before = gLive.load();
    gPeak.store(before);
    ASSERT_EQ(Code(book.Load(Platform::Utf8ToUtf16(path))), Code(S_OK));
    const std::size_t peak = gPeak.load() - before;
    ASSERT_EQ(book.Sheets().size(), 1u);
    XlsBiff::SheetGrid& sheet = book.Sheets()[0];
    const std::size_t grid = sheet.StoredCells() * sizeof(XlsBiff::CellValue);
    EXPECT_LE(peak, 3 * fileSize + grid)
        << "peak " << peak << " bytes for a file of " << fileSize << " bytes";
    std::printf("file %zu bytes, load peak %zu bytes, grid %zu bytes\n", fileSize, peak, grid);

    ASSERT_EQ(sheet.RowCount(), kRows);
    ASSERT_EQ(sheet.ColumnCount(), 2u);
    char number[16];
    for (std::uint32_t i = 0; i < kRows; ++i) {
        std::snprintf(number, sizeof number, "010%08u", i);
        const XlsBiff::CellValue* receiver = sheet.Cell(i, 0);
        const XlsBiff::CellValue* message = sheet.Cell(i, 1);
        ASSERT_EQ(receiver->Type(), CellType::String) << i;
        ASSERT_STREQ(receiver->GetString(), number) << i;
        if (i % 2 == 0) {
            ASSERT_EQ(message->Type(), CellType::WString) << i;
            ASSERT_EQ(std::u16string(message->GetWString()), Message(i)) << i;
        } else {
            ASSERT_EQ(message->Type(), CellType::String) << i;
            ASSERT_EQ(Platform::Latin1ToUtf16(message->GetString()), Message(i)) << i;
        }
    }
    EXPECT_GT(book.Strings().SplitCount(), 0u); // strings straddle CONTINUE boundaries here too

    book.Close();
    EXPECT_EQ(gLive.load(), before) << "Close must give back everything the load took";
}

// Each sheet claims the largest range the format allows; the room reserved for one sheet's
// values must not stay with it, or memory grows with sheets times stream size.
TEST(LargeSheetTest, ManySheetsClaimingHugeRangesStayCheap)
{
    Biff b;
    b.Globals();
    for (int i = 0; i < 2000; ++i) {
        b.Bof(0x0010).Dims(65536, 256).Rk(0, 0, 2).Eof();
    }
    BiffBook book;
    const std::size_t before = gLive.load();
    gPeak.store(before);
    ASSERT_EQ(book.LoadWorkbookStream(b.bytes), S_OK);
    EXPECT_EQ(book.Sheets().size(), 2000u);
    EXPECT_LE(gPeak.load() - before, 8 * b.bytes.size());
}

// A 1 GiB file that holds a small container at its start and a hole after it: every size and
// count below fits the file, so only following the chains shows that the bytes are not there.
// Reading must fail with the damage's code before allocating anything near what was claimed.
struct SparseLie {
    const char* what;
    std::function<void(Bytes&, const CfbBuilder&)> damage;
    HRESULT code;
};

constexpr std::uint64_t kSparseSize = std::uint64_t{1} << 30;
constexpr std::size_t kSmallPeak = 1 << 20;
constexpr std::uint32_t kSparseWorkbook = 1;

const SparseLie kSparseLies[] = {
    {"stream chain cut after one sector",
     [](Bytes& f, const CfbBuilder& b) {
         Set32(f, b.FatEntryOffset(b.Start(kSparseWorkbook)), kEnd);
         Set32(f, b.DirEntryOffset(kSparseWorkbook) + 120, 0x3FF00000u);
     },
     XlsBiff::XLS_E_STREAM_SIZE},
    {"stream size beyond the file",
     [](Bytes& f, const CfbBuilder& b) {
         Set32(f, b.DirEntryOffset(kSparseWorkbook) + 120, 0x7FFFFFFFu);
     },
     XlsBiff::XLS_E_STREAM_SIZE},
    {"stream chain runs into the hole",
     [](Bytes& f, const CfbBuilder& b) {
         Set32(f, b.FatEntryOffset(b.Start(kSparseWorkbook)), 1000000);
         Set32(f, b.DirEntryOffset(kSparseWorkbook) + 120, 0x3FF00000u);
     },
     XlsBiff::XLS_E_CHAIN_RANGE},
    // Two million FAT sectors fit the file; the header names 109 and no DIFAT backs the rest.
    {"FAT count of every sector", [](Bytes& f, const CfbBuilder&) { Set32(f, 44, 2000000); },
     XlsBiff::XLS_E_CHAIN_RANGE},
    // Tolerated (writers count more than they fill); the stream is then read, and is no BIFF.
    {"mini FAT count of every sector", [](Bytes& f, const CfbBuilder&) { Set32(f, 64, 2000000); },
     S_OK},
};

void PrintTo(const SparseLie& lie, std::ostream* out)
{
    *out << lie.what;
}

class SparseFileTest : public ::testing::TestWithParam<SparseLie> {};

// Fails cheaply: without allocating what the damaged file claims.
TEST_P(SparseFileTest, FailsCheaply)
{
    CfbBuilder builder;
    builder.AddStream(u"Workbook", Pattern(5000));
    Bytes file = builder.Build();
    GetParam().damage(file, builder);

    std::string path;
    const int fd = orvtest::MakeTempFile("xlsbiff-sparse", path);
    ASSERT_GE(fd, 0);
    const bool written =
        ::write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size()) &&
        ::ftruncate(fd, static_cast<off_t>(kSparseSize)) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(path.c_str());
        GTEST_SKIP() << "no room for a sparse file in " << path;
    }
    const std::u16string name = Platform::Utf8ToUtf16(path);

    // Through the container alone, then as a workbook send reads it.
    const std::size_t before = gLive.load();
    gPeak.store(before);
    XlsBiff::CompoundFile container;
    HRESULT hr = container.Open(name);
    Bytes stream;
    if (SUCCEEDED(hr)) {
        hr = container.ReadStream(u"Workbook", stream);
    }
    container.Close();
    const std::size_t containerPeak = gPeak.load() - before;

    gPeak.store(before);
    BiffBook book;
    const HRESULT loaded = book.Load(name);
    const std::size_t bookPeak = gPeak.load() - before;
    ::unlink(path.c_str());

    const HRESULT expected = GetParam().code;
    EXPECT_EQ(Code(hr), Code(expected));
    EXPECT_EQ(Code(loaded), Code(expected));
    EXPECT_LE(containerPeak, kSmallPeak + stream.capacity());
    EXPECT_LE(bookPeak, kSmallPeak);
}

INSTANTIATE_TEST_SUITE_P(Each, SparseFileTest, ::testing::ValuesIn(kSparseLies),
                         [](const auto& info) {
                             std::string name = info.param.what;
                             for (char& c : name) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

std::size_t OpenDescriptors()
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

// Fails the first allocation of a load, then the second, and so on until the load succeeds.
TEST(MemoryTest, EveryAllocationFailureEndsCleanly)
{
    const std::u16string path = Platform::Utf8ToUtf16(DataPath("lo_mixed.xls"));
    const std::size_t descriptors = OpenDescriptors();
    BiffBook book;
    HRESULT hr = E_OUTOFMEMORY;
    long failAt = 1;
    for (; hr == E_OUTOFMEMORY && failAt < 100000; ++failAt) {
        const std::size_t before = gLive.load();
        gFailIn.store(failAt);
        hr = book.Load(path);
        gFailIn.store(0);
        if (hr == E_OUTOFMEMORY) {
            EXPECT_TRUE(book.Sheets().empty()) << "allocation " << failAt;
            EXPECT_EQ(gLive.load(), before) << "allocation " << failAt;
            EXPECT_EQ(OpenDescriptors(), descriptors) << "allocation " << failAt;
        }
    }
    EXPECT_EQ(Code(hr), Code(S_OK)) << "after failing allocation " << failAt - 1;
    EXPECT_GT(failAt, 10) << "the load should allocate more than a few times";
    ASSERT_EQ(book.Sheets().size(), 2u);
}

} // namespace
