// Lossless optimising (the Standard switches with every image kept as it
// is, then a full save with object streams compressed as short as
// possible) against `qpdf --object-streams=generate --recompress-flate
// --compression-level=9 in out`, on the corpus's five largest unencrypted
// files that open, in the same run. Each side is timed on the wall clock
// (the recompression works on several threads), best of three; the ratios
// of time and size are printed before the benchmarks.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "optimize/lib.h"
#include "testing/corpus.h"

namespace {

namespace fs = std::filesystem;
using dovel_cos::document::Document;
using namespace dovel_optimize;

// An upper limit: with fewer usable files in the corpus, the list is simply shorter.
constexpr std::size_t kFiles = 5;

// Picks the inputs once and owns the temporary directory that both sides write their output into,
// so the directory lasts as long as this object.
struct Files {
    dovel_testing::TempDir dir;
    std::vector<fs::path> paths;
    Files() {
        std::vector<std::pair<std::uintmax_t, fs::path>> sized;
        for (const auto& p : dovel_testing::corpus_pdfs()) sized.emplace_back(fs::file_size(p), p);
        // Largest first, so the loop below can stop at the first kFiles files that pass its
        // checks.
        std::sort(sized.begin(), sized.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (const auto& [size, p] : sized) {
            if (paths.size() == kFiles) break;
            auto bytes = dovel_testing::read_file(p);
            if (!bytes) continue;
            // Opened only to test whether the file is usable; the document is dropped here, and
            // each timed run reads and opens the file again.
            auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
            if (!doc || doc->security || doc->trailer.contains("Encrypt")) continue;
            paths.push_back(p);
        }
    }
};

// Built on the first call, which scans the corpus and opens candidates; main makes that call only
// after checking that the corpus is there.
Files& files() {
    static Files f;
    return f;
}

// Starts from the Standard preset, then sets colour, grey and mono images to retain and turns
// fragment merging off.
Settings lossless() {
    Settings s = Preset(Preset::Standard).settings();
    s.color = s.gray = ImageSettings{150, 225, ImageCompression::retain(), false};
    s.mono = MonoSettings{300, 450, MonoCompression::retain, false};
    s.merge_fragments = false;
    return s;
}

// Read, optimise, save, write: the bytes written.
std::size_t ours(const fs::path& in, const fs::path& out) {
    // Reading, opening and writing are part of the timed work, as they are for the qpdf process. A
    // failure to read, open, optimise or save gives 0.
    auto bytes = dovel_testing::read_file(in);
    if (!bytes) return 0;
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    if (!doc || !optimize_with_progress(*doc, lossless(), {})) return 0;
    dovel_cos::writer::WriteOptions options;
    options.object_streams = true;
    options.strongest_compression = true;
    // A constant, so the date written does not change from run to run.
    options.mod_date = "D:20270101000000Z";
    auto saved = dovel_cos::writer::write_full(std::move(*doc), options);
    if (!saved) return 0;
    dovel_testing::write_file(out, saved->data(), saved->size());
    return saved->size();
}

std::size_t qpdf(const fs::path& in, const fs::path& out) {
    // Starting the process counts towards qpdf's time.
    dovel_testing::run_tool({"qpdf", "--object-streams=generate", "--recompress-flate", "--compression-level=9",
                             in.string(), out.string()},
                            "", 600);
    return fs::exists(out) ? fs::file_size(out) : 0;
}

template <class F>
double best_of_three(F&& run) {
    // Larger than any real timing, so the first run always replaces it; runs of 1.2, 1.0 and 1.1 s
    // give 1.0.
    double best = 1e300;
    for (int k = 0; k < 3; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

void report() {
    Files& f = files();
    double all_ours = 0, all_qpdf = 0;
    for (const auto& path : f.paths) {
        std::size_t a = 0, b = 0;
        // The lambda stores the size by reference, so the last of the three runs sets it, while
        // the time is the fastest run's.
        const double ta = best_of_three([&] { a = ours(path, f.dir / "ours.pdf"); });
        const double tb = best_of_three([&] { b = qpdf(path, f.dir / "qpdf.pdf"); });
        all_ours += ta;
        all_qpdf += tb;
        // Ratios are ours over qpdf's, so 2 s against 4 s prints 0.50x. A zero divisor prints 0
        // instead of dividing.
        fmt::print("{}: {} bytes in; ours {} bytes in {:.3f} s, qpdf {} bytes in {:.3f} s: time {:.2f}x, size {:.3f}x\n",
                   path.filename().string(), fs::file_size(path), a, ta, b, tb, tb > 0 ? ta / tb : 0.0,
                   b ? double(a) / double(b) : 0.0);
    }
    // A ratio of sums, so slow files weigh more: 1 s against 2 s and 9 s against 3 s give 10/5 =
    // 2.00x, not the mean of 0.50 and 3.00.
    fmt::print("five largest files: ours {:.3f} s, qpdf {:.3f} s, time {:.2f}x\n", all_ours, all_qpdf,
               all_qpdf > 0 ? all_ours / all_qpdf : 0.0);
}

void BM_Lossless(benchmark::State& state) {
    // The argument is an index into the paths; main registers only indices that exist.
    const auto& path = files().paths[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(path.filename().string());
    for (auto _ : state) benchmark::DoNotOptimize(ours(path, files().dir / "ours.pdf"));
}

void BM_QpdfLevel9(benchmark::State& state) {
    const auto& path = files().paths[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(path.filename().string());
    for (auto _ : state) benchmark::DoNotOptimize(qpdf(path, files().dir / "qpdf.pdf"));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Must come before anything calls files(). A missing corpus or tool ends the program with exit
    // code 0.
    if (!dovel_testing::corpus_available() || !dovel_testing::have_tool("qpdf")) {
        fmt::print("corpus or qpdf not found: nothing to compare\n");
        return 0;
    }
    report();
    // Registered at run time because the number of files is known only once the corpus has been
    // scanned.
    for (std::size_t i = 0; i < files().paths.size(); ++i) {
        // Real time is needed because worker threads here, and a child process for qpdf, do work
        // that the calling thread's CPU time would miss.
        benchmark::RegisterBenchmark("BM_Lossless", BM_Lossless)->Arg(static_cast<std::int64_t>(i))
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark("BM_QpdfLevel9", BM_QpdfLevel9)->Arg(static_cast<std::int64_t>(i))
            ->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
