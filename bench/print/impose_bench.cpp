// Imposition into the print-ready file. Printed before the benchmarks: one
// page a sheet (Fit, US Letter) of each long corpus file and basic's median
// file in a fresh child process against `qpdf --object-streams=generate
// --recompress-flate` rewriting the same file, best of 3 by the clock, with
// each side's peak resident memory (wait4). Then, in this process: a poster
// of 100 and of 1,000 tiles of one page, and 16 pages a sheet of 1,000 and
// of 10,000 pages.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "print/imposition.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

// POSIX leaves this declaration to the program. It is passed to posix_spawnp so that the spawned
// tool gets the same environment, PATH included.
extern char** environ;

namespace {

using dovel_cos::document::Document;
using namespace dovel_print::settings;

struct Run {
    double seconds = 0;
    long peak_kib = 0;
    bool ok = false;
};

// Waits for this one child with wait4, which returns the resource usage of that child and not a
// sum over all children so far. ru_maxrss is in KiB on Linux. A pid of -1 from a failed fork, or a
// failed wait, leaves ok false and the figures at 0.
Run finish(pid_t pid, std::chrono::steady_clock::time_point start) {
    Run r;
    int status = 0;
    rusage usage{};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        r.peak_kib = usage.ru_maxrss;
        // qpdf answers 3 when it wrote the file with warnings.
        r.ok = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3);
    }
    return r;
}

// Runs the work in a forked copy of this process and turns its answer into the exit code that
// finish reads. _exit skips the exit handlers and the flush of stdio buffers copied from the
// parent; with a plain exit, report lines still waiting in the buffer could be printed twice.
Run child(const std::function<bool()>& work) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) _exit(work() ? 0 : 1);
    return finish(pid, start);
}

// The pointers in args point into the strings of argv, so argv must stay alive and unchanged until
// the spawn returns. The closing null pointer marks the end of the list for the new program.
Run program(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    // posix_spawnp searches PATH and returns an error number instead of setting errno. A failed
    // start gives a Run with ok false.
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return {};
    return finish(pid, start);
}

// Keeps the shortest time and the highest peak, which may come from different runs: 1.2, 1.0 and
// 1.1 s with peaks of 50, 60 and 55 KiB give 1.0 s and 60 KiB. The first failed run ends the
// series and is returned as it is.
Run best_of_3(const std::function<Run()>& once) {
    Run best;
    for (int k = 0; k < 3; ++k) {
        Run r = once();
        if (!r.ok) return r;
        // The test of best.ok lets the first run in; against the initial 0 seconds no real time
        // would be shorter.
        if (!best.ok || r.seconds < best.seconds) best.seconds = r.seconds;
        best.peak_kib = std::max(best.peak_kib, r.peak_kib);
        best.ok = true;
    }
    return best;
}

// Selects the pages by index from 0, so 3 pages give {0, 1, 2}. The layout keeps its default here,
// and the poster and 16-up benchmarks replace it afterwards.
Settings fit_all(std::size_t pages) {
    Settings s;
    s.paper_width = 612;
    s.paper_height = 792;
    for (std::size_t k = 0; k < pages; ++k) s.pages.push_back(k);
    return s;
}

// Opens, imposes one page a sheet and writes the file, as a print would.
bool impose_file(const std::filesystem::path& in, const std::filesystem::path& out) {
    // Reading and writing the file are part of the measured work, since qpdf does both in its
    // process too. A failure at any step returns false, which child turns into exit code 1.
    auto bytes = dovel_testing::read_file(in);
    if (!bytes) return false;
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    if (!doc) return false;
    auto printed = dovel_print::imposition::impose(*doc, fit_all(dovel_model::pages(*doc).size()));
    return printed && dovel_testing::write_file(out, printed->data(), printed->size());
}

void report_against_qpdf() {
    if (!dovel_testing::corpus_available() || !dovel_testing::have_tool("qpdf")) {
        std::printf("corpus or qpdf missing: no comparison\n");
        return;
    }
    dovel_testing::TempDir dir;
    std::printf("%-44s %10s %10s %7s %10s %10s %7s\n", "file (1-up fit, best of 3)", "ours s", "qpdf s", "ratio",
                "ours MiB", "qpdf MiB", "ratio");
    for (const auto& f : dovel_testing::long_and_median_pdfs()) {
        const std::string name = f.parent_path().filename().string() + "/" + f.filename().string();
        // The inner lambda runs in the forked child, so the memory it allocates does not add to
        // the parent or to the next run. The result comes back as a file and an exit code alone.
        const Run ours = best_of_3([&] { return child([&] { return impose_file(f, dir / "ours.pdf"); }); });
        const Run peer = best_of_3([&] {
            return program({"qpdf", "--object-streams=generate", "--recompress-flate", f.string(),
                            (dir / "qpdf.pdf").string()});
        });
        // When either side fails, the file gets a line with both ok flags and no ratio.
        if (!ours.ok || !peer.ok) {
            std::printf("%-44s failed (ours %d, qpdf %d)\n", name.c_str(), ours.ok, peer.ok);
            continue;
        }
        std::printf("%-44s %10.3f %10.3f %7.2f %10.1f %10.1f %7.2f\n", name.c_str(), ours.seconds, peer.seconds,
                    ours.seconds / peer.seconds, ours.peak_kib / 1024.0, peer.peak_kib / 1024.0,
                    double(ours.peak_kib) / double(peer.peak_kib));
    }
}

// A file that does not open gives an empty document instead of an error, so the callers always
// have a document to work on.
Document built(const std::string& pdf) {
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
    return doc ? std::move(*doc) : Document::new_empty();
}

// One page whose poster takes cols × rows tiles of a Letter sheet (tiles of
// 576 × 756 points).
Document poster_page(int cols, int rows) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    // Each tile is 36 points smaller than the Letter sheet in both directions (612 - 576 and 792 -
    // 756). A poster of 10 × 10 tiles therefore needs a page of 5760 × 7560 points.
    b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Contents 4 0 R >>", 576 * cols,
                            756 * rows));
    b.stream(4, "", "0 0 m 100 100 l S BT /F1 12 Tf (tile) Tj ET");
    return built(b.build());
}

void BM_Poster(benchmark::State& state) {
    const int tiles = static_cast<int>(state.range(0));
    // 10 × 10 makes the 100 tiles, and any other argument gets 25 × 40 = 1,000, so a new Arg needs
    // a page of its own here.
    const Document doc = tiles == 100 ? poster_page(10, 10) : poster_page(25, 40);
    Settings s = fit_all(1);
    s.layout = Layout{Layout::Poster{true, 100, 0}};
    std::size_t size = 0;
    for (auto _ : state) {
        auto bytes = dovel_print::imposition::impose(doc, s);
        // A failed imposition shows as a bytes counter of 0; it does not stop the benchmark.
        size = bytes ? bytes->size() : 0;
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = static_cast<double>(size);
    state.counters["tiles"] = tiles;
}
BENCHMARK(BM_Poster)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_SixteenUp(benchmark::State& state) {
    const auto pages = static_cast<std::uint32_t>(state.range(0));
    // The document is built once, outside the timed loop. At 16 to a sheet side, 1,000 pages fill
    // 62 sides and leave 8 pages for one more.
    const Document doc = built(dovel_testing::PdfBuilder::numbered_pages(pages).build());
    Settings s = fit_all(pages);
    s.layout = Layout::multiple(16);
    for (auto _ : state) {
        auto bytes = dovel_print::imposition::impose(doc, s);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_SixteenUp)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Runs before the benchmark flags are read, so a filter on the command line does not leave the
    // comparison out.
    report_against_qpdf();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
