// Small writers for the reader's tests: a compound document built in memory (so a test can
// damage one field and expect one code), BIFF8 records, and the fixture helpers.
#pragma once

#include "platform/text/CodePage.h"
#include "xlsbiff/SheetGrid.h"
#include "xlsbiff/XlsErrors.h"
#ifdef ORVMSG_BUILD_DIR
#include "tests/support/ChildProcess.h"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace XlsTest {

using Bytes = std::vector<std::uint8_t>;

// Appends the low 16 bits of v in little-endian order, low byte first. Higher bits are dropped, so
// Put16(b, 0x12345) appends 0x45, 0x23.
inline void Put16(Bytes& b, std::uint32_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Appends v as four little-endian bytes by writing its low half and then its high half.
inline void Put32(Bytes& b, std::uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// Overwrites two bytes in place, little-endian. at() throws std::out_of_range when the field
// reaches past the buffer, so a test that patches a wrong offset fails loudly instead of writing
// outside it.
inline void Set16(Bytes& b, std::size_t at, std::uint32_t v)
{
    b.at(at) = static_cast<std::uint8_t>(v);
    b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}

inline void Set32(Bytes& b, std::size_t at, std::uint32_t v)
{
    Set16(b, at, v & 0xFFFF);
    Set16(b, at + 2, v >> 16);
}

// Reads four little-endian bytes. The top byte is widened to uint32 first, so shifting it by 24
// cannot overflow a signed int.
inline std::uint32_t Get32(const Bytes& b, std::size_t at)
{
    return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | std::uint32_t{b.at(at + 3)} << 24;
}

// Bytes 0, 1, 2, ... (mod 251, so no sector or record repeats itself by accident).
inline Bytes Pattern(std::size_t n, std::uint8_t seed = 0)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The seed shifts the sequence: with seed 3, byte 0 is 3 and byte 248 is 0.
        b[i] = static_cast<std::uint8_t>((i + seed) % 251);
    }
    return b;
}

// These are the compound file's special sector numbers. kFree marks an unused FAT entry or a
// missing sibling or child in a directory entry, kEnd ends a chain, and kFatSector marks a sector
// that holds the FAT itself.
constexpr std::uint32_t kFree = 0xFFFFFFFFu;
constexpr std::uint32_t kEnd = 0xFFFFFFFEu;
constexpr std::uint32_t kFatSector = 0xFFFFFFFDu;

// A compound document laid out the simple way: FAT sectors, mini FAT, directory, mini stream,
// then each large stream in consecutive sectors. Siblings form a right-leaning chain, which
// the format allows a reader to take as it comes.
class CfbBuilder {
public:
    // The shift sets the sector size: 9 gives 512-byte sectors, and 12 gives 4096-byte sectors and
    // a version 4 header. Entry 0 is the root storage (type 5), the default parent for AddStream
    // and AddStorage.
    explicit CfbBuilder(std::uint32_t sectorShift = 9) : shift_(sectorShift)
    {
        entries_.push_back({u"Root Entry", 5, {}, 0, {}});
    }

    // Adds a stream (type 2) under the storage at index storage and returns its index, which Start
    // and DirEntryOffset accept after Build.
    std::uint32_t AddStream(std::u16string name, Bytes data, std::uint32_t storage = 0)
    {
        return Add(std::move(name), 2, std::move(data), storage);
    }
    // Adds an empty storage (type 1). Its returned index can be passed as the storage of later
    // entries.
    std::uint32_t AddStorage(std::u16string name, std::uint32_t storage = 0)
    {
        return Add(std::move(name), 1, {}, storage);
    }

