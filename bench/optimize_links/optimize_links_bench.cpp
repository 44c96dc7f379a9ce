// The optimiser's clean-ups of form actions, invalid links, external
// references and unused named destinations, run in the driver's order on a
// freshly opened document, against `qpdf --check` of the same file, on the
// corpus's long documents and basic's median file, in the same run (best of
// three each). Then the same clean-ups on generated documents with 10,000
// and with 100,000 links and bookmarks (half of each leading nowhere), and,
// printed before the benchmarks, the peak memory of opening each generated
// document alone and of opening it and running the clean-ups, each measured
// in a fresh process.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "annot/lookup.h"
#include "optimize/external_refs.h"
#include "optimize/form_actions.h"
#include "optimize/lib.h"
#include "optimize/links.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"
#include "testing/pdf_builder.h"

namespace {

using dovel_cos::document::Document;
using namespace dovel_optimize;

std::shared_ptr<const std::vector<std::uint8_t>> bytes_of(const std::string& text) {
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// `count` links on 100 pages and `count` bookmarks in one chain; every other
// link and bookmark leads to a page that does not exist, every fourth link
// runs a web address after a link to another document, and every tenth
// bookmark names a destination.
std::string link_document(std::uint32_t count) {
    constexpr std::uint32_t kPages = 100;
    dovel_testing::PdfBuilder pdf;
    const std::uint32_t first_page = 10, first_link = first_page + kPages, first_item = first_link + count;
    std::string kids;
    for (std::uint32_t p = 0; p < kPages; ++p) kids += fmt::format("{} 0 R ", first_page + p);
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R /Names << /Dests 4 0 R >> >>");
    pdf.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, kPages));
    pdf.object(3, fmt::format("<< /Type /Outlines /First {} 0 R /Last {} 0 R /Count {} >>", first_item,
                              first_item + count - 1, count));
    std::string names;
    for (std::uint32_t k = 0; k < 1000; ++k) names += fmt::format("(d{:04}) [{} 0 R /Fit] ", k, first_page + k % kPages);
    pdf.object(4, "<< /Names [" + names + "] >>");
    const std::uint32_t per_page = count / kPages;
    for (std::uint32_t p = 0; p < kPages; ++p) {
        std::string annots;
        for (std::uint32_t k = 0; k < per_page; ++k) annots += fmt::format("{} 0 R ", first_link + p * per_page + k);
        pdf.object(first_page + p,
                   fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [{}] >>", annots));
    }
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t page = k % 2 ? 9999 : first_page + k % kPages;
        std::string action = k % 4 == 2 ? " /A << /S /GoToR /F (o.pdf) /Next << /S /URI /URI (http://x) >> >>" : "";
        pdf.object(first_link + k, fmt::format("<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest [{} 0 R /Fit]{} >>",
                                               page, action));
    }
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t page = k % 2 ? 9999 : first_page + k % kPages;
        std::string dest = k % 10 == 0 ? fmt::format("(d{:04})", k % 1000) : fmt::format("[{} 0 R /Fit]", page);
        std::string next = k + 1 < count ? fmt::format(" /Next {} 0 R", first_item + k + 1) : "";
        pdf.object(first_item + k, fmt::format("<< /Title (item {}) /Parent 3 0 R /Dest {}{} >>", k, dest, next));
    }
    return pdf.build();
}

const std::string& generated(std::uint32_t count) {
    static const std::string small = link_document(10000), large = link_document(100000);
    return count == 10000 ? small : large;
}

// The four passes as the driver runs them, counted into `stats`.
void clean(const std::shared_ptr<const std::vector<std::uint8_t>>& bytes, Stats& stats) {
    auto doc = Document::open(bytes);
    if (!doc) return;
    auto pages = dovel_annot::lookup::page_refs(*doc);
    if (!pages) return;
    if (auto n = form_actions::discard(*doc)) stats.form_actions = *n;
    if (auto n = links::remove_invalid(*doc, *pages)) std::tie(stats.invalid_links, stats.invalid_bookmarks) = *n;
    if (auto n = external_refs::discard(*doc, *pages))
        std::tie(stats.external_links, stats.external_bookmarks) = *n;
    if (auto n = links::remove_unreferenced_dests(*doc)) stats.unreferenced_dests = *n;
}

