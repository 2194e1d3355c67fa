/*
 * Parse sorts argv into named values and positionals; Get then returns an option's text, and
 * GetInt parses it as an int, leaving the target as it was when the option is absent.
 */
#include "tools/orvmsg/Options.h"

#include <charconv>
#include <cstdio>

namespace Cli {

bool Options::Parse(int argc, char** argv, const std::set<std::string>& flags)
{
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        // Single-dash words and a bare "--" go to the positionals; "--" does not end option
        // parsing.
        if (arg.rfind("--", 0) != 0 || arg == "--") {
            positional_.push_back(arg);
            continue;
        }
        std::string name = arg.substr(2);
        // --a=b=c stores "b=c" under "a"; a repeated option keeps its last value.
        if (auto eq = name.find('='); eq != std::string::npos) {
            values_[name.substr(0, eq)] = name.substr(eq + 1);
        } else if (flags.count(name)) {
            values_[name] = "";
        } else if (i + 1 < argc) {
            // The next word becomes the value even if it starts with --.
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

bool Options::GetInt(const std::string& name, int* out) const
{
    auto it = values_.find(name);
    if (it == values_.end())
        return true;
    const std::string& text = it->second;
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Empty text, a leading '+', trailing characters or an overflowing number all fail.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        std::fprintf(stderr, "orvmsg: --%s needs a whole number, not \"%s\"\n", name.c_str(),
                     text.c_str());
        return false;
    }
    *out = value;
    return true;
}

} // namespace Cli
