/*
 * Unit tests for CHeapStream and CHeapStreamBuffer. They drive the stream through its Write, Read,
 * Seek, SetSize and Stat calls and check the results through Size, AllocatedBytes and Data. Each
 * test builds a fresh stream with StreamRef, which holds the reference Create hands back.
 * WriteBytes insists that a write lands whole, and Position reads the current offset back by
 * seeking zero from it. The cases cover seek bounds, end-of-stream reads, growth in 256-byte
 * units, zero fill after truncation, the Stat record, unimplemented methods, concurrent writers
 * and the holder's lifetime.
 */
#include "sdk/hvtl/CHeapStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace HVTL {
namespace {

// Owns one reference on a new stream.
struct StreamRef {
    CRefPtr<CHeapStream> p;
    // Create hands its reference out through AdoptOut, so p takes it over. A failed Create is
    // recorded as a test failure, but construction still goes on.
    StreamRef() { EXPECT_EQ(CHeapStream::Create(p.AdoptOut()), S_OK); }
    CHeapStream* operator->() const { return p.get(); }
};

void WriteBytes(CHeapStream* stream, std::string_view bytes)
{
    ULONG written = 0;
    // ASSERT in a void helper returns only from the helper, so the calling test keeps running
    // after a failed write.
    ASSERT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
    ASSERT_EQ(written, bytes.size());
}

ULARGE_INTEGER Position(CHeapStream* stream)
{
    ULARGE_INTEGER position = 0;
    // Seeking zero from the current position reads the offset without moving it. The call fails
    // when the position is past the end, as SetSize shows below, and position then stays 0.
    EXPECT_EQ(stream->Seek(0, STREAM_SEEK_CUR, &position), S_OK);
    return position;
}

TEST(HeapStream, SeekAcceptsTargetsUpToTheSizeAndRefusesTheRest)
{
    constexpr LARGE_INTEGER kMax = std::numeric_limits<LARGE_INTEGER>::max();
    constexpr LARGE_INTEGER kMin = std::numeric_limits<LARGE_INTEGER>::min();
    struct Case {
        LARGE_INTEGER offset;
        DWORD origin;
        HRESULT hr;
        ULARGE_INTEGER position; // after the call; failures leave 4
    };
    // The stream holds 10 bytes and sits at 4. Targets must land in 0..10: for example -10 from
    // END gives 0 and 6 from CUR gives 10, while -5 from CUR would give -1 and is refused. An
    // origin of 3 is an unknown origin and gets STG_E_INVALIDFUNCTION instead.
    const Case cases[] = {
        {10, STREAM_SEEK_SET, S_OK, 10}, // exactly the size
        {11, STREAM_SEEK_SET, STG_E_INVALIDPOINTER, 4},
        {-1, STREAM_SEEK_SET, STG_E_INVALIDPOINTER, 4},
        {0, STREAM_SEEK_END, S_OK, 10},
        {1, STREAM_SEEK_END, STG_E_INVALIDPOINTER, 4},
        {-10, STREAM_SEEK_END, S_OK, 0},
        {-11, STREAM_SEEK_END, STG_E_INVALIDPOINTER, 4},
        {6, STREAM_SEEK_CUR, S_OK, 10},
        {-5, STREAM_SEEK_CUR, STG_E_INVALIDPOINTER, 4},
        {LARGE_INTEGER{1} << 32, STREAM_SEEK_SET, STG_E_INVALIDPOINTER, 4},
        {-(LARGE_INTEGER{1} << 32) + 4, STREAM_SEEK_CUR, STG_E_INVALIDPOINTER, 4}, // no wrap
        {kMax, STREAM_SEEK_END, STG_E_INVALIDPOINTER, 4}, // 64-bit overflow
        {kMin, STREAM_SEEK_CUR, STG_E_INVALIDPOINTER, 4},
        {0, 3, STG_E_INVALIDFUNCTION, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " origin " << c.origin);
        StreamRef s;
        WriteBytes(s.p.get(), "0123456789");
        // Starting each case at 4 rather than 0 shows that a refused seek leaves the position
        // where it was.
        ASSERT_EQ(s->Seek(4, STREAM_SEEK_SET, nullptr), S_OK);
        // The sentinel is compared only on success, so a failing call may leave it untouched or
        // not.
        ULARGE_INTEGER reported = 0xDEAD;
        EXPECT_EQ(s->Seek(c.offset, c.origin, &reported), c.hr);
        if (SUCCEEDED(c.hr)) {
            EXPECT_EQ(reported, c.position);
        }
        EXPECT_EQ(Position(s.p.get()), c.position);
    }
}

TEST(HeapStream, ReadCopiesWhatIsLeftAndReportsTheEndWithSFalse)
{
    StreamRef s;
    char buffer[8] = {};
    ULONG read = 99;
    // A stream that has never allocated still reads as empty: S_FALSE and a count of zero.
    EXPECT_EQ(s->Read(buffer, sizeof buffer, &read), S_FALSE); // empty, no buffer yet
    EXPECT_EQ(read, 0u);

    WriteBytes(s.p.get(), "abcdef");
    ASSERT_EQ(s->Seek(2, STREAM_SEEK_SET, nullptr), S_OK);
    // Asking for 8 bytes with 4 left gives a short read that still returns S_OK. Only a read of
    // zero bytes returns S_FALSE.
    EXPECT_EQ(s->Read(buffer, sizeof buffer, &read), S_OK);
    EXPECT_EQ(std::string(buffer, read), "cdef");
    read = 99;
    EXPECT_EQ(s->Read(buffer, sizeof buffer, &read), S_FALSE);
    EXPECT_EQ(read, 0u);

    EXPECT_EQ(s->Read(nullptr, 1, &read), E_POINTER);
    EXPECT_EQ(s->Write(nullptr, 1, nullptr), E_POINTER);
}

TEST(HeapStream, BufferGrowsInUnitsOf256OnlyWhenNeededAndNeverShrinks)
{
    struct Case {
        std::vector<ULONG> writes;
        std::size_t allocated;
    };
    // When a write needs more than is held, the buffer grows to the next multiple of 256 strictly
    // above the need. So 1 byte gives 256, 256 gives 512 and 600 gives 768. With {255, 1}, the
    // total of 256 still fits the 256 already held, and only the third write (257) grows it.
    const Case cases[] = {
        {{}, 0},
        {{0}, 0}, // a count of 0 writes nothing
        {{1}, 256},
        {{255}, 256},
        {{256}, 512},
        {{255, 1}, 256}, // 256 bytes fit the 256 already held
        {{255, 1, 1}, 512},
        {{600}, 768},
    };
    const std::string bytes(1024, 'x');
    for (const Case& c : cases) {
        StreamRef s;
        std::size_t total = 0;
        for (ULONG n : c.writes) {
            ULONG written = 99;
            ASSERT_EQ(s->Write(bytes.data(), n, &written), S_OK);
            EXPECT_EQ(written, n);
            total += n;
        }
        EXPECT_EQ(s->AllocatedBytes(), c.allocated) << testing::PrintToString(c.writes);
        EXPECT_EQ(s->Size(), total);
    }
}

TEST(HeapStream, SetSizeKeepsPositionAndAllocationAndZeroFillsWhatItExposes)
{
    StreamRef s;
    // 300 bytes means 512 are held.
    WriteBytes(s.p.get(), std::string(300, 'a'));
    ASSERT_EQ(s->AllocatedBytes(), 512u);

    ASSERT_EQ(s->SetSize(10), S_OK);
    EXPECT_EQ(s->Size(), 10u);
    EXPECT_EQ(s->AllocatedBytes(), 512u);
    // The position (300) is now past the end: seeking "nowhere" from it is refused too.
    EXPECT_EQ(s->Seek(0, STREAM_SEEK_CUR, nullptr), STG_E_INVALIDPOINTER);
    char c = 0;
    ULONG read = 99;
    // Position is 300 against a size of 10.
    EXPECT_EQ(s->Read(&c, 1, &read), S_FALSE); // position is past the end
    EXPECT_EQ(read, 0u);

    // Writing at the stale position must not expose the old bytes in the gap.
    WriteBytes(s.p.get(), "z");
    // Writing at 300 extends the size to 301. Bytes 10..299 held 'a' before SetSize(10) and must
    // now read as zero.
    ASSERT_EQ(s->Size(), 301u);
    const std::string data(reinterpret_cast<const char*>(s->Data()), s->Size());
    EXPECT_EQ(data, std::string(10, 'a') + std::string(290, '\0') + "z");

    ASSERT_EQ(s->SetSize(5), S_OK);
    ASSERT_EQ(s->SetSize(20), S_OK); // growing again exposes zeros, not the old 'a's
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s->Data()) + 5, 15), std::string(15, '\0'));
    // The position stayed at 301 through both SetSize calls, so the size becomes 302.
    WriteBytes(s.p.get(), "y"); // still at 301
    EXPECT_EQ(s->Size(), 302u);

    ASSERT_EQ(s->SetSize(1000), S_OK);
    // 1000 bytes rounds up to 1024 held.
    EXPECT_EQ(s->AllocatedBytes(), 1024u);
    // 2^32 does not fit in the stream's size, and the size stays 1000.
    EXPECT_EQ(s->SetSize(ULARGE_INTEGER{1} << 32), E_OUTOFMEMORY); // refused, not truncated
    EXPECT_EQ(s->Size(), 1000u);
}

