// Storage client throughput: upload and download of a 100 MB file through a stock nginx WebDAV
// server started on 127.0.0.1 for the run (Debian package 'nginx'; skipped without it).
// bytes_per_second is the figure; the download is the ordinary replacing mode (temporary file,
// then rename), so it includes what a real download costs.
#include "stow.h"

#include "tests/unit/stow/NginxServer.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t kFileSize = 100ll * 1000 * 1000;

// nginx, a session and the 100 MB source, set up once per process.
class Storage {
public:
    Storage()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "orv-bench-stow-XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr)
            return;
        dir_ = pattern;
        std::filesystem::create_directory(dir_ + "/server");
        if (!nginx_.Start(dir_ + "/server"))
            return;
        std::vector<char> bytes(static_cast<std::size_t>(kFileSize));
        std::uint32_t x = 2463534242u;
        for (char& c : bytes) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x);
        }
        std::ofstream(Local(), std::ios::binary).write(bytes.data(), kFileSize);
        session_ = stow_init(nginx_.BaseUrl().c_str(), "bench", nullptr, nullptr);
    }
    ~Storage()
    {
        stow_free(session_);
        nginx_.Stop();
        std::error_code ignored;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ignored);
    }
    stow_session* Session() const { return session_; }
    std::string Local() const { return dir_ + "/upload.bin"; }
    std::string Downloaded() const { return dir_ + "/download.bin"; }

private:
    std::string dir_;
    stowtest::NginxServer nginx_;
    stow_session* session_ = nullptr;
};

Storage& Store()
{
    static Storage storage;
    return storage;
}

void BM_Stow_Upload_100MB(benchmark::State& state)
{
    stow_session* s = Store().Session();
    if (s == nullptr)
        return state.SkipWithError("nginx not installed or not started (Debian package 'nginx')");
    for ([[maybe_unused]] auto _ : state) {
        if (!stow_upload(s, Store().Local().c_str(), "/file.bin", 1, -1, -1))
            return state.SkipWithError(stow_get_error_message(s));
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_Stow_Upload_100MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Stow_Download_100MB(benchmark::State& state)
{
    stow_session* s = Store().Session();
    if (s == nullptr)
        return state.SkipWithError("nginx not installed or not started (Debian package 'nginx')");
    if (!stow_upload(s, Store().Local().c_str(), "/file.bin", 1, -1, -1))
        return state.SkipWithError(stow_get_error_message(s));
    for ([[maybe_unused]] auto _ : state) {
        if (!stow_download(s, "/file.bin", Store().Downloaded().c_str(), 1, -1, -1))
            return state.SkipWithError(stow_get_error_message(s));
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_Stow_Download_100MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