    // Lays out and writes the whole file. The offset helpers below describe the layout produced by
    // the latest call.
    Bytes Build()
    {
        const std::size_t ss = std::size_t{1} << shift_;
        // Each FAT sector holds ss / 4 four-byte entries, which is 128 for 512-byte sectors.
        const std::size_t perSector = ss / 4;
        // Mini stream and its FAT.
        Bytes mini;
        std::vector<std::uint32_t> miniFat;
        for (Entry& e : entries_) {
            // Streams shorter than 4096 bytes, the cutoff written into the header, go to the mini
            // stream. Storages and larger streams are skipped here.
            if (e.type != 2 || e.data.size() >= 4096) {
                continue;
            }
            // An empty stream owns no mini sector and starts at kEnd.
            e.start = e.data.empty() ? kEnd : static_cast<std::uint32_t>(miniFat.size());
            // Mini sectors are 64 bytes each. A 100-byte stream takes two of them, chained as k,
            // then k + 1, then kEnd.
            const std::size_t n = (e.data.size() + 63) / 64;
            for (std::size_t k = 0; k < n; ++k) {
                miniFat.push_back(k + 1 < n ? static_cast<std::uint32_t>(miniFat.size() + 1)
                                            : kEnd);
            }
            mini.insert(mini.end(), e.data.begin(), e.data.end());
            // Pads the stream's last mini sector with zeros so the next stream starts on a 64-byte
            // boundary. Starting from an empty mini stream, 100 bytes become 128.
            mini.resize(n * 64 + (mini.size() - e.data.size()), 0);
        }
        const auto sectors = [&](std::size_t bytes) { return (bytes + ss - 1) / ss; };
        const std::size_t miniFatSectors = sectors(miniFat.size() * 4);
        // Directory entries are 128 bytes each, four to a 512-byte sector.
        const std::size_t dirSectors = sectors(entries_.size() * 128);
        const std::size_t miniSectors = sectors(mini.size());
        std::size_t data = miniFatSectors + dirSectors + miniSectors;
        for (const Entry& e : entries_) {
            if (e.type == 2 && e.data.size() >= 4096) {
                data += sectors(e.data.size());
            }
        }
        // Finds the fewest FAT sectors whose entries cover both themselves and every other sector.
        // With 128 entries per sector and 200 other sectors, one FAT sector is too few (128 < 201)
        // and two are enough (256 >= 202).
        std::size_t fatSectors = 1;
        while (fatSectors * perSector < fatSectors + data) {
            ++fatSectors;
        }
        // The header lists at most 109 FAT sectors. More would need DIFAT sectors, which this
        // builder does not write.
        if (fatSectors > 109) {
            throw std::runtime_error("CfbBuilder writes no DIFAT");
        }
        // Entries past the last allocated sector stay kFree.
        fat_.assign(fatSectors * perSector, kFree);
        std::uint32_t next = 0;
        // Allocates n consecutive sectors starting at next and returns the first one, or kEnd when
        // n is 0. A nonzero marker is stored in every entry; with a zero marker, each entry links
        // to the following sector and the last one ends the chain.
        const auto chain = [&](std::size_t n, std::uint32_t marker) {
            const std::uint32_t first = n ? next : kEnd;
            for (std::size_t k = 0; k < n; ++k, ++next) {
                fat_[next] = marker ? marker : (k + 1 < n ? next + 1 : kEnd);
            }
            return first;
        };
        // The FAT sectors are allocated first, so they are sectors 0 upward. Both FatEntryOffset
        // and the header's FAT list below rely on this.
        chain(fatSectors, kFatSector);
        firstMiniFat_ = chain(miniFatSectors, 0);
        firstDir_ = chain(dirSectors, 0);
        // The root entry's start and size describe the mini stream.
        entries_[0].start = chain(miniSectors, 0);
        entries_[0].size = mini.size();
        for (Entry& e : entries_) {
            if (e.type == 2 && e.data.size() >= 4096) {
                e.start = chain(sectors(e.data.size()), 0);
            }
        }

        // One header sector comes before the numbered sectors, so the file holds next + 1 sectors.
        Bytes file(ss + next * ss, 0);
        // Header.
        static constexpr std::uint8_t sig[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        std::memcpy(file.data(), sig, 8);
        // After the signature come the minor version, the major version (4 only for 4096-byte
        // sectors), the byte order mark, the sector shift and the mini sector shift (64-byte mini
        // sectors).
        Set16(file, 24, 0x3E);
        Set16(file, 26, shift_ == 12 ? 4 : 3);
        Set16(file, 28, 0xFFFE);
        Set16(file, 30, shift_);
        Set16(file, 32, 6);
        // Only a version 4 header counts directory sectors; a version 3 header keeps this field
        // zero.
        Set32(file, 40, shift_ == 12 ? static_cast<std::uint32_t>(dirSectors) : 0);
        Set32(file, 44, static_cast<std::uint32_t>(fatSectors));
        Set32(file, 48, firstDir_);
        // The mini stream cutoff, matching the 4096-byte test used above.
        Set32(file, 56, 4096);
        Set32(file, 60, firstMiniFat_);
        Set32(file, 64, static_cast<std::uint32_t>(miniFatSectors));
        // There is no DIFAT sector, so the first DIFAT sector is kEnd.
        Set32(file, 68, kEnd);
        // The header's 109 FAT slots name sectors 0 to fatSectors - 1 and mark the rest free.
        for (std::size_t i = 0; i < 109; ++i) {
            Set32(file, 76 + 4 * i, i < fatSectors ? static_cast<std::uint32_t>(i) : kFree);
        }
        for (std::size_t i = 0; i < fat_.size(); ++i) {
            Set32(file, SectorOffset(0) + 4 * i, fat_[i]);
        }
        for (std::size_t i = 0; i < miniFat.size(); ++i) {
            Set32(file, SectorOffset(firstMiniFat_) + 4 * i, miniFat[i]);
        }
        std::fill(file.begin() + SectorOffset(firstDir_),
                  file.begin() + SectorOffset(firstDir_) + dirSectors * ss, 0);
        // Every slot of the directory sectors is written, including slots past the last entry,
        // which only get free sibling and child ids.
        for (std::size_t i = 0; i < dirSectors * ss / 128; ++i) {
            WriteEntry(file, i);
        }
        // With no small stream, the root starts at kEnd, whose offset lies far outside the file,
        // so nothing is copied.
        if (!mini.empty()) {
            std::memcpy(file.data() + SectorOffset(entries_[0].start), mini.data(), mini.size());
        }
        for (const Entry& e : entries_) {
            if (e.type == 2 && e.data.size() >= 4096) {
                std::memcpy(file.data() + SectorOffset(e.start), e.data.data(), e.data.size());
            }
        }
        return file;
    }

    // Layout, valid after Build.
    std::size_t SectorOffset(std::uint32_t sector) const
    {
        // Sector n starts after the header sector. With 512-byte sectors, sector 2 starts at byte
        // 1536.
        return (std::size_t{sector} + 1) << shift_;
    }
    std::size_t FatEntryOffset(std::uint32_t sector) const
    {
        return SectorOffset(0) + 4 * std::size_t{sector}; // the FAT sectors come first, in order
    }
    std::size_t MiniFatEntryOffset(std::uint32_t miniSector) const
    {
        // Meaningful only when Build wrote a mini FAT; otherwise firstMiniFat_ is kEnd.
        return SectorOffset(firstMiniFat_) + 4 * std::size_t{miniSector};
    }
    std::size_t DirEntryOffset(std::uint32_t entry) const
    {
        return SectorOffset(firstDir_) + 128 * std::size_t{entry};
    }
    // Returns the first sector of an entry's data. This is a mini sector index for streams under
    // 4096 bytes, a regular sector otherwise, and kEnd for empty streams or before Build.
    std::uint32_t Start(std::uint32_t entry) const { return entries_[entry].start; }
    std::uint32_t FirstDirSector() const { return firstDir_; }

private:
    // One directory entry as added. Add sets size, and Build sets start.
    struct Entry {
        std::u16string name;
        std::uint8_t type;
        Bytes data;
        // Index of the parent storage in entries_. children lists the entries added under this
        // one, in the order they were added.
        std::uint32_t parent;
        std::vector<std::uint32_t> children;
        std::uint32_t start = kEnd;
        std::size_t size = 0;
    };

    std::uint32_t Add(std::u16string name, std::uint8_t type, Bytes data, std::uint32_t storage)
    {
        // The size is read before data is moved into the entry.
        const auto index = static_cast<std::uint32_t>(entries_.size());
        const std::size_t size = data.size();
        entries_.push_back({std::move(name), type, std::move(data), storage, {}, kEnd, size});
        // storage must already be an index in entries_. The new entry becomes its last child.
        entries_[storage].children.push_back(index);
        return index;
    }

    void WriteEntry(Bytes& file, std::size_t i) const
    {
        const std::size_t at = DirEntryOffset(static_cast<std::uint32_t>(i));
        // Left sibling, right sibling and child all start out absent; unused slots keep only these
        // three fields.
        Set32(file, at + 68, kFree);
        Set32(file, at + 72, kFree);
        Set32(file, at + 76, kFree);
        if (i >= entries_.size()) {
            return;
        }
        const Entry& e = entries_[i];
        for (std::size_t c = 0; c < e.name.size(); ++c) {
            Set16(file, at + 2 * c, e.name[c]);
        }
        // The name length is in bytes and counts the terminating zero, so "Workbook" gives 18.
        Set16(file, at + 64, static_cast<std::uint32_t>(2 * (e.name.size() + 1)));
        file[at + 66] = e.type;
        // The color field is set to 1 (black).
        file[at + 67] = 1;
        // Each child's right sibling is the next child of the same parent, and its left sibling
        // stays absent. This gives the sibling chain described on the class, and the last child
        // ends it.
        if (i != 0) {
            const auto& siblings = entries_[e.parent].children;
            const auto it = std::find(siblings.begin(), siblings.end(), i);
            if (it + 1 != siblings.end()) {
                Set32(file, at + 72, *(it + 1));
            }
        }
        if (!e.children.empty()) {
            // A storage points only at its first child; the other children are reached through the
            // sibling chain.
            Set32(file, at + 76, e.children.front());
        }
        // Storages have no data and get start sector 0.
        Set32(file, at + 116, e.type == 1 ? 0 : e.start);
        // Only the low 32 bits of the size are written; the high half stays zero.
        Set32(file, at + 120, static_cast<std::uint32_t>(e.size));
    }

    // The sector shift comes from the constructor. fat_ and the two first-sector fields are set by
    // Build and read by the offset helpers.
    std::uint32_t shift_;
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> fat_;
    std::uint32_t firstMiniFat_ = kEnd;
    std::uint32_t firstDir_ = 0;
};

// BIFF8 record writer.
class Biff {
public:
    // Appends one record: code, body length and body, all little-endian. Returning *this lets
    // calls chain.
    Biff& Rec(std::uint16_t code, const Bytes& body)
    {
        Put16(bytes, code);
        Put16(bytes, static_cast<std::uint32_t>(body.size()));
        bytes.insert(bytes.end(), body.begin(), body.end());
        return *this;
    }
    // Writes a BIFF8 BOF. type picks the substream (0x0005 globals, 0x0010 worksheet, 0x0020 chart
    // in these tests), and version lets a test write an older one. The other fields are fixed
    // values.
    Biff& Bof(std::uint16_t type, std::uint16_t version = 0x0600)
    {
        Bytes b;
        Put16(b, version);
        Put16(b, type);
        Put16(b, 0x1234);
        Put16(b, 1997);
        Put32(b, 0);
        Put32(b, 0x0600);
        return Rec(0x0809, b);
    }
    Biff& Eof() { return Rec(0x000A, {}); }
    // Writes DIMENSIONS with first row and first column 0 and the given row and column limits. The
    // tests treat these limits as the sheet's row and column counts.
    Biff& Dims(std::uint32_t rows, std::uint16_t columns)
    {
        Bytes b;
        Put32(b, 0);
        Put32(b, rows);
        Put16(b, 0);
        Put16(b, columns);
        Put16(b, 0);
        return Rec(0x0200, b);
    }
    // The six bytes that every cell record starts with: row, column and format index 15.
    static Bytes Cell(std::uint16_t row, std::uint16_t column)
    {
        Bytes b;
        Put16(b, row);
        Put16(b, column);
        Put16(b, 15); // format
        return b;
    }
    Biff& Rk(std::uint16_t row, std::uint16_t column, std::uint32_t rk)
    {
        Bytes b = Cell(row, column);
        Put32(b, rk);
        return Rec(0x027E, b);
    }
    Biff& Number(std::uint16_t row, std::uint16_t column, double value)
    {
        Bytes b = Cell(row, column);
        // The double's bits are written low word first, which gives the value's eight
        // little-endian bytes.
        const auto bits = std::bit_cast<std::uint64_t>(value);
        Put32(b, static_cast<std::uint32_t>(bits));
        Put32(b, static_cast<std::uint32_t>(bits >> 32));
        return Rec(0x0203, b);
    }
    // value holds the boolean or the error value, and error is the flag that says which. In the
    // tests, flag 0 yields an Integer cell and flag 1 an Undefined one.
    Biff& BoolErr(std::uint16_t row, std::uint16_t column, std::uint8_t value, std::uint8_t error)
    {
        Bytes b = Cell(row, column);
        b.push_back(value);
        b.push_back(error);
        return Rec(0x0205, b);
    }
    Biff& LabelSst(std::uint16_t row, std::uint16_t column, std::uint32_t index)
    {
        Bytes b = Cell(row, column);
        Put32(b, index);
        return Rec(0x00FD, b);
    }
    // One record for consecutive cells in a row: each value with its own format index, then the
    // last column, column + count - 1. Three values starting at column 1 end at column 3.
    Biff& MulRk(std::uint16_t row, std::uint16_t column, const std::vector<std::uint32_t>& rks)
    {
        Bytes b;
        Put16(b, row);
        Put16(b, column);
        for (const std::uint32_t rk : rks) {
            Put16(b, 15);
            Put32(b, rk);
        }
        Put16(b, static_cast<std::uint32_t>(column + rks.size() - 1));
        return Rec(0x00BD, b);
    }
    Biff& Row(std::uint16_t row)
    {
        // A ROW record with only its row number set; the other 14 bytes are zero.
        Bytes b(16, 0);
        Set16(b, 0, row);
        return Rec(0x0208, b);
    }
    Biff& Formula(std::uint16_t row, std::uint16_t column)
    {
        // FORMULA with a fixed body after the cell prefix. Its result field announces a string
        // result, which a following STRING record would hold.
        Bytes b = Cell(row, column);
        const Bytes rest = {0x00, 0x01, 0x61, 0x00, 0x00, 0x00, 0xFF, 0xFF, // string result
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x1E, 0x01, 0x00};
        b.insert(b.end(), rest.begin(), rest.end());
        return Rec(0x0006, b);
    }
    // A simple SST: every string whole, 8-bit when it fits Latin-1.
    Biff& Sst(const std::vector<std::u16string>& strings)
    {
        Bytes b;
        // The table's two counts, total and unique, both equal the number of strings given and
        // come before the strings.
        Put32(b, static_cast<std::uint32_t>(strings.size()));
        Put32(b, static_cast<std::uint32_t>(strings.size()));
        for (const std::u16string& s : strings) {
            AppendString(b, s);
        }
        return Rec(0x00FC, b);
    }
    static void AppendString(Bytes& b, const std::u16string& s)
    {
        // Writes one string: character count, option byte (1 when any character is above 0xFF,
        // else 0), then the characters, one byte each or two little-endian bytes each. For
        // example, "Café" becomes 4, 0, 'C', 'a', 'f', 0xE9.
        const bool wide = std::any_of(s.begin(), s.end(), [](char16_t c) { return c > 0xFF; });
        Put16(b, static_cast<std::uint32_t>(s.size()));
        b.push_back(wide ? 1 : 0);
        for (const char16_t c : s) {
            wide ? Put16(b, c) : b.push_back(static_cast<std::uint8_t>(c));
        }
    }
    // Globals with the given SST and the usual closing.
    Biff& Globals(const std::vector<std::u16string>& strings = {})
    {
        // The globals substream holds only BOF, an SST when strings are given, and EOF. With no
        // strings there is no SST at all, which the LABELSST damage case relies on.
        Bof(0x0005);
        if (!strings.empty()) {
            Sst(strings);
        }
        return Eof();
    }

