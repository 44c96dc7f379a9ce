// The faux-redaction audit: `dovel-cli audit FILE` against
// `mutool draw -F stext -o /dev/null FILE` (text lines with their boxes, the
// comparable work) on each long corpus document (large/) and on basic's
// median file (by size), in the same run, best of 3 processor times (user +
// system, wait4) of fresh child processes, and their peak resident memory;
// reported as ratios to mutool. A second benchmark splits our work on each
// file in this process into opening, reading the text lines and the cover
// walk (content decoding included). A third times the refusal of hostile
// pages: 2,000,001 operations, 50,001 Forms entered, 10,000 covers over
// 10,000 lines.
//
// Counters: ours_ms, mutool_ms, ratio (ours / mutool), ours_MiB, mutool_MiB,
// mem_ratio; open_ms, lines_ms, walk_ms, compare_ms, audit_ms, pages; for the hostile
// pages, refused (1 when the audit refused with the expected error).
// The corpus benchmarks need ../shared/corpus and mutool.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audit/audit.h"
#include "cos/document/document.h"
#include "edit/text/lines.h"
#include "model/document_source.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRuns = 3;

std::vector<std::string> ours(const fs::path& f) { return {DOVEL_CLI_PATH, "audit", f.string()}; }
std::vector<std::string> mutool(const fs::path& f) {
    return {"mutool", "draw", "-q", "-F", "stext", "-o", "/dev/null", f.string()};
}

void BM_AuditVsMutool(benchmark::State& state, const fs::path& file) {
    dovel_testing::MeasuredPair p;
    for (auto _ : state) {
        p = dovel_testing::best_of(ours(file), mutool(file), kRuns);
        state.SetIterationTime(p.ours.cpu_seconds);
    }
    // Exit 1 with findings is an audit that ran.
    if (p.ours.exit_code != 0 && p.ours.exit_code != 1)
        state.SkipWithError(fmt::format("dovel-cli audit failed ({})", p.ours.exit_code).c_str());
    state.counters["ours_ms"] = p.ours.cpu_seconds * 1000;
    state.counters["mutool_ms"] = p.peer.cpu_seconds * 1000;
    state.counters["ratio"] = p.ratio();
    state.counters["ours_MiB"] = p.ours.peak_mib;
    state.counters["mutool_MiB"] = p.peer.peak_mib;
    state.counters["mem_ratio"] = p.peer.peak_mib > 0 ? p.ours.peak_mib / p.peer.peak_mib : 0;
}

double process_cpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::shared_ptr<const std::vector<std::uint8_t>> read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                             std::istreambuf_iterator<char>());
}

