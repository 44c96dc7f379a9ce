// `dovel-cli info` on a generated 5,000-page file with comments, links, form
// fields and fonts, against `qpdf --json` and `pdffonts` on the same file in
// the same run; `dovel-cli info` paired with `mutool info` on the corpus's
// large files and a numbered 5,000-page file; and the `doc_info` tool on the
// open document. The programs
// run in child processes started afresh (wait4's processor times and
// ru_maxrss); doc_info runs in this process once the document is open.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>

#include "automation/automation.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

constexpr int kPages = 5000;
// Font dictionaries shared by all pages, and per-page fonts every 50 pages.
constexpr int kSharedFonts = 4;

std::string generated() {
    dovel_testing::PdfBuilder pdf;
    const int fonts = 10, first_page = 100, per_page = 6;
    const auto page_obj = [&](int i) { return first_page + i * per_page; };
    std::string kids, fields;
    for (int i = 0; i < kPages; ++i) {
        kids += fmt::format("{} 0 R ", page_obj(i));
        fields += fmt::format("{} 0 R ", page_obj(i) + 3);
    }
    pdf.object(1, fmt::format("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [{}] /DA (/F0 10 Tf 0 g) >> >>",
                              fields));
    pdf.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} /MediaBox [0 0 595.28 841.89] >>", kids, kPages));
    const char* const faces[kSharedFonts] = {"Helvetica", "Times-Roman", "Courier-Bold", "ArialMT"};
    std::string shared;
    for (int f = 0; f < kSharedFonts; ++f) {
        const char* subtype = f == 3 ? "TrueType" : "Type1";
        pdf.object(fonts + f, fmt::format("<< /Type /Font /Subtype /{} /BaseFont /{} /Encoding /WinAnsiEncoding >>",
                                          subtype, faces[f]));
        shared += fmt::format("/F{} {} 0 R ", f, fonts + f);
    }
    pdf.object(3, "<< " + shared + ">>");
    for (int i = 0; i < kPages; ++i) {
        const int p = page_obj(i);
        std::string font_ref = "3 0 R";
        if (i % 50 == 0) {  // a page with a font dictionary of its own
            pdf.object(p + 5, fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /Face{} >>", i / 50));
            font_ref = fmt::format("<< {}/G {} 0 R >>", shared, p + 5);
        }
        pdf.object(p, fmt::format("<< /Type /Page /Parent 2 0 R /Contents {} 0 R /Resources << /Font {} >> "
                                  "/Annots [{} 0 R {} 0 R {} 0 R] >>",
                                  p + 1, font_ref, p + 2, p + 3, p + 4));
        pdf.stream(p + 1, "", fmt::format("BT /F{} 12 Tf 72 720 Td (Page {}) Tj ET", i % kSharedFonts, i + 1));
        pdf.object(p + 2, fmt::format("<< /Type /Annot /Subtype /Text /Rect [50 700 70 720] /Contents (Note {}) "
                                      "/T (Reviewer) /NM (n{}) /M (D:20240101000000Z) >>",
                                      i + 1, i));
        pdf.object(p + 3, fmt::format("<< /Type /Annot /Subtype /Widget /FT /Tx /T (field{}) /V (value {}) "
                                      "/Rect [100 100 300 120] /P {} 0 R /DA (/F0 10 Tf 0 g) >>",
                                      i, i, p));
        pdf.object(p + 4, fmt::format("<< /Type /Annot /Subtype /Link /Rect [72 600 200 620] /Border [0 0 0] "
                                      "/A << /S /URI /URI (https://example.com/{}) >> >>",
                                      i));
    }
    return pdf.build();
}

using Child = dovel_testing::ChildRun;

Child run(const std::vector<std::string>& argv) { return dovel_testing::run_measured(argv); }

const std::filesystem::path& file() {
    static dovel_testing::TempDir dir;
    static const std::filesystem::path path = [] {
        const auto p = dir / "generated.pdf";
        const std::string text = generated();
        dovel_testing::write_file(p, text.data(), text.size());
        return p;
    }();
    return path;
}

void child_bench(benchmark::State& state, const std::vector<std::string>& argv) {
    Child c;
    double cpu = 0, peak = 0;
    for (auto _ : state) {
        c = run(argv);
        cpu += c.cpu_seconds;
        peak = std::max(peak, c.peak_mib);
    }
    if (c.exit_code != 0) state.SkipWithError(fmt::format("{} failed ({})", argv[0], c.exit_code).c_str());
    state.counters["child_cpu_ms"] = cpu * 1000 / static_cast<double>(state.iterations());
    state.counters["peak_MiB"] = peak;
}

