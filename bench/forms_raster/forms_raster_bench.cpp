// Shapes found in the pixels of a form page at 300 pixels per inch, against
// `pdftoppm -r 300` rendering that page in the same run (the program the
// pixels come from, a fresh process on one core).
//
//   BM_RasterShapes/<file>: the first page of a corpus form rendered once by
//     pdftoppm into a 2,550 x 3,300 image; each iteration renders it again
//     with pdftoppm (processor time of the child, wait4's count) and runs
//     `raster::shapes` on the pixels (processor time of this thread).
//     Counters: the medians "ms" and "pdftoppm_ms", "ratio" = ms /
//     pdftoppm_ms (goal at most 1.0), and the boxes and rules found.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "forms/detect/raster.h"
#include "testing/child_run.h"
#include "testing/corpus.h"

namespace {

struct RasterPage {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

// A binary PPM (P6, maxval 255) as RGBA pixels.
bool raster_read_ppm(const std::filesystem::path& path, RasterPage& page) {
    const auto bytes = dovel_testing::read_file(path);
    if (!bytes) return false;
    const std::string head(bytes->begin(), bytes->begin() + std::min<std::size_t>(bytes->size(), 64));
    unsigned w = 0, h = 0, max = 0;
    int used = 0;
    if (std::sscanf(head.c_str(), "P6 %u %u %u%n", &w, &h, &max, &used) != 3 || max != 255) return false;
    const std::size_t start = std::size_t(used) + 1, n = std::size_t(w) * h;
    if (bytes->size() < start + 3 * n) return false;
    page.width = w;
    page.height = h;
    page.rgba.resize(4 * n);
    for (std::size_t i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) page.rgba[4 * i + c] = (*bytes)[start + 3 * i + c];
        page.rgba[4 * i + 3] = 255;
    }
    return true;
}

double raster_thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double raster_median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void BM_RasterShapes(benchmark::State& state, const std::string& name) {
    const auto file = dovel_testing::corpus_dir() / "forms-acro" / name;
    if (!std::filesystem::exists(file) || !dovel_testing::have_tool("pdftoppm")) {
        state.SkipWithError("needs the corpus and pdftoppm");
        return;
    }
    dovel_testing::TempDir dir;
    const std::string stem = (dir / "page").string();
    const std::vector<std::string> render = {"pdftoppm", "-q", "-r", "300", "-f", "1", "-l", "1",
                                             "-singlefile", file.string(), stem};
    RasterPage page;
    if (dovel_testing::run_measured(render).exit_code != 0 || !raster_read_ppm(stem + ".ppm", page)) {
        state.SkipWithError("pdftoppm gave no page image");
        return;
    }
    const double scale = page.width / 612.0;
    std::vector<double> ours, peer;
    dovel_forms::detect::Shapes found;
    for (auto _ : state) {
        const auto child = dovel_testing::run_measured(render);
        peer.push_back(child.cpu_seconds);
        const double t0 = raster_thread_seconds();
        found = dovel_forms::detect::raster::shapes(page.rgba, page.width, page.height, scale);
        ours.push_back(raster_thread_seconds() - t0);
        benchmark::DoNotOptimize(found);
    }
    const double ms = raster_median(ours) * 1000, peer_ms = raster_median(peer) * 1000;
    state.counters["width"] = page.width;
    state.counters["height"] = page.height;
    state.counters["ms"] = ms;
    state.counters["pdftoppm_ms"] = peer_ms;
    state.counters["ratio"] = peer_ms > 0 ? ms / peer_ms : 0;
    state.counters["boxes"] = double(found.boxes.size());
    state.counters["rules"] = double(found.rules.size());
}

}  // namespace

BENCHMARK_CAPTURE(BM_RasterShapes, dod_character, std::string("pdflib_dod_character.pdf"))
    ->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RasterShapes, fancy_fields, std::string("pdflib_fancy_fields.pdf"))
    ->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RasterShapes, textfields, std::string("pdfjs_textfields.pdf"))
    ->Iterations(9)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
