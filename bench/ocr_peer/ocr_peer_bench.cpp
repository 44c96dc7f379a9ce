// Recognition against OCRmyPDF on the same scans, on 4 processors.
//
// single and batch10: `ocr_recognize` (the default settings: tesseract,
// searchable output) and `doc_save` of a scan of one page and of ten pages
// (first pages of corpus files drawn by `pdftoppm -r 300`, wrapped as
// image-only pages at 300 dpi), against `ocrmypdf --jobs 4` on the same file.
// This process (and so every program it starts) runs on 4 processors of its
// affinity set. Wall-clock time, the two interleaved, medians of the runs.
// Counters: ours_s, peer_s, ratio (ours over the peer's).
//
// memory1, memory10 (best of 3 runs) and memory50 (the 40 sources' pages
// and the first ten again; one run): the same scans read by `dovel-cli run ocr_recognize
// --open SCAN --save OUT` as a child process against `ocrmypdf --jobs 4`,
// both on the same 4 processors, interleaved: the processor time per page
// and the peak resident memory (the largest process of each, the programs
// they start included: tesseract holds a page too). Counters:
// ours_cpu_per_page_s, peer_cpu_per_page_s, ours_peak_mib, peer_peak_mib,
// peak_ratio (ours over the peer's).
//
// huge: a page of one 17,000 x 16,000-pixel 1-bit Flate picture (eight
// lines of 10-point pangrams drawn by `pdftoppm -mono` at 300 dpi, 1,060
// words), past the renderer's limit for a picture decoded whole, so it is
// read in tiles: `dovel-cli batch DIR --steps ocr` against `ocrmypdf --jobs
// 4`, both child processes on the same 4 processors, interleaved, 3 runs.
// Counters: medians of the wall-clock time (ours_s, peer_s, ratio) and the
// largest peaks (ours_peak_mib, peer_peak_mib, peak_ratio).
#include <benchmark/benchmark.h>
#include <zlib.h>
#include <fmt/format.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"
#include "testing/pdf_builder.h"
#include "testing/png_read.h"
#include "testing/scan_pdf.h"
#include "testing/scratch.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kProcessors = 4;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Keeps this process on the first `n` processors it may use while in scope.
class Pinned {
public:
    explicit Pinned(int n) {
        if (::sched_getaffinity(0, sizeof old_, &old_) != 0) return;
        cpu_set_t only;
        CPU_ZERO(&only);
        int taken = 0;
        for (int c = 0; c < CPU_SETSIZE && taken < n; ++c)
            if (CPU_ISSET(c, &old_)) CPU_SET(c, &only), ++taken;
        ok_ = taken == n && ::sched_setaffinity(0, sizeof only, &only) == 0;
    }
    ~Pinned() {
        if (ok_) ::sched_setaffinity(0, sizeof old_, &old_);
    }
    bool ok() const { return ok_; }

private:
    cpu_set_t old_{};
    bool ok_ = false;
};

std::optional<std::string> missing() {
    if (!dovel_testing::corpus_available()) return "needs the corpus";
    for (const char* tool : {"pdftoppm", "tesseract", "ocrmypdf"})
        if (!dovel_testing::have_tool(tool)) return fmt::format("needs {}", tool);
    return std::nullopt;
}

// A scan of the first pages of the first `pages` scan sources, one page
// each; past the last source they are taken again from the first.
std::optional<fs::path> scan_of(const dovel_testing::ScratchDir& dir, std::size_t pages) {
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < dovel_testing::kScanSources.size() && parts.size() < pages; ++i) {
        const auto prefix = dir / fmt::format("page{}", i);
        dovel_testing::run_tool({"pdftoppm", "-r", "300", "-png", "-f", "1", "-l", "1", "-singlefile",
                                 (dovel_testing::corpus_dir() / dovel_testing::kScanSources[i]).string(),
                                 prefix.string()});
        const auto px = dovel_testing::read_png_rgba(prefix.string() + ".png");
        if (!px) continue;
        const auto one = dir / fmt::format("page{}.pdf", i);
        dovel_testing::write_file(one, dovel_testing::scan_pdf(*px, 300));
        parts.push_back(one.string());
    }
    for (std::size_t i = 0; !parts.empty() && parts.size() < pages; ++i) parts.push_back(parts[i]);
    if (parts.size() < pages) return std::nullopt;
    const auto out = dir / fmt::format("scan{}.pdf", pages);
    if (pages == 1) {
        fs::copy_file(parts[0], out);
        return out;
    }
    std::vector<std::string> argv = {"qpdf", "--empty", "--pages"};
    argv.insert(argv.end(), parts.begin(), parts.end());
    argv.insert(argv.end(), {"--", out.string()});
    if (dovel_testing::run_tool(argv).exit_code != 0) return std::nullopt;
    return out;
}

