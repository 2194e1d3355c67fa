// Arbitrary bytes as a hive file or as a registration script (the first byte chooses, and for a
// script whether it registers and for which hive). A hive that parses formats to a text that
// parses to the same tree; whatever a script writes into a tree formats to a hive file that
// reads back the same, so a registration can never leave a file the registry refuses.
#include "platform/registry/Hive.h"
#include "platform/registry/Registrar.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace Platform::Registry;

namespace {

// The text form of `root` must read back to a tree with the same text form.
void ExpectRoundTrip(const Detail::Key& root)
{
    const std::string text = Detail::FormatHive(root);
    Detail::Key again;
    if (FAILED(Detail::ParseHive(text, &again)) || Detail::FormatHive(again) != text) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > (1u << 16)) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::uint8_t mode = data[0];
    if ((mode & 1) == 0) {
        Detail::Key root;
        if (SUCCEEDED(Detail::ParseHive(text, &root))) {
            ExpectRoundTrip(root);
        }
        return 0;
    }
    Detail::Key machine;
    Detail::Key user;
    const Replacements replacements = {{"MODULE", "/usr/lib/orvmsg/it's a 100% module.so"}};
    const bool registering = (mode & 2) == 0;
    const Hive hive = (mode & 4) == 0 ? Hive::Machine : Hive::User;
    if (FAILED(Detail::ApplyScript(text, registering, hive, replacements, &machine, &user))) {
        // Nothing is applied from a script that does not parse.
        if (!machine.subkeys.empty() || !user.subkeys.empty()) {
            std::abort();
        }
        return 0;
    }
    ExpectRoundTrip(machine);
    ExpectRoundTrip(user);
    if (registering) {
        // Unregistering what was registered leaves nothing the script named behind.
        Detail::ApplyScript(text, false, hive, replacements, &machine, &user);
        ExpectRoundTrip(machine);
        ExpectRoundTrip(user);
    }
    return 0;
}
