/*
 * Implements the registry calls over key trees that are loaded fresh from the hive files on each
 * call. Reads go through WithKey: it turns the path into names and walks the first hive. For HKCR
 * it then falls back from the user hive to the machine hive. Writes go through Modify: it opens a
 * CHiveWriter, lets a lambda change the whole tree, and saves only when that lambda answers S_OK.
 * HivePathOf puts the classes prefix in front of HKCR paths, so both hives are walked under the
 * same names. Each public call runs its body inside HResultOf.
 */
#include "platform/registry/Registry.h"

#include "platform/comlite/NoThrow.h"
#include "platform/registry/Hive.h"

#include <functional>
#include <new>

namespace Platform::Registry {
namespace {

using Detail::Key;

// ERROR_INVALID_DATATYPE.
constexpr HRESULT kWrongType = HRESULT_FROM_WIN32(1804);

// The path below the hive's own root: HKCR's keys live under Software\Classes.
HRESULT HivePathOf(Root root, std::string_view keyPath, std::vector<std::string>* names)
{
    std::vector<std::string> parts;
    if (FAILED(Detail::SplitPath(keyPath, &parts)))
        return E_INVALIDARG;
    // For HKCR, a path such as "CLSID\X" becomes the classes names followed by "CLSID" and "X".
    if (root == Root::HKCR) {
        std::vector<std::string> classes;
        Detail::SplitPath(Detail::kClassesPath, &classes);
        parts.insert(parts.begin(), classes.begin(), classes.end());
    }
    *names = std::move(parts);
    return S_OK;
}

// Runs `read` on the key that answers for keyPath: for HKCR the user's classes key when it
// exists, else the machine's. HR_NOT_FOUND when neither hive has it.
HRESULT WithKey(Root root, std::string_view keyPath, const std::function<HRESULT(const Key&)>& read)
{
    std::vector<std::string> names;
    if (FAILED(HivePathOf(root, keyPath, &names)))
        return E_INVALIDARG;
    // HKLM starts at the machine hive, while HKCU and HKCR start at the user's.
    const Hive first = root == Root::HKLM ? Hive::Machine : Hive::User;
    Key hive;
    // The tree is read from the file on every call and lives only here, so `read` must copy out
    // whatever it keeps.
    HRESULT hr = Detail::LoadHive(first, &hive, Detail::HiveUse::Read, nullptr);
    if (FAILED(hr))
        return hr;
    if (const Key* key = Detail::FindKey(hive, names); key != nullptr)
        return read(*key);
    // Only HKCR falls back; a key missing from HKCU or HKLM is simply not found.
    if (root != Root::HKCR)
        return HR_NOT_FOUND;
    // A failure loading the machine hive is answered even though the user hive loaded fine.
    hr = Detail::LoadHive(Hive::Machine, &hive, Detail::HiveUse::Read, nullptr);
    if (FAILED(hr))
        return hr;
    if (const Key* key = Detail::FindKey(hive, names); key != nullptr)
        return read(*key);
    return HR_NOT_FOUND;
}

HRESULT FindValue(Root root, std::string_view keyPath, std::string_view valueName, Value* out)
{
    // The name is checked before any hive is loaded, so a bad name answers E_INVALIDARG without
    // touching the files.
    if (!Detail::ValidValueName(valueName))
        return E_INVALIDARG;
    return WithKey(root, keyPath, [&](const Key& key) {
        const auto it = key.values.find(valueName);
        if (it == key.values.end())
            return HR_NOT_FOUND;
        *out = it->second;
        return S_OK;
    });
}

// One locked read-modify-replace of the hive that `root` writes to. `change` answers S_OK to
// have the hive saved, S_FALSE to leave it as it was, or a failure.
HRESULT Modify(Root root, std::string_view keyPath,
               const std::function<HRESULT(Key& hiveRoot, const std::vector<std::string>&)>& change)
{
    std::vector<std::string> names;
    if (FAILED(HivePathOf(root, keyPath, &names)))
        return E_INVALIDARG;
    Detail::CHiveWriter writer;
    // HKCR writes go to the machine hive, never to the user's classes.
    HRESULT hr = writer.Open(root == Root::HKCU ? Hive::User : Hive::Machine);
    if (FAILED(hr))
        return hr;
    hr = change(writer.root(), names);
    // S_FALSE becomes S_OK without Save, so a change that does nothing leaves the file as it was;
    // a failure likewise skips the save.
    if (hr != S_OK)
        return hr == S_FALSE ? S_OK : hr;
    return writer.Save();
}

HRESULT Store(Root root, std::string_view keyPath, Value value)
{
    // An empty keyPath is refused, so no value can be stored on the root itself.
    if (!Detail::ValidValueName(value.name) || keyPath.empty())
        return E_INVALIDARG;
    return Modify(root, keyPath, [&](Key& hiveRoot, const std::vector<std::string>& names) {
        Key& key = Detail::CreatePath(hiveRoot, names);
        auto it = key.values.find(value.name);
        if (it != key.values.end()) {
            // For example, setting "PATH" where "Path" exists overwrites the data but keeps the
            // name "Path".
            value.name = it->first; // a value keeps the case it was created with
            it->second = std::move(value);
        } else {
            // The key is copied first so the map's key does not rely on value.name after value is
            // moved.
            std::string name = value.name;
            key.values.emplace(std::move(name), std::move(value));
        }
        return S_OK;
    });
}

} // namespace

HRESULT QueryValue(Root root, std::string_view keyPath, std::string_view valueName,
                   std::string* text)
{
    if (text == nullptr)
        return E_INVALIDARG;
    return HResultOf([&] {
        Value value;
        const HRESULT hr = FindValue(root, keyPath, valueName, &value);
        // *text is written only on success; a DWORD value also answers here, as its decimal text.
        if (SUCCEEDED(hr))
            *text = std::move(value.text);
        return hr;
    });
}

HRESULT QueryDword(Root root, std::string_view keyPath, std::string_view valueName, DWORD* number)
{
    if (number == nullptr)
        return E_INVALIDARG;
    return HResultOf([&] {
        Value value;
        const HRESULT hr = FindValue(root, keyPath, valueName, &value);
        if (FAILED(hr))
            return hr;
        // A missing value answers HR_NOT_FOUND before its type is looked at.
        if (value.type != ValueType::Dword)
            return kWrongType;
        *number = value.number;
        return S_OK;
    });
}

HRESULT EnumSubKeys(Root root, std::string_view keyPath, std::vector<std::string>* names)
{
    if (names == nullptr)
        return E_INVALIDARG;
    return HResultOf([&] {
        std::vector<std::string> path;
        if (FAILED(HivePathOf(root, keyPath, &path)))
            return E_INVALIDARG;
        // Subkeys of HKCR are those of both hives; a user's key hides the machine's name.
        std::map<std::string, int, Detail::LessNoCase> found;
        bool exists = false;
        for (const Hive hive : {Hive::User, Hive::Machine}) {
            if ((root == Root::HKLM && hive == Hive::User) ||
                (root == Root::HKCU && hive == Hive::Machine))
                continue;
            Key loaded;
            const HRESULT hr = Detail::LoadHive(hive, &loaded, Detail::HiveUse::Read, nullptr);
            // A failed load of either hive aborts the whole listing, including an untrusted hive.
            if (FAILED(hr))
                return hr;
            if (const Key* key = Detail::FindKey(loaded, path); key != nullptr) {
                exists = true;
                for (const auto& entry : key->subkeys)
                    found.emplace(entry.first, 0);
            }
        }
        // A key that exists but has no subkeys answers S_OK with an empty list.
        if (!exists)
            return HR_NOT_FOUND;
        // The caller's vector is cleared only once the listing has succeeded.
        names->clear();
        for (auto& entry : found)
            names->push_back(entry.first);
        return S_OK;
    });
}

HRESULT EnumValues(Root root, std::string_view keyPath, std::vector<Value>* values)
{
    if (values == nullptr)
        return E_INVALIDARG;
    return HResultOf([&] {
        // Unlike subkeys, HKCR values come from the one key WithKey picks and are not merged
        // across hives.
        return WithKey(root, keyPath, [&](const Key& key) {
            // The map's order already puts "" (the default value) first.
            values->clear();
            for (const auto& entry : key.values)
                values->push_back(entry.second);
            return S_OK;
        });
    });
}

bool KeyExists(Root root, std::string_view keyPath)
{
    // Any failure, whether untrusted, corrupt or unreadable, gives false, not only a missing key.
    return HResultOf([&] { return WithKey(root, keyPath, [](const Key&) { return S_OK; }); }) ==
           S_OK;
}

HRESULT CreateKey(Root root, std::string_view keyPath)
{
    if (keyPath.empty())
        return E_INVALIDARG;
    return HResultOf([&] {
        return Modify(root, keyPath, [](Key& hiveRoot, const std::vector<std::string>& names) {
            // Existence is checked before CreatePath so that an existing key answers S_FALSE and
            // the file is not rewritten.
            const bool existed = Detail::FindKey(hiveRoot, names) != nullptr;
            Detail::CreatePath(hiveRoot, names);
            return existed ? S_FALSE : S_OK;
        });
    });
}

HRESULT SetValue(Root root, std::string_view keyPath, std::string_view valueName,
                 std::string_view text)
{
    return HResultOf([&] {
        Value value;
        value.name = valueName;
        value.text = text;
        return Store(root, keyPath, std::move(value));
    });
}

HRESULT SetDword(Root root, std::string_view keyPath, std::string_view valueName, DWORD number)
{
    return HResultOf([&] {
        Value value;
        value.name = valueName;
        value.type = ValueType::Dword;
        value.number = number;
        // For example, 42 is stored with the text "42", so QueryValue reads it back as a string.
        value.text = std::to_string(number);
        return Store(root, keyPath, std::move(value));
    });
}

HRESULT DeleteValue(Root root, std::string_view keyPath, std::string_view valueName)
{
    if (!Detail::ValidValueName(valueName))
        return E_INVALIDARG;
    return HResultOf([&] {
        return Modify(root, keyPath, [&](Key& hiveRoot, const std::vector<std::string>& names) {
            // The walk covers all the names, so an empty keyPath addresses the root; for HKCR that
            // root is the classes key.
            Key* key = Detail::FindKey(hiveRoot, names, names.size());
            if (key == nullptr)
                return HR_NOT_FOUND;
            const auto it = key->values.find(valueName);
            if (it == key->values.end())
                return HR_NOT_FOUND;
            key->values.erase(it);
            return S_OK;
        });
    });
}

HRESULT DeleteTree(Root root, std::string_view keyPath)
{
    if (keyPath.empty())
        return E_INVALIDARG;
    return HResultOf([&] {
        return Modify(root, keyPath, [](Key& hiveRoot, const std::vector<std::string>& names) {
            // keyPath is not empty, so names has at least one entry; the last name is erased from
            // its parent, and erase answering 0 means no such subkey.
            Key* parent = Detail::FindKey(hiveRoot, names, names.size() - 1);
            if (parent == nullptr || parent->subkeys.erase(names.back()) == 0)
                return HR_NOT_FOUND;
            return S_OK;
        });
    });
}

} // namespace Platform::Registry
