#include "xlsbiff/CompoundFile.h"

#include "platform/comlite/Win32Errors.h"
#include "platform/text/CodePage.h"
#include "xlsbiff/LittleEndian.h"
#include "xlsbiff/ReleaseMemory.h"
#include "xlsbiff/XlsErrors.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace XlsBiff {

namespace {

constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::size_t kHeaderSize = 512;
constexpr std::size_t kEntrySize = 128;
constexpr std::uint32_t kMiniSectorShift = 6;
constexpr std::uint32_t kMiniStreamCutoff = 4096;
constexpr std::uint32_t kHeaderFatSlots = 109;

// Chain markers. Every one of them is larger than any sector number a file can hold, so a range
// check against the table or the file also refuses a marker where a sector is needed.
constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFAu;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFFu;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFEu;
constexpr std::uint32_t kNoStream = 0xFFFFFFFFu;
constexpr std::uint64_t kUntilEnd = ~std::uint64_t{0};

constexpr std::uint8_t kTypeStorage = 1;
constexpr std::uint8_t kTypeStream = 2;
constexpr std::uint8_t kTypeRoot = 5;

} // namespace

// Reads exactly n bytes at an offset, or fails with STG_E_READFAULT when the file ends first.
class CompoundFile::Source {
public:
    virtual ~Source() = default;
    virtual std::uint64_t Size() const = 0;
    virtual HRESULT ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t n) const = 0;
};

namespace {

class FileSource final : public CompoundFile::Source {
public:
    FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    ~FileSource() override { ::close(fd_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::uint64_t Size() const override { return size_; }

    HRESULT ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t n) const override
    {
        if (offset > size_ || n > size_ - offset) {
            return STG_E_READFAULT;
        }
        while (n > 0) {
            const ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return STG_E_READFAULT; // the file shrank under us, or the device failed
            }
            out += got;
            offset += static_cast<std::uint64_t>(got);
            n -= static_cast<std::size_t>(got);
        }
        return S_OK;
    }

private:
    int fd_;
    std::uint64_t size_;
};

class MemorySource final : public CompoundFile::Source {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint64_t Size() const override { return bytes_.size(); }

    HRESULT ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t n) const override
    {
        if (offset > bytes_.size() || n > bytes_.size() - offset) {
            return STG_E_READFAULT;
        }
        if (n > 0) {
            std::memcpy(out, bytes_.data() + offset, n);
        }
        return S_OK;
    }

private:
    std::span<const std::uint8_t> bytes_;
};

} // namespace

CompoundFile::CompoundFile() = default;

CompoundFile::~CompoundFile()
{
    Close();
}

void CompoundFile::Close()
{
    source_.reset();
    ReleaseMemory(fat_);
    ReleaseMemory(miniFat_);
    ReleaseMemory(entries_);
    ReleaseMemory(parent_);
    ReleaseMemory(children_);
    ReleaseMemory(miniStreamChain_);
    miniStreamSize_ = 0;
    sectorsInFile_ = 0;
    sectorShift_ = 9;
}

HRESULT CompoundFile::Open(std::u16string_view path)
{
    Close();
    if (path.find(u'\0') != std::u16string_view::npos) {
        return E_INVALIDARG; // the file system would silently open a shorter name
    }
    std::string name;
    try {
        name = Platform::Utf16ToUtf8(path);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return Platform::HResultFromErrnoOr(errno, STG_E_READFAULT);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    }
    std::unique_ptr<Source> source;
    try {
        source = std::make_unique<FileSource>(fd, static_cast<std::uint64_t>(st.st_size));
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return E_OUTOFMEMORY;
    }
    return Load(std::move(source));
}