TEST(HeapStream, StatClearsTheRecordThenReportsSizeAndShareMode)
{
    StreamRef s;
    WriteBytes(s.p.get(), "12345");
    STATSTG stat;
    // Filling with 0xAB makes any field Stat fails to clear show up as nonzero.
    std::memset(&stat, 0xAB, sizeof stat);
    ASSERT_EQ(s->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    // Field by field: the padding after `type` holds no value, so comparing bytes would test
    // how the record was cleared rather than what it says.
    EXPECT_EQ(stat.pwcsName, nullptr);
    EXPECT_EQ(stat.cbSize, 5u);
    EXPECT_EQ(stat.grfMode, 0x40u);
    for (const std::uint64_t zero :
         {std::uint64_t{stat.type}, stat.mtime, stat.ctime, stat.atime,
          std::uint64_t{stat.grfLocksSupported}, std::uint64_t{stat.grfStateBits},
          std::uint64_t{stat.reserved}})
        EXPECT_EQ(zero, 0u);
    EXPECT_EQ(s->Stat(nullptr, STATFLAG_DEFAULT), E_POINTER);
}

TEST(HeapStream, UnsupportedOperationsAnswerNotImplemented)
{
    StreamRef s;
    IStream* clone = nullptr;
    EXPECT_EQ(s->CopyTo(nullptr, 1, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(s->Commit(0), E_NOTIMPL);
    EXPECT_EQ(s->Revert(), E_NOTIMPL);
    EXPECT_EQ(s->LockRegion(0, 1, 0), E_NOTIMPL);
    EXPECT_EQ(s->UnlockRegion(0, 1, 0), E_NOTIMPL);
    EXPECT_EQ(s->Clone(&clone), E_NOTIMPL);
}

TEST(HeapStream, ConcurrentWritersNeverInterleaveInsideOneWrite)
{
    StreamRef s;
    constexpr int kThreads = 4;
    constexpr int kWrites = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string chunk(16, static_cast<char>('A' + t));
            for (int i = 0; i < kWrites; ++i) {
                // The result goes unchecked inside the threads. The total of 4 × 500 × 16 = 32000
                // bytes is checked after the joins.
                s->Write(chunk.data(), 16, nullptr);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    ASSERT_EQ(s->Size(), kThreads * kWrites * 16u);
    const auto* data = s->Data();
    // Every write is 16 bytes starting from offset 0, so each 16-byte block must be one thread's
    // letter throughout. A mixed block would mean two writes interleaved.
    for (std::uint32_t at = 0; at < s->Size(); at += 16) {
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(data) + at, 16),
                  std::string(16, static_cast<char>(data[at])));
    }
}

TEST(HeapStreamBuffer, CountStartsAtZeroAndTheLastReleaseFreesHolderAndStream)
{
    CHeapStreamBuffer* buffer = nullptr;
    ASSERT_EQ(CHeapStreamBuffer::Create(&buffer), S_OK);
    // The holder comes out of Create with a count of zero, so the first AddRef returns 1.
    EXPECT_EQ(buffer->AddRef(), 1u);
    EXPECT_EQ(buffer->AddRef(), 2u);
    WriteBytes(buffer->Stream(), "doc");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer->Data()), buffer->Size()), "doc");

    // A reference taken on the stream keeps it alive after the holder is gone.
    CHeapStream* stream = buffer->Stream();
    // This reference is separate from the holder's and keeps the stream alive after both holder
    // releases.
    stream->AddRef();
    EXPECT_EQ(buffer->Release(), 1u);
    EXPECT_EQ(buffer->Release(), 0u);
    EXPECT_EQ(stream->Size(), 3u);
    EXPECT_EQ(stream->Release(), 0u); // leak checkers see the rest
}

} // namespace
} // namespace HVTL
