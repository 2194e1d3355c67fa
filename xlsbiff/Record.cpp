#include "xlsbiff/Record.h"

#include "xlsbiff/ReleaseMemory.h"
#include "xlsbiff/XlsErrors.h"

#include <algorithm>
#include <cstring>

namespace XlsBiff {

namespace {
constexpr std::size_t kKeepJoined = 64 * 1024;
constexpr std::size_t kHeader = 4;
// A window holds the largest record a header can announce and the header after it, which
// tells whether CONTINUE records follow.
constexpr std::size_t kWindow = 128 * 1024;
static_assert(kWindow >= kHeader + 0xFFFF + kHeader);
} // namespace

RecordReader::RecordReader(std::span<const std::uint8_t> stream)
    : window_(stream), size_(stream.size())
{
}

RecordReader::RecordReader(CompoundFile::StreamCursor& stream)
    : source_(&stream), capacity_(std::min<std::size_t>(kWindow, stream.Remaining())),
      size_(stream.Remaining())
{
    buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity_);
    window_ = std::span<const std::uint8_t>(buffer_.get(), 0);
}

HRESULT RecordReader::Fill(std::size_t n)
{
    if (FAILED(failed_)) {
        return failed_;
    }
    const std::size_t have = Available();
    if (source_ == nullptr || have >= n || start_ + window_.size() == size_) {
        return S_OK;
    }
    // The unread tail moves to the front and the stream goes on behind it.
    std::memmove(buffer_.get(), window_.data() + pos_, have);
    start_ += pos_;
    pos_ = 0;
    const std::size_t more = std::min(capacity_ - have, size_ - start_ - have);
    window_ = std::span<const std::uint8_t>(buffer_.get(), have);
    failed_ = source_->Read(buffer_.get() + have, more);
    if (FAILED(failed_)) {
        return failed_;
    }
    window_ = std::span<const std::uint8_t>(buffer_.get(), have + more);
    return S_OK;
}

bool RecordReader::NextIs(std::uint16_t code)
{
    return SUCCEEDED(Fill(kHeader)) && Available() >= kHeader &&
           Le16(window_.data() + pos_) == code;
}

HRESULT RecordReader::ReadSingle(Record& record)
{
    HRESULT hr = Fill(kHeader);
    if (FAILED(hr)) {
        return hr;
    }
    if (Available() < kHeader) {
        return XLS_E_TRUNCATED;
    }
    const std::size_t length = Le16(window_.data() + pos_ + 2);
    // The next header comes in with the body, so that looking at it keeps the body in place.
    if (FAILED(hr = Fill(kHeader + length + kHeader))) {
        return hr;
    }
    if (Available() < kHeader + length) {
        return XLS_E_TRUNCATED;
    }
    const std::uint8_t* at = window_.data() + pos_;
    record.code = Le16(at);
    record.data = std::span<const std::uint8_t>(at + kHeader, length);
    record.continueIndices = {};
    record.recordSize = static_cast<std::uint32_t>(kHeader + length);
    pos_ += kHeader + length;
    return S_OK;
}

HRESULT RecordReader::Read(Record& record)
{
    HRESULT hr = ReadSingle(record);
    if (FAILED(hr)) {
        return hr;
    }
    // Most records stand alone and are handed out in place; only a continued one is copied.
    if (!NextIs(Code::Continue)) {
        if (joined_.capacity() > kKeepJoined) {
            // A large joined record is done with: do not carry its copy through the rest of
            // the stream.
            ReleaseMemory(joined_);
            ReleaseMemory(continues_);
        }
        return failed_;
    }
    joined_.assign(record.data.begin(), record.data.end());
    continues_.clear();
    std::uint32_t consumed = record.recordSize;
    Record piece;
    while (NextIs(Code::Continue)) {
        if (FAILED(hr = ReadSingle(piece))) {
            return hr;
        }
        continues_.push_back(static_cast<std::uint32_t>(joined_.size()));
        joined_.insert(joined_.end(), piece.data.begin(), piece.data.end());
        consumed += piece.recordSize;
    }
    if (FAILED(failed_)) {
        return failed_;
    }
    record.data = joined_;
    record.continueIndices = continues_;
    record.recordSize = consumed;
    return S_OK;
}

HRESULT RecordReader::Finish()
{
    while (!AtEnd()) {
        pos_ = window_.size();
        const HRESULT hr = Fill(std::min(capacity_, Remaining()));
        if (FAILED(hr)) {
            return hr;
        }
    }
    return failed_;
}

} // namespace XlsBiff
