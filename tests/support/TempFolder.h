// Folders of a test's own under the temporary directory ($TMPDIR, else /tmp): the one way the
// tests make them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvtest {

// Makes "<temporary directory>/<prefix>-XXXXXX" and puts its path in `folder`; false (and
// `folder` untouched) when it cannot be made.
bool MakeTempFolder(std::string_view prefix, std::filesystem::path& folder);
bool MakeTempFolder(std::string_view prefix, std::string& folder);

// Makes and opens "<temporary directory>/<prefix>-XXXXXX" (mkstemp), puts its path in `path`
// and returns the descriptor, which the caller closes; -1 (and `path` untouched) when it cannot.
int MakeTempFile(std::string_view prefix, std::string& path);

// A folder made by MakeTempFolder, removed with everything in it when the object goes. Its
// path is empty when it could not be made (a test then fails at its first use).
class CTempFolder {
public:
    explicit CTempFolder(std::string_view prefix = "orvtest");
    ~CTempFolder();
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    const std::string& str() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // The entry names of the folder (or of `sub` in it), sorted: shows a stray temporary file.
    std::vector<std::string> Entries(const std::string& sub = "") const;

private:
    std::string path_;
};

} // namespace orvtest
