// PDF/A verification: opening and verifying every file of the pdfa, basic
// and large corpus categories (processor time in this process, and the peak
// resident memory it added) beside `qpdf --check` on the same files in the
// same run (processor time and peak memory of the child); and the growth of
// verification time from a generated file to one of ten times its objects;
// page transparency over every page of each graphics, pdfa and images file
// beside `qpdf --json` of the same file.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "preflight/transparency.h"
#include "preflight/verify.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"

namespace {

using dovel_cos::document::Document;

const char* const kCategories[] = {"pdfa", "basic", "large"};

// Whether the corpus and qpdf are there; the benchmark is skipped otherwise.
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

void BM_Category(benchmark::State& state) {
    if (!peers_available(state)) return;
    const auto files = dovel_testing::corpus_pdfs(kCategories[state.range(0)]);
    double ours = 0, peer = 0, worst_memory = 0, our_peak = 0, peer_peak = 0;
    std::size_t verified = 0, issues = 0;
    for (auto _ : state) {
        ours = peer = worst_memory = our_peak = peer_peak = 0;
        verified = issues = 0;
        for (const auto& path : files) {
            auto bytes = dovel_testing::read_file(path);
            if (!bytes) continue;
            auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
            const double base = dovel_testing::status_mib("VmRSS:");
            dovel_testing::reset_peak_resident();
            const double t0 = dovel_testing::process_cpu_seconds();
            double added = 0;
            {
                auto doc = Document::open(buffer);
                if (!doc) continue;
                issues += dovel_preflight::verify(*doc, dovel_preflight::Level::A2b).size();
                added = dovel_testing::status_mib("VmHWM:") - base;
            }
            ours += dovel_testing::process_cpu_seconds() - t0;
            const auto run = dovel_testing::run_measured({"qpdf", "--check", path.string()});
            peer += run.cpu_seconds;
            // Our added peak counts the file's bytes too, which the peer's
            // whole-process peak also holds.
            added += static_cast<double>(buffer->size()) / 1048576.0;
            our_peak = std::max(our_peak, added);
            peer_peak = std::max(peer_peak, run.peak_mib);
            if (run.peak_mib > 0) worst_memory = std::max(worst_memory, added / run.peak_mib);
            ++verified;
        }
        state.SetIterationTime(ours);
    }
    state.counters["files"] = static_cast<double>(verified);
    state.counters["issues"] = static_cast<double>(issues);
    state.counters["ms"] = ours * 1000;
    state.counters["peer_ms"] = peer * 1000;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
    state.counters["peak_MB"] = our_peak;
    state.counters["peer_peak_MB"] = peer_peak;
    state.counters["worst_file_memory_ratio"] = worst_memory;
}
BENCHMARK(BM_Category)->DenseRange(0, 2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

const char* const kTransparencyCategories[] = {"graphics", "pdfa", "images"};

// The pages listed and each asked whether it paints with transparency (the
// opening is not timed), against qpdf's JSON of the file.
void BM_PageTransparency(benchmark::State& state) {
    if (!peers_available(state)) return;
    const auto files = dovel_testing::corpus_pdfs(kTransparencyCategories[state.range(0)]);
    double ours = 0, peer = 0, worst = 0;
    std::size_t pages = 0, transparent = 0, measured = 0;
    for (auto _ : state) {
        ours = peer = worst = 0;
        pages = transparent = measured = 0;
        for (const auto& path : files) {
            auto bytes = dovel_testing::read_file(path);
            if (!bytes) continue;
            auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
            auto doc = Document::open(buffer);
            if (!doc) continue;
            const double t0 = dovel_testing::process_cpu_seconds();
            const auto list = dovel_model::pages(dovel_model::DocumentSource(*doc));
            for (const auto& page : list) transparent += dovel_preflight::page_uses_transparency(*doc, page);
            const double mine = dovel_testing::process_cpu_seconds() - t0;
            pages += list.size();
            const auto run = dovel_testing::run_measured({"qpdf", "--json", path.string()});
            ours += mine;
            peer += run.cpu_seconds;
            if (run.cpu_seconds > 0) worst = std::max(worst, mine / run.cpu_seconds);
            ++measured;
        }
        state.SetIterationTime(ours);
    }
    state.counters["files"] = static_cast<double>(measured);
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["transparent"] = static_cast<double>(transparent);
    state.counters["ms"] = ours * 1000;
    state.counters["peer_ms"] = peer * 1000;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
    state.counters["worst_file_ratio"] = worst;
}
BENCHMARK(BM_PageTransparency)->DenseRange(0, 2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A generated file of `pages` pages (two objects each, in object
// streams): verification of a freshly opened document (the opening is not
// timed), and the opening alone.
void BM_Generated(benchmark::State& state) {
    const std::string text = dovel_testing::paged_file(static_cast<int>(state.range(0)));
    const auto buffer = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
    std::size_t objects = 0;
    for (auto _ : state) {
        auto doc = Document::open(buffer);
        if (!doc) {
            state.SkipWithError("generated file does not open");
            break;
        }
        objects = doc->object_numbers().size();
        const double t0 = dovel_testing::process_cpu_seconds();
        benchmark::DoNotOptimize(dovel_preflight::verify(*doc, dovel_preflight::Level::A2b));
        state.SetIterationTime(dovel_testing::process_cpu_seconds() - t0);
    }
    state.counters["objects"] = static_cast<double>(objects);
}
BENCHMARK(BM_Generated)
    ->Arg(500)
    ->Arg(5000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_GeneratedOpenOnly(benchmark::State& state) {
    const std::string text = dovel_testing::paged_file(static_cast<int>(state.range(0)));
    const auto buffer = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
    for (auto _ : state) benchmark::DoNotOptimize(Document::open(buffer));
}
BENCHMARK(BM_GeneratedOpenOnly)->Arg(500)->Arg(5000)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
