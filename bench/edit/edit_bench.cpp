// Page content for editing: reading, parsing, splicing and storing back the
// content of a page (every "Tj" written afresh), single-threaded.
//
//   BM_LargeFile/<k>: every page of the corpus's k-th large/ file, ours
//     in-process against `mutool clean -d -gg in.pdf out.pdf N` (which
//     decompresses and rewrites that page) run as a child for the same page,
//     processor time on both sides; counters: our and the peer's total
//     ("ms", "peer_ms"), their ratio ("ratio"), the worst page's ratio
//     ("worst_page_ratio", that page "worst_page"), the pages that took
//     longer than the peer's ("pages_over_peer"), and the largest peak of resident memory one
//     page's edit added ("page_peak_MB") beside the limit of twice that
//     page's decoded content plus 32 MiB ("page_limit_MB").
//   BM_Generated/<n>: a generated page of n units of text and paths; the
//     counter "per_unit_ms" stays flat from 1 to 10 units (10x the content
//     in at most 11x the time).
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <ctime>
#include <fstream>
#include <string>

#include "cos/document/document.h"
#include "edit/text/lines.h"
#include "model/document_source.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"
#include "testing/pdf_builder.h"

namespace {

namespace lines = dovel_edit::text::lines;
using dovel_cos::document::Document;

const std::vector<std::string> kLarge = {"opf_govdocs-027613.pdf", "pdfcpu_ECSTR11-01.pdf",
                                         "pdfcpu_WaldenFull.pdf",  "pdfcpu_itu-t81.pdf",
                                         "pdfjs_freeculture.pdf",  "pysample_GeoTopo-komprimiert.pdf"};

// One page's edit; gives its decoded content size, or -1 when unreadable.
long long edit_page(Document& doc, std::size_t index) {
    auto page = lines::page_dict(doc, index);
    if (!page) return -1;
    auto streams = lines::content_streams(doc, page->dict);
    if (!streams) return -1;
    long long size = 0;
    for (const auto& s : *streams) size += static_cast<long long>(s.data.size());
    const auto joined = lines::joined(*streams);
    const auto parsed = joined.parse();
    const std::size_t limit = lines::first_op_after_damage(*streams, joined, parsed.ops);
    auto fresh = lines::splice(joined, parsed.ops, lines::Visitor([&](std::size_t i, const auto& op) {
                                   if (i >= limit || op.operator_ != "Tj")
                                       return std::optional<std::vector<dovel_content::Op>>{};
                                   return std::optional<std::vector<dovel_content::Op>>({op});
                               }));
    auto contents = lines::rewritten_contents(doc, *streams, fresh);
    if (contents)
        (void)doc.update_dict(page->reference,
                              [&](dovel_cos::object::Dict& d) { d.set("Contents", std::move(*contents)); });
    benchmark::DoNotOptimize(fresh);
    return size;
}

void BM_LargeFile(benchmark::State& state) {
    if (!dovel_testing::corpus_available()) {
        state.SkipWithError(dovel_testing::kNoCorpus);
        return;
    }
    if (!dovel_testing::have_tool("mutool")) {
        state.SkipWithError("mutool not found");
        return;
    }
    const auto path = dovel_testing::corpus_dir() / "large" / kLarge[static_cast<std::size_t>(state.range(0))];
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) {
        state.SkipWithError("file missing");
        return;
    }
    auto opened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    if (!opened) {
        state.SkipWithError("file does not open");
        return;
    }
    const std::size_t count = dovel_model::pages(*opened).size();
    dovel_testing::TempDir tmp;
    double ours = 0, peer = 0, worst = 0, page_peak = 0, page_limit = 0;
    std::size_t worst_page = 0, over = 0;
    for (auto _ : state) {
        ours = peer = worst = page_peak = page_limit = 0;
        over = 0;
        double margin = -1e300;  // the largest peak over its limit
        Document doc = opened->clone();
        for (std::size_t k = 0; k < count; ++k) {
            const double base = dovel_testing::status_mib("VmRSS:");
            dovel_testing::reset_peak_resident();
            const double t0 = dovel_testing::process_cpu_seconds();
            const long long size = edit_page(doc, k);
            const double t = dovel_testing::process_cpu_seconds() - t0;
            const double added = dovel_testing::status_mib("VmHWM:") - base;
            const double limit = 2.0 * static_cast<double>(std::max(0LL, size)) / 1048576.0 + 32;
            if (added - limit > margin) margin = added - limit, page_peak = added, page_limit = limit;
            const auto run = dovel_testing::run_measured({"mutool", "clean", "-d", "-gg", path.string(),
                                                          (tmp / "out.pdf").string(), std::to_string(k + 1)});
            ours += t;
            peer += run.cpu_seconds;
            if (t > run.cpu_seconds) ++over;
            if (run.cpu_seconds > 0 && t / run.cpu_seconds > worst) worst = t / run.cpu_seconds, worst_page = k + 1;
        }
        state.SetIterationTime(ours);
    }
    state.counters["pages"] = static_cast<double>(count);
    state.counters["ms"] = ours * 1000;
    state.counters["peer_ms"] = peer * 1000;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
    state.counters["worst_page_ratio"] = worst;
    state.counters["worst_page"] = static_cast<double>(worst_page);
    state.counters["pages_over_peer"] = static_cast<double>(over);
    state.counters["page_peak_MB"] = page_peak;
    state.counters["page_limit_MB"] = page_limit;
}
BENCHMARK(BM_LargeFile)->DenseRange(0, 5)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

std::string generated_content(int units) {
    std::string unit;
    for (int k = 0; k < 1000; ++k)
        unit += fmt::format("BT /F1 12 Tf {} {} Td (unit {}) Tj ET\nq 0 0 m {} {} l S Q\n", k % 500, k % 700, k, k, k);
    std::string out;
    out.reserve(unit.size() * static_cast<std::size_t>(units));
    for (int u = 0; u < units; ++u) out += unit;
    return out;
}

void BM_Generated(benchmark::State& state) {
    const int units = static_cast<int>(state.range(0));
    const std::string pdf = dovel_testing::PdfBuilder::minimal(generated_content(units)).build();
    auto opened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
    if (!opened) {
        state.SkipWithError("generated page does not open");
        return;
    }
    double spent = 0;
    std::size_t runs = 0;
    for (auto _ : state) {
        Document doc = opened->clone();
        const double t0 = dovel_testing::process_cpu_seconds();
        benchmark::DoNotOptimize(edit_page(doc, 0));
        spent += dovel_testing::process_cpu_seconds() - t0;
        ++runs;
    }
    state.counters["per_unit_ms"] = runs ? spent * 1000 / static_cast<double>(runs) / units : 0;
}
BENCHMARK(BM_Generated)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
