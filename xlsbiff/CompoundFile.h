// Read side of a compound document: the small file system (storages and streams) inside a
// workbook file, in the published Compound File Binary format. Version 3 (512-byte sectors) and
// version 4 (4096-byte sectors) are both read; they differ only in the sector size. Nothing here
// writes a container.
//
// Every table and chain comes from the file, so every one is checked before use: a chain that
// loops or leaves its table, a directory tree with a cycle, a size or a count larger than the
// file can hold, or a file cut short ends in one of the codes of XlsErrors.h, in time bounded by
// the file's size. Nothing is read outside the file or the tables, and nothing is allocated for
// a size or a count the file claims before its chain has been followed: memory follows the
// bytes read, so a large sparse file that claims a large stream costs no more than it holds.
#pragma once

#include "platform/comlite/hresult.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace XlsBiff {

class CompoundFile {
public:
    CompoundFile();
    ~CompoundFile();
    CompoundFile(const CompoundFile&) = delete;
    CompoundFile& operator=(const CompoundFile&) = delete;

    // Opens the file at `path` (UTF-16; the file system gets it as UTF-8), checks the header and
    // loads the allocation tables, the directory and its tree. An open container is closed
    // first. Returns S_OK; the open's error as a Win32 code (ERROR_FILE_NOT_FOUND,
    // ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED for a file that is not a readable regular file,
    // ...); E_INVALIDARG for a path holding a NUL; any code of the container in XlsErrors.h for
    // a damaged file. On failure nothing stays open.
    HRESULT Open(std::u16string_view path);

    // The same over a file held in memory. The container reads `file` until Close, so the caller
    // keeps it alive and unchanged until then.
    HRESULT OpenBytes(std::span<const std::uint8_t> file);

    // Reads the whole stream `path` names into `bytes` (replacing what it held). A path is names
    // joined by "\": a leading "\" starts at the root, "." is the storage at hand and ".." its
    // parent; anything else starts at the root too, the only storage a caller can stand in.
    // Names compare exactly, as UTF-16. Returns S_OK with exactly the stream's bytes;
    // STG_E_FILENOTFOUND when the last name is missing or is not a stream; STG_E_PATHNOTFOUND
    // when an earlier name is missing or is a stream; E_UNEXPECTED when nothing is open; a
    // container code of XlsErrors.h for a damaged stream. On failure `bytes` is empty.
    HRESULT ReadStream(std::u16string_view path, std::vector<std::uint8_t>& bytes) const;

    // A stream read front to back in pieces of the caller's size, so that a large stream need
    // not be held whole. It reads through its container, which stays open and unchanged while
    // the cursor is used.
    class StreamCursor {
    public:
        StreamCursor() = default;
        StreamCursor(const StreamCursor&) = delete;
        StreamCursor& operator=(const StreamCursor&) = delete;

        std::uint32_t Size() const { return size_; }
        std::uint32_t Remaining() const { return size_ - pos_; }

        // Reads the next `n` bytes (at most Remaining()) into `out`. Returns S_OK; E_INVALIDARG
        // for more than remains; the read's error or a container code of XlsErrors.h for a
        // damaged stream, after which the place the cursor stands at is unspecified.
        HRESULT Read(std::uint8_t* out, std::size_t n);

    private:
        friend class CompoundFile;
        const CompoundFile* file_ = nullptr;
        std::vector<std::uint32_t> chain_; // sectors, or mini sectors for a small stream
        std::uint32_t size_ = 0;
        std::uint32_t pos_ = 0;
    };

    // Resolves `path` as ReadStream does and follows the stream's whole chain, then sets
    // `cursor` at the stream's first byte. Returns what ReadStream returns, bar the damage that
    // only reading the bytes finds (Read reports that); E_OUTOFMEMORY. On failure `cursor` is
    // left as it was.
    HRESULT OpenStream(std::u16string_view path, StreamCursor& cursor) const;

    // Releases the file and every table. Safe to call when nothing is open.
    void Close();

    bool IsOpen() const { return source_ != nullptr; }

    // 512 or 4096 while open.
    std::uint32_t SectorSize() const { return 1u << sectorShift_; }

    class Source; // where the bytes come from: a file descriptor or a caller's buffer

private:
    struct Entry {
        std::u16string name;
        std::uint8_t type = 0;
        std::uint32_t left = 0;
        std::uint32_t right = 0;
        std::uint32_t child = 0;
        std::uint32_t start = 0;
        std::uint64_t size = 0;
    };

    HRESULT Load(std::unique_ptr<Source> source);
    HRESULT LoadFat(const std::uint8_t* header);
    HRESULT LoadMiniFat(const std::uint8_t* header);
    HRESULT LoadDirectory(const std::uint8_t* header);
    HRESULT BuildTree();
    HRESULT LoadMiniStreamChain();

    HRESULT ReadTableSector(std::uint32_t sector, std::uint32_t* entries) const;
    HRESULT CollectChain(const std::vector<std::uint32_t>& table, std::uint32_t limit,
                         std::uint32_t start, std::uint64_t wanted,
                         std::vector<std::uint32_t>& chain) const;
    HRESULT Resolve(std::u16string_view path, std::uint32_t& entry) const;
    HRESULT StreamSize(const Entry& entry, bool root, std::uint32_t& size) const;
    HRESULT StreamChain(const Entry& entry, std::uint32_t size,
                        std::vector<std::uint32_t>& chain) const;
    // Bytes [from, from + n) of a stream of `size` bytes whose (mini) sectors are `chain`.
    HRESULT ReadBig(const std::vector<std::uint32_t>& chain, std::uint32_t from, std::size_t n,
                    std::uint8_t* out) const;
    HRESULT ReadMini(const std::vector<std::uint32_t>& chain, std::uint32_t size,
                     std::uint32_t from, std::size_t n, std::uint8_t* out) const;

    std::unique_ptr<Source> source_;
    std::uint32_t sectorShift_ = 9;
    std::uint32_t sectorsInFile_ = 0; // sectors whose first byte lies inside the file
    std::vector<std::uint32_t> fat_;
    std::vector<std::uint32_t> miniFat_;
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> parent_;                // per entry; the root is its own parent
    std::vector<std::vector<std::uint32_t>> children_; // per storage entry
    std::vector<std::uint32_t> miniStreamChain_;       // the root entry's sectors
    std::uint32_t miniStreamSize_ = 0;
};

} // namespace XlsBiff
