// Whole-document page text: `dovel-cli text FILE` against
// `mutool draw -F txt -o /dev/null FILE` on each long corpus document
// (large/) and on basic's median file (by size), in the same run, best of 3
// processor times (user + system, wait4) of fresh child processes, and their
// peak resident memory; reported as ratios to mutool. A second benchmark
// gives the median ratio over every basic file, a fifth the same over the
// files with turned, upside-down or slanted text (a line of mutool's
// structured text of the first 20 pages not running left to right; damaged/,
// encrypted/ and large/ left out). A third splits our work on
// each file into parsing, interpretation (glyph records) and layout
// (ordering), in this process. A fourth compares process start-up alone
// (`dovel-cli --version` against `mutool -v`), which dominates small files.
// The phases are also measured on a generated document of 200 pages whose
// lines switch between ten fonts (this one needs neither corpus nor mutool).
//
// Counters: ours_ms, mutool_ms, ratio (ours / mutool), ours_MiB, mutool_MiB,
// mem_ratio; parse_ms, interpret_ms, layout_ms, pages, glyphs; for start-up,
// ours_faults and mutool_faults (page faults); for a set, files,
// median_ratio, max_ratio, total_ratio (summed times) and median_mem_ratio.
// The rest needs the corpus (../shared/corpus) and mutool.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "lurra/interpret/cache.h"
#include "lurra/interpret/interpret/settings.h"
#include "lurra/syntax/pdf.h"
#include "render/text/device.h"
#include "render/text/layout.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRuns = 3;

using Child = dovel_testing::ChildRun;

Child run(const std::vector<std::string>& argv) { return dovel_testing::run_measured(argv); }

std::vector<std::string> ours(const fs::path& f) { return {DOVEL_CLI_PATH, "text", f.string()}; }
std::vector<std::string> mutool(const fs::path& f) {
    return {"mutool", "draw", "-q", "-F", "txt", "-o", "/dev/null", f.string()};
}

using Pair = dovel_testing::MeasuredPair;

Pair best_of(const fs::path& f) { return dovel_testing::best_of(ours(f), mutool(f), kRuns); }

void BM_TextVsMutool(benchmark::State& state, const fs::path& file) {
    Pair p;
    for (auto _ : state) {
        p = best_of(file);
        state.SetIterationTime(p.ours.cpu_seconds);
    }
    if (p.ours.exit_code != 0) state.SkipWithError(fmt::format("dovel-cli text failed ({})", p.ours.exit_code).c_str());
    state.counters["ours_ms"] = p.ours.cpu_seconds * 1000;
    state.counters["mutool_ms"] = p.peer.cpu_seconds * 1000;
    state.counters["ratio"] = p.ratio();
    state.counters["ours_MiB"] = p.ours.peak_mib;
    state.counters["mutool_MiB"] = p.peer.peak_mib;
    state.counters["mem_ratio"] = p.peer.peak_mib > 0 ? p.ours.peak_mib / p.peer.peak_mib : 0;
}

// The ratios to mutool over a set of files.
void set_ratios(benchmark::State& state, const std::vector<fs::path>& files) {
    std::vector<double> ratios, mem;
    double ours_total = 0, mutool_total = 0;
    for (auto _ : state) {
        ratios.clear();
        mem.clear();
        ours_total = mutool_total = 0;
        for (const auto& f : files) {
            const Pair p = best_of(f);
            if (p.ours.exit_code != 0 || p.peer.cpu_seconds <= 0) continue;
            ratios.push_back(p.ratio());
            mem.push_back(p.ours.peak_mib / p.peer.peak_mib);
            ours_total += p.ours.cpu_seconds;
            mutool_total += p.peer.cpu_seconds;
        }
        state.SetIterationTime(ours_total);
    }
    auto median = [](std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    state.counters["files"] = static_cast<double>(ratios.size());
    state.counters["median_ratio"] = median(ratios);
    state.counters["max_ratio"] = ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end());
    state.counters["median_mem_ratio"] = median(mem);
    state.counters["total_ratio"] = mutool_total > 0 ? ours_total / mutool_total : 0;
}

void BM_BasicMedianRatio(benchmark::State& state) { set_ratios(state, dovel_testing::corpus_pdfs("basic")); }

// Files whose first 20 pages hold a line of mutool's that does not run left
// to right, without passwords.
std::vector<fs::path> turned_files() {
    std::vector<fs::path> out;
    for (const auto& row : dovel_testing::read_manifest()) {
        const std::string name = row.get("path"), category = row.get("category");
        if (!name.ends_with(".pdf") || category == "damaged" || category == "encrypted" || category == "large") continue;
        if (dovel_testing::manifest_password(row.get("notes"))) continue;
        const auto stext = dovel_testing::peer_run({"mutool", "draw", "-q", "-F", "stext", "-o", "-", row.path().string(), "1-20"}, 20);
        for (std::size_t at = stext.out.find(" dir=\""); at != std::string::npos; at = stext.out.find(" dir=\"", at + 1))
            if (stext.out.compare(at + 6, 4, "1 0\"") != 0) {
                out.push_back(row.path());
                break;
            }
    }
    return out;
}

void BM_TurnedTextRatio(benchmark::State& state) { set_ratios(state, turned_files()); }

// Start-up: a few milliseconds, so single runs are noisy; the median of many
// interleaved runs of each is compared.
constexpr int kStartupRuns = 41;

