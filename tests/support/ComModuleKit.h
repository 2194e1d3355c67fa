// A COM server module as a host meets it in tests: loaded as the activation layer loads it, its
// export list, and the registry texts its registration leaves.
#pragma once

#include "platform/registry/Registry.h"
#include "tests/support/ChildProcess.h"

#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

namespace testsupport {

// The module's full path, as %MODULE% names it in the registry.
inline std::string RealPathOf(const char* path)
{
    char resolved[PATH_MAX];
    return realpath(path, resolved) ? resolved : path;
}

// The module, loaded with dlopen as the activation layer loads it; unloaded at the end.
class LoadedModule {
public:
    explicit LoadedModule(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~LoadedModule()
    {
        if (handle_)
            dlclose(handle_);
    }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    template <class F> F Entry(const char* name) const
    {
        return reinterpret_cast<F>(dlsym(handle_, name));
    }
    bool loaded() const { return handle_ != nullptr; }

private:
    void* handle_;
};

// The global names the module defines in its dynamic table (local entries, which the
// sanitizers' builds keep, are not exports). False when nm cannot be run.
inline bool DynamicExports(const std::string& path, std::set<std::string>* names)
{
    const orvtest::ChildRun nm =
        orvtest::RunProgram({"nm", "-D", "--defined-only", "--extern-only", path});
    std::istringstream lines(nm.out);
    for (std::string line; std::getline(lines, line);) {
        char address[64], type[8], name[400];
        if (std::sscanf(line.c_str(), "%63s %7s %399s", address, type, name) == 3)
            names->insert(name);
    }
    return nm.exitCode == 0;
}

// A value's text, or "(missing)".
inline std::string RegistryText(Platform::Registry::Root root, const std::string& key,
                                const std::string& name = "")
{
    std::string text = "(missing)";
    (void)Platform::Registry::QueryValue(root, key, name, &text);
    return text;
}

} // namespace testsupport
