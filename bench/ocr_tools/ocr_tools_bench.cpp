// The recognition tools against running the peers by hand.
//
// recognize20: `ocr_recognize` (searchable, the default settings, tesseract
// with one thread) of 20 generated scans (first pages of text and basic
// corpus files drawn by `pdftoppm -r 300`, wrapped as image-only PDFs), one
// call per scan, against `pdftoppm -r 300 -png` of each scan page plus
// `tesseract page.png stdout -l eng tsv` with one thread on each PNG.
// Processor time of this process and its children, summed over the scans;
// the median of the runs. Counters: ours_s, peer_s, ratio.
//
// files: `ocr_recognize_files` of 1 and of 10 copies of one scan into a
// fresh folder; processor time of each (the median of the runs), their
// ratio, and the peak resident growth of each call (one file's session is
// the bound plus 64 MiB). Counters: one_s, ten_s, ratio, one_peak_MiB,
// ten_peak_MiB.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"
#include "testing/one_thread.h"
#include "testing/png_read.h"
#include "testing/scan_pdf.h"
#include "testing/scratch.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// User plus system time of this process and of its waited-for children.
double all_cpu() {
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage u{};
        getrusage(who, &u);
        total += double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
    }
    return total;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The first page of a corpus file drawn at 300 dpi and wrapped as a scan.
std::optional<fs::path> scan_of(const dovel_testing::ScratchDir& dir, const std::string& source, std::size_t n) {
    const auto prefix = dir / fmt::format("src{}", n);
    dovel_testing::run_tool({"pdftoppm", "-r", "300", "-png", "-f", "1", "-l", "1", "-singlefile",
                             (dovel_testing::corpus_dir() / source).string(), prefix.string()});
    const auto px = dovel_testing::read_png_rgba(prefix.string() + ".png");
    if (!px) return std::nullopt;
    const auto pdf = dir / fmt::format("scan{}.pdf", n);
    dovel_testing::write_file(pdf, dovel_testing::scan_pdf(*px, 300));
    return pdf;
}

std::optional<std::string> missing() {
    if (!dovel_testing::corpus_available()) return "needs the corpus";
    for (const char* tool : {"pdftoppm", "tesseract"})
        if (!dovel_testing::have_tool(tool)) return fmt::format("needs {}", tool);
    if (!dovel_testing::one_thread_tesseract()) return "the one-thread tesseract could not be made";
    return std::nullopt;
}

void recognize20(benchmark::State& state) {
    if (auto why = missing()) {
        state.SkipWithError(why->c_str());
        return;
    }
    const auto tesseract = dovel_testing::one_thread_tesseract()->string();
    dovel_testing::EnvVar location("DOVEL_TESSERACT", tesseract);
    dovel_testing::ScratchDir dir;
    std::vector<fs::path> files;
    for (std::size_t i = 0; i < dovel_testing::kScanSources.size() && files.size() < 20; ++i)
        if (auto f = scan_of(dir, dovel_testing::kScanSources[i], i)) files.push_back(*f);
    std::vector<double> our_runs, peer_runs;
    for (auto _ : state) {
        double ours = 0, peer = 0;
        for (const auto& f : files) {
            dovel_automation::Automation a;
            const double start = all_cpu();
            auto doc = a.call("doc_open", {{"path", f.string()}});
            auto r = a.call("ocr_recognize", {{"doc", std::get<json>(doc->front())["doc"]}});
            ours += all_cpu() - start;
            if (!r) state.SkipWithError(r.error().message().c_str());
            const auto png = dir / "peer";
            peer += dovel_testing::run_measured({"pdftoppm", "-r", "300", "-png", "-singlefile", f.string(), png.string()})
                        .cpu_seconds;
            peer += dovel_testing::run_measured({tesseract, png.string() + ".png", "stdout", "-l", "eng", "tsv"})
                        .cpu_seconds;
        }
        our_runs.push_back(ours);
        peer_runs.push_back(peer);
    }
    const double ours = median(our_runs), peer = median(peer_runs);
    state.counters["pages"] = double(files.size());
    state.counters["ours_s"] = ours;
    state.counters["peer_s"] = peer;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
}
BENCHMARK(recognize20)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

void files(benchmark::State& state) {
    if (auto why = missing()) {
        state.SkipWithError(why->c_str());
        return;
    }
    dovel_testing::EnvVar location("DOVEL_TESSERACT", dovel_testing::one_thread_tesseract()->string());
    dovel_testing::ScratchDir dir;
    const auto scan = scan_of(dir, "text/pypdf_crazyones.pdf", 0);
    if (!scan) {
        state.SkipWithError("the scan could not be made");
        return;
    }
    std::vector<std::string> ten;
    for (int i = 0; i < 10; ++i) {
        const auto copy = dir / fmt::format("copy{}.pdf", i);
        fs::copy_file(*scan, copy);
        ten.push_back(copy.string());
    }
    std::vector<double> one_runs, ten_runs;
    double one_peak = 0, ten_peak = 0;
    int run = 0;
    for (auto _ : state) {
        for (const bool many : {false, true}) {
            dovel_automation::Automation a;
            const std::vector<std::string> paths = many ? ten : std::vector<std::string>{ten[0]};
            dovel_testing::reset_peak_resident();
            const double base = dovel_testing::status_mib("VmRSS:");
            const double start = all_cpu();
            auto r = a.call("ocr_recognize_files", {{"paths", paths}, {"folder", (dir / fmt::format("out{}", run++)).string()}});
            (many ? ten_runs : one_runs).push_back(all_cpu() - start);
            double& peak = many ? ten_peak : one_peak;
            peak = std::max(peak, dovel_testing::status_mib("VmHWM:") - base);
            if (!r) state.SkipWithError(r.error().message().c_str());
        }
    }
    const double one = median(one_runs), many = median(ten_runs);
    state.counters["one_s"] = one;
    state.counters["ten_s"] = many;
    state.counters["ratio"] = one > 0 ? many / one : 0;
    state.counters["one_peak_MiB"] = one_peak;
    state.counters["ten_peak_MiB"] = ten_peak;
}
BENCHMARK(files)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
