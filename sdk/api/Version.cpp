/*
 * Reads the version text sent at registration from the library file on disk, without loading that
 * file. RegistrationVersionText finds the host executable's directory through /proc/self/exe and
 * passes libORVMSG_VAVU.so there to ReadVersionText. ReadVersionText checks the ELF magic, picks
 * the 32- or 64-bit header layout from the class byte, and asks FindSection to locate the version
 * section through the section-name string table. File wraps one read-only descriptor whose reads
 * each name their own offset. A missing file or section yields the fallback text, and a found
 * section that fails the record checks yields the empty text.
 */
#include "sdk/api/Version.h"

#include <cstdio>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace OrvApi {
namespace {

class File {
public:
    explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~File()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool IsOpen() const { return fd_ >= 0; }

    std::uint64_t Size() const
    {
        struct stat st {};
        // A failed fstat and an empty file both give 0, so every bound check below against this
        // size rejects.
        return ::fstat(fd_, &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size)
                                                        : 0;
    }

    // Reads exactly `length` bytes at `offset`; false on a short read.
    bool ReadAt(std::uint64_t offset, void* out, std::size_t length) const
    {
        auto* p = static_cast<char*>(out);
        while (length > 0) {
            // pread may return fewer bytes than asked, hence the loop; 0 at end of file or -1 on
            // any error, EINTR included, ends with false.
            ssize_t n = ::pread(fd_, p, length, static_cast<off_t>(offset));
            if (n <= 0)
                return false;
            p += n;
            offset += static_cast<std::uint64_t>(n);
            length -= static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int fd_;
};

struct SectionLocation {
    std::uint64_t offset;
    std::uint64_t size;
};

// Finds a section by name in an ELF file of either class. Every offset and size read from
// the file is checked against the file size before use: the file may be anything.
template <class Ehdr, class Shdr>
std::optional<SectionLocation> FindSection(const File& file, const char* name)
{
    const std::uint64_t fileSize = file.Size();
    Ehdr eh{};
    // e_shentsize must equal sizeof(Shdr) so the table can be read straight into Shdr values, and
    // e_shstrndx must index inside that table.
    if (!file.ReadAt(0, &eh, sizeof eh) || eh.e_shentsize != sizeof(Shdr) || eh.e_shnum == 0 ||
        eh.e_shstrndx >= eh.e_shnum)
        return std::nullopt;
    const std::uint64_t tableSize = std::uint64_t{eh.e_shnum} * sizeof(Shdr);
    // Subtracting instead of adding cannot wrap: with e_shoff = fileSize - 10 and a 64-byte table,
    // 64 > 10 rejects it, whereas e_shoff + tableSize could overflow and pass.
    if (eh.e_shoff > fileSize || tableSize > fileSize - eh.e_shoff)
        return std::nullopt;

    std::vector<Shdr> sections(eh.e_shnum);
    if (!file.ReadAt(eh.e_shoff, sections.data(), tableSize))
        return std::nullopt;
    const Shdr& strtab = sections[eh.e_shstrndx];
    if (strtab.sh_offset > fileSize || strtab.sh_size > fileSize - strtab.sh_offset ||
        strtab.sh_size > (1u << 24))
        return std::nullopt;
    // One extra zero byte, so strcmp on the last name stops inside the buffer even when the table
    // has no closing NUL.
    std::vector<char> names(strtab.sh_size + 1, '\0');
    if (!file.ReadAt(strtab.sh_offset, names.data(), strtab.sh_size))
        return std::nullopt;

    for (const Shdr& s : sections) {
        // The sh_name check keeps &names[sh_name] inside the buffer.
        if (s.sh_name >= strtab.sh_size || std::strcmp(&names[s.sh_name], name) != 0)
            continue;
        // A NOBITS section has no bytes in the file; {0, 0} makes the record-size check in
        // ReadVersionText fail, giving the empty text and not the fallback.
        if (s.sh_type == SHT_NOBITS)
            return SectionLocation{0, 0};
        return SectionLocation{s.sh_offset, s.sh_size};
    }
    return std::nullopt;
}

} // namespace

std::string ReadVersionText(const std::string& path)
{
    File file(path);
    if (!file.IsOpen())
        return kFallbackVersionText;

    unsigned char ident[EI_NIDENT] = {};
    if (!file.ReadAt(0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return kFallbackVersionText;
    std::optional<SectionLocation> where;
    // A class byte that is neither 64- nor 32-bit leaves `where` empty, so the fallback text is
    // returned.
    if (ident[EI_CLASS] == ELFCLASS64)
        where = FindSection<Elf64_Ehdr, Elf64_Shdr>(file, kVersionSection);
    else if (ident[EI_CLASS] == ELFCLASS32)
        where = FindSection<Elf32_Ehdr, Elf32_Shdr>(file, kVersionSection);
    if (!where)
        return kFallbackVersionText;

    // The section is there: from here on a failure leaves the text empty.
    VersionRecord record{};
    const std::uint64_t fileSize = file.Size();
    if (where->size < sizeof record || where->offset > fileSize ||
        sizeof record > fileSize - where->offset ||
        !file.ReadAt(where->offset, &record, sizeof record) ||
        std::memcmp(record.magic, kVersionMagic, sizeof kVersionMagic) != 0 ||
        record.size != sizeof record)
        return {};

    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", int(record.fileVersionMS >> 16),
                  int(record.fileVersionMS & 0xFFFF), int(record.fileVersionLS >> 16),
                  int(record.fileVersionLS & 0xFFFF));
    return text;
}

std::string RegistrationVersionText()
{
    char exe[PATH_MAX];
    // readlink writes no terminating NUL, so the path is built from the returned length n.
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return kFallbackVersionText;
    std::string path(exe, static_cast<std::size_t>(n));
    // Keeps the directory with its slash: "/opt/app/bin/host" becomes "/opt/app/bin/". With no
    // slash, npos + 1 wraps to 0 and the whole path is erased, leaving only the library name.
    path.erase(path.find_last_of('/') + 1);
    return ReadVersionText(path + "libORVMSG_VAVU.so");
}

} // namespace OrvApi
