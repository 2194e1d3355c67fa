// File storage through the local server: ORVUpload and ORVDownload of a 100 MB file against
// the in-process server's own storage endpoint on 127.0.0.1. Each iteration is one whole
// export call: the ticket exchange, the collections, the transfer and (upload) the
// req_finish_upload; bytes_per_second is the figure.
#include "ORVMSG_VAVU.h"
#include "server/MessageServer.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// 100,000,000 bytes (decimal megabytes), used both for the file written and for bytes_per_second.
constexpr std::int64_t kFileSize = 100ll * 1000 * 1000;

// Owns the temporary directory, the local server, the source file and one session. Ready() is
// false when any setup step failed, and both benchmarks then skip.
class Fixture {
public:
    Fixture()
    {
        // mkdtemp rewrites the XXXXXX in place, which is why the string's own buffer is passed;
        // afterwards it names the created directory.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "orv-bench-storage-XXXXXX").string();
        // On failure dir_ stays empty and handle_ stays 0, so Ready() is false and the destructor
        // removes nothing.
        if (::mkdtemp(pattern.data()) == nullptr || server_.Start() != S_OK)
            return;
        dir_ = pattern;
        std::filesystem::create_directory(dir_ + "/down");
        ::setenv("ORVMSG_RECOMMEND", server_.RecommendHostPort().c_str(), 1);
        std::vector<char> bytes(static_cast<std::size_t>(kFileSize));
        // A fixed seed and fixed xorshift steps, so every run writes the same 100,000,000 bytes.
        std::uint32_t x = 2463534242u;
        for (char& c : bytes) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x);
        }
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the session is opened.
        std::ofstream(Local(), std::ios::binary).write(bytes.data(), kFileSize);
        const OrvServer::Account a = OrvServer::DemoAccount();
        if (ORVConnect(a.serviceProviderId.c_str(), a.endUserId.c_str(), a.keyText.c_str(),
                       a.authTicket.c_str(), a.authKey, "bench", &handle_) != ORV_OK)
            handle_ = 0;
    }
    // Teardown runs in this order: the session is closed first, then the server is stopped, then
    // the directory tree is removed, with errors ignored.
    ~Fixture()
    {
        if (handle_ != 0)
            ORVClose(handle_);
        server_.Stop();
        std::error_code ignored;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ignored);
    }
    bool Ready() const { return handle_ != 0; }
    int Handle() const { return handle_; }
    std::string Local() const { return dir_ + "/source.bin"; }
    std::string DownDir() const { return dir_ + "/down"; }

private:
    OrvServer::CMessageServer server_;
    std::string dir_;
    int handle_ = 0;
};

// A function-local static, built by whichever benchmark runs first and destroyed at exit, so both
// benchmarks share one server and session.
Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

// Remote path reported by the last successful upload. The download benchmark skips when it is
// still empty, so it depends on the upload having run earlier in the same process.
std::string g_remote;

void BM_UploadLocalServer(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.Ready()) {
        state.SkipWithError("local server or session not available");
        return;
    }
    for ([[maybe_unused]] auto _ : state) {
        ORV_FILE_INFO info{};
        const int code = ORVUpload(f.Handle(), 4, 4, f.Local().c_str(), nullptr, &info);
        if (code != ORV_OK) {
            state.SkipWithError(("ORVUpload failed: " + std::to_string(code)).c_str());
            return;
        }
        g_remote = info.Path;
    }
    // For example, 5 iterations × 100,000,000 = 500,000,000 bytes over the measured time.
    state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_UploadLocalServer)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_DownloadLocalServer(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.Ready() || g_remote.empty()) {
        state.SkipWithError("nothing uploaded");
        return;
    }
    for ([[maybe_unused]] auto _ : state) {
        ORV_FILE_INFO info{};
        const int code = ORVDownload(f.Handle(), g_remote.c_str(), f.DownDir().c_str(), 2, &info);
        // A successful return code is not enough: the reported size must also equal the source
        // size.
        if (code != ORV_OK || info.FileSize != kFileSize) {
            state.SkipWithError(("ORVDownload failed: " + std::to_string(code)).c_str());
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_DownloadLocalServer)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace
