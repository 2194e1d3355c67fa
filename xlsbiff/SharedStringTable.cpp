#include "xlsbiff/SharedStringTable.h"

#include "xlsbiff/ReleaseMemory.h"
#include "xlsbiff/XlsErrors.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace XlsBiff {

namespace {

constexpr std::uint8_t kWideFlag = 0x01;
constexpr std::uint8_t kFarEastFlag = 0x04;
constexpr std::uint8_t kRichFlag = 0x08;
constexpr std::size_t kSmallestString = 3; // character count and option byte
constexpr std::size_t kCounts = 8;         // total and unique count before the first string

bool FitsLatin1(const std::uint8_t* units, std::uint32_t n)
{
    for (std::uint32_t i = 0; i < n; ++i) {
        if (units[2 * i + 1] != 0) {
            return false;
        }
    }
    return true;
}

// The table's body as the walk sees it: the SST body, then the body of each CONTINUE record
// after it, read from the stream only when the walk gets there. The walk stays at the end of a
// piece until it needs one byte more, so a boundary right where the characters of a string
// begin still counts as one.
class Pieces {
public:
    Pieces(RecordReader& reader, std::span<const std::uint8_t> first)
        : reader_(reader), piece_(first)
    {
    }

    std::size_t Left() const { return piece_.size() - pos_; }
    const std::uint8_t* At() const { return piece_.data() + pos_; }
    void Skip(std::size_t n) { pos_ += n; }

    // Moves to the next piece: S_OK; S_FALSE when no CONTINUE follows; XLS_E_TRUNCATED when it
    // runs past the stream.
    HRESULT Next()
    {
        if (!reader_.NextIs(Code::Continue)) {
            return S_FALSE;
        }
        Record record;
        const HRESULT hr = reader_.ReadSingle(record);
        if (FAILED(hr)) {
            return hr;
        }
        piece_ = record.data;
        pos_ = 0;
        return S_OK;
    }

    // Copies the next n bytes (a field may straddle a boundary: it is plain data). S_FALSE
    // when the body ends first, or an error of Next.
    HRESULT Take(std::uint8_t* out, std::size_t n) { return Move(out, n); }
    // The next n bytes of a field: in place when the piece at hand holds them (the usual case),
    // else gathered into `scratch` as Take does. Results as Take.
    HRESULT Field(std::size_t n, std::uint8_t* scratch, const std::uint8_t*& field)
    {
        if (Left() >= n) {
            field = At();
            pos_ += n;
            return S_OK;
        }
        field = scratch;
        return Move(scratch, n);
    }
    // Passes over the next n bytes, as Take.
    HRESULT Pass(std::size_t n) { return Move(nullptr, n); }

private:
    HRESULT Move(std::uint8_t* out, std::size_t n)
    {
        while (n > 0) {
            if (Left() == 0) {
                const HRESULT hr = Next();
                if (hr != S_OK) {
                    return hr;
                }
                continue;
            }
            const std::size_t k = std::min(n, Left());
            if (out != nullptr) {
                std::memcpy(out, At(), k);
                out += k;
            }
            pos_ += k;
            n -= k;
        }
        return S_OK;
    }

    RecordReader& reader_;
    std::span<const std::uint8_t> piece_;
    std::size_t pos_ = 0;
};

// A body that ended before the strings did is a malformed table.
HRESULT RanOut(HRESULT hr)
{
    return hr == S_FALSE ? XLS_E_SST : hr;
}

// Cuts the table's body into strings and hands each piece of characters to the sink.
template <class Sink> HRESULT WalkStrings(Pieces& body, std::uint32_t unique, Sink& sink)
{
    HRESULT hr = S_OK;
    for (std::uint32_t s = 0; s < unique; ++s) {
        std::uint8_t scratch[4];
        const std::uint8_t* field = nullptr;
        if ((hr = body.Field(kSmallestString, scratch, field)) != S_OK) {
            return RanOut(hr);
        }
        std::uint32_t remaining = Le16(field);
        const std::uint8_t options = field[2];
        std::size_t trailer = 0; // rich-text runs and far-east bytes after the characters
        if (options & kRichFlag) {
            if ((hr = body.Field(2, scratch, field)) != S_OK) {
                return RanOut(hr);
            }
            trailer += std::size_t{Le16(field)} * 4;
        }
        if (options & kFarEastFlag) {
            if ((hr = body.Field(4, scratch, field)) != S_OK) {
                return RanOut(hr);
            }
            trailer += Le32(field);
        }
        std::size_t width = (options & kWideFlag) ? 2 : 1;
        sink.Start(width == 2, remaining);
        bool split = false;
        while (remaining > 0) {
            const auto take =
                static_cast<std::uint32_t>(std::min<std::size_t>(remaining, body.Left() / width));
            if (width == 1) {
                sink.Bytes8(body.At(), take);
            } else {
                sink.Units16(body.At(), take);
            }
            body.Skip(std::size_t{take} * width);
            remaining -= take;
            if (remaining == 0) {
                break;
            }
            // Characters remain: only a record boundary may stop them (not half a character),
            // and the piece after it opens with an option byte that gives its width.
            if (body.Left() != 0) {
                return XLS_E_SST;
            }
            std::uint8_t option = 0;
            if ((hr = body.Take(&option, 1)) != S_OK) {
                return RanOut(hr);
            }
            width = (option & kWideFlag) ? 2 : 1;
            split = true;
        }
        if ((hr = body.Pass(trailer)) != S_OK) {
            return RanOut(hr);
        }
        sink.End(split);
    }
    return S_OK;
}

} // namespace

