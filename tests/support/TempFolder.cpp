/*
 * Makes temporary files and folders from a "<temporary directory>/<prefix>-XXXXXX" pattern,
 * writing the resulting path only on success. CTempFolder makes its folder on construction and
 * removes it recursively on destruction.
 */
#include "tests/support/TempFolder.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace orvtest {

namespace {

// "<temporary directory>/<prefix>-XXXXXX"
std::string Pattern(std::string_view prefix)
{
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    // The /tmp fallback is used when temp_directory_path reports an error.
    return (error ? std::filesystem::path("/tmp") : base).string() + "/" + std::string(prefix) +
           "-XXXXXX";
}

} // namespace

int MakeTempFile(std::string_view prefix, std::string& path)
{
    std::string pattern = Pattern(prefix);
    // mkstemp replaces the X's in place, hence the writable data().
    const int fd = ::mkstemp(pattern.data());
    if (fd >= 0)
        path = pattern;
    return fd;
}

bool MakeTempFolder(std::string_view prefix, std::string& folder)
{
    std::string pattern = Pattern(prefix);
    if (::mkdtemp(pattern.data()) == nullptr)
        return false;
    folder = pattern;
    return true;
}

bool MakeTempFolder(std::string_view prefix, std::filesystem::path& folder)
{
    std::string made;
    if (!MakeTempFolder(prefix, made))
        return false;
    folder = made;
    return true;
}

CTempFolder::CTempFolder(std::string_view prefix)
{
    (void)MakeTempFolder(prefix, path_);
}

CTempFolder::~CTempFolder()
{
    std::error_code ignored;
    // An empty path means the folder was never made, so there is nothing to remove.
    if (!path_.empty())
        std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> CTempFolder::Entries(const std::string& sub) const
{
    std::vector<std::string> names;
    std::error_code error;
    // The error code swallows failures: a missing folder gives an empty list.
    for (const auto& entry :
         std::filesystem::directory_iterator(sub.empty() ? path_ : *this / sub, error))
        names.push_back(entry.path().filename().string());
    // Sorted because directory order is unspecified.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace orvtest
