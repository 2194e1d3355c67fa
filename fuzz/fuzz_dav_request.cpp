// Arbitrary bytes as the head of a request to the local server's storage endpoint. A head that
// parses has its header names in lower case; a target that names a storage path gives one that,
// joined to the storage folder, stays inside it.
#include "server/storage/DavRequest.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace OrvServer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 16 * 1024) {
        return 0; // the endpoint refuses longer heads before it parses them
    }
    const std::string head(reinterpret_cast<const char*>(data), size);
    Dav::Request request;
    if (!Dav::ParseHead(head, &request)) {
        return 0;
    }
    for (const auto& [name, value] : request.headers) {
        if (name != Dav::Lower(name) || name.find("\r\n") != std::string::npos) {
            std::abort();
        }
    }
    std::string path;
    if (Dav::StoragePathOf(request.target, &path)) {
        const std::filesystem::path root("/srv/storage");
        const std::filesystem::path joined =
            std::filesystem::path(root.string() + path).lexically_normal();
        const std::string text = joined.string();
        if (text.compare(0, root.string().size(), root.string()) != 0 ||
            (text.size() > root.string().size() && text[root.string().size()] != '/')) {
            std::abort(); // a storage path never leads out of the folder
        }
    }
    return 0;
}
