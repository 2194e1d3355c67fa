// BIFF8 records: a 4-byte header (record number, body size, both little-endian) and a body of
// at most 8224 bytes; a longer body goes on in CONTINUE records that follow it directly.
#pragma once

#include "platform/comlite/hresult.h"
#include "xlsbiff/CompoundFile.h"
#include "xlsbiff/LittleEndian.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace XlsBiff {

// The record numbers the reader acts on.
namespace Code {
constexpr std::uint16_t Formula = 0x0006;
constexpr std::uint16_t EOFRecord = 0x000A;
constexpr std::uint16_t FilePass = 0x002F;
constexpr std::uint16_t Continue = 0x003C;
constexpr std::uint16_t BoundSheet = 0x0085;
constexpr std::uint16_t MulRK = 0x00BD;
constexpr std::uint16_t MulBlank = 0x00BE;
constexpr std::uint16_t DBCell = 0x00D7;
constexpr std::uint16_t SST = 0x00FC;
constexpr std::uint16_t LabelSST = 0x00FD;
constexpr std::uint16_t ExtSST = 0x00FF;
constexpr std::uint16_t Dimensions = 0x0200;
constexpr std::uint16_t Blank = 0x0201;
constexpr std::uint16_t Number = 0x0203;
constexpr std::uint16_t Label = 0x0204;
constexpr std::uint16_t BoolErr = 0x0205;
constexpr std::uint16_t String = 0x0207;
constexpr std::uint16_t Row = 0x0208;
constexpr std::uint16_t Index = 0x020B;
constexpr std::uint16_t Array = 0x0221;
constexpr std::uint16_t RK = 0x027E;
constexpr std::uint16_t BOF = 0x0809;
} // namespace Code

// One record, with the bodies of the CONTINUE records that follow it appended. `data` and
// `continueIndices` point into the reader (or the stream) and stay valid until the reader's next
// call.
struct Record {
    std::uint16_t code = 0;
    std::span<const std::uint8_t> data;
    // Stream bytes consumed: every header and every body, the CONTINUE records' included.
    std::uint32_t recordSize = 0;
    // For each CONTINUE body appended, the offset in `data` where it begins.
    std::span<const std::uint32_t> continueIndices;

    std::uint32_t DataSize() const { return static_cast<std::uint32_t>(data.size()); }
};

// Cuts a workbook stream into records, either over the whole stream in memory or through a
// window of its own over a stream in its container, read front to back: a stream of megabytes
// then costs the window, not a copy of itself.
class RecordReader {
public:
    // Holds a view of the stream: the caller keeps it alive.
    explicit RecordReader(std::span<const std::uint8_t> stream);
    // Reads `stream` as records need it; the caller keeps the cursor and its container alive.
    // The window is allocated here (std::bad_alloc).
    explicit RecordReader(CompoundFile::StreamCursor& stream);

    bool AtEnd() const { return Position() == size_; }
    std::size_t Position() const { return start_ + pos_; }
    std::size_t Remaining() const { return size_ - Position(); }

    // True when a whole record header lies at the position and names `code`. False too when
    // reading the stream failed: Read and Finish then give the error.
    bool NextIs(std::uint16_t code);

    // Reads the record at the position with its CONTINUE records and moves past them.
    // XLS_E_TRUNCATED when a header or a body runs past the end of the stream; a read error of
    // the container. After an error the position is unspecified.
    HRESULT Read(Record& record);

    // Reads the record at the position alone, even when CONTINUE records follow it (they are
    // then the next records read): for a reader that walks a long record piece by piece
    // instead of holding a joined copy. Errors as Read.
    HRESULT ReadSingle(Record& record);

    // Reads what is left of the stream past the last record taken, so that a stream that
    // cannot be read whole fails as it would when read in one go. Returns S_OK or the first
    // read error met.
    HRESULT Finish();

private:
    // Makes `n` bytes at the position available in the window, or as many as the stream has
    // left; n is at most the window's capacity.
    HRESULT Fill(std::size_t n);
    std::size_t Available() const { return window_.size() - pos_; }

    CompoundFile::StreamCursor* source_ = nullptr; // null when the stream is held whole
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_ = 0;
    std::span<const std::uint8_t> window_; // stream bytes [start_, start_ + window_.size())
    std::size_t start_ = 0;
    std::size_t pos_ = 0; // in the window
    std::size_t size_ = 0;
    HRESULT failed_ = S_OK;
    std::vector<std::uint8_t> joined_; // body + CONTINUE bodies, only when some follow
    std::vector<std::uint32_t> continues_;
};

} // namespace XlsBiff
