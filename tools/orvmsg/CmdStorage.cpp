// The storage commands: upload (with conversion) and download, with a progress bar on a
// terminal.
#include "ORVMSG_VAVU.h"
#include "sdk/devaids/ORVDevAids.h"
#include "tools/orvmsg/Commands.h"
#include "tools/orvmsg/Output.h"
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

} // namespace

int UploadWithProgress(int handle, int type, int kind, const std::string& paths, const char* cover,
                       ORV_FILE_INFO* info)
{
    StartProgress();
    const int code = ORVUpload(handle, type, kind, paths.c_str(), cover, info);
    EndProgress();
    return code;
}

namespace {

int Finish(const Invocation& in, const char* what, int code, const ORV_FILE_INFO& info)
{
    if (code != ORV_OK) {
        PrintFailure(std::string(what) + " failed", code);
        return kExitFailed;
    }
    if (in.json)
        EmitJson({{"command", what},
                  {"result", ResultJson(code)},
                  {"path", info.Path},
                  {"size", info.FileSize},
                  {"pages", info.PageCount},
                  {"duration", info.Duration}});
    else
        std::printf("path %s\nsize %d\npages %d\n", info.Path, info.FileSize, info.PageCount);
    return kExitOk;
}

} // namespace

// Local files were checked to exist while the command line was read: a path the library
// does not find locally it would take for a storage path, and upload nothing.
int CmdUpload(const Invocation& in)
{
    const UploadArgs& args = in.upload;
    std::string paths;
    for (const auto* list : {&args.local, &args.stored}) {
        for (const std::string& path : *list)
            paths += (paths.empty() ? "" : "|") + path;
    }
    return WithSession(in, [&](int handle) {
        ORV_FILE_INFO info{};
        const int code = UploadWithProgress(handle, args.type, args.kind, paths,
                                            args.hasCover ? args.cover.c_str() : nullptr, &info);
        return Finish(in, "upload", code, info);
    });
}

int CmdDownload(const Invocation& in)
{
    const DownloadArgs& args = in.download;
    return WithSession(in, [&](int handle) {
        ORV_FILE_INFO info{};
        StartProgress();
        const int code =
            ORVDownload(handle, args.remote.c_str(), args.localDir.c_str(), args.kind, &info);
        EndProgress();
        return Finish(in, "download", code, info);
    });
}

} // namespace Cli
