// The workbook's shared string table (SST): every distinct cell text once, in order; LABELSST
// cells name their text by its index here.
#pragma once

#include "platform/comlite/hresult.h"
#include "xlsbiff/Record.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace XlsBiff {

class SharedStringTable {
public:
    SharedStringTable() = default;
    // The texts are handed out as pointers into this object: it never moves or copies.
    SharedStringTable(const SharedStringTable&) = delete;
    SharedStringTable& operator=(const SharedStringTable&) = delete;

    // Reads the SST record at the reader's position and the CONTINUE records after it, in place
    // of what the table held, and leaves the reader past them. The table is walked piece by
    // piece as the records come: it is never joined into one copy (it can be megabytes).
    // Returns S_OK; XLS_E_RECORD_SIZE when the body cannot hold the two counts; XLS_E_SST when
    // the strings run out before the unique count or a CONTINUE boundary splits a character;
    // XLS_E_TRUNCATED when one of its records runs past the stream. On failure the table is
    // empty.
    //
    // A string's characters may be split by a CONTINUE boundary; the piece after it starts with
    // its own option byte and may change width. A string keeps the width of its first piece,
    // except that an 8-bit string whose later piece holds a character above U+00FF becomes a
    // 16-bit string as a whole: narrowing it would lose that character.
    HRESULT Parse(RecordReader& reader);

    void Clear();

    std::uint32_t TotalCount() const { return totalCount_; }
    std::uint32_t Count() const { return static_cast<std::uint32_t>(items_.size()); }

    // The string at `index` (< Count()). An 8-bit string's bytes are Latin-1: each byte is the
    // code point U+0000..U+00FF of its character (BIFF8 "compressed" UTF-16), whatever the
    // locale. Both texts are NUL-terminated and live until the table is cleared or parsed again.
    bool IsWide(std::uint32_t index) const { return items_[index].wide; }
    std::uint32_t Length(std::uint32_t index) const { return items_[index].length; }
    const char* Narrow(std::uint32_t index) const { return items_[index].text.narrow; }
    const char16_t* Wide(std::uint32_t index) const { return items_[index].text.wide; }

    // How many strings were split by a CONTINUE boundary inside their characters.
    std::uint32_t SplitCount() const { return splitCount_; }

private:
    // Texts kept in blocks that never move, so a string is stored once, where it stays, in a
    // single pass over the table (a pool that grew by copying would hold the text twice).
    template <class Char> class Pool {
    public:
        // Room for `n` units in one piece; valid until Clear.
        Char* Claim(std::size_t n);
        // Gives back the last claim, which must be `n` units at `at`.
        void Unclaim(Char* at, std::size_t n);
        void Clear();

    private:
        std::vector<std::unique_ptr<Char[]>> blocks_;
        Char* top_ = nullptr;
        std::size_t left_ = 0;
        std::size_t nextBlock_ = 0;
    };

    struct Item {
        union {
            const char* narrow;
            const char16_t* wide;
        } text;
        std::uint32_t length;
        bool wide;
    };

    struct StoreSink;

    std::vector<Item> items_;
    Pool<char> narrow_;   // every 8-bit string, each followed by a NUL
    Pool<char16_t> wide_; // every 16-bit string, each followed by a NUL
    std::uint32_t totalCount_ = 0;
    std::uint32_t splitCount_ = 0;
};

} // namespace XlsBiff