void against_ocrmypdf(benchmark::State& state, std::size_t pages) {
    if (auto why = missing()) {
        state.SkipWithError(why->c_str());
        return;
    }
    Pinned pinned(kProcessors);
    if (!pinned.ok()) {
        state.SkipWithError("needs 4 processors");
        return;
    }
    dovel_testing::ScratchDir dir;
    const auto scan = scan_of(dir, pages);
    if (!scan) {
        state.SkipWithError("the scan could not be made");
        return;
    }
    std::vector<double> ours_runs, peer_runs;
    int run = 0;
    for (auto _ : state) {
        {
            dovel_automation::Automation a;
            const auto start = std::chrono::steady_clock::now();
            auto doc = a.call("doc_open", {{"path", scan->string()}});
            auto id = std::get<json>(doc->front())["doc"];
            auto r = a.call("ocr_recognize", {{"doc", id}});
            auto saved = a.call("doc_save", {{"doc", id}, {"path", (dir / fmt::format("ours{}.pdf", run)).string()}});
            ours_runs.push_back(seconds_since(start));
            if (!r || !saved) state.SkipWithError("recognition failed");
        }
        {
            const auto start = std::chrono::steady_clock::now();
            const auto peer = dovel_testing::run_measured({"ocrmypdf", "-q", "--jobs", std::to_string(kProcessors),
                                                           scan->string(), (dir / fmt::format("peer{}.pdf", run)).string()});
            peer_runs.push_back(seconds_since(start));
            if (peer.exit_code != 0) state.SkipWithError("ocrmypdf failed");
        }
        ++run;
    }
    const double ours = median(ours_runs), peer = median(peer_runs);
    state.counters["pages"] = double(pages);
    state.counters["ours_s"] = ours;
    state.counters["peer_s"] = peer;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
}

void memory_against_ocrmypdf(benchmark::State& state, std::size_t pages, int runs = 3) {
    if (auto why = missing()) {
        state.SkipWithError(why->c_str());
        return;
    }
    Pinned pinned(kProcessors);
    if (!pinned.ok()) {
        state.SkipWithError("needs 4 processors");
        return;
    }
    dovel_testing::ScratchDir dir;
    const auto scan = scan_of(dir, pages);
    if (!scan) {
        state.SkipWithError("the scan could not be made");
        return;
    }
    const std::vector<std::string> ours = {DOVEL_CLI_PATH, "run", "ocr_recognize", "--open", scan->string(),
                                           "--save", (dir / "ours.pdf").string()};
    const std::vector<std::string> peer = {"ocrmypdf", "-q", "--jobs", std::to_string(kProcessors), "--output-type",
                                           "pdf", scan->string(), (dir / "peer.pdf").string()};
    dovel_testing::MeasuredPair pair;
    for (auto _ : state) pair = dovel_testing::best_of(ours, peer, runs);
    if (pair.ours.exit_code != 0 || pair.peer.exit_code != 0) {
        state.SkipWithError("a run failed");
        return;
    }
    state.counters["pages"] = double(pages);
    state.counters["ours_cpu_per_page_s"] = pair.ours.cpu_seconds / double(pages);
    state.counters["peer_cpu_per_page_s"] = pair.peer.cpu_seconds / double(pages);
    state.counters["cpu_ratio"] = pair.ratio();
    state.counters["ours_peak_mib"] = pair.ours.peak_mib;
    state.counters["peer_peak_mib"] = pair.peer.peak_mib;
    state.counters["peak_ratio"] = pair.peer.peak_mib > 0 ? pair.ours.peak_mib / pair.peer.peak_mib : 0;
}

