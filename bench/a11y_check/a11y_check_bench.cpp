// The accessibility checker with its default rules over every file of the
// tagged and basic categories (opening included; processor time in this
// process and the peak resident memory it added) beside `pdftotext` of the
// same files in the same run, and the growth from a generated document to
// one of ten times its pages.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "a11y/check.h"
#include "cos/document/document.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"
#include "testing/pdf_builder.h"

namespace {

using dovel_cos::document::Document;

// Reads the whole file before any clock or memory baseline is taken, and gives null for an
// unreadable file, which the caller skips. The bytes are moved into the shared buffer, so a large
// file is not held twice.
std::shared_ptr<const std::vector<std::uint8_t>> load(const std::filesystem::path& path) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return nullptr;
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
}

// Adds up the findings of all rules in the report. The sum ends up in a counter, where a change
// between two runs shows that the checker did not reach the same results.
std::size_t findings(const dovel_a11y::Report& report) {
    std::size_t n = 0;
    for (const auto& r : report.results) n += r.findings.size();
    return n;
}

void BM_CheckCorpus(benchmark::State& state) {
    if (!dovel_testing::corpus_available()) {
        state.SkipWithError(dovel_testing::kNoCorpus);
        return;
    }
    if (!dovel_testing::have_tool("pdftotext")) {
        state.SkipWithError("pdftotext not found");
        return;
    }
    std::vector<std::filesystem::path> files;
    // Files named by `pdftotext_too_slow` are dropped here, before timing, so neither side is
    // charged for them. The lookup needs the path relative to the corpus root, and `p` may be
    // moved only after it.
    for (const char* category : {"tagged", "basic"})
        for (auto& p : dovel_testing::corpus_pdfs(category))
            if (!dovel_testing::pdftotext_too_slow(std::filesystem::relative(p, dovel_testing::corpus_dir()).string()))
                files.push_back(std::move(p));
    double ours = 0, peer = 0, our_peak = 0, peer_peak = 0, worst_memory = 0;
    std::size_t read = 0, found = 0;
    for (auto _ : state) {
        // Totals start again with each pass, so the counters after the loop describe the last pass
        // and not a sum of passes.
        ours = peer = our_peak = peer_peak = worst_memory = 0;
        read = found = 0;
        for (const auto& path : files) {
            const auto buffer = load(path);
            if (!buffer) continue;
            // The baseline already holds the file's buffer and whatever earlier files left
            // resident. The peak is reset after loading and before opening; otherwise VmHWM could
            // still show a larger file from before. With a baseline of 80 MiB and a peak of 110,
            // the checker added 30.
            const double base = dovel_testing::status_mib("VmRSS:");
            dovel_testing::reset_peak_resident();
            const double t0 = dovel_testing::process_cpu_seconds();
            double added = 0;
            {
                auto doc = Document::open(buffer);
                // Leaves before `ours`, `peer` and `read` change, so a file that does not open
                // counts for neither side.
                if (!doc) continue;
                found += findings(dovel_a11y::check(*doc, dovel_a11y::Options()));
                added = dovel_testing::status_mib("VmHWM:") - base;
            }
            // Read after the inner block has closed, so destroying the document is part of the
            // measured time.
            ours += dovel_testing::process_cpu_seconds() - t0;
            const auto run = dovel_testing::run_measured({"pdftotext", "-q", path.string(), "/dev/null"});
            peer += run.cpu_seconds;
            // The peer's whole-process peak holds the file too.
            added += static_cast<double>(buffer->size()) / 1048576.0;
            our_peak = std::max(our_peak, added);
            peer_peak = std::max(peer_peak, run.peak_mib);
            // Taken file by file, because the two overall peaks may come from different files. If
            // we add 30 MiB where the peer peaks at 20, the ratio is 1.5. A peer without a
            // measured peak is passed over to avoid dividing by zero.
            if (run.peak_mib > 0) worst_memory = std::max(worst_memory, added / run.peak_mib);
            ++read;
        }
        state.SetIterationTime(ours);
    }
    state.counters["files"] = static_cast<double>(read);
    state.counters["findings"] = static_cast<double>(found);
    state.counters["ms"] = ours * 1000;
    state.counters["peer_ms"] = peer * 1000;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
    state.counters["peak_MB"] = our_peak;
    state.counters["peer_peak_MB"] = peer_peak;
    state.counters["worst_file_memory_ratio"] = worst_memory;
}
BENCHMARK(BM_CheckCorpus)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// A document of `pages` pages, each with text and a link: every page rule
// has something to judge.
void BM_CheckPages(benchmark::State& state) {
    const std::string text = dovel_testing::PdfBuilder::numbered_pages(static_cast<std::uint32_t>(state.range(0))).build();
    const auto buffer = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
    for (auto _ : state) {
        // Opened before the clock is read, so unlike the corpus benchmark this one times the check
        // alone.
        auto doc = Document::open(buffer);
        if (!doc) {
            state.SkipWithError("generated file does not open");
            break;
        }
        const double t0 = dovel_testing::process_cpu_seconds();
        benchmark::DoNotOptimize(dovel_a11y::check(*doc, dovel_a11y::Options()));
        state.SetIterationTime(dovel_testing::process_cpu_seconds() - t0);
    }
    state.counters["pages"] = static_cast<double>(state.range(0));
}
// No iteration count is fixed, so the library picks one from the reported manual times. Comparing
// 5000 pages with 500 shows the growth: about ten times the time means linear cost.
BENCHMARK(BM_CheckPages)
    ->Arg(500)
    ->Arg(5000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
