// pellor-register [--user] [--unregister] MODULE.so
//
// Loads the module and calls its registration entry point: DllRegisterServer or
// DllUnregisterServer, or with --user DllInstall(TRUE/FALSE, "user"), which writes the current
// user's classes. First, whether or not the registration then changes anything, the hive it
// writes is given its owner-only permissions (Registry::SecureHive). Exit codes: 0 done, 1 the
// module failed (not loadable, no entry point, or an error it returned) or the hive belongs to
// another user, 2 usage.
#include "platform/comlite/ClassFactory.h"
#include "platform/comlite/ErrorText.h"
#include "platform/comlite/Win32Errors.h"
#include "platform/registry/Registry.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitModuleFailed = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "usage: pellor-register [--user] [--unregister] MODULE.so\n"
    "\n"
    "Registers an in-process server module (its classes, ProgIDs and type library) by calling\n"
    "its own registration entry point.\n"
    "\n"
    "  --user        the current user's classes (DllInstall with \"user\") instead of the\n"
    "                machine's (DllRegisterServer)\n"
    "  --unregister  remove the registration instead (DllUnregisterServer, or DllInstall\n"
    "                with FALSE)\n"
    "  -h, --help    this text\n"
    "\n"
    "The registry lives in $ORVMSG_REGISTRY_DIR when set, else the machine's under the\n"
    "install prefix and the user's under $XDG_CONFIG_HOME/orvmsg. The hive written is first\n"
    "made writable by its owner alone (file 0600 for the user's, 0644 for the machine's; no\n"
    "group or other write on its folder): readers refuse a hive that others can change.\n"
    "Exit codes: 0 done, 1 the module failed or the hive belongs to another user, 2 usage.\n";

// What a registration entry point's code means in the words a user can act on here; the
// other codes read as the ledger names them.
struct Context {
    HRESULT code;
    const char* meaning;
};

constexpr Context kContexts[] = {
    {E_INVALIDARG, "the module's registration script does not parse"},
    {E_ACCESSDENIED, "the registry file cannot be written (permissions; --user registers for the "
                     "current user alone)"},
    {SELFREG_E_CLASS, "the module's classes could not be registered"},
    {MakeHResult(0x80040200u), "the type library could not be registered"}, // SELFREG_E_TYPELIB
    {Platform::Registry::HR_REGISTRY_CORRUPT, "a registry file is damaged"},
};

// "NAME: meaning", or the system's text for a system error passed on as HRESULT_FROM_WIN32.
std::string Meaning(HRESULT hr)
{
    const Platform::HResultRow* row = Platform::FindHResult(hr);
    for (const Context& c : kContexts) {
        if (c.code == hr && row != nullptr && row->name != nullptr)
            return std::string(row->name) + ": " + c.meaning;
    }
    if (row != nullptr && row->name != nullptr && row->message != nullptr)
        return std::string(row->name) + ": " + row->message;
    // A system error the module passed on as HRESULT_FROM_WIN32.
    const auto bits = static_cast<std::uint32_t>(hr);
    int error = 0;
    if ((bits & 0xFFFF0000u) == 0x80070000u &&
        Platform::ErrnoFromWinError(static_cast<long>(bits & 0xFFFFu), &error))
        return std::strerror(error);
    return "unknown error";
}

struct Options {
    bool user = false;
    bool unregister = false;
    const char* module = nullptr;
};

// kExitOk with the options, -1 for --help, kExitUsage for anything else.
int ParseArguments(int argc, char** argv, Options* options)
{
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!endOfOptions && arg[0] == '-' && arg[1] != '\0') {
            if (std::strcmp(arg, "--") == 0) {
                endOfOptions = true;
            } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
                return -1;
            } else if (std::strcmp(arg, "--user") == 0) {
                options->user = true;
            } else if (std::strcmp(arg, "--unregister") == 0) {
                options->unregister = true;
            } else {
                std::fprintf(stderr, "pellor-register: unknown option %s\n", arg);
                return kExitUsage;
            }
            continue;
        }
        if (options->module != nullptr) {
            std::fprintf(stderr, "pellor-register: one module at a time (%s, %s)\n",
                         options->module, arg);
            return kExitUsage;
        }
        options->module = arg;
    }
    if (options->module == nullptr) {
        std::fprintf(stderr, "pellor-register: no module named\n");
        return kExitUsage;
    }
    return kExitOk;
}