// The huge page's scan, or nothing when a step fails.
std::optional<fs::path> huge_scan(const dovel_testing::ScratchDir& dir) {
    const std::vector<std::string> pangrams = {
        "The quick brown fox jumps over the lazy dog", "Pack my box with five dozen liquor jugs",
        "Sphinx of black quartz judge my solemn vow",  "How vexingly quick daft zebras jump today",
        "Bright vixens jump while dozy fowl quack",    "Jackdaws love my big sphinx of quartz"};
    std::string content = "BT /F 10 Tf ";
    int l = 0;
    for (const int baseline : {3780, 3300, 2820, 2340, 1860, 1380, 900, 420}) {
        std::string line;
        for (std::size_t k = 0; line.size() < 700; ++k) line += (k ? " " : "") + pangrams[(k + l) % pangrams.size()];
        content += fmt::format("1 0 0 1 20 {} Tm ({}) Tj ", baseline, line);
        ++l;
    }
    content += "ET";
    const std::string box = "/MediaBox [0 0 4080 3840]";
    dovel_testing::PdfBuilder text;
    text.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    text.object(2, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
    text.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    text.object(4, "<< /Type /Page /Parent 2 0 R " + box + " /Contents 5 0 R /Resources << /Font << /F 3 0 R >> >> >>");
    text.stream(5, "", content);
    dovel_testing::write_file(dir / "text.pdf", text.build());
    const auto root = dir / "drawn";
    if (dovel_testing::run_tool({"pdftoppm", "-r", "300", "-mono", "-singlefile", (dir / "text.pdf").string(),
                                 root.string()},
                                "", 300)
            .exit_code != 0)
        return std::nullopt;
    const auto pbm = dovel_testing::read_file(root.string() + ".pbm");
    // "P4\n17000 16000\n" and the rows of bits (1 black), made 0 black.
    const std::string head = "P4\n17000 16000\n";
    const std::size_t row_bytes = (17000 + 7) / 8;
    if (!pbm || pbm->size() != head.size() + row_bytes * 16000 ||
        !std::equal(head.begin(), head.end(), pbm->begin()))
        return std::nullopt;
    std::string bits(pbm->begin() + std::ptrdiff_t(head.size()), pbm->end());
    for (auto& c : bits) c = static_cast<char>(~static_cast<unsigned char>(c));
    uLongf packed_size = compressBound(bits.size());
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(bits.data()),
                  bits.size(), 6) != Z_OK)
        return std::nullopt;
    packed.resize(packed_size);
    dovel_testing::PdfBuilder scan;
    scan.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    scan.object(2, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
    scan.object(4, "<< /Type /Page /Parent 2 0 R " + box + " /Contents 5 0 R /Resources << /XObject << /Im 6 0 R >> >> >>");
    scan.stream(5, "", "q 4080 0 0 3840 0 0 cm /Im Do Q");
    scan.stream(6, "/Type /XObject /Subtype /Image /Width 17000 /Height 16000 /ColorSpace /DeviceGray "
                   "/BitsPerComponent 1 /Filter /FlateDecode",
                packed);
    fs::create_directories(dir / "in");
    const auto out = dir / "in" / "huge.pdf";
    dovel_testing::write_file(out, scan.build());
    return out;
}

void huge(benchmark::State& state) {
    if (!dovel_testing::have_tool("pdftoppm") || !dovel_testing::have_tool("tesseract") ||
        !dovel_testing::have_tool("ocrmypdf")) {
        state.SkipWithError("needs pdftoppm, tesseract and ocrmypdf");
        return;
    }
    Pinned pinned(kProcessors);
    if (!pinned.ok()) {
        state.SkipWithError("needs 4 processors");
        return;
    }
    dovel_testing::ScratchDir dir;
    const auto scan = huge_scan(dir);
    if (!scan) {
        state.SkipWithError("the scan could not be made");
        return;
    }
    std::vector<double> ours_runs, peer_runs;
    double ours_peak = 0, peer_peak = 0;
    int run = 0;
    for (auto _ : state) {
        const auto out = dir / fmt::format("out{}", run);
        auto start = std::chrono::steady_clock::now();
        const auto ours = dovel_testing::run_measured(
            {DOVEL_CLI_PATH, "batch", (dir / "in").string(), "--steps", "ocr", "--out-dir", out.string()});
        ours_runs.push_back(seconds_since(start));
        start = std::chrono::steady_clock::now();
        const auto peer = dovel_testing::run_measured({"ocrmypdf", "-q", "--jobs", std::to_string(kProcessors),
                                                       scan->string(), (dir / fmt::format("peer{}.pdf", run)).string()});
        peer_runs.push_back(seconds_since(start));
        if (ours.exit_code != 0 || peer.exit_code != 0) state.SkipWithError("a run failed");
        ours_peak = std::max(ours_peak, ours.peak_mib);
        peer_peak = std::max(peer_peak, peer.peak_mib);
        ++run;
    }
    const double ours = median(ours_runs), peer = median(peer_runs);
    state.counters["ours_s"] = ours;
    state.counters["peer_s"] = peer;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
    state.counters["ours_peak_mib"] = ours_peak;
    state.counters["peer_peak_mib"] = peer_peak;
    state.counters["peak_ratio"] = peer_peak > 0 ? ours_peak / peer_peak : 0;
}

void single(benchmark::State& state) { against_ocrmypdf(state, 1); }
void memory1(benchmark::State& state) { memory_against_ocrmypdf(state, 1); }
void memory10(benchmark::State& state) { memory_against_ocrmypdf(state, 10); }
void memory50(benchmark::State& state) { memory_against_ocrmypdf(state, 50, 1); }
BENCHMARK(memory1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(memory10)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(memory50)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
void batch10(benchmark::State& state) { against_ocrmypdf(state, 10); }
BENCHMARK(single)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(batch10)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(huge)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
