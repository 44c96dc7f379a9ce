// links_from_urls's scan of the page text (Session::find_urls) on each
// large/ corpus file, against pdftotext of the same file in the same run
// (CPU time of the child, reported as a manual time).
#include <benchmark/benchmark.h>

#include "automation/automation.h"
#include "testing/child_run.h"
#include "testing/corpus.h"

namespace {

// The corpus is listed once per process and later calls copy that list, so the same index names
// the same file in both benchmarks.
std::vector<std::filesystem::path> large_files() {
    static const auto files = dovel_testing::corpus_pdfs("large");
    return files;
}

void BM_FindUrls(benchmark::State& state) {
    const auto files = large_files();
    // Six indexes are registered whatever the corpus holds; with four files, indexes 4 and 5 end
    // here.
    if (static_cast<std::size_t>(state.range(0)) >= files.size()) {
        state.SkipWithError(dovel_testing::kNoCorpus);
        return;
    }
    const auto& path = files[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(path.filename().string());
    auto bytes = dovel_testing::read_file(path);
    // The file is read once, outside the timing, and each pass shares the same buffer. An
    // unreadable file becomes an empty buffer.
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(bytes ? std::move(*bytes) : std::vector<std::uint8_t>{});
    for (auto _ : state) {
        // A new object for each pass keeps a session from reusing work of an earlier scan. Opening
        // the document is therefore part of the measured time.
        dovel_automation::Automation a;
        auto id = a.session().open(path.filename().string(), std::nullopt, shared, std::nullopt);
        if (!id) {
            state.SkipWithError("the file does not open");
            return;
        }
        benchmark::DoNotOptimize(a.session().find_urls(*id));
    }
}
BENCHMARK(BM_FindUrls)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void BM_Pdftotext(benchmark::State& state) {
    const auto files = large_files();
    if (static_cast<std::size_t>(state.range(0)) >= files.size()) {
        state.SkipWithError(dovel_testing::kNoCorpus);
        return;
    }
    const auto& path = files[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(path.filename().string());
    for (auto _ : state) {
        auto c = dovel_testing::run_measured({"pdftotext", "-enc", "UTF-8", "-layout", path.string(), "/dev/null"});
        if (c.exit_code != 0) {
            state.SkipWithError("pdftotext failed or is not installed");
            return;
        }
        // With manual timing each pass must set its own time. This one is processor time, while
        // BM_FindUrls reports elapsed time beside its CPU column.
        state.SetIterationTime(c.cpu_seconds);
    }
}
BENCHMARK(BM_Pdftotext)->DenseRange(0, 5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