void BM_Info(benchmark::State& state) { child_bench(state, {DOVEL_CLI_PATH, "info", file().string()}); }
BENCHMARK(BM_Info)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_QpdfJson(benchmark::State& state) { child_bench(state, {"qpdf", "--json", file().string()}); }
BENCHMARK(BM_QpdfJson)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Pdffonts(benchmark::State& state) { child_bench(state, {"pdffonts", file().string()}); }
BENCHMARK(BM_Pdffonts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// `dovel-cli info` and `mutool info` on the same file, run in turn (ours,
// then the peer, each iteration), with both processes' processor times and
// peaks and their ratios (ours over the peer's): every file of the corpus's
// large/ category, then a generated 5,000-page file (one link per page and a
// bookmark every 100 pages).
const std::filesystem::path& numbered_file() {
    static dovel_testing::TempDir dir;
    static const std::filesystem::path path = [] {
        const auto p = dir / "numbered.pdf";
        const std::string text = dovel_testing::PdfBuilder::numbered_pages(kPages).build();
        dovel_testing::write_file(p, text.data(), text.size());
        return p;
    }();
    return path;
}

void paired_with_mutool(benchmark::State& state, const std::filesystem::path& pdf) {
    if (!dovel_testing::have_tool("mutool")) {
        state.SkipWithError("mutool missing");
        return;
    }
    double ours_cpu = 0, peer_cpu = 0, ours_peak = 0, peer_peak = 0;
    for (auto _ : state) {
        const Child ours = run({DOVEL_CLI_PATH, "info", pdf.string()});
        const Child peer = run({"mutool", "info", pdf.string()});
        if (ours.exit_code != 0 || peer.exit_code != 0) {
            state.SkipWithError(fmt::format("exit codes {} and {}", ours.exit_code, peer.exit_code).c_str());
            return;
        }
        ours_cpu += ours.cpu_seconds;
        peer_cpu += peer.cpu_seconds;
        ours_peak = std::max(ours_peak, ours.peak_mib);
        peer_peak = std::max(peer_peak, peer.peak_mib);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_cpu_ms"] = ours_cpu * 1000 / n;
    state.counters["mutool_cpu_ms"] = peer_cpu * 1000 / n;
    state.counters["cpu_ratio"] = peer_cpu > 0 ? ours_cpu / peer_cpu : 0;
    state.counters["ours_peak_MiB"] = ours_peak;
    state.counters["mutool_peak_MiB"] = peer_peak;
    state.counters["peak_ratio"] = peer_peak > 0 ? ours_peak / peer_peak : 0;
}

const int kPairedBenchmarks = [] {
    std::vector<std::filesystem::path> files;
    if (dovel_testing::corpus_available()) files = dovel_testing::corpus_pdfs("large");
    for (const auto& f : files) {
        benchmark::RegisterBenchmark(("BM_InfoVsMutool/" + f.filename().string()).c_str(),
                                     [f](benchmark::State& s) { paired_with_mutool(s, f); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(5);
    }
    benchmark::RegisterBenchmark("BM_InfoVsMutool/numbered_5000_pages",
                                 [](benchmark::State& s) { paired_with_mutool(s, numbered_file()); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    return 0;
}();

// The tool on the open document (its processor time in this process).
void BM_DocInfo(benchmark::State& state) {
    dovel_automation::Automation a;
    auto opened = a.call("doc_open", {{"path", file().string()}});
    if (!opened) {
        state.SkipWithError("doc_open failed");
        return;
    }
    std::size_t annotations = 0, fields = 0, links = 0, fonts = 0;
    for (auto _ : state) {
        auto r = a.call("doc_info", {{"doc", 1}});
        if (!r) {
            state.SkipWithError("doc_info failed");
            break;
        }
        const auto& report = std::get<nlohmann::json>(r->front());
        annotations = report["annotations"].size();
        fields = report["fields"].size();
        links = report["links"].size();
        fonts = report["fonts"].size();
        benchmark::DoNotOptimize(r);
    }
    state.counters["annotations"] = static_cast<double>(annotations);
    state.counters["fields"] = static_cast<double>(fields);
    state.counters["links"] = static_cast<double>(links);
    state.counters["fonts"] = static_cast<double>(fonts);
}
BENCHMARK(BM_DocInfo)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
