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
// "= s 'text'" sets a key's default value, "val Name = s 'text'" (or "d 'number'") a named
// value; a '' inside quotes is one quote. %NAME% is replaced from the replacement list (the
// registrar always knows %MODULE%, the calling module's file). Registering creates what is
// named; a ForceRemove key is first deleted with everything below it. Unregistering deletes
// the keys the script names, deepest first, except NoRemove keys (a NoRemove key is kept,
// but what the script names below it is still removed); a key is deleted only when nothing
// that the script does not name is left in it.
//
// HKCR means the machine's classes (HKLM\Software\Classes) unless the hive is User, then the
// current user's (HKCU\Software\Classes).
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
// E_ACCESSDENIED / HRESULT_FROM_WIN32(errno) when the hive file cannot be written. A script
// is applied all or nothing: one locked read-modify-replace of the hive file.
HRESULT RunScript(std::string_view script, bool registering, Hive hive,
                  const Replacements& replacements);

} // namespace Platform::Registry