void BM_CleanUpsGenerated(benchmark::State& state) {
    const auto bytes = bytes_of(generated(static_cast<std::uint32_t>(state.range(0))));
    Stats stats;
    for (auto _ : state) clean(bytes, stats);
    state.counters["invalid_links"] = static_cast<double>(stats.invalid_links);
    state.counters["invalid_bookmarks"] = static_cast<double>(stats.invalid_bookmarks);
    state.counters["external_links"] = static_cast<double>(stats.external_links);
}
BENCHMARK(BM_CleanUpsGenerated)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenGenerated(benchmark::State& state) {
    const auto bytes = bytes_of(generated(static_cast<std::uint32_t>(state.range(0))));
    for (auto _ : state) {
        auto doc = Document::open(bytes);
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_OpenGenerated)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One memory measurement in a fresh process, which this program starts again
// as `--measure-memory open|clean FILE`: the peak resident set above the one
// at start, the file's bytes included. A fresh process per measurement keeps
// the heap another measurement freed (or the generated text's builder) from
// being reused unseen.
int measure_memory(const std::string& job, const std::string& path) {
    dovel_testing::reset_peak_resident();
    const double before = dovel_testing::status_mib("VmRSS:");
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return 1;
    const auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    if (job == "open") {
        auto doc = Document::open(shared);
        // Every object read, as any whole-document pass reads them.
        if (doc)
            for (std::uint32_t n : doc->object_numbers()) benchmark::DoNotOptimize(doc->get(n, doc->generation(n)));
    } else {
        Stats stats;
        clean(shared, stats);
    }
    fmt::print("{:.3f}\n", dovel_testing::status_mib("VmHWM:") - before);
    return 0;
}

void report_memory(const std::string& self) {
    dovel_testing::TempDir dir;
    for (std::uint32_t count : {10000u, 100000u}) {
        const std::string& text = generated(count);
        const std::string path = (dir / fmt::format("links{}.pdf", count)).string();
        if (!dovel_testing::write_file(path, text.data(), text.size())) continue;
        auto peak = [&](const char* job) {
            auto run = dovel_testing::run_tool({self, "--measure-memory", job, path}, "", 600);
            return run.exit_code == 0 ? std::stod(run.out) : 0.0;
        };
        const double open_peak = peak("open"), clean_peak = peak("clean");
        fmt::print("{} links and bookmarks ({:.1f} MB of file): peak memory opening and reading every object {:.1f} "
                   "MB, opening and cleaning {:.1f} MB, ratio {:.2f}\n",
                   count, double(text.size()) / 1048576.0, open_peak, clean_peak,
                   open_peak > 0 ? clean_peak / open_peak : 0.0);
    }
}

void BM_CleanUps(benchmark::State& state, std::filesystem::path path) {
    state.SetLabel(path.filename().string());
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) {
        state.SkipWithError("unreadable");
        return;
    }
    const auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    Stats stats;
    for (auto _ : state) clean(shared, stats);
}

void BM_QpdfCheck(benchmark::State& state, std::filesystem::path path) {
    state.SetLabel(path.filename().string());
    for (auto _ : state) {
        auto run = dovel_testing::run_tool({"qpdf", "--check", path.string()}, "", 600);
        benchmark::DoNotOptimize(run);
    }
}

double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--measure-memory") return measure_memory(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    std::error_code error;
    report_memory(std::filesystem::read_symlink("/proc/self/exe", error).string());
    if (dovel_testing::corpus_available() && dovel_testing::have_tool("qpdf")) {
        for (const auto& path : dovel_testing::long_and_median_pdfs()) {
            benchmark::RegisterBenchmark("BM_CleanUps", BM_CleanUps, path)
                ->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->ComputeStatistics("min", best)
                ->ReportAggregatesOnly(true);
            benchmark::RegisterBenchmark("BM_QpdfCheck", BM_QpdfCheck, path)
                ->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->ComputeStatistics("min", best)
                ->ReportAggregatesOnly(true);
        }
    } else {
        fmt::print("corpus or qpdf not found: only the generated documents run\n");
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
