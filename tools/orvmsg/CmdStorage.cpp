// The storage commands: upload (with conversion) and download, with a progress bar on a
// terminal.
#include "ORVMSG_VAVU.h"
#include "sdk/devaids/ORVDevAids.h"
#include "tools/orvmsg/Commands.h"
#include "tools/orvmsg/Credentials.h"
#include "tools/orvmsg/Session.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace Cli {
namespace {

// Redraws one line on stderr; the library calls it at least once a second during a transfer.
void DrawProgress(long long done, long long total)
{
    constexpr int kWidth = 30;
    if (total <= 0) {
        std::fprintf(stderr, "\r  %lld bytes", done);
    } else {
        const int filled = static_cast<int>(done * kWidth / total);
        std::fprintf(stderr, "\r  [%-*.*s] %3lld%%  %lld/%lld bytes", kWidth, filled,
                     "##############################", done * 100 / total, done, total);
    }
    std::fflush(stderr);
}

void StartProgress()
{
    if (::isatty(STDOUT_FILENO) && ::isatty(STDERR_FILENO))
        ORVDevSetStorageProgressHook(&DrawProgress);
}

void EndProgress()
{
    if (::isatty(STDOUT_FILENO) && ::isatty(STDERR_FILENO))
        std::fputs("\n", stderr);
    ORVDevSetStorageProgressHook(nullptr);
}

int Finish(const char* what, int code, const ORV_FILE_INFO& info)
{
    if (code != ORV_OK) {
        std::fprintf(stderr, "orvmsg: %s: %s\n", what, DescribeResult(code).c_str());
        return 1;
    }
    std::printf("path %s\nsize %d\npages %d\n", info.Path, info.FileSize, info.PageCount);
    return 0;
}

} // namespace

// orvmsg upload --type N --kind N PATH[|PATH...] [--cover TEXT]
int CmdUpload(const Options& options)
{
    if (options.Positional().size() != 1) {
        std::fprintf(stderr, "orvmsg: upload takes one path list (several joined by \"|\")\n");
        return 2;
    }
    int type = 4, kind = 4;
    if (!options.GetInt("type", &type) || !options.GetInt("kind", &kind))
        return 2;
    const auto cover = options.Get("cover");
    return WithSession(options, [&](int handle) {
        ORV_FILE_INFO info{};
        StartProgress();
        const int code = ORVUpload(handle, type, kind, options.Positional()[0].c_str(),
                                   cover ? cover->c_str() : nullptr, &info);
        EndProgress();
        return Finish("upload", code, info);
    });
}

// orvmsg download REMOTE LOCALDIR [--kind N]
int CmdDownload(const Options& options)
{
    if (options.Positional().size() != 2) {
        std::fprintf(stderr, "orvmsg: download takes a storage path and a local directory\n");
        return 2;
    }
    int kind = 2;
    if (!options.GetInt("kind", &kind))
        return 2;
    return WithSession(options, [&](int handle) {
        ORV_FILE_INFO info{};
        StartProgress();
        const int code = ORVDownload(handle, options.Positional()[0].c_str(),
                                     options.Positional()[1].c_str(), kind, &info);
        EndProgress();
        return Finish("download", code, info);
    });
}

} // namespace Cli
