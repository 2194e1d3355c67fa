// Which client library the process runs with, read from its file: a program can say so in
// its version text without asking the library anything.
#include "sdk/devaids/ORVDevAids.h"

#include "sdk/api/Version.h"

#include <cstring>
#include <link.h>
#include <string>
#include <string_view>

namespace {

// The first mapped object whose file name is libORVMSG_VAVU.so or one of its versioned names.
int FindLibrary(dl_phdr_info* info, size_t, void* data)
{
    const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    const std::size_t slash = name.rfind('/');
    const std::string_view leaf = slash == std::string_view::npos ? name : name.substr(slash + 1);
    if (leaf.rfind("libORVMSG_VAVU.so", 0) != 0)
        return 0;
    *static_cast<std::string*>(data) = std::string(name);
    return 1;
}

} // namespace

extern "C" int ORVDevLibraryFileVersion(char* path, size_t pathSize, char* version,
                                        size_t versionSize)
{
    if (path == nullptr || version == nullptr)
        return ORV_ERR_INVALID_ARG;
    std::string file;
    if (dl_iterate_phdr(&FindLibrary, &file) == 0 || file.empty())
        return ORV_ERR_INTERNAL;
    const std::string text = OrvApi::ReadVersionText(file);
    if (file.size() >= pathSize || text.size() >= versionSize)
        return ORV_ERR_INVALID_ARG;
    std::memcpy(path, file.c_str(), file.size() + 1);
    std::memcpy(version, text.c_str(), text.size() + 1);
    return ORV_OK;
}
