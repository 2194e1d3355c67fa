#include "tools/orvmsg/Options.h"

#include <cstdio>

namespace Cli {

bool Options::Parse(int argc, char** argv, const std::set<std::string>& flags)
{
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0 || arg == "--") {
            positional_.push_back(arg);
            continue;
        }
        std::string name = arg.substr(2);
        if (auto eq = name.find('='); eq != std::string::npos) {
            values_[name.substr(0, eq)] = name.substr(eq + 1);
        } else if (flags.count(name)) {
            values_[name] = "";
        } else if (i + 1 < argc) {
            values_[name] = argv[++i];
        } else {
            std::fprintf(stderr, "orvmsg: --%s needs a value\n", name.c_str());
            return false;
        }
    }
    return true;
}

std::optional<std::string> Options::Get(const std::string& name) const
{
    auto it = values_.find(name);
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

} // namespace Cli
