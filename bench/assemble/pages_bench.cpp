// Work that should follow the output, not the input's page count, each
// against its peer on the same files in the same run:
//   - a generated 10,000-page file (a link and a shared font on every page,
//     a bookmark every 100 pages) extracted with every page taken 2 and 5
//     times (`extract --pages 1-10000,1-10000,...`) against `combine` of as
//     many copies of the file (the same output page count; target: at most
//     1.5x);
//   - every page of each large/ corpus file extracted (`extract --pages 1-N`)
//     against `mutool merge` of the file (target: at most 1.0x the time and
//     1.5x the peak memory, "peak_ratio");
//   - the 10,000-page file split into single pages (`split --every 1`)
//     against `qpdf --split-pages` (target: at most 1.0x);
//   - `edit` with 100 and 1,000 `--insert-blank 1` on a 10-page file, the
//     larger against the smaller (target: at most 12x for 10x the edits).
// Each run is a child process measured by its processor time (user plus
// system); ours and the peer's alternate, so both see the same load. The
// counters give both medians ("ms", "peer_ms"), their ratio ("ratio") and
// both peaks of resident memory ("peak_MB", "peer_peak_MB").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kPages = 10000;

const fs::path& big_file() {
    static const dovel_testing::TempDir* dir = new dovel_testing::TempDir;
    static const fs::path file = [] {
        const fs::path f = *dir / "pages10k.pdf";
        const std::string bytes = dovel_testing::PdfBuilder::numbered_pages(kPages).build();
        if (!dovel_testing::write_file(f, bytes.data(), bytes.size())) std::abort();
        return f;
    }();
    return file;
}

const fs::path& small_file() {
    static const dovel_testing::TempDir* dir = new dovel_testing::TempDir;
    static const fs::path file = [] {
        const fs::path f = *dir / "pages10.pdf";
        const std::string bytes = dovel_testing::PdfBuilder::numbered_pages(10).build();
        if (!dovel_testing::write_file(f, bytes.data(), bytes.size())) std::abort();
        return f;
    }();
    return file;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

using Command = std::function<std::vector<std::string>(const fs::path&)>;

bool ok(const dovel_testing::ChildRun& run) { return run.exit_code == 0; }

// Runs ours and the peer's command alternately, each in a fresh folder.
void measure_pair(benchmark::State& state, const Command& ours, const Command& peer) {
    std::vector<double> times, peer_times;
    double peak = 0, peer_peak = 0;
    for (auto _ : state) {
        dovel_testing::TempDir dir;
        dovel_testing::TempDir peer_dir;
        const auto u = dovel_testing::run_measured(ours(dir.path()));
        const auto p = dovel_testing::run_measured(peer(peer_dir.path()));
        if (!ok(u) || !ok(p)) {
            state.SkipWithError(ok(u) ? "the peer's command failed" : "the command failed");
            return;
        }
        times.push_back(u.cpu_seconds);
        peer_times.push_back(p.cpu_seconds);
        peak = std::max(peak, u.peak_mib);
        peer_peak = std::max(peer_peak, p.peak_mib);
        state.SetIterationTime(u.cpu_seconds);
    }
    const double ms = median(times) * 1000, peer_ms = median(peer_times) * 1000;
    state.counters["ms"] = ms;
    state.counters["peer_ms"] = peer_ms;
    state.counters["ratio"] = peer_ms > 0 ? ms / peer_ms : 0;
    state.counters["peak_MB"] = peak;
    state.counters["peer_peak_MB"] = peer_peak;
    state.counters["peak_ratio"] = peer_peak > 0 ? peak / peer_peak : 0;
}

bool have(benchmark::State& state, const std::string& tool) {
    if (dovel_testing::have_tool(tool)) return true;
    state.SkipWithError((tool + " not installed").c_str());
    return false;
}

// `extract` with every page taken `copies` times against `combine` of as
// many copies of the file.
void BM_ExtractRepeated_VsCombine(benchmark::State& state) {
    const auto copies = static_cast<int>(state.range(0));
    const std::string file = big_file().string();
    std::string pages;
    for (int i = 0; i < copies; ++i) pages += (i ? ",1-" : "1-") + std::to_string(kPages);
    measure_pair(
        state,
        [&](const fs::path& dir) {
            return std::vector<std::string>{DOVEL_CLI_PATH, "extract", file, "--pages", pages, "--out",
                                            (dir / "o.pdf").string()};
        },
        [&](const fs::path& dir) {
            std::vector<std::string> a{DOVEL_CLI_PATH, "combine"};
            for (int i = 0; i < copies; ++i) a.push_back(file);
            a.insert(a.end(), {"--out", (dir / "o.pdf").string()});
            return a;
        });
}

const std::vector<std::string> kLarge = {"opf_govdocs-027613.pdf", "pdfcpu_ECSTR11-01.pdf",
                                         "pdfcpu_WaldenFull.pdf",  "pdfcpu_itu-t81.pdf",
                                         "pdfjs_freeculture.pdf",  "pysample_GeoTopo-komprimiert.pdf"};

// Every page of one large/ file: `extract --pages 1-N` against `mutool merge`.
void BM_ExtractAll_VsMutoolMerge(benchmark::State& state) {
    if (!dovel_testing::corpus_available()) {
        state.SkipWithError(dovel_testing::kNoCorpus);
        return;
    }
    if (!have(state, "mutool") || !have(state, "qpdf")) return;
    const fs::path file = dovel_testing::corpus_dir() / "large" / kLarge[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(file.filename().string());
    const auto count = dovel_testing::qpdf_pages(file).value_or(dovel_testing::QpdfPages{}).pages;
    const std::string pages = "1-" + std::to_string(count);
    measure_pair(
        state,
        [&](const fs::path& dir) {
            return std::vector<std::string>{DOVEL_CLI_PATH, "extract", file.string(), "--pages", pages, "--out",
                                            (dir / "o.pdf").string()};
        },
        [&](const fs::path& dir) {
            return std::vector<std::string>{"mutool", "merge", "-o", (dir / "o.pdf").string(), file.string()};
        });
}

void BM_SplitEvery1_10k_VsQpdfSplitPages(benchmark::State& state) {
    if (!have(state, "qpdf")) return;
    const std::string file = big_file().string();
    measure_pair(
        state,
        [&](const fs::path& dir) {
            return std::vector<std::string>{DOVEL_CLI_PATH, "split", file, "--every", "1", "--out-dir",
                                            dir.string()};
        },
        [&](const fs::path& dir) {
            return std::vector<std::string>{"qpdf", "--split-pages", file, (dir / "p.pdf").string()};
        });
}

// `edit` with `n` blank pages inserted at the front, one option each.
std::vector<std::string> insert_blanks(const fs::path& dir, int n) {
    std::vector<std::string> a{DOVEL_CLI_PATH, "edit", small_file().string(), "--out", (dir / "o.pdf").string()};
    for (int i = 0; i < n; ++i) a.insert(a.end(), {"--insert-blank", "1"});
    return a;
}

// Ten times the edits against one tenth: the ratio shows how the cost of
// one edit grows with the edits before it.
void BM_EditInsertBlank1000_Vs100(benchmark::State& state) {
    measure_pair(
        state, [](const fs::path& dir) { return insert_blanks(dir, 1000); },
        [](const fs::path& dir) { return insert_blanks(dir, 100); });
}

BENCHMARK(BM_ExtractRepeated_VsCombine)->Arg(2)->Arg(5)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExtractAll_VsMutoolMerge)
    ->DenseRange(0, 5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_SplitEvery1_10k_VsQpdfSplitPages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EditInsertBlank1000_Vs100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
