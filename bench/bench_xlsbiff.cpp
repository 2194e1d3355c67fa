// Loading a 65,000-row, two-column receiver workbook (tests/data/xlsbiff/make_large.py) with the
// library's reader, side by side in the same run with freexl (C) and xlrd (Python) reading the
// same file.
//
//   BM_XlsBiffLoad         BiffBook::Load: container, records, string table, grid
//   BM_XlsBiffExpand       Load, then every row's two cells as narrow text, the receivers joined
//                          by "|" (the work a sender's expansion does with the sheet)
//   BM_FreexlLoad          freexl_open and every cell of the first sheet fetched
//   BM_XlrdLoad            xlrd.open_workbook and every cell read (timed inside Python)
//   BM_RatioToFreexl       both readers alternately; counter "ratio" = ours / freexl (best of 5)
#include "platform/text/CodePage.h"
#include "xlsbiff/BiffBook.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#if ORVMSG_HAVE_FREEXL
// Returns a long; the callers here take a negative value as failure.
extern "C" long FreexlReadFirstSheet(const char* path);
#endif

namespace {

// Row count requested from the generator script and used for items_per_second (rows, not cells).
constexpr int kRows = 65000;

// Resolves the workbook path once; the lambda runs on first use only. The file is regenerated when
// it is missing or older than make_large.py.
const std::string& Workbook()
{
    static const std::string path = [] {
        namespace fs = std::filesystem;
        const fs::path script =
            fs::path(ORVMSG_SOURCE_DIR) / "tests" / "data" / "xlsbiff" / "make_large.py";
        const fs::path folder = fs::path(ORVMSG_BUILD_DIR) / "xlsbiff";
        const fs::path file = folder / "large-65000.xls";
        std::error_code ec;
        // The error_code overloads do not throw, so a failed check simply leads to regeneration.
        if (!fs::exists(file, ec) ||
            fs::last_write_time(file, ec) < fs::last_write_time(script, ec)) {
            fs::create_directories(folder, ec);
            // The script writes to a per-process name that is renamed afterwards, so a
            // half-written file never carries the final name and concurrent runs do not share one
            // partial file.
            const fs::path partial = folder / ("large-" + std::to_string(::getpid()) + ".partial");
            const std::string command = "/usr/bin/python3 '" + script.string() + "' '" +
                                        partial.string() + "' " + std::to_string(kRows);
            // A nonzero exit status from the script ends the whole process, because no benchmark
            // can run without the file.
            if (std::system(command.c_str()) != 0) {
                std::fprintf(stderr, "bench_xlsbiff: python3-xlwt is needed\n");
                std::exit(1);
            }
            fs::rename(partial, file, ec);
        }
        return file.string();
    }();
    return path;
}

// Loads the workbook and aborts the process on a load failure or an empty sheet list. It returns
// the first sheet's StoredCells so the caller can pass it to DoNotOptimize.
std::size_t OurLoad()
{
    XlsBiff::BiffBook book;
    if (FAILED(book.Load(Platform::Utf8ToUtf16(Workbook()))) || book.Sheets().empty()) {
        std::abort();
    }
    return book.Sheets()[0].StoredCells();
}

void BM_XlsBiffLoad(benchmark::State& state)
{
    for ([[maybe_unused]] auto _ : state) {
        benchmark::DoNotOptimize(OurLoad());
    }
    // For example, 10 iterations report 650,000 items.
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_XlsBiffLoad)->Unit(benchmark::kMillisecond);

// Renders a cell as narrow text. String cells go through Latin-1 to UTF-16 first; doubles use
// %.15G, so 3.0 gives "3" and 1e20 gives "1E+20". Any other type yields an empty string.
std::string Text(const XlsBiff::CellValue& cell)
{
    switch (cell.Type()) {
    case XlsBiff::CellType::String:
        return Platform::Utf16ToNarrow(Platform::Latin1ToUtf16(cell.GetString()));
    case XlsBiff::CellType::WString:
        return Platform::Utf16ToNarrow(cell.GetWString());
    case XlsBiff::CellType::Integer:
        return std::to_string(cell.GetInteger());
    case XlsBiff::CellType::Double: {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.15G", cell.GetDouble());
        return buffer;
    }
    default:
        return {};
    }
}

void BM_XlsBiffExpand(benchmark::State& state)
{
    for ([[maybe_unused]] auto _ : state) {
        XlsBiff::BiffBook book;
        if (FAILED(book.Load(Platform::Utf8ToUtf16(Workbook())))) {
            std::abort();
        }
        // The first sheet only; unlike OurLoad, the sheet list is not checked here.
        XlsBiff::SheetGrid& sheet = book.Sheets()[0];
        std::string receivers;
        std::size_t contents = 0;
        for (std::uint32_t row = 0; row < sheet.RowCount(); ++row) {
            const std::string receiver = Text(*sheet.Cell(row, 0));
            // Rows whose first cell renders empty add neither a receiver nor content length.
            if (receiver.empty()) {
                continue;
            }
            // The separator goes before every receiver except the first, so 3 rows give "a|b|c".
            receivers += receivers.empty() ? "" : "|";
            receivers += receiver;
            contents += Text(*sheet.Cell(row, 1)).size();
        }
        // Keeps the joined string and the length total observable, so the loop's work is not
        // discarded.
        benchmark::DoNotOptimize(receivers.data());
        benchmark::DoNotOptimize(contents);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_XlsBiffExpand)->Unit(benchmark::kMillisecond);

#if ORVMSG_HAVE_FREEXL
void BM_FreexlLoad(benchmark::State& state)
{
    for ([[maybe_unused]] auto _ : state) {
        if (FreexlReadFirstSheet(Workbook().c_str()) < 0) {
            state.SkipWithError("freexl could not read the workbook");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_FreexlLoad)->Unit(benchmark::kMillisecond);

#endif

void BM_XlrdLoad(benchmark::State& state)
{
    // The timing starts inside Python after the interpreter has started, so startup and the import
    // of xlrd time are outside the figure; the sum forces every cell to be read.
    const std::string command =
        "/usr/bin/python3 -c 'import sys, time, xlrd\n"
        "t = time.perf_counter()\n"
        "s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)\n"
        "n = sum(1 for r in range(s.nrows) for c in range(s.ncols) if s.cell_value(r, c) != \"\")\n"
        "print(time.perf_counter() - t)' '" +
        Workbook() + "'";
    for ([[maybe_unused]] auto _ : state) {
        FILE* out = ::popen(command.c_str(), "r");
        double seconds = -1;
        // Any of these counts as a failure: popen failing, no number printed, a nonzero exit
        // status, or a negative time. The reported seconds stay at -1 unless fscanf reads a value.
        if (out == nullptr || std::fscanf(out, "%lf", &seconds) != 1 || ::pclose(out) != 0 ||
            seconds < 0) {
            state.SkipWithError("python3-xlrd is needed");
            break;
        }
        // Python's measured duration becomes this iteration's time; the process launch is
        // excluded.
        state.SetIterationTime(seconds);
    }
}
// Manual time, so only the seconds reported by Python count; three runs because each one starts a
// new interpreter.
BENCHMARK(BM_XlrdLoad)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

#if ORVMSG_HAVE_FREEXL
// Seconds elapsed since `since`, on the monotonic clock.
double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_RatioToFreexl(benchmark::State& state)
{
    // Starting values far above any real time, so the first measurement always replaces them.
    double ours = 1e9;
    double theirs = 1e9;
    for ([[maybe_unused]] auto _ : state) {
        // The two readers alternate within each round, so both see the same machine conditions;
        // each side keeps its fastest of the 5 rounds.
        for (int round = 0; round < 5; ++round) {
            auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(OurLoad());
            ours = std::min(ours, Seconds(start));
            start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(FreexlReadFirstSheet(Workbook().c_str()));
            theirs = std::min(theirs, Seconds(start));
        }
    }
    state.counters["ours_ms"] = ours * 1e3;
    state.counters["freexl_ms"] = theirs * 1e3;
    // For example, ours at 0.040 s and freexl at 0.020 s give a ratio of 2.0.
    state.counters["ratio"] = ours / theirs;
}
// A single iteration, so exactly five rounds per reader.
BENCHMARK(BM_RatioToFreexl)->Iterations(1)->Unit(benchmark::kMillisecond);

#endif

} // namespace
