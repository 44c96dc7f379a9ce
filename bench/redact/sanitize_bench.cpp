// Hidden information. The scan of all nine kinds on each file of large/,
// opening included, beside qpdf --json of the same file ("ratio": our
// processor time over qpdf's; "peak_ratio": our peak memory over its, each
// measured in a process of its own). Sanitising each large/ file and saving
// it in full beside the full save alone ("ratio"). Sanitising a generated
// document of 20 and of 200 pages, each page with hidden text, a comment, a
// link and a field (the growth of the time).
#include <benchmark/benchmark.h>

#include <time.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "redact/sanitize.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"
#include "testing/pdf_builder.h"

namespace {

using dovel_cos::document::Document;
namespace sanitize = dovel_redact::sanitize;

// CPU time of the calling thread alone, in seconds: time spent blocked or in other threads is not
// counted. A single reading means nothing; callers subtract two. A tv_sec of 2 and a tv_nsec of
// 500,000,000 give 2.5.
double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The bytes are moved, not copied, into the shared constant vector that Document::open takes.
// Nothing is returned when the file can't be read, so callers test the result before using it.
std::optional<dovel_cos::bytes::Buffer> load(const std::filesystem::path& file) {
    auto bytes = dovel_testing::read_file(file);
    if (!bytes) return std::nullopt;
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
}

// Opens the document anew on each call, so a caller's timing covers the opening too. False means
// that the open failed. DoNotOptimize keeps the compiler from dropping a scan whose result nobody
// reads.
bool scan(const dovel_cos::bytes::Buffer& bytes) {
    auto doc = Document::open(bytes);
    if (!doc) return false;
    benchmark::DoNotOptimize(sanitize::scan_only(*doc, sanitize::all_kinds()));
    return true;
}

// The child's side of the memory measurement. VmHWM is the highest resident size since the process
// began, so it has to be read in a process that did one scan and nothing else. On failure the exit
// code is 1 and nothing is printed.
int measure(const std::string& path) {
    const auto bytes = load(path);
    if (!bytes || !scan(*bytes)) return 1;
    fmt::print("{:.3f}\n", dovel_testing::status_mib("VmHWM:"));
    return 0;
}

void BM_ScanOnly(benchmark::State& state) {
    const auto all = dovel_testing::corpus_pdfs("large");
    const auto index = static_cast<std::size_t>(state.range(0));
    // Six indexes are registered whatever the corpus holds, so an index past the end must stop
    // here, before all[index] is read.
    if (index >= all.size()) {
        state.SkipWithError("no such corpus file");
        return;
    }
    const auto& file = all[index];
    state.SetLabel(file.filename().string());
    const auto bytes = load(file);
    if (!bytes) {
        state.SkipWithError("unreadable");
        return;
    }
    // Larger than any real reading, so the first iteration replaces it. The least time is kept
    // because disturbance from the rest of the machine mostly adds time.
    double ours = 1e9;
    for (auto _ : state) {
        const double start = thread_seconds();
        if (!scan(*bytes)) {
            state.SkipWithError("the file does not open");
            return;
        }
        ours = std::min(ours, thread_seconds() - start);
    }
    std::error_code error;
    // The link resolves to the running program, so the child measures the same build. With the
    // error_code overload a failure gives an empty path instead of an exception.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
    const auto measured = dovel_testing::run_tool({self, "--measure", file.string()}, "", 600);
    // Zero stands for a failed child and keeps peak_ratio out of the report below.
    const double peak = measured.exit_code == 0 ? std::stod(measured.out) : 0.0;
    dovel_testing::ChildRun peer;
    peer.cpu_seconds = 1e9;
    // The run with the least processor time is kept whole, so qpdf's time and its peak memory come
    // from the same run.
    for (int i = 0; i < 3; ++i) {
        const auto run = dovel_testing::run_measured({"qpdf", "--json", file.string()});
        if (run.cpu_seconds < peer.cpu_seconds) peer = run;
    }
    state.counters["ours_ms"] = ours * 1000;
    state.counters["qpdf_ms"] = peer.cpu_seconds * 1000;
    state.counters["peak_MiB"] = peak;
    state.counters["qpdf_peak_MiB"] = peer.peak_mib;
    if (peer.cpu_seconds > 0) state.counters["ratio"] = ours / peer.cpu_seconds;
    if (peak > 0 && peer.peak_mib > 0) state.counters["peak_ratio"] = peak / peer.peak_mib;
}
BENCHMARK(BM_ScanOnly)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(3);

// Both the plain and the sanitised save go through here with the same options, so they differ only
// in the document. A failed save gives 0.
std::size_t saved_size(const Document& doc) {
    dovel_cos::writer::WriteOptions options;
    options.id_seed = 1;
    const auto bytes = dovel_cos::writer::write_full(doc, options);
    return bytes ? bytes->size() : 0;
}

// Sanitising and saving against saving alone, on the same opened document.
void sanitize_against_save(benchmark::State& state, const Document& doc) {
    double ours = 1e9, save = 1e9;
    for (auto _ : state) {
        double start = thread_seconds();
        benchmark::DoNotOptimize(saved_size(doc));
        save = std::min(save, thread_seconds() - start);
        start = thread_seconds();
        // Sanitising changes its document, so each iteration works on a new copy; otherwise the
        // second one would find the hidden content already gone. The copying counts as part of our
        // time.
        Document copy = doc;
        const auto removed = sanitize::sanitize(copy);
        benchmark::DoNotOptimize(saved_size(copy));
        ours = std::min(ours, thread_seconds() - start);
        if (!removed) state.counters["refused"] = 1;
    }
    state.counters["ours_ms"] = ours * 1000;
    state.counters["save_ms"] = save * 1000;
    // Our time includes a save of its own: 30 ms against 20 ms gives 1.5, of which the extra half
    // is the copying and sanitising.
    if (save > 0) state.counters["ratio"] = ours / save;
}

void BM_Sanitize(benchmark::State& state) {
    const auto all = dovel_testing::corpus_pdfs("large");
    const auto index = static_cast<std::size_t>(state.range(0));
    if (index >= all.size()) {
        state.SkipWithError("no such corpus file");
        return;
    }
    state.SetLabel(all[index].filename().string());
    const auto bytes = load(all[index]);
    if (!bytes) {
        state.SkipWithError("unreadable");
        return;
    }
    // Opened once, outside the timed loop, so neither side of the ratio includes the opening.
    auto doc = Document::open(*bytes);
    if (!doc) {
        state.SkipWithError("the file does not open");
        return;
    }
    sanitize_against_save(state, *doc);
}
BENCHMARK(BM_Sanitize)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(3);

// `pages` pages, each with hidden text, a comment, a link and a field.
std::string generated(int pages) {
    dovel_testing::PdfBuilder b;
    std::string kids, fields;
    const std::uint32_t first = 10;
    for (int p = 0; p < pages; ++p) {
        // Each page takes five consecutive numbers. Page p = 2 starts at 20: 20 is the page, 21
        // its content, 22 the note, 23 the link and 24 the field.
        const std::uint32_t n = first + static_cast<std::uint32_t>(p) * 5;
        kids += fmt::format("{} 0 R ", n);
        fields += fmt::format("{} 0 R ", n + 4);
        b.object(n, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents {} 0 R "
                                "/Resources << /Font << /F1 3 0 R >> >> /Annots [{} 0 R {} 0 R {} 0 R] >>",
                                n + 1, n + 2, n + 3, n + 4));
        // "3 Tr" selects the invisible text rendering mode, so the second string is in the content
        // but is not painted.
        b.stream(n + 1, "", "BT /F1 10 Tf 20 20 Td (visible text on the page) Tj 3 Tr 0 20 Td (hidden) Tj ET");
        b.object(n + 2, "<< /Subtype /Text /Rect [0 0 10 10] /Contents (note) >>");
        b.object(n + 3, "<< /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (http://x) >> >>");
        // Field and widget are one object, which is why n + 4 is listed both in the page's /Annots
        // and in the form's /Fields.
        b.object(n + 4, fmt::format("<< /FT /Tx /T (f{}) /V (value) /Subtype /Widget /Rect [50 50 150 70] "
                                    "/P {} 0 R /DA (/Helv 10 Tf 0 g) >>", p, n));
    }
    b.object(1, fmt::format("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [{}] >> >>", fields));
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.trailer("/Info << /Title (t) >>");
    return b.build();
}

void BM_SanitizePages(benchmark::State& state) {
    const std::string text = generated(static_cast<int>(state.range(0)));
    const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
    auto doc = Document::open(bytes);
    if (!doc) {
        state.SkipWithError("the generated file does not open");
        return;
    }
    sanitize_against_save(state, *doc);
}
BENCHMARK(BM_SanitizePages)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    // Handled before the benchmark library sees the arguments, so the child runs no benchmark and
    // its output is the one number that BM_ScanOnly parses.
    if (argc == 3 && std::string(argv[1]) == "--measure") return measure(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
