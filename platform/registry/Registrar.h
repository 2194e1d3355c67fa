// The registrar: runs a module's registration script against the file-backed registry.
//
// A script names keys under a root (HKCR, HKCU, HKLM) in nested braces:
//
//     HKCR
//     {
//         NoRemove CLSID
//         {
//             ForceRemove {3C47...} = s 'PellorWeb Class'
//             {
//                 InprocServer32 = s '%MODULE%'
//                 {
//                     val ThreadingModel = s 'Apartment'
//                 }
//             }
//         }
//     }
//
// "= s 'text'" sets a key's default value, "val Name = s 'text'" (or "d 'number'", decimal or
// 0x hex) a named value; a '' inside quotes is one quote. Names are words or quoted texts; a
// lone {, } or = is punctuation, so "{3C47...}" is a name. Keywords ignore case; "Delete" is
// refused. %NAME% is replaced from the replacement list (names ignore case; the registrar's
// callers always pass MODULE, the calling module's file); %% is one %, an unknown name an
// error, and a replacement is taken literally (a quote in a path cannot end a text).
//
// Registering creates what is named; a ForceRemove key is first deleted with everything
// below it. Unregistering deletes the keys the script names, deepest first, except NoRemove
// keys (a NoRemove key is kept, but what the script names below it is still removed); a key
// is deleted only when nothing that the script does not name is left in it (its default
// value counts as named when the script sets one). The values a script names are deleted
// even from a key that stays.
//
// HKCR means the machine's classes (HKLM\Software\Classes) unless the hive is User, then the
// current user's (HKCU\Software\Classes). The file form and the grammar are written down in
// docs/formats/registry.md.
#pragma once

#include "platform/comlite/hresult.h"
#include "platform/registry/Registry.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Platform::Registry {

using Replacements = std::vector<std::pair<std::string, std::string>>; // name without %, text

// S_OK, or E_INVALIDARG for a script that does not parse (nothing is written then),
// HR_REGISTRY_CORRUPT when a hive file it touches is damaged (left as it is),
// E_ACCESSDENIED / HResultFromErrno when the hive file cannot be written. A script is
// applied all or nothing: one locked read-modify-replace of each hive file it touches (the
// machine's, then the user's; only a script naming both hives can end with the first
// replaced and the second not). A hive the script does not change is not rewritten.
HRESULT RunScript(std::string_view script, bool registering, Hive hive,
                  const Replacements& replacements);

namespace Detail {
struct Key;
// What RunScript does to the two hives' key trees, in memory and without files or locks:
// S_OK, or E_INVALIDARG with both trees untouched when the script does not parse.
HRESULT ApplyScript(std::string_view script, bool registering, Hive hive,
                    const Replacements& replacements, Key* machine, Key* user);
} // namespace Detail

} // namespace Platform::Registry