// The module's full path: the module registers the name it was loaded under (%MODULE%), and
// other processes, in other folders, must find it by that name. dlopen would also take a
// name without a slash as a library to search for; a module named here is a file.
bool FullPath(const char* module, std::string* path)
{
    char* resolved = realpath(module, nullptr);
    if (resolved == nullptr)
        return false;
    *path = resolved;
    std::free(resolved);
    return true;
}

// The hive this run writes, made writable by its owner alone even when the registration then
// changes nothing in it. False (said on stderr) when another user owns it.
bool SecureTheHive(Platform::Registry::Hive hive)
{
    namespace Registry = Platform::Registry;
    std::string changed;
    std::string why;
    const HRESULT hr = Registry::SecureHive(hive, &changed, &why);
    if (!changed.empty())
        std::fprintf(stderr,
                     "pellor-register: made the registry writable by its owner alone (%s); other "
                     "users could change it until now, so check what it holds\n",
                     changed.c_str());
    if (hr == Registry::HR_HIVE_UNTRUSTED) {
        std::fprintf(stderr,
                     "pellor-register: %s; readers refuse a hive that others can change: "
                     "remove it, or have its owner give it to you [0x%08X]\n",
                     why.c_str(), static_cast<unsigned>(hr));
        return false;
    }
    if (FAILED(hr)) {
        std::fprintf(stderr, "pellor-register: cannot change the permissions of %s: %s\n",
                     Registry::HivePath(hive).c_str(), Meaning(hr).c_str());
        return false;
    }
    return true;
}

int Run(const Options& options)
{
    if (!SecureTheHive(options.user ? Platform::Registry::Hive::User
                                    : Platform::Registry::Hive::Machine))
        return kExitModuleFailed;
    std::string path;
    if (!FullPath(options.module, &path)) {
        std::fprintf(stderr, "pellor-register: cannot load %s: %s\n", options.module,
                     std::strerror(errno));
        return kExitModuleFailed;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        std::fprintf(stderr, "pellor-register: cannot load %s: %s\n", options.module,
                     why != nullptr ? why : "unknown reason");
        return kExitModuleFailed;
    }
    const char* entry = options.user         ? "DllInstall"
                        : options.unregister ? "DllUnregisterServer"
                                             : "DllRegisterServer";
    void* symbol = dlsym(handle, entry);
    if (symbol == nullptr) {
        std::fprintf(stderr, "pellor-register: %s does not export %s\n", options.module, entry);
        dlclose(handle);
        return kExitModuleFailed;
    }
    HRESULT hr;
    if (options.user) {
        hr = reinterpret_cast<PFN_DllInstall>(symbol)(options.unregister ? 0 : 1, u"user");
    } else {
        hr = reinterpret_cast<PFN_DllRegisterServer>(symbol)();
    }
    dlclose(handle);
    const char* hiveText = options.user ? "user" : "machine";
    const std::string hive = Platform::Registry::HivePath(
        options.user ? Platform::Registry::Hive::User : Platform::Registry::Hive::Machine);
    if (FAILED(hr)) {
        std::fprintf(stderr, "pellor-register: %s failed in %s: 0x%08X (%s)\n", entry,
                     options.module, static_cast<unsigned>(hr), Meaning(hr).c_str());
        return kExitModuleFailed;
    }
    std::printf("%s %s (%s registry %s)\n", options.unregister ? "unregistered" : "registered",
                options.module, hiveText, hive.c_str());
    return kExitOk;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    const int parsed = ParseArguments(argc, argv, &options);
    if (parsed == -1) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (parsed != kExitOk) {
        std::fputs(kUsage, stderr);
        return parsed;
    }
    return Run(options);
}
