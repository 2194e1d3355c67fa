#include "sdk/xlsbiff/SharedStringTable.h"

#include "sdk/xlsbiff/ReleaseMemory.h"
#include "sdk/xlsbiff/XlsErrors.h"

#include <algorithm>

namespace XlsBiff {

namespace {

constexpr std::uint8_t kWideFlag = 0x01;
constexpr std::uint8_t kFarEastFlag = 0x04;
constexpr std::uint8_t kRichFlag = 0x08;
constexpr std::size_t kSmallestString = 3; // character count and option byte

bool FitsLatin1(const std::uint8_t* units, std::uint32_t n)
{
    for (std::uint32_t i = 0; i < n; ++i) {
        if (units[2 * i + 1] != 0) {
            return false;
        }
    }
    return true;
}

// Cuts the table's body into strings and hands each piece of characters to a sink: one pass to
// measure the text (so the pools are allocated once, at their final size) and one to store it.
template <class Sink> HRESULT WalkStrings(const Record& sst, std::uint32_t unique, Sink& sink)
{
    const std::uint8_t* d = sst.data.data();
    const std::size_t n = sst.data.size();
    const auto& bounds = sst.continueIndices;
    std::size_t pos = 8;
    std::size_t next = 0; // first boundary at or after pos
    for (std::uint32_t s = 0; s < unique; ++s) {
        if (n - pos < kSmallestString) {
            return XLS_E_SST;
        }
        std::uint32_t remaining = Le16(d + pos);
        const std::uint8_t options = d[pos + 2];
        pos += kSmallestString;
        std::size_t trailer = 0; // rich-text runs and far-east bytes after the characters
        if (options & kRichFlag) {
            if (n - pos < 2) {
                return XLS_E_SST;
            }
            trailer += std::size_t{Le16(d + pos)} * 4;
            pos += 2;
        }
        if (options & kFarEastFlag) {
            if (n - pos < 4) {
                return XLS_E_SST;
            }
            trailer += Le32(d + pos);
            pos += 4;
        }
        std::size_t width = (options & kWideFlag) ? 2 : 1;
        sink.Start(width == 2, remaining);
        bool split = false;
        while (remaining > 0) {
            while (next < bounds.size() && bounds[next] < pos) {
                ++next;
            }
            const std::size_t boundary = next < bounds.size() ? bounds[next] : n;
            const auto take = static_cast<std::uint32_t>(
                std::min<std::size_t>(remaining, (boundary - pos) / width));
            if (width == 1) {
                sink.Bytes8(d + pos, take);
            } else {
                sink.Units16(d + pos, take);
            }
            pos += std::size_t{take} * width;
            remaining -= take;
            if (remaining == 0) {
                break;
            }
            // Characters remain: only a record boundary may stop them, and the piece after it
            // opens with an option byte that gives its width.
            if (pos != boundary || boundary == n) {
                return XLS_E_SST;
            }
            width = (d[pos] & kWideFlag) ? 2 : 1;
            ++pos;
            split = true;
        }
        if (trailer > n - pos) {
            return XLS_E_SST;
        }
        pos += trailer;
        sink.End(split);
    }
    return S_OK;
}

// Counts what the store pass will append to each pool, promotions included.
struct MeasureSink {
    std::size_t narrow = 0;
    std::size_t wide = 0;
    std::size_t current = 0;
    bool currentWide = false;

    void Start(bool isWide, std::uint32_t)
    {
        current = 0;
        currentWide = isWide;
    }
    void Bytes8(const std::uint8_t*, std::uint32_t n) { current += n; }
    void Units16(const std::uint8_t* units, std::uint32_t n)
    {
        currentWide = currentWide || !FitsLatin1(units, n);
        current += n;
    }
    void End(bool) { (currentWide ? wide : narrow) += current + 1; }
};

} // namespace

// Appends each string to its pool. A string that starts 8-bit is widened as a whole when a
// later piece holds a character above U+00FF; Latin-1 widens without loss.
struct SharedStringTable::StoreSink {
    SharedStringTable& table;
    Item item{};

    void Start(bool isWide, std::uint32_t length)
    {
        item = {static_cast<std::uint32_t>(isWide ? table.wide_.size() : table.narrow_.size()),
                length, isWide};
    }
    void Bytes8(const std::uint8_t* bytes, std::uint32_t n)
    {
        if (item.wide) {
            table.wide_.append(bytes, bytes + n);
        } else {
            table.narrow_.append(reinterpret_cast<const char*>(bytes), n);
        }
    }
    void Units16(const std::uint8_t* units, std::uint32_t n)
    {
        if (!item.wide && !FitsLatin1(units, n)) {
            const std::size_t start = item.offset;
            item.offset = static_cast<std::uint32_t>(table.wide_.size());
            table.wide_.append(table.narrow_.begin() + static_cast<std::ptrdiff_t>(start),
                               table.narrow_.end());
            table.narrow_.resize(start);
            item.wide = true;
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            const char16_t ch = Le16(units + 2 * i);
            if (item.wide) {
                table.wide_.push_back(ch);
            } else {
                table.narrow_.push_back(static_cast<char>(ch));
            }
        }
    }
    void End(bool split)
    {
        if (item.wide) {
            table.wide_.push_back(u'\0');
        } else {
            table.narrow_.push_back('\0');
        }
        table.splitCount_ += split ? 1 : 0;
        table.items_.push_back(item);
    }
};

void SharedStringTable::Clear()
{
    ReleaseMemory(items_);
    ReleaseMemory(narrow_);
    ReleaseMemory(wide_);
    totalCount_ = 0;
    splitCount_ = 0;
}

HRESULT SharedStringTable::Parse(const Record& sst)
{
    Clear();
    if (sst.DataSize() < 8) {
        return XLS_E_RECORD_SIZE;
    }
    const std::uint32_t unique = Le32(sst.data.data() + 4);
    MeasureSink measure;
    HRESULT hr = WalkStrings(sst, unique, measure);
    if (SUCCEEDED(hr)) {
        items_.reserve(unique); // the walk proved the body holds them all
        narrow_.reserve(measure.narrow);
        wide_.reserve(measure.wide);
        StoreSink store{*this};
        hr = WalkStrings(sst, unique, store);
    }
    if (FAILED(hr)) {
        Clear();
        return hr;
    }
    totalCount_ = Le32(sst.data.data());
    return S_OK;
}

} // namespace XlsBiff
