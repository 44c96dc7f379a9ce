// PDF/A conversion: opening, converting at PDF/A-2b and saving in full every
// file of the pdfa, basic and large corpus categories (processor time in
// this process, and the peak resident memory it added) beside
// `qpdf in.pdf out.pdf` on the same files in the same run (processor time and
// peak memory of the child), with the median of the per-file ratios; and the
// growth of conversion plus save from a generated file to one of ten times
// its pages, beside qpdf rewriting the same files.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "preflight/convert.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"

namespace {

using dovel_cos::document::Document;

const char* const kCategories[] = {"pdfa", "basic", "large"};

bool peers_available(benchmark::State& state) {
    if (!dovel_testing::corpus_available()) {
        state.SkipWithError(dovel_testing::kNoCorpus);
        return false;
    }
    if (!dovel_testing::have_tool("qpdf")) {
        state.SkipWithError("qpdf not found");
        return false;
    }
    return true;
}

// Opening, conversion and the full save's bytes; the number of bytes written.
std::size_t convert_and_save(const dovel_cos::bytes::Buffer& buffer) {
    auto doc = Document::open(buffer);
    if (!doc) return 0;
    if (!dovel_preflight::convert(*doc, dovel_preflight::Level::A2b)) return 0;
    auto saved = dovel_cos::writer::write_full(*doc, {});
    return saved ? saved->size() : 0;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_Category(benchmark::State& state) {
    if (!peers_available(state)) return;
    const auto files = dovel_testing::corpus_pdfs(kCategories[state.range(0)]);
    const dovel_testing::TempDir dir;
    const std::string out = (dir / "out.pdf").string();
    double ours = 0, peer = 0, our_peak = 0, peer_peak = 0, worst_memory = 0;
    std::vector<double> ratios, memory_ratios;
    std::size_t converted = 0;
    for (auto _ : state) {
        ours = peer = our_peak = peer_peak = worst_memory = 0;
        ratios.clear();
        memory_ratios.clear();
        converted = 0;
        for (const auto& path : files) {
            auto bytes = dovel_testing::read_file(path);
            if (!bytes) continue;
            auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
            const double base = dovel_testing::status_mib("VmRSS:");
            dovel_testing::reset_peak_resident();
            const double t0 = dovel_testing::process_cpu_seconds();
            const std::size_t written = convert_and_save(buffer);
            const double mine = dovel_testing::process_cpu_seconds() - t0;
            if (written == 0) continue;
            // Our added peak counts the file's bytes too, which the peer's
            // whole-process peak also holds.
            const double added =
                dovel_testing::status_mib("VmHWM:") - base + static_cast<double>(buffer->size()) / 1048576.0;
            const auto run = dovel_testing::run_measured({"qpdf", path.string(), out});
            ours += mine;
            peer += run.cpu_seconds;
            if (run.cpu_seconds > 0) ratios.push_back(mine / run.cpu_seconds);
            our_peak = std::max(our_peak, added);
            peer_peak = std::max(peer_peak, run.peak_mib);
            if (run.peak_mib > 0) {
                memory_ratios.push_back(added / run.peak_mib);
                worst_memory = std::max(worst_memory, added / run.peak_mib);
            }
            ++converted;
        }
        state.SetIterationTime(ours);
    }
    state.counters["files"] = static_cast<double>(converted);
    state.counters["ms"] = ours * 1000;
    state.counters["peer_ms"] = peer * 1000;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
    state.counters["median_file_ratio"] = median(ratios);
    state.counters["peak_MB"] = our_peak;
    state.counters["peer_peak_MB"] = peer_peak;
    state.counters["peak_ratio"] = peer_peak > 0 ? our_peak / peer_peak : 0;
    state.counters["median_file_memory_ratio"] = median(memory_ratios);
    state.counters["worst_file_memory_ratio"] = worst_memory;
}
BENCHMARK(BM_Category)->DenseRange(0, 2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A generated file of `pages` pages: opening, conversion and full save,
// beside qpdf rewriting the same file.
void BM_Generated(benchmark::State& state) {
    const std::string text = dovel_testing::paged_file(static_cast<int>(state.range(0)));
    const auto buffer = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
    const dovel_testing::TempDir dir;
    const auto in = dir / "in.pdf";
    dovel_testing::write_file(in, text.data(), text.size());
    double peer = 0;
    for (auto _ : state) {
        const double t0 = dovel_testing::process_cpu_seconds();
        if (convert_and_save(buffer) == 0) {
            state.SkipWithError("the generated file does not convert");
            break;
        }
        state.SetIterationTime(dovel_testing::process_cpu_seconds() - t0);
        peer = dovel_testing::run_measured({"qpdf", in.string(), (dir / "out.pdf").string()}).cpu_seconds;
    }
    state.counters["peer_ms"] = peer * 1000;
}
// Pairs ten times apart: 500 and 5000 pages (the smaller file's objects
// all fit the shared object cache of 1,024 entries, the larger's do not, so
// its walks read objects again), and 2000 and 20000 pages (neither fits).
BENCHMARK(BM_Generated)
    ->Arg(500)
    ->Arg(5000)
    ->Arg(2000)
    ->Arg(20000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
