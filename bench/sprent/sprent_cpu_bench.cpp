// The render context on generated pages at 150 dpi (1275 × 1650 pixels)
// against `mutool draw -r 150` of the same page in the same run:
//   - 200 overlapping opaque rectangles, each nearly the whole page;
//   - 200 overlapping circles at half opacity;
//   - 20,000 glyph-sized black paths, each a fill of its own.
// Each iteration draws the page into a fresh context and rasterises it (our
// processor time, split into drawing, "draw_ms", and rasterising,
// "raster_ms"), then runs mutool as a child process (its processor time,
// user plus system, "peer_ms", parsing and interpreting the file included);
// "ratio" is our median over mutool's (the target is at most 1.0).
// "coverage_MB" is the coverage bytes the page stored and "bound_MB" the
// target buffer plus 2 × W × H plus them, the working memory the page may
// take beside its paths; "grown_MB" is how far the process's peak resident
// memory grew over the first iteration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <sys/resource.h>
#include <filesystem>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "sprent/common/test_support.h"
#include "sprent/cpu/dispatch/single_threaded.h"
#include "sprent/cpu/render.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

namespace sc = sprent_common;
using sc::flatten::PathEl;
using sprent_cpu::render::RenderContext;
using sprent_cpu::render::SolidBrush;

constexpr double kPageW = 612, kPageH = 792, kScale = 150.0 / 72;
constexpr std::uint16_t kW = 1275, kH = 1650;

struct Scene {
    std::vector<std::vector<PathEl>> paths;  // page units, y down
    float alpha = 1;
};

std::vector<PathEl> rect(double x0, double y0, double x1, double y1) {
    return {PathEl::move_to(x0, y0), PathEl::line_to(x1, y0), PathEl::line_to(x1, y1), PathEl::line_to(x0, y1),
            PathEl::close()};
}

std::vector<PathEl> circle(double cx, double cy, double r) {
    const double k = 0.5522847498 * r;
    return {PathEl::move_to(cx + r, cy), PathEl::curve_to(cx + r, cy + k, cx + k, cy + r, cx, cy + r),
            PathEl::curve_to(cx - k, cy + r, cx - r, cy + k, cx - r, cy),
            PathEl::curve_to(cx - r, cy - k, cx - k, cy - r, cx, cy - r),
            PathEl::curve_to(cx + k, cy - r, cx + r, cy - k, cx + r, cy), PathEl::close()};
}

Scene rects() {
    Scene s;
    for (int i = 0; i < 200; ++i) s.paths.push_back(rect(i * 0.3, i * 0.2, kPageW - i * 0.25, kPageH - i * 0.35));
    return s;
}

Scene circles() {
    Scene s;
    s.alpha = 0.5f;
    for (int i = 0; i < 200; ++i)
        s.paths.push_back(circle(100 + (i * 37) % 412, 100 + (i * 53) % 592, 80 + (i * 29) % 120));
    return s;
}

Scene glyph_page() {
    Scene s;
    for (int i = 0; i < 20000; ++i) {
        std::vector<PathEl> p;
        sc::test_support::glyph_outline(p, 4 + (i % 125) * 4.85, 4 + (i / 125) * 4.9, 2.0, 1.3);
        s.paths.push_back(std::move(p));
    }
    return s;
}

std::filesystem::path write_pdf(const Scene& s, const std::string& name) {
    std::string content = "/G0 gs\n";
    for (const auto& p : s.paths) content += sc::test_support::pdf_content(p, kPageH, nullptr, sc::strip::FillRule::NonZero);
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                            "/Resources << /ExtGState << /G0 << /ca {} >> >> >> >>",
                            s.alpha));
    b.stream(4, "", content);
    const auto file = std::filesystem::temp_directory_path() / fmt::format("sprent-cpu-bench-{}.pdf", name);
    std::ofstream(file, std::ios::binary) << b.build();
    return file;
}

double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double peak_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void run(benchmark::State& state, const Scene& scene, const std::string& name) {
    if (!dovel_testing::have_tool("mutool")) {
        state.SkipWithError("mutool not found");
        return;
    }
    const auto pdf = write_pdf(scene, name);
    std::vector<double> ours, draws, rasters, peers;
    const double peak_before = peak_mb();
    double coverage = 0, grown = 0;
    std::vector<std::uint8_t> buf(std::size_t(kW) * kH * 4);
    for (auto _ : state) {
        const double a = cpu_now();
        RenderContext ctx(kW, kH);
        ctx.set_transform({{kScale, 0, 0, kScale, 0, 0}});
        ctx.set_paint(SolidBrush{{0, 0, 0, scene.alpha}});
        for (const auto& p : scene.paths) ctx.fill_path(p);
        const double b = cpu_now();
        ctx.render_to_buffer({}, buf, kW, kH, 0);
        const double c = cpu_now();
        if (ours.empty()) {
            grown = peak_mb() - peak_before;
            coverage = double(dynamic_cast<const sprent_cpu::dispatch::single_threaded::SingleThreadedDispatcher&>(
                                  ctx.dispatcher())
                                  .strip_storage.alphas.size());
        }
        benchmark::DoNotOptimize(buf.data());
        const auto peer = dovel_testing::run_measured(
            {"mutool", "draw", "-q", "-r", "150", "-F", "pgm", "-o", "/dev/null", pdf.string()});
        if (peer.exit_code != 0) {
            state.SkipWithError("mutool failed");
            return;
        }
        ours.push_back(c - a);
        draws.push_back(b - a);
        rasters.push_back(c - b);
        peers.push_back(peer.cpu_seconds);
        state.SetIterationTime(c - a);
    }
    state.counters["ms"] = median(ours) * 1e3;
    state.counters["draw_ms"] = median(draws) * 1e3;
    state.counters["raster_ms"] = median(rasters) * 1e3;
    state.counters["peer_ms"] = median(peers) * 1e3;
    state.counters["ratio"] = median(peers) > 0 ? median(ours) / median(peers) : 0;
    state.counters["coverage_MB"] = coverage / (1 << 20);
    state.counters["bound_MB"] = (double(buf.size()) + 2.0 * kW * kH + coverage) / (1 << 20);
    state.counters["grown_MB"] = grown;
    std::filesystem::remove(pdf);
}

void BM_Rects200(benchmark::State& state) { run(state, rects(), "rects"); }
void BM_Circles200(benchmark::State& state) { run(state, circles(), "circles"); }
void BM_Glyphs20000(benchmark::State& state) { run(state, glyph_page(), "glyphs"); }
BENCHMARK(BM_Rects200)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Circles200)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Glyphs20000)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
