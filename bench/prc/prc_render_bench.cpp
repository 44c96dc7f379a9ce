// The z-buffer renderer: 100,000 and 1,000,000 random small opaque
// triangles drawn orthographically at 1024 × 1024 (ten times the triangles
// within eleven times the time), the larger model at 2048 × 2048 (four times
// the pixels within 4.5 times the time), each beside `mutool draw -A 0`
// filling the same triangles as paths on a page of the same size in the
// same run (processor time of the render alone against the whole mutool
// run), with the peak memory a render adds against 12 bytes per pixel plus
// the meshes.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "prc/render/assemble.h"
#include "prc/render/render.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"
#include "testing/pdf_builder.h"

namespace {

using dovel_prc_render::WorldMesh;

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// `n` triangles of sides about 6 units, spread over the unit square scaled
// to 1024, each at its own depth; colours vary.
WorldMesh model(std::size_t n) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> at(0, 1024), step(-6, 6);
    WorldMesh w;
    w.mesh.points.reserve(3 * n);
    w.mesh.triangles.reserve(n);
    w.triangle_colours.emplace();
    w.triangle_colours->reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = at(rng), y = at(rng), z = double(i) / double(n);
        const auto k = static_cast<std::uint32_t>(w.mesh.points.size());
        w.mesh.points.push_back({x, y, z});
        w.mesh.points.push_back({x + step(rng), y + step(rng), z});
        w.mesh.points.push_back({x + step(rng), y + step(rng), z});
        w.mesh.triangles.push_back({k, k + 1, k + 2});
        w.triangle_colours->push_back(
            dovel_prc_render::Colour{static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(i * 91), 120, 255});
    }
    return w;
}

// The same triangles far to near as filled paths on a page of `side` points.
std::string pdf_of(const WorldMesh& w, double side) {
    const double k = side / 1024;
    std::string content;
    content.reserve(w.mesh.triangles.size() * 90);
    for (std::size_t i = 0; i < w.mesh.triangles.size(); ++i) {
        const auto& t = w.mesh.triangles[i];
        const auto& c = *(*w.triangle_colours)[i];
        const auto& a = w.mesh.points[t[0]];
        const auto& b = w.mesh.points[t[1]];
        const auto& d = w.mesh.points[t[2]];
        content += fmt::format("{:.3f} {:.3f} {:.3f} rg {:.2f} {:.2f} m {:.2f} {:.2f} l {:.2f} {:.2f} l h f\n", c[0] / 255.0,
                               c[1] / 255.0, c[2] / 255.0, a[0] * k, a[1] * k, b[0] * k, b[1] * k, d[0] * k, d[1] * k);
    }
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, fmt::format("<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 {} {}] >>", side, side));
    b.object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
    b.stream(4, "", content);
    return b.build();
}

void BM_Render(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto side = static_cast<std::uint32_t>(state.range(1));
    const std::vector<WorldMesh> meshes{model(n)};
    dovel_prc_render::render::Camera camera;
    camera.projection = dovel_prc_render::render::Orthographic{1024};
    camera.eye = {512, 512, 10};
    camera.target = {512, 512, 0};
    camera.up = {0, 1, 0};
    dovel_prc_render::render::RenderOptions options;
    options.width = options.height = side;
    options.unlit = 1;
    std::vector<double> ours;
    double added = 0;
    for (auto _ : state) {
        const double base = dovel_testing::status_mib("VmRSS:");
        dovel_testing::reset_peak_resident();
        const double t0 = cpu_seconds();
        auto image = dovel_prc_render::render::render(meshes, camera, options);
        ours.push_back(cpu_seconds() - t0);
        added = std::max(added, dovel_testing::status_mib("VmHWM:") - base);
        benchmark::DoNotOptimize(image);
    }
    std::sort(ours.begin(), ours.end());
    const double median = ours[ours.size() / 2];
    state.counters["ours_s"] = median;
    state.counters["added_MiB"] = added;
    state.counters["pixels_MiB"] = 12.0 * side * side / (1 << 20);
    if (!dovel_testing::have_tool("mutool")) return;
    const dovel_testing::TempDir dir;
    const auto pdf = dir / "t.pdf";
    const std::string text = pdf_of(meshes[0], side);
    dovel_testing::write_file(pdf, text.data(), text.size());
    std::vector<double> peer;
    for (int i = 0; i < 3; ++i) {
        const auto run = dovel_testing::run_measured(
            {"mutool", "draw", "-q", "-A", "0", "-r", "72", "-o", (dir / "t.png").string(), pdf.string()});
        peer.push_back(run.cpu_seconds);
    }
    std::sort(peer.begin(), peer.end());
    state.counters["mutool_s"] = peer[1];
    state.counters["ratio"] = peer[1] > 0 ? median / peer[1] : 0;
}

BENCHMARK(BM_Render)->Args({100'000, 1024})->Args({1'000'000, 1024})->Args({1'000'000, 2048})->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
