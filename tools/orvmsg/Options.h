// A small option parser: "--name value", "--name=value" and "--flag"; everything else is a
// positional argument.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Cli {

class Options {
public:
    // `flags` names the options that take no value. False (with a message on stderr) for an
    // option that misses its value.
    bool Parse(int argc, char** argv, const std::set<std::string>& flags);

    std::optional<std::string> Get(const std::string& name) const;
    // A whole decimal number in *out; an absent option leaves *out as it is. False (with a
    // message on stderr) when the value is not a number.
    bool GetInt(const std::string& name, int* out) const;
    bool Has(const std::string& name) const { return values_.count(name) != 0; }
    const std::vector<std::string>& Positional() const { return positional_; }

private:
    std::map<std::string, std::string> values_;
    std::vector<std::string> positional_;
};

} // namespace Cli