void BM_StartupVsMutool(benchmark::State& state) {
    std::vector<double> ours_ms, mutool_ms;
    long ours_faults = 0, mutool_faults = 0;
    int status = 0;
    for (auto _ : state) {
        ours_ms.clear();
        mutool_ms.clear();
        for (int i = 0; i < kStartupRuns; ++i) {
            const Child o = run({DOVEL_CLI_PATH, "--version"});
            const Child m = run({"mutool", "-v"});
            ours_ms.push_back(o.cpu_seconds * 1000);
            mutool_ms.push_back(m.cpu_seconds * 1000);
            ours_faults = o.faults;
            mutool_faults = m.faults;
            if (o.exit_code != 0) status = o.exit_code;
        }
        std::nth_element(ours_ms.begin(), ours_ms.begin() + kStartupRuns / 2, ours_ms.end());
        std::nth_element(mutool_ms.begin(), mutool_ms.begin() + kStartupRuns / 2, mutool_ms.end());
        state.SetIterationTime(ours_ms[kStartupRuns / 2] / 1000);
    }
    if (status != 0) state.SkipWithError(fmt::format("dovel-cli --version failed ({})", status).c_str());
    const double ours = ours_ms[kStartupRuns / 2], mutool = mutool_ms[kStartupRuns / 2];
    state.counters["ours_ms"] = ours;
    state.counters["mutool_ms"] = mutool;
    state.counters["ratio"] = mutool > 0 ? ours / mutool : 0;
    state.counters["ours_faults"] = static_cast<double>(ours_faults);
    state.counters["mutool_faults"] = static_cast<double>(mutool_faults);
}

double process_cpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Our phases in this process: parse, then every page's glyph records with
// one cache for the document (as `dovel-cli text` reads it), then layout.
void text_phases(benchmark::State& state, const std::shared_ptr<const std::vector<std::uint8_t>>& bytes) {
    double parse = 0, interpret = 0, layout = 0;
    std::size_t pages = 0, glyphs = 0;
    for (auto _ : state) {
        double t0 = process_cpu();
        auto doc = lurra_syntax::pdf::Pdf::new_with_password(bytes, {});
        double t1 = process_cpu();
        parse += t1 - t0;
        if (!doc) {
            state.SkipWithError("the file could not be parsed");
            break;
        }
        const lurra_interpret::interpret::InterpreterSettings settings;
        const lurra_interpret::cache::InterpreterCache cache;
        pages = (*doc)->pages.len();
        glyphs = 0;
        for (std::size_t i = 0; i < pages; ++i) {
            t0 = process_cpu();
            auto recorded = dovel_render::text::device::record_page_glyphs(**doc, i, settings, {}, &cache);
            t1 = process_cpu();
            interpret += t1 - t0;
            if (!recorded) continue;
            auto text = dovel_render::text::layout::page_text(std::move(recorded->glyphs), recorded->width,
                                                               recorded->height);
            layout += process_cpu() - t1;
            glyphs += text.glyphs.size();
            benchmark::DoNotOptimize(text);
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["parse_ms"] = parse * 1000 / n;
    state.counters["interpret_ms"] = interpret * 1000 / n;
    state.counters["layout_ms"] = layout * 1000 / n;
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["glyphs"] = static_cast<double>(glyphs);
}

void BM_TextPhases(benchmark::State& state, const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    text_phases(state, std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                                         std::istreambuf_iterator<char>()));
}

// A generated document of 200 pages of 50 lines of running text, each line
// set in the next of ten simple fonts (one Helvetica under ten encodings),
// every page the same: the shape of a long manual switching between its
// body, bold and code faces line by line.
void BM_TextPhasesOfGeneratedPages(benchmark::State& state) {
    constexpr std::uint32_t kPages = 200, kFonts = 10;
    std::string content = "BT ";
    for (int line = 0; line < 50; ++line)
        content += fmt::format("/F{} 10 Tf 1 0 0 1 72 {} Tm (Line {} of the page, with some words to read in "
                               "turn.) Tj ",
                               line % kFonts, 760 - line * 14, line);
    content += "ET";
    auto b = dovel_testing::PdfBuilder::helvetica_pages(std::vector<std::string>(kPages, content));
    const std::uint32_t first_font = 10 + 2 * kPages;
    std::string fonts;
    for (std::uint32_t f = 0; f < kFonts; ++f) {
        fonts += fmt::format("/F{} {} 0 R ", f, first_font + f);
        b.object(first_font + f,
                 fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding "
                             "/Differences [{} /bullet] >> >>",
                             200 + f));
    }
    for (std::uint32_t k = 0; k < kPages; ++k)
        b.object(10 + 2 * k, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font "
                                         "<< {}>> >> /Contents {} 0 R >>",
                                         fonts, 11 + 2 * k));
    const std::string pdf = b.build();
    text_phases(state, std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("BM_TextPhasesOfGeneratedPages", BM_TextPhasesOfGeneratedPages)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->Iterations(3);
    if (!dovel_testing::corpus_available()) {
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        std::fprintf(stderr, "%s\n", dovel_testing::kNoCorpus);
        return 0;
    }
    const bool peer = dovel_testing::have_tool("mutool");
    if (!peer) std::fprintf(stderr, "mutool not found: the comparisons are skipped\n");
    if (peer)
        benchmark::RegisterBenchmark("BM_StartupVsMutool", BM_StartupVsMutool)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
    for (const auto& f : dovel_testing::long_and_median_pdfs()) {
        const std::string name = f.parent_path().filename().string() + "/" + f.filename().string();
        if (peer)
            benchmark::RegisterBenchmark(("BM_TextVsMutool/" + name).c_str(), BM_TextVsMutool, f)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(1);
        benchmark::RegisterBenchmark(("BM_TextPhases/" + name).c_str(), BM_TextPhases, f)
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime()
            ->Iterations(3);
    }
    if (peer)
        for (auto [name, fn] : {std::pair{"BM_BasicMedianRatio", &BM_BasicMedianRatio},
                                std::pair{"BM_TurnedTextRatio", &BM_TurnedTextRatio}})
            benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
