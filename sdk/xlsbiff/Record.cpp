#include "sdk/xlsbiff/Record.h"

#include "sdk/xlsbiff/ReleaseMemory.h"
#include "sdk/xlsbiff/XlsErrors.h"

namespace XlsBiff {

namespace {
constexpr std::size_t kKeepJoined = 64 * 1024;
} // namespace

HRESULT RecordReader::ReadSingle(Record& record)
{
    const std::uint8_t* base = stream_.data();
    if (stream_.size() - pos_ < 4) {
        return XLS_E_TRUNCATED;
    }
    const std::size_t length = Le16(base + pos_ + 2);
    if (length > stream_.size() - pos_ - 4) {
        return XLS_E_TRUNCATED;
    }
    record.code = Le16(base + pos_);
    record.data = std::span<const std::uint8_t>(base + pos_ + 4, length);
    record.continueIndices = {};
    record.recordSize = static_cast<std::uint32_t>(4 + length);
    pos_ += 4 + length;
    return S_OK;
}

HRESULT RecordReader::Read(Record& record)
{
    const std::size_t size = stream_.size();
    const std::uint8_t* base = stream_.data();
    if (size - pos_ < 4) {
        return XLS_E_TRUNCATED;
    }
    const std::uint16_t code = Le16(base + pos_);
    const std::size_t length = Le16(base + pos_ + 2);
    if (length > size - pos_ - 4) {
        return XLS_E_TRUNCATED;
    }
    std::span<const std::uint8_t> data(base + pos_ + 4, length);
    std::size_t next = pos_ + 4 + length;
    std::span<const std::uint32_t> continues;
    // Most records stand alone and are handed out in place; only a continued one is copied.
    if (size - next >= 4 && Le16(base + next) == Code::Continue) {
        // Measure first: the copy is allocated once, at its size (the string table's can be
        // megabytes, and growing it would hold two copies at a time).
        std::size_t total = length;
        std::size_t pieces = 0;
        for (std::size_t at = next; size - at >= 4 && Le16(base + at) == Code::Continue;) {
            const std::size_t piece = Le16(base + at + 2);
            if (piece > size - at - 4) {
                return XLS_E_TRUNCATED;
            }
            total += piece;
            ++pieces;
            at += 4 + piece;
        }
        joined_.clear();
        joined_.reserve(total);
        joined_.assign(data.begin(), data.end());
        continues_.clear();
        continues_.reserve(pieces);
        while (size - next >= 4 && Le16(base + next) == Code::Continue) {
            const std::size_t piece = Le16(base + next + 2);
            continues_.push_back(static_cast<std::uint32_t>(joined_.size()));
            joined_.insert(joined_.end(), base + next + 4, base + next + 4 + piece);
            next += 4 + piece;
        }
        data = joined_;
        continues = continues_;
    } else if (joined_.capacity() > kKeepJoined) {
        // A large joined record (the string table) is done with: do not carry its copy
        // through the rest of the stream.
        ReleaseMemory(joined_);
        ReleaseMemory(continues_);
    }
    record.code = code;
    record.data = data;
    record.continueIndices = continues;
    record.recordSize = static_cast<std::uint32_t>(next - pos_);
    pos_ = next;
    return S_OK;
}

} // namespace XlsBiff