// Blocks grow from 16 Ki to 256 Ki units: a small table costs little, a large one a few dozen
// allocations, and the last block's unused room stays small beside the text.
template <class Char> Char* SharedStringTable::Pool<Char>::Claim(std::size_t n)
{
    constexpr std::size_t kFirstBlock = std::size_t{16} << 10;
    constexpr std::size_t kLargestBlock = std::size_t{256} << 10;
    if (n > left_) {
        nextBlock_ = nextBlock_ == 0 ? kFirstBlock : std::min(nextBlock_ * 2, kLargestBlock);
        const std::size_t size = std::max(n, nextBlock_);
        blocks_.push_back(std::make_unique_for_overwrite<Char[]>(size));
        top_ = blocks_.back().get();
        left_ = size;
    }
    Char* at = top_;
    top_ += n;
    left_ -= n;
    return at;
}

template <class Char> void SharedStringTable::Pool<Char>::Unclaim(Char* at, std::size_t n)
{
    top_ = at;
    left_ += n;
}

template <class Char> void SharedStringTable::Pool<Char>::Clear()
{
    ReleaseMemory(blocks_);
    top_ = nullptr;
    left_ = 0;
    nextBlock_ = 0;
}

// Writes each string where it stays, its NUL included. A string that starts 8-bit moves to
// the 16-bit pool as a whole when a later piece holds a character above U+00FF; Latin-1 widens
// without loss.
struct SharedStringTable::StoreSink {
    SharedStringTable& table;
    char* narrow = nullptr;
    char16_t* wide = nullptr;
    std::uint32_t length = 0;
    std::uint32_t done = 0; // characters written

    void Start(bool isWide, std::uint32_t count)
    {
        length = count;
        done = 0;
        narrow = nullptr;
        wide = nullptr;
        if (isWide) {
            wide = table.wide_.Claim(std::size_t{count} + 1);
        } else {
            narrow = table.narrow_.Claim(std::size_t{count} + 1);
        }
    }
    void Bytes8(const std::uint8_t* bytes, std::uint32_t n)
    {
        if (wide != nullptr) {
            std::copy(bytes, bytes + n, wide + done);
        } else {
            std::memcpy(narrow + done, bytes, n);
        }
        done += n;
    }
    void Units16(const std::uint8_t* units, std::uint32_t n)
    {
        if (wide == nullptr && !FitsLatin1(units, n)) {
            wide = table.wide_.Claim(std::size_t{length} + 1);
            for (std::uint32_t i = 0; i < done; ++i) {
                wide[i] = static_cast<unsigned char>(narrow[i]);
            }
            table.narrow_.Unclaim(narrow, std::size_t{length} + 1);
            narrow = nullptr;
        }
        if (wide != nullptr) {
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(wide + done, units, std::size_t{n} * 2);
            } else {
                for (std::uint32_t i = 0; i < n; ++i) {
                    wide[done + i] = Le16(units + 2 * i);
                }
            }
        } else {
            for (std::uint32_t i = 0; i < n; ++i) {
                narrow[done + i] = static_cast<char>(units[2 * i]);
            }
        }
        done += n;
    }
    void End(bool split)
    {
        Item item{};
        item.length = length;
        item.wide = wide != nullptr;
        if (item.wide) {
            wide[done] = u'\0';
            item.text.wide = wide;
        } else {
            narrow[done] = '\0';
            item.text.narrow = narrow;
        }
        table.splitCount_ += split ? 1 : 0;
        table.items_.push_back(item);
    }
};

void SharedStringTable::Clear()
{
    ReleaseMemory(items_);
    narrow_.Clear();
    wide_.Clear();
    totalCount_ = 0;
    splitCount_ = 0;
}

HRESULT SharedStringTable::Parse(RecordReader& reader)
{
    Clear();
    Record sst;
    HRESULT hr = reader.ReadSingle(sst);
    if (FAILED(hr)) {
        return hr;
    }
    Pieces body(reader, sst.data);
    std::uint8_t counts[kCounts];
    if ((hr = body.Take(counts, kCounts)) != S_OK) {
        Clear();
        return hr == S_FALSE ? XLS_E_RECORD_SIZE : hr;
    }
    const std::uint32_t unique = Le32(counts + 4);
    // Every string takes at least its header: the bytes left bound the count a file claims.
    items_.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(unique, (body.Left() + reader.Remaining()) / kSmallestString)));
    StoreSink store{*this};
    hr = WalkStrings(body, unique, store);
    // CONTINUE records after the last string still belong to the table.
    while (hr == S_OK) {
        hr = body.Next();
    }
    if (FAILED(hr)) {
        Clear();
        return hr;
    }
    totalCount_ = Le32(counts);
    return S_OK;
}

} // namespace XlsBiff