    // The stream built so far. It is public so tests can patch or cut it directly.
    Bytes bytes;
};

// Text of a cell as UTF-8 (strings) for messages and comparisons.
inline std::string Utf8(const XlsBiff::CellValue& cell)
{
    // 8-bit strings hold Latin-1 bytes and are widened to UTF-16 before conversion. Numbers and
    // Undefined cells give an empty string.
    if (cell.Type() == XlsBiff::CellType::String) {
        return Platform::Utf16ToUtf8(Platform::Latin1ToUtf16(cell.GetString()));
    }
    if (cell.Type() == XlsBiff::CellType::WString) {
        return Platform::Utf16ToUtf8(cell.GetWString());
    }
    return {};
}

inline std::string DataPath(const std::string& name)
{
    // ORVMSG_TEST_DATA_DIR is a build-time macro naming the test data folder.
    return std::string(ORVMSG_TEST_DATA_DIR) + "/xlsbiff/" + name;
}

#ifdef ORVMSG_BUILD_DIR
// The large receiver workbook of make_large.py with `rows` rows, made once per build folder
// (and again when the script changes); empty when it cannot be made (python3-xlwt missing).
// For test programs that know their build folder (the unit tests' ORVMSG_BUILD_DIR).
inline std::string LargeWorkbook(std::uint32_t rows)
{
    namespace fs = std::filesystem;
    const fs::path script = DataPath("make_large.py");
    const fs::path folder = fs::path(ORVMSG_BUILD_DIR) / "xlsbiff";
    const fs::path file = folder / ("large-" + std::to_string(rows) + ".xls");
    std::error_code ec;
    // An existing workbook that is newer than the script is reused.
    if (fs::exists(file, ec) && fs::last_write_time(file, ec) > fs::last_write_time(script, ec)) {
        return file.string();
    }
    fs::create_directories(folder, ec);
    // The script writes to a file named after this process, and the result is then renamed into
    // place. This way, test programs running at the same time never read each other's half-written
    // output.
    const fs::path partial = folder / ("large-" + std::to_string(::getpid()) + ".partial");
    // The script gets five minutes. A nonzero exit leaves no workbook and returns an empty path.
    if (orvtest::RunProgram(
            {"/usr/bin/python3", script.string(), partial.string(), std::to_string(rows)},
            std::chrono::minutes(5))
            .exitCode != 0) {
        return {};
    }
    fs::rename(partial, file, ec);
    // A failed rename also returns an empty path.
    return ec ? std::string() : file.string();
}
#endif

inline Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    // Reads the whole file as bytes; an empty file gives an empty vector.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// `biff` as the Workbook stream of a compound document written to `path` (replacing what is
// there): the file a workbook send or the dump reads. False when it could not be written.
inline bool WriteWorkbook(const std::string& path, const Biff& biff)
{
    CfbBuilder cfb;
    // The workbook stream sits at the root. A biff stream under 4096 bytes goes into the mini
    // stream.
    cfb.AddStream(u"Workbook", biff.bytes);
    const Bytes bytes = cfb.Build();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A stream that failed to open also fails its write and flush, so the result is false.
    return static_cast<bool>(out.flush());
}

inline std::string Code(HRESULT hr)
{
    // Tests compare these strings instead of raw codes so a failed EXPECT prints names. A code
    // with no name prints as eight hex digits, such as 0x80070002.
    const char* name = XlsBiff::ErrorName(hr);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(hr));
    return name ? name : buffer;
}

} // namespace XlsTest
