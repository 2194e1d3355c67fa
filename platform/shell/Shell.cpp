#include "platform/shell/Shell.h"

#include <cstdio>
#include <cstdlib>

namespace Platform {
namespace {

std::string WithoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// xdg-user-dir answers $HOME when the folder is not configured; that still names a folder the
// user owns, as the shell's personal folder would.
std::string FromXdgUserDir()
{
    FILE* pipe = popen("xdg-user-dir DOCUMENTS 2>/dev/null", "r");
    if (pipe == nullptr)
        return {};
    std::string out;
    char chunk[256];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        out.append(chunk, n);
    const int status = pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    if (status != 0 || out.empty() || out.front() != '/')
        return {};
    return out;
}

} // namespace

std::string DocumentsFolder()
{
    if (const char* forced = std::getenv("ORVMSG_DOCUMENTS_DIR"); forced && *forced)
        return forced;
    std::string folder = FromXdgUserDir();
    if (folder.empty()) {
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home != '/')
            return {};
        folder = WithoutTrailingSlashes(home) + "/Documents";
    }
    return WithoutTrailingSlashes(folder);
}

} // namespace Platform