// Our phases in this process: opening, the text lines of every page, the
// cover walk of every page (its content decoded again), and the whole
// audit, which reads the text lines only of the pages with covers; the
// whole less those two phases (annotations and comparisons) when it is
// more.
void BM_AuditPhases(benchmark::State& state, const fs::path& file) {
    const auto bytes = read(file);
    double open = 0, lines = 0, walk = 0, whole = 0;
    std::size_t pages = 0;
    for (auto _ : state) {
        double t0 = process_cpu();
        auto doc = dovel_cos::document::Document::open(bytes);
        double t1 = process_cpu();
        open += t1 - t0;
        if (!doc) {
            state.SkipWithError("the file could not be opened");
            break;
        }
        const auto all = dovel_model::pages(*doc);
        pages = all.size();
        for (const auto& page : all) {
            t0 = process_cpu();
            auto read_lines = dovel_edit::text::lines::text_lines_in(*doc, page, false, false);
            t1 = process_cpu();
            lines += t1 - t0;
            benchmark::DoNotOptimize(read_lines);
            auto content = dovel_audit::page_content(*doc, page);
            if (!content) continue;
            const dovel_cos::object::Dict empty;
            const auto resources = doc->dict(page.dict.get("Resources") ? *page.dict.get("Resources")
                                                                         : dovel_cos::object::Object());
            auto covers = dovel_audit::cover::page_covers(*doc, content->pieces, resources ? *resources : empty,
                                                          content->budget);
            walk += process_cpu() - t1;
            benchmark::DoNotOptimize(covers);
        }
        t0 = process_cpu();
        auto found = dovel_audit::audit_redactions(*doc);
        whole += process_cpu() - t0;
        benchmark::DoNotOptimize(found);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["open_ms"] = open * 1000 / n;
    state.counters["lines_ms"] = lines * 1000 / n;
    state.counters["walk_ms"] = walk * 1000 / n;
    state.counters["compare_ms"] = std::max(0.0, whole - lines - walk) * 1000 / n;
    state.counters["audit_ms"] = whole * 1000 / n;
    state.counters["pages"] = static_cast<double>(pages);
}

// One page drawing `content` with Helvetica as /F and `resources`.
std::string hostile(const std::string& content, const std::string& resources, const std::string& form = "") {
    dovel_testing::PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
        .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources <</Font <</F 5 0 R>> " +
                       resources + ">>>>")
        .stream(4, "", content)
        .object(5, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>");
    if (!form.empty()) b.stream(10, "/Subtype /Form /BBox [0 0 1 1]", form);
    return b.build();
}

void BM_HostilePage(benchmark::State& state, const std::string& pdf, const std::string& error) {
    const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end());
    bool refused = false;
    for (auto _ : state) {
        auto doc = dovel_cos::document::Document::open(bytes);
        auto found = doc ? dovel_audit::audit_redactions(*doc) : decltype(dovel_audit::audit_redactions(*doc)){};
        refused = !found && found.error().message() == error;
    }
    state.counters["refused"] = refused ? 1 : 0;
    state.counters["file_KiB"] = static_cast<double>(pdf.size()) / 1024;
}

std::vector<std::pair<std::string, std::pair<std::string, std::string>>> hostile_pages() {
    std::string ops;
    for (int i = 0; i <= 2'000'000; ++i) ops += "n\n";
    std::string forms;
    for (int i = 0; i <= 50'000; ++i) forms += "/A Do\n";
    std::string grid = "BT /F 12 Tf ";
    for (int i = 0; i < 10'000; ++i) grid += fmt::format("1 0 0 1 {} {} Tm (a) Tj ", i % 100 * 6, i / 100 * 7);
    grid += "ET 0 g ";
    for (int i = 0; i < 10'000; ++i) grid += "0 0 1 1 re f ";
    return {
        {"operations", {hostile(ops, ""), "content walk exceeded the operator bound"}},
        {"forms", {hostile(forms, "/XObject <</A 10 0 R>>", "n"),
                   "content walk entered more form XObjects than the audit follows"}},
        {"covers_over_lines", {hostile(grid, ""), "page has more covers and text lines than the audit compares"}},
    };
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (auto& [name, page] : hostile_pages())
        benchmark::RegisterBenchmark(("BM_HostilePage/" + name).c_str(), BM_HostilePage, page.first, page.second)
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime()
            ->Iterations(1);
    if (!dovel_testing::corpus_available()) {
        std::fprintf(stderr, "%s\n", dovel_testing::kNoCorpus);
    } else {
        const bool peer = dovel_testing::have_tool("mutool");
        if (!peer) std::fprintf(stderr, "mutool not found: the comparisons are skipped\n");
        for (const auto& f : dovel_testing::long_and_median_pdfs()) {
            const std::string name = f.parent_path().filename().string() + "/" + f.filename().string();
            if (peer)
                benchmark::RegisterBenchmark(("BM_AuditVsMutool/" + name).c_str(), BM_AuditVsMutool, f)
                    ->Unit(benchmark::kMillisecond)
                    ->UseManualTime()
                    ->Iterations(1);
            benchmark::RegisterBenchmark(("BM_AuditPhases/" + name).c_str(), BM_AuditPhases, f)
                ->Unit(benchmark::kMillisecond)
                ->MeasureProcessCPUTime()
                ->Iterations(3);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
