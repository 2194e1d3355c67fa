/*
 * Gives a module its standard exported operations: finding a class object by CLSID, answering
 * whether it may unload, and registering or unregistering through the module's scripts.
 * Registration runs the scripts in order and stops at the first failure; unregistration runs them
 * in reverse and goes on past failures. ModuleInstall picks the user or machine hive from the
 * command line and rolls back a failed registration. Each script receives the module's absolute
 * path as MODULE.
 */
#include "platform/comlite/Module.h"

#include "platform/comlite/ComObject.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>

namespace Platform::Com {

namespace {

bool IsWordChar(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'_';
}

char16_t Lower(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Without a script runner or a path for the module, registration cannot be done at all, so both
// cases report E_UNEXPECTED.
HRESULT Run(const ModuleInfo& module, std::string_view script, bool registering,
            Registry::Hive hive)
{
    if (!module.runScript)
        return E_UNEXPECTED;
    const std::string path = ThisModulePath();
    if (path.empty())
        return E_UNEXPECTED;
    return module.runScript(script, registering, hive, {{"MODULE", path}});
}

} // namespace

HRESULT ModuleGetClassObject(const ModuleInfo& module, REFCLSID clsid, REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // The first entry with a matching CLSID decides the result, including its failure code.
    for (const ClassEntry& entry : module.classes) {
        if (IsEqualGUID(*entry.clsid, clsid))
            return entry.getClassObject(riid, object);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ModuleCanUnloadNow()
{
    return ModuleLockCount() == 0 ? S_OK : S_FALSE;
}

HRESULT ModuleRegister(const ModuleInfo& module, Registry::Hive hive)
{
    for (std::string_view script : module.scripts) {
        const HRESULT hr = Run(module, script, true, hive);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT ModuleUnregister(const ModuleInfo& module, Registry::Hive hive)
{
    HRESULT first = S_OK;
    // Iterators rather than a reversed view: the fuzzing build's clang cannot compile
    // libstdc++'s ranges.
    for (auto script = module.scripts.rbegin(); script != module.scripts.rend(); ++script) {
        const HRESULT hr = Run(module, *script, false, hive);
        if (FAILED(hr) && SUCCEEDED(first))
            first = hr;
    }
    return first;
}

HRESULT ModuleInstall(const ModuleInfo& module, BOOL install, const char16_t* cmdLine)
{
    const Registry::Hive hive =
        SelectsUserHive(cmdLine) ? Registry::Hive::User : Registry::Hive::Machine;
    if (!install)
        return ModuleUnregister(module, hive);
    // On failure, whatever the earlier scripts wrote is removed. The rollback's own result is
    // dropped so that the caller sees the registration error.
    const HRESULT hr = ModuleRegister(module, hive);
    if (FAILED(hr))
        (void)ModuleUnregister(module, hive);
    return hr;
}

bool SelectsUserHive(const char16_t* cmdLine)
{
    if (!cmdLine)
        return false;
    static constexpr std::u16string_view kUser = u"user";
    const std::u16string_view text(cmdLine);
    // Matches "user" case-insensitively, as a whole word only: in u"/User" the slash is not a word
    // character, so it matches; "username" and "superuser" do not.
    for (std::size_t at = 0; at + kUser.size() <= text.size(); ++at) {
        if (at > 0 && IsWordChar(text[at - 1]))
            continue;
        const std::size_t end = at + kUser.size();
        if (end < text.size() && IsWordChar(text[end]))
            continue;
        bool same = true;
        for (std::size_t i = 0; i < kUser.size() && same; ++i)
            same = Lower(text[at + i]) == kUser[i];
        if (same)
            return true;
    }
    return false;
}

std::string ThisModulePath()
{
    Dl_info info{};
    // Using this function's own address makes dladdr report the shared object that contains this
    // code, not the main program.
    if (!dladdr(reinterpret_cast<const void*>(&ThisModulePath), &info) || !info.dli_fname)
        return {};
    // The loader reports the name the module was opened with, which may be relative.
    char resolved[PATH_MAX];
    // If realpath fails, the name as reported is returned, possibly relative.
    return realpath(info.dli_fname, resolved) ? std::string(resolved) : std::string(info.dli_fname);
}

} // namespace Platform::Com
