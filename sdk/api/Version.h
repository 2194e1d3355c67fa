// The file version embedded in libORVMSG_VAVU.so and the version text sent at registration.
#pragma once

#include <cstdint>
#include <string>

namespace OrvApi {

// The version record, placed in its own ELF section (".orvmsg_version") of the library
// file at build time, so it can be read back from the file without loading it.
struct VersionRecord {
    char magic[8];               // "ORVVERS" and a NUL
    std::uint32_t size;          // sizeof(VersionRecord)
    std::uint32_t fileVersionMS; // major << 16 | minor
    std::uint32_t fileVersionLS; // build << 16 | revision
};

inline constexpr char kVersionSection[] = ".orvmsg_version";
inline constexpr char kVersionMagic[8] = {'O', 'R', 'V', 'V', 'E', 'R', 'S', '\0'};
// What registration reports when the library file or its record cannot be found.
inline constexpr char kFallbackVersionText[] = "1.0.0.18";

// The version text of the library file at `path`: "%d.%d.%d.%d" of its record;
// kFallbackVersionText when the file is missing or holds no version section; the empty
// text when the section is there but cannot be read as a record.
std::string ReadVersionText(const std::string& path);

// The version text sent at registration: that of libORVMSG_VAVU.so in the directory of
// the host executable.
std::string RegistrationVersionText();

} // namespace OrvApi
