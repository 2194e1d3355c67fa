// The registry: keys holding named values, kept in two text files (hives).
//
// Conventions:
// 1. Three roots. HKLM is the machine hive, HKCU the current user's hive, and HKCR the merged
//    class view: HKCU\Software\Classes over HKLM\Software\Classes. Reading HKCR takes a key
//    from the user's classes when it exists there, else from the machine's; its subkeys are
//    the union of both. Writing HKCR writes the machine's classes (the registrar's User hive
//    writes the user's, see Registrar.h).
// 2. A key path is key names joined by '\' ("CLSID\{3C47...}\InprocServer32"); "" is the
//    root itself. Names compare without regard to ASCII case and keep the case they were
//    created with. A name is 1 to 255 bytes, without '\' and without control characters.
// 3. Value names: "" is the key's default value. Texts are UTF-8. A value is a string or a
//    DWORD; a DWORD reads back as text in decimal.
// 4. Missing keys and values answer HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND). A hive file
//    that does not parse answers HR_REGISTRY_CORRUPT for reads and writes alike; it is never
//    rewritten by a writer, so nothing more is lost.
// 5. Every call reads the hive file afresh; a writer replaces the file atomically under an
//    exclusive lock (see docs/formats/registry.md), so a reader always sees one whole state,
//    and concurrent writers in any processes serialise. All functions are thread-safe.
// 6. Out-parameters are left untouched on failure.
// 7. A hive that another user could have changed is not read: its file or its folder belongs
//    to someone other than this user or root, or gives write permission to its group or to
//    others (a folder with the sticky bit excepted). Every read that needs it answers
//    HR_HIVE_UNTRUSTED, so HKCR too: the classes choose the module a process loads, as the
//    user's hive chooses the origins the browser agent answers. A write replaces such a file
//    with one of this user's with the documented bits (Hive.h).
#pragma once

#include "platform/comlite/WinTypes.h"
#include "platform/comlite/hresult.h"

#include <string>
#include <string_view>
#include <vector>

namespace Platform::Registry {

enum class Root { HKCR, HKCU, HKLM };

// The two files behind the roots.
enum class Hive { Machine, User };

// ERROR_REGISTRY_CORRUPT: a hive file exists but is not a well-formed hive.
constexpr HRESULT HR_REGISTRY_CORRUPT = HRESULT_FROM_WIN32(1015);
// The answer for a key or value that does not exist.
constexpr HRESULT HR_NOT_FOUND = HRESULT_FROM_WIN32(2);
// A hive that another user could have changed (convention 7).
constexpr HRESULT HR_HIVE_UNTRUSTED = E_ACCESSDENIED;

enum class ValueType { String, Dword };

struct Value {
    std::string name; // "" for the default value
    ValueType type = ValueType::String;
    std::string text; // the string, or the DWORD in decimal
    DWORD number = 0; // the DWORD (0 for strings)
};

// Where the hive files are: both in $ORVMSG_REGISTRY_DIR when it is set and not empty
// ("machine.hive", "user.hive"); otherwise the machine hive under the install prefix
// (var/lib/orvmsg/machine.hive) and the user's in $XDG_CONFIG_HOME/orvmsg/user.hive
// (an absolute XDG_CONFIG_HOME only, else $HOME/.config/orvmsg/user.hive).
std::string HivePath(Hive hive);

// S_OK when the hive may be read (a missing file too), else HR_HIVE_UNTRUSTED with *why
// saying what another user could change ("/home/u/.config/orvmsg/user.hive can be written by
// other users (mode 0666)"). `why` may be null.
HRESULT CheckHiveTrust(Hive hive, std::string* why);
// Takes from the hive what lets others change it, as far as this user owns it: the file gets
// its documented bits (0600 user, 0644 machine) and the folder loses group and others' write
// permission. Then as CheckHiveTrust: S_OK, or HR_HIVE_UNTRUSTED with *why for what belongs
// to another user; or the error of changing the bits. *changed lists what was changed ("" for
// nothing). A symbolic link named as the hive is left as it is. Either pointer may be null.
HRESULT SecureHive(Hive hive, std::string* changed, std::string* why);

// Reading. S_OK, HR_NOT_FOUND, HR_HIVE_UNTRUSTED, HR_REGISTRY_CORRUPT, E_INVALIDARG for a null
// out-parameter or a malformed path, or the error of reading the file (HResultFromErrno).
HRESULT QueryValue(Root root, std::string_view keyPath, std::string_view valueName,
                   std::string* text);
// As QueryValue; a string value answers HRESULT_FROM_WIN32(ERROR_INVALID_DATATYPE) (1804).
HRESULT QueryDword(Root root, std::string_view keyPath, std::string_view valueName, DWORD* number);
// The key's subkey names, sorted without regard to case.
HRESULT EnumSubKeys(Root root, std::string_view keyPath, std::vector<std::string>* names);
// The key's values, the default value (when set) first, then by name.
HRESULT EnumValues(Root root, std::string_view keyPath, std::vector<Value>* values);
// False also when the hive cannot be read.
bool KeyExists(Root root, std::string_view keyPath);

// Writing, each one locked read-modify-replace of one hive. S_OK, E_INVALIDARG for a
// malformed path or name, HR_REGISTRY_CORRUPT, or the error of writing (E_ACCESSDENIED,
// HResultFromErrno). Missing keys on the way are created; the hive's folder too.
HRESULT CreateKey(Root root, std::string_view keyPath);
HRESULT SetValue(Root root, std::string_view keyPath, std::string_view valueName,
                 std::string_view text);
HRESULT SetDword(Root root, std::string_view keyPath, std::string_view valueName, DWORD number);
// HR_NOT_FOUND when the value (or its key) does not exist.
HRESULT DeleteValue(Root root, std::string_view keyPath, std::string_view valueName);
// Deletes the key with everything below it. HR_NOT_FOUND when it does not exist; the root
// itself ("") cannot be deleted (E_INVALIDARG).
HRESULT DeleteTree(Root root, std::string_view keyPath);

} // namespace Platform::Registry