HRESULT CompoundFile::OpenBytes(std::span<const std::uint8_t> file)
{
    Close();
    try {
        return Load(std::make_unique<MemorySource>(file));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CompoundFile::Load(std::unique_ptr<Source> source)
{
    source_ = std::move(source);
    HRESULT hr = S_OK;
    try {
        std::uint8_t header[kHeaderSize];
        const std::uint64_t fileSize = source_->Size();
        if (fileSize < sizeof kSignature || FAILED(source_->ReadAt(0, header, sizeof kSignature)) ||
            std::memcmp(header, kSignature, sizeof kSignature) != 0) {
            hr = STG_E_INVALIDHEADER;
        } else if (FAILED(hr = source_->ReadAt(0, header, kHeaderSize))) {
            // signature present, header cut short
        } else {
            sectorShift_ = Le16(header + 30);
            if ((sectorShift_ != 9 && sectorShift_ != 12) ||
                Le16(header + 32) != kMiniSectorShift) {
                hr = XLS_E_SECTOR_SIZE;
            } else {
                const std::uint64_t sectorSize = std::uint64_t{1} << sectorShift_;
                // Sector n starts at (n + 1) * sectorSize; count those that start in the file.
                const std::uint64_t sectors =
                    fileSize > sectorSize ? (fileSize - 1) / sectorSize : 0;
                sectorsInFile_ = static_cast<std::uint32_t>(
                    std::min<std::uint64_t>(sectors, kMaxRegularSector + std::uint64_t{1}));
                if (SUCCEEDED(hr = LoadFat(header)) && SUCCEEDED(hr = LoadMiniFat(header)) &&
                    SUCCEEDED(hr = LoadDirectory(header)) && SUCCEEDED(hr = BuildTree())) {
                    hr = LoadMiniStreamChain();
                }
            }
        }
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        Close();
    }
    return hr;
}

// A table sector wholly or partly past the end of the file contributes free entries for what
// is missing: some writers count more FAT sectors than they fill, and a chain that runs into
// such an entry is refused when it is followed.
HRESULT CompoundFile::ReadTableSector(std::uint32_t sector, std::uint32_t* entries) const
{
    const std::uint32_t perSector = 1u << (sectorShift_ - 2);
    std::fill_n(entries, perSector, kFreeSector);
    if (sector >= sectorsInFile_) {
        return S_OK;
    }
    const std::uint64_t offset = (std::uint64_t{sector} + 1) << sectorShift_;
    const std::uint64_t available =
        std::min<std::uint64_t>(source_->Size() - offset, std::uint64_t{1} << sectorShift_);
    std::uint8_t raw[4096];
    const HRESULT hr = source_->ReadAt(offset, raw, static_cast<std::size_t>(available));
    if (FAILED(hr)) {
        return hr;
    }
    for (std::uint32_t i = 0; i < available / 4; ++i) {
        entries[i] = Le32(raw + 4 * i);
    }
    return S_OK;
}

HRESULT CompoundFile::LoadFat(const std::uint8_t* header)
{
    const std::uint32_t fatSectors = Le32(header + 44);
    if (fatSectors > sectorsInFile_) {
        return XLS_E_TABLE_SIZE;
    }
    // Entries past the file's last sector are never followed, so only the FAT sectors that
    // cover the file are kept (a count that fits the file can still claim 512 bytes of entries
    // for each of its sectors), and the table grows as they are read: a count that the DIFAT
    // chain does not back costs nothing beyond what was read.
    const std::uint32_t perSector = 1u << (sectorShift_ - 2);
    const auto kept = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        fatSectors, (std::uint64_t{sectorsInFile_} + perSector - 1) / perSector));
    fat_.clear();

    // The DIFAT chain is still walked for the whole count, so that a damaged one is reported
    // whichever FAT sectors it names; the sectors it visits are remembered in a set, whose size
    // follows the sectors read, not the size the file claims.
    std::vector<std::uint8_t> difat;
    std::unordered_set<std::uint32_t> seenDifat;
    std::uint32_t difatSector = Le32(header + 68);
    std::uint32_t slot = perSector - 1; // next number to take from the DIFAT sector at hand
    for (std::uint32_t i = 0; i < fatSectors; ++i) {
        std::uint32_t fatSector = 0;
        if (i < kHeaderFatSlots) {
            fatSector = Le32(header + 76 + 4 * i);
        } else {
            if (slot == perSector - 1) { // the last slot names the next DIFAT sector
                if (difatSector >= sectorsInFile_) {
                    return XLS_E_CHAIN_RANGE;
                }
                if (!seenDifat.insert(difatSector).second) {
                    return XLS_E_CHAIN_LOOP;
                }
                difat.resize(std::size_t{1} << sectorShift_);
                const HRESULT hr = source_->ReadAt((std::uint64_t{difatSector} + 1) << sectorShift_,
                                                   difat.data(), difat.size());
                if (FAILED(hr)) {
                    return hr;
                }
                difatSector = Le32(difat.data() + 4 * (perSector - 1));
                slot = 0;
            }
            fatSector = Le32(difat.data() + 4 * slot++);
        }
        if (i < kept) {
            fat_.resize(fat_.size() + perSector);
            const HRESULT hr = ReadTableSector(fatSector, fat_.data() + fat_.size() - perSector);
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    return S_OK;
}

// Memory follows the chain and the table, never `limit` or `wanted`, which a file can make
// huge: only a sector with a table entry can be followed, so only those need a mark, and a
// chain holds each such sector once before it loops.
HRESULT CompoundFile::CollectChain(const std::vector<std::uint32_t>& table, std::uint32_t limit,
                                   std::uint32_t start, std::uint64_t wanted,
                                   std::vector<std::uint32_t>& chain) const
{
    chain.clear();
    if (wanted == 0) {
        return S_OK;
    }
    if (wanted != kUntilEnd && wanted > limit) {
        return XLS_E_STREAM_SIZE;
    }
    std::vector<bool> seen(std::min<std::size_t>(limit, table.size()), false);
    std::uint32_t sector = start;
    for (;;) {
        if (sector == kEndOfChain) {
            return wanted == kUntilEnd ? S_OK : XLS_E_STREAM_SIZE;
        }
        if (sector >= limit) {
            return XLS_E_CHAIN_RANGE;
        }
        if (sector < seen.size()) {
            if (seen[sector]) {
                return XLS_E_CHAIN_LOOP;
            }
            seen[sector] = true;
        }
        chain.push_back(sector);
        if (chain.size() == wanted) {
            return S_OK;
        }
        if (sector >= table.size()) {
            return XLS_E_CHAIN_RANGE; // the sector exists, but no table entry says what follows
        }
        sector = table[sector];
    }
}

HRESULT CompoundFile::LoadMiniFat(const std::uint8_t* header)
{
    const std::uint32_t start = Le32(header + 60);
    const std::uint32_t count = Le32(header + 64);
    if (count == 0) {
        return S_OK;
    }
    if (count > sectorsInFile_) {
        return XLS_E_TABLE_SIZE;
    }
    // The header's count bounds the table; a chain that ends sooner leaves a shorter table, and
    // any mini chain that needs the missing entries is refused when it is followed.
    std::vector<std::uint32_t> chain;
    HRESULT hr = CollectChain(fat_, sectorsInFile_, start, count, chain);
    if (hr == XLS_E_STREAM_SIZE) {
        hr = S_OK; // ended before the count: the chain as far as it goes
    }
    if (FAILED(hr)) {
        return hr;
    }
    const std::uint32_t perSector = 1u << (sectorShift_ - 2);
    miniFat_.assign(chain.size() * perSector, kFreeSector);
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (FAILED(hr = ReadTableSector(chain[i], miniFat_.data() + i * perSector))) {
            return hr;
        }
    }
    return S_OK;
}

HRESULT CompoundFile::LoadDirectory(const std::uint8_t* header)
{
    std::vector<std::uint32_t> chain;
    HRESULT hr = CollectChain(fat_, sectorsInFile_, Le32(header + 48), kUntilEnd, chain);
    if (FAILED(hr)) {
        return hr;
    }
    if (chain.empty()) {
        return XLS_E_DIRECTORY;
    }
    const std::size_t sectorSize = std::size_t{1} << sectorShift_;
    const std::size_t perSector = sectorSize / kEntrySize;
    std::vector<std::uint8_t> raw(sectorSize);
    entries_.reserve(chain.size() * perSector);
    for (const std::uint32_t sector : chain) {
        if (FAILED(hr = source_->ReadAt((std::uint64_t{sector} + 1) << sectorShift_, raw.data(),
                                        sectorSize))) {
            return hr;
        }
        for (std::size_t k = 0; k < perSector; ++k) {
            const std::uint8_t* p = raw.data() + k * kEntrySize;
            Entry entry;
            // The name size counts the terminating NUL; a damaged size is clipped to the field,
            // and the name ends at its first NUL either way.
            const std::size_t chars = std::min<std::size_t>(Le16(p + 64) / 2, 32);
            for (std::size_t c = 0; c < chars; ++c) {
                const char16_t ch = static_cast<char16_t>(Le16(p + 2 * c));
                if (ch == 0) {
                    break;
                }
                entry.name.push_back(ch);
            }
            entry.type = p[66];
            entry.left = Le32(p + 68);
            entry.right = Le32(p + 72);
            entry.child = Le32(p + 76);
            entry.start = Le32(p + 116);
            entry.size = Le32(p + 120) | std::uint64_t{Le32(p + 124)} << 32;
            entries_.push_back(std::move(entry));
        }
    }
    if (entries_[0].type != kTypeRoot) {
        return XLS_E_DIRECTORY;
    }
    return S_OK;
}

// Each storage's children are the entries its child link reaches through sibling links. Walked
// with an explicit stack (a sibling chain may be as long as the directory) and with one mark per
// entry for the whole tree: an entry reached twice is a cycle or a shared subtree, both broken.
HRESULT CompoundFile::BuildTree()
{
    const std::size_t count = entries_.size();
    parent_.assign(count, 0);
    children_.assign(count, {});
    std::vector<bool> reached(count, false);
    reached[0] = true;
    std::vector<std::uint32_t> storages{0};
    std::vector<std::uint32_t> pending;
    while (!storages.empty()) {
        const std::uint32_t storage = storages.back();
        storages.pop_back();
        pending.clear();
        if (entries_[storage].child != kNoStream) {
            pending.push_back(entries_[storage].child);
        }
        while (!pending.empty()) {
            const std::uint32_t e = pending.back();
            pending.pop_back();
            if (e >= count) {
                return XLS_E_DIRECTORY;
            }
            if (reached[e]) {
                return XLS_E_DIRECTORY_CYCLE;
            }
            reached[e] = true;
            const Entry& entry = entries_[e];
            if (entry.type != kTypeStorage && entry.type != kTypeStream) {
                return XLS_E_DIRECTORY;
            }
            parent_[e] = storage;
            children_[storage].push_back(e);
            if (entry.type == kTypeStorage) {
                storages.push_back(e);
            }
            if (entry.left != kNoStream) {
                pending.push_back(entry.left);
            }
            if (entry.right != kNoStream) {
                pending.push_back(entry.right);
            }
        }
    }
    return S_OK;
}

// The size an entry claims, refused when the file cannot hold it: the root's data and a stream
// of 4096 bytes or more must fit the sectors after the header, a smaller stream the mini stream.
HRESULT CompoundFile::StreamSize(const Entry& entry, bool root, std::uint32_t& size) const
{
    // Version 3 leaves the upper half of the size undefined (old writers put garbage there);
    // version 4 uses it, and no stream this reader can hold in memory needs it.
    if (sectorShift_ == 12 && entry.size > 0xFFFFFFFFu) {
        return XLS_E_STREAM_SIZE;
    }
    size = static_cast<std::uint32_t>(entry.size);
    const std::uint64_t header = std::uint64_t{1} << sectorShift_;
    std::uint64_t room = source_->Size() > header ? source_->Size() - header : 0;
    if (!root && size < kMiniStreamCutoff) {
        room = miniStreamSize_;
    }
    return size > room ? XLS_E_STREAM_SIZE : S_OK;
}

HRESULT CompoundFile::LoadMiniStreamChain()
{
    HRESULT hr = StreamSize(entries_[0], true, miniStreamSize_);
    if (FAILED(hr)) {
        return hr;
    }
    const std::uint64_t sectors =
        (std::uint64_t{miniStreamSize_} + (std::uint64_t{1} << sectorShift_) - 1) >> sectorShift_;
    return CollectChain(fat_, sectorsInFile_, entries_[0].start, sectors, miniStreamChain_);
}

HRESULT CompoundFile::Resolve(std::u16string_view path, std::uint32_t& found) const
{
    std::uint32_t at = 0;
    bool last = false;
    while (!last) {
        const std::size_t cut = path.find(u'\\');
        last = cut == std::u16string_view::npos;
        const std::u16string_view name = path.substr(0, cut);
        path = last ? std::u16string_view{} : path.substr(cut + 1);
        const HRESULT missing = last ? STG_E_FILENOTFOUND : STG_E_PATHNOTFOUND;
        if (entries_[at].type == kTypeStream) {
            return STG_E_PATHNOTFOUND; // a stream has no names below it
        }
        if (name.empty() || name == u".") {
            continue;
        }
        if (name == u"..") {
            if (at == 0) {
                return missing;
            }
            at = parent_[at];
            continue;
        }
        const auto& list = children_[at];
        const auto it = std::find_if(list.begin(), list.end(),
                                     [&](std::uint32_t e) { return entries_[e].name == name; });
        if (it == list.end()) {
            return missing;
        }
        at = *it;
    }
    if (entries_[at].type != kTypeStream) {
        return STG_E_FILENOTFOUND;
    }
    found = at;
    return S_OK;
}

HRESULT CompoundFile::OpenStream(std::u16string_view path, StreamCursor& cursor) const
{
    if (!source_) {
        return E_UNEXPECTED;
    }
    HRESULT hr = S_OK;
    try {
        std::uint32_t index = 0;
        std::uint32_t size = 0;
        std::vector<std::uint32_t> chain;
        // The whole chain is followed before a byte is read: a size that the file could hold
        // but the chain does not reach fails without costing that size.
        if (SUCCEEDED(hr = Resolve(path, index)) &&
            SUCCEEDED(hr = StreamSize(entries_[index], false, size)) &&
            SUCCEEDED(hr = StreamChain(entries_[index], size, chain))) {
            cursor.file_ = this;
            cursor.chain_ = std::move(chain);
            cursor.size_ = size;
            cursor.pos_ = 0;
        }
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    return hr;
}

HRESULT CompoundFile::StreamCursor::Read(std::uint8_t* out, std::size_t n)
{
    if (n > Remaining()) {
        return E_INVALIDARG;
    }
    const HRESULT hr = size_ < kMiniStreamCutoff ? file_->ReadMini(chain_, size_, pos_, n, out)
                                                 : file_->ReadBig(chain_, pos_, n, out);
    if (SUCCEEDED(hr)) {
        pos_ += static_cast<std::uint32_t>(n);
    }
    return hr;
}

HRESULT CompoundFile::ReadStream(std::u16string_view path, std::vector<std::uint8_t>& bytes) const
{
    bytes.clear();
    HRESULT hr = S_OK;
    try {
        StreamCursor cursor;
        if (SUCCEEDED(hr = OpenStream(path, cursor))) {
            std::vector<std::uint8_t> out(cursor.Size());
            if (SUCCEEDED(hr = cursor.Read(out.data(), out.size()))) {
                bytes = std::move(out);
            }
        }
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    return hr;
}

HRESULT CompoundFile::StreamChain(const Entry& entry, std::uint32_t size,
                                  std::vector<std::uint32_t>& chain) const
{
    if (size < kMiniStreamCutoff) {
        constexpr std::uint32_t miniSize = 1u << kMiniSectorShift;
        const std::uint32_t inMiniStream = (miniStreamSize_ + miniSize - 1) >> kMiniSectorShift;
        const std::uint64_t wanted = (std::uint64_t{size} + miniSize - 1) >> kMiniSectorShift;
        return CollectChain(miniFat_, inMiniStream, entry.start, wanted, chain);
    }
    const std::uint32_t sectorSize = 1u << sectorShift_;
    const std::uint64_t wanted = (std::uint64_t{size} + sectorSize - 1) >> sectorShift_;
    return CollectChain(fat_, sectorsInFile_, entry.start, wanted, chain);
}

// Runs of consecutive sectors are read in one call: writers lay streams out in order, so a
// large stream costs a handful of reads, not one per sector. The caller keeps the range inside
// the stream, whose chain covers it.
HRESULT CompoundFile::ReadBig(const std::vector<std::uint32_t>& chain, std::uint32_t from,
                              std::size_t n, std::uint8_t* out) const
{
    const std::uint32_t sectorMask = (1u << sectorShift_) - 1;
    while (n > 0) {
        const std::size_t i = from >> sectorShift_;
        const std::uint32_t in = from & sectorMask;
        std::size_t run = 1; // consecutive sectors from chain[i], no more than the range needs
        while (i + run < chain.size() && (run << sectorShift_) - in < n &&
               chain[i + run] == chain[i] + run) {
            ++run;
        }
        const std::size_t length = std::min<std::size_t>((run << sectorShift_) - in, n);
        const HRESULT hr =
            source_->ReadAt(((std::uint64_t{chain[i]} + 1) << sectorShift_) + in, out, length);
        if (FAILED(hr)) {
            return hr;
        }
        from += static_cast<std::uint32_t>(length);
        out += length;
        n -= length;
    }
    return S_OK;
}

HRESULT CompoundFile::ReadMini(const std::vector<std::uint32_t>& chain, std::uint32_t size,
                               std::uint32_t from, std::size_t n, std::uint8_t* out) const
{
    constexpr std::uint32_t miniSize = 1u << kMiniSectorShift;
    const std::uint32_t sectorMask = (1u << sectorShift_) - 1;
    while (n > 0) {
        const std::uint32_t first = chain[from >> kMiniSectorShift] << kMiniSectorShift;
        const std::uint32_t in = from & (miniSize - 1);
        // The whole mini sector must lie in the mini stream, as far as the stream uses it.
        const std::uint32_t used = std::min(miniSize, size - (from - in));
        if (used > miniStreamSize_ - first) {
            return XLS_E_STREAM_SIZE; // the last mini sector is cut by the mini stream's end
        }
        const std::uint32_t at = first + in; // offset in the mini stream
        const std::uint32_t length =
            std::min<std::uint32_t>(used - in, static_cast<std::uint32_t>(n));
        const std::uint32_t sector = miniStreamChain_[at >> sectorShift_];
        const HRESULT hr = source_->ReadAt(
            ((std::uint64_t{sector} + 1) << sectorShift_) + (at & sectorMask), out, length);
        if (FAILED(hr)) {
            return hr;
        }
        from += length;
        out += length;
        n -= length;
    }
    return S_OK;
}

} // namespace XlsBiff
