// Inside the registry: the key tree of one hive, its text form, and the locked
// read-modify-replace that every writer goes through. The file format is written down in
// docs/formats/registry.md.
#pragma once

#include "platform/registry/Registry.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::Registry::Detail {

// Orders names as the registry compares them: ASCII letters without regard to case.
struct LessNoCase {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept;
};
bool EqualNoCase(std::string_view a, std::string_view b) noexcept;

struct Key {
    // Keyed by the name as created; Value::name repeats it.
    std::map<std::string, Value, LessNoCase> values;
    std::map<std::string, std::unique_ptr<Key>, LessNoCase> subkeys;
};

// Limits that keep a damaged or hostile file from costing unbounded memory or recursion.
constexpr std::size_t kMaxNameLength = 255;
constexpr std::size_t kMaxValueNameLength = 16383;
constexpr std::size_t kMaxDepth = 512;
constexpr std::size_t kMaxHiveBytes = 64u << 20;

// "A\B\C" into its names; "" gives none. E_INVALIDARG for an empty name ("A\\B", "\A",
// "A\"), a name too long or with a control character, or a path deeper than kMaxDepth.
HRESULT SplitPath(std::string_view path, std::vector<std::string>* names);
bool ValidKeyName(std::string_view name) noexcept;
bool ValidValueName(std::string_view name) noexcept;

// The key at `names` below `root`, or null.
Key* FindKey(Key& root, const std::vector<std::string>& names, std::size_t count);
const Key* FindKey(const Key& root, const std::vector<std::string>& names);
// The key at `names`, created with what is missing on the way.
Key& CreatePath(Key& root, const std::vector<std::string>& names);

// The text form. ParseHive answers S_OK or HR_REGISTRY_CORRUPT (root untouched then).
HRESULT ParseHive(std::string_view text, Key* root);
std::string FormatHive(const Key& root);

// What a hive is loaded for. A reader takes nothing from a hive that another user could have
// changed (HR_HIVE_UNTRUSTED, the reason in *why); a writer loads it all the same, as the
// write replaces it with a file of its own with the documented bits.
enum class HiveUse { Read, Write };

// The hive as its file holds it now; a missing file is an empty hive. `why` may be null.
HRESULT LoadHive(Hive hive, Key* root, HiveUse use, std::string* why);

// The permission bits every writer gives a hive file: the user's is private (0600), the
// machine's readable by everyone and written by its owner only (0644).
constexpr unsigned int HiveFileMode(Hive hive) noexcept
{
    return hive == Hive::User ? 0600u : 0644u;
}

// One writer of one hive: Open takes the exclusive lock on "<hive>.lock" (waiting for other
// writers) and reads the file; Save replaces the file with root() through a temporary file,
// fsync and rename. The lock is held until the object goes. Not copyable.
class CHiveWriter {
public:
    CHiveWriter() = default;
    ~CHiveWriter();
    CHiveWriter(const CHiveWriter&) = delete;
    CHiveWriter& operator=(const CHiveWriter&) = delete;

    HRESULT Open(Hive hive);
    Key& root() { return root_; }
    HRESULT Save();

private:
    int lockFd_ = -1;
    Hive hive_ = Hive::User;
    std::string path_;
    Key root_;
};

// The names under which each root keeps its classes.
inline constexpr std::string_view kClassesPath = "Software\\Classes";

} // namespace Platform::Registry::Detail
