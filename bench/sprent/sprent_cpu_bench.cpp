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
// memory grew over the first iteration (a rough figure: freed memory is
// reused), and "held_MB" the target buffer plus what the recorded scene
// holds (strips, coverage, wide tiles and their commands, allocated
// capacity).
//
// Layers:
//   - 10,000 nested empty layers pushed and popped and the canvas rasterised,
//     on 100 × 100 and on 8,000 × 8,000 pixels (the large canvas should cost
//     no more: untouched tiles get no layer commands);
//   - 50 nested page-sized groups at opacity 0.5 (each a page-sized fill and
//     the next group) at 150 dpi against mutool on the same file, with
//     "bufs_MB", the tile buffers the fine stage holds at its deepest
//     (4,096 bytes per open layer), beside "grown_MB";
//   - a page-sized layer of a half-transparent ramp blended onto a ramp by
//     each mix mode ("ms" per mode; the non-separable ones against Normal).
//
// Paints, at 150 dpi against mutool on the same page:
//   - 50 overlapping page-sized rectangles, each a linear gradient at its own
//     angle (mutool: the rectangle as a clip, an axial shading inside);
//   - 50 overlapping page-sized radial gradients between two circles;
//   - one page-sized grey image shown one image pixel per device pixel, and
//     the same image at a quarter of its size (mutool decodes the image from
//     its uncompressed stream, its time includes that).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <ctime>
#include <sys/resource.h>
#include <filesystem>
#include <fstream>
#include <optional>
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

// mutool's processor time drawing the file at 150 dpi, or nothing when it
// fails.
std::optional<double> mutool_seconds(const std::filesystem::path& pdf) {
    const auto peer = dovel_testing::run_measured(
        {"mutool", "draw", "-q", "-r", "150", "-F", "pgm", "-o", "/dev/null", pdf.string()});
    if (peer.exit_code != 0) return std::nullopt;
    return peer.cpu_seconds;
}

// The drawing, rasterising and peer times of each iteration, reported as
// medians with the ratio to mutool.
struct PeerTimes {
    std::vector<double> ours, draws, rasters, peers;

    // Adds one iteration (times a, b, c around drawing and rasterising);
    // false after reporting mutool's failure.
    bool add(benchmark::State& state, double a, double b, double c, const std::filesystem::path& pdf) {
        const auto peer = mutool_seconds(pdf);
        if (!peer) {
            state.SkipWithError("mutool failed");
            return false;
        }
        ours.push_back(c - a);
        draws.push_back(b - a);
        rasters.push_back(c - b);
        peers.push_back(*peer);
        state.SetIterationTime(c - a);
        return true;
    }

    void report(benchmark::State& state) const {
        state.counters["ms"] = median(ours) * 1e3;
        state.counters["draw_ms"] = median(draws) * 1e3;
        state.counters["raster_ms"] = median(rasters) * 1e3;
        state.counters["peer_ms"] = median(peers) * 1e3;
        state.counters["ratio"] = median(peers) > 0 ? median(ours) / median(peers) : 0;
    }
};

void run(benchmark::State& state, const Scene& scene, const std::string& name) {
    if (!dovel_testing::have_tool("mutool")) {
        state.SkipWithError("mutool not found");
        return;
    }
    const auto pdf = write_pdf(scene, name);
    PeerTimes times;
    const double peak_before = peak_mb();
    double coverage = 0, grown = 0, held = 0;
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
        if (times.ours.empty()) {
            grown = peak_mb() - peak_before;
            const auto& d =
                dynamic_cast<const sprent_cpu::dispatch::single_threaded::SingleThreadedDispatcher&>(ctx.dispatcher());
            coverage = double(d.strip_storage.alphas.size());
            held = double(d.scene_bytes() + d.strip_storage.alphas.capacity());
        }
        benchmark::DoNotOptimize(buf.data());
        if (!times.add(state, a, b, c, pdf)) return;
    }
    times.report(state);
    state.counters["coverage_MB"] = coverage / (1 << 20);
    state.counters["bound_MB"] = (double(buf.size()) + 2.0 * kW * kH + coverage) / (1 << 20);
    state.counters["grown_MB"] = grown;
    state.counters["held_MB"] = (double(buf.size()) + held) / (1 << 20);
    std::filesystem::remove(pdf);
}

void BM_Rects200(benchmark::State& state) { run(state, rects(), "rects"); }
void BM_Circles200(benchmark::State& state) { run(state, circles(), "circles"); }
void BM_Glyphs20000(benchmark::State& state) { run(state, glyph_page(), "glyphs"); }
BENCHMARK(BM_Rects200)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Circles200)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Glyphs20000)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

// A page for mutool: content and resource entries, with an optional image
// XObject (object 5) of kW × kH grey pixels.
std::filesystem::path write_paint_pdf(const std::string& name, const std::string& resources,
                                      const std::string& content, const std::string& image) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                            "/Resources << {} >> >>",
                            resources));
    b.stream(4, "", content);
    if (!image.empty())
        b.stream(5, fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceGray "
                                "/BitsPerComponent 8",
                                kW, kH),
                 image);
    const auto file = std::filesystem::temp_directory_path() / fmt::format("sprent-cpu-bench-{}.pdf", name);
    std::ofstream(file, std::ios::binary) << b.build();
    return file;
}

// Draws a page through `draw` and rasterises it, against mutool on `pdf`.
template <class Draw>
void run_paint(benchmark::State& state, const std::filesystem::path& pdf, Draw&& draw,
               const sprent_cpu::render::Resources& resources = {}) {
    if (!dovel_testing::have_tool("mutool")) {
        state.SkipWithError("mutool not found");
        return;
    }
    PeerTimes times;
    std::vector<std::uint8_t> buf(std::size_t(kW) * kH * 4);
    for (auto _ : state) {
        const double a = cpu_now();
        RenderContext ctx(kW, kH);
        draw(ctx);
        const double b = cpu_now();
        ctx.render_to_buffer(resources, buf, kW, kH, 0);
        const double c = cpu_now();
        benchmark::DoNotOptimize(buf.data());
        if (!times.add(state, a, b, c, pdf)) return;
    }
    times.report(state);
    std::filesystem::remove(pdf);
}

sc::encode::Gradient ramp(sc::encode::GradientGeometry g) {
    sc::encode::Gradient r;
    r.kind = g;
    r.stops = {{0, {0.9f, 0.2f, 0.1f, 1}}, {1, {0.1f, 0.3f, 0.9f, 1}}};
    return r;
}

constexpr const char* kRampFunction = "/Function << /FunctionType 2 /Domain [0 1] /C0 [0.9 0.2 0.1] "
                                      "/C1 [0.1 0.3 0.9] /N 1 >>";

void BM_LinearGradients50(benchmark::State& state) {
    std::string shadings, content;
    std::vector<sc::encode::Gradient> grads;
    for (int i = 0; i < 50; ++i) {
        const double a = i * 0.125;
        const double cx = kPageW / 2, cy = kPageH / 2, r = 300;
        const double x0 = cx - r * std::cos(a), y0 = cy - r * std::sin(a), x1 = cx + r * std::cos(a),
                     y1 = cy + r * std::sin(a);
        shadings += fmt::format("/S{} << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [{} {} {} {}] "
                                "/Extend [true true] {} >> ",
                                i, x0, kPageH - y0, x1, kPageH - y1, kRampFunction);
        content += fmt::format("q {} {} {} {} re W n /S{} sh Q\n", i * 0.3, i * 0.2, kPageW - i * 0.55,
                               kPageH - i * 0.55, i);
        grads.push_back(ramp(sc::encode::LinearGeometry{{x0, y0}, {x1, y1}}));
    }
    const auto pdf = write_paint_pdf("linear", fmt::format("/Shading << {} >>", shadings), content, "");
    run_paint(state, pdf, [&](RenderContext& ctx) {
        ctx.set_transform({{kScale, 0, 0, kScale, 0, 0}});
        for (int i = 0; i < 50; ++i) {
            ctx.set_paint(grads[std::size_t(i)]);
            ctx.fill_rect(i * 0.3, kPageH - (i * 0.2 + kPageH - i * 0.55), i * 0.3 + kPageW - i * 0.55,
                          kPageH - i * 0.2);
        }
    });
}

void BM_RadialGradients50(benchmark::State& state) {
    std::string shadings, content;
    std::vector<sc::encode::Gradient> grads;
    for (int i = 0; i < 50; ++i) {
        const double x0 = 200 + (i * 37) % 200, y0 = 300 + (i * 53) % 200, x1 = 306, y1 = 396;
        const float r0 = float(10 + i % 30), r1 = float(400 + i * 3);
        shadings += fmt::format("/S{} << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [{} {} {} {} {} {}] "
                                "/Extend [true true] {} >> ",
                                i, x0, kPageH - y0, r0, x1, kPageH - y1, r1, kRampFunction);
        content += fmt::format("q 0 0 612 792 re W n /S{} sh Q\n", i);
        grads.push_back(ramp(sc::encode::RadialGeometry{{x0, y0}, r0, {x1, y1}, r1}));
    }
    const auto pdf = write_paint_pdf("radial", fmt::format("/Shading << {} >>", shadings), content, "");
    run_paint(state, pdf, [&](RenderContext& ctx) {
        ctx.set_transform({{kScale, 0, 0, kScale, 0, 0}});
        for (const auto& g : grads) {
            ctx.set_paint(g);
            ctx.fill_rect(0, 0, kPageW, kPageH);
        }
    });
}

void BM_PageImage(benchmark::State& state) {
    const double scale = double(state.range(0)) / 4;  // of the page
    std::string data(std::size_t(kW) * kH, '\0');
    std::vector<sc::pixmap::Rgba8> px(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        const auto v = static_cast<std::uint8_t>((i * 7 + i / kW * 3) & 0xFF);
        data[i] = char(v);
        px[i] = {v, v, v, 255};
    }
    const double w = kPageW * scale, h = kPageH * scale;
    const auto pdf = write_paint_pdf(fmt::format("image{}", state.range(0)), "/XObject << /Im0 5 0 R >>",
                                     fmt::format("q {} 0 0 {} 0 {} cm /Im0 Do Q", w, h, kPageH - h), data);
    sc::encode::ImageBrush brush;
    brush.source = std::make_shared<const sc::pixmap::Pixmap>(
        sc::pixmap::Pixmap::from_parts_with_opacity(std::move(px), kW, kH, false));
    run_paint(state, pdf, [&](RenderContext& ctx) {
        // Image pixels to device pixels: the page's scale over the image's
        // pixel size.
        ctx.set_paint(brush);
        ctx.set_paint_transform({{scale, 0, 0, scale, 0, 0}});
        ctx.fill_rect(0, 0, kW * scale, kH * scale);
    });
}
BENCHMARK(BM_LinearGradients50)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RadialGradients50)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageImage)->Arg(4)->Arg(1)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

void BM_NestedEmptyLayers(benchmark::State& state) {
    const auto side = static_cast<std::uint16_t>(state.range(0));
    RenderContext ctx(side, side);
    for (auto _ : state) {
        const double a = cpu_now();
        for (int i = 0; i < 10000; ++i) ctx.push_layer(std::nullopt, std::nullopt, 0.5f, nullptr, nullptr);
        for (int i = 0; i < 10000; ++i) ctx.pop_layer();
        state.SetIterationTime(cpu_now() - a);
        benchmark::DoNotOptimize(ctx.dispatcher().wide().tiles.data());
    }
}
BENCHMARK(BM_NestedEmptyLayers)->Arg(100)->Arg(8000)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr int kGroups = 50;

std::filesystem::path write_groups_pdf() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                "/Resources << /ExtGState << /H << /ca 0.5 /CA 0.5 >> >> /XObject << /F 10 0 R >> >> >>");
    b.stream(4, "", "q /H gs /F Do Q\n");
    for (int i = 0; i < kGroups; ++i) {
        std::string content = fmt::format("{:.3f} {:.3f} 0.5 rg {} {} {} {} re f\n", (i % 7) / 6.0, (i % 5) / 4.0,
                                          i, i, 612 - 2 * i, 792 - 2 * i);
        std::string res;
        if (i + 1 < kGroups) {
            content += "q /H gs /F Do Q\n";
            res = fmt::format("/Resources << /ExtGState << /H << /ca 0.5 /CA 0.5 >> >> /XObject << /F {} 0 R >> >>",
                              11 + i);
        }
        b.stream(std::uint32_t(10 + i),
                 fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency >> {}",
                             res),
                 content);
    }
    const auto file = std::filesystem::temp_directory_path() / "sprent-cpu-bench-groups.pdf";
    std::ofstream(file, std::ios::binary) << b.build();
    return file;
}

void BM_NestedGroups50(benchmark::State& state) {
    if (!dovel_testing::have_tool("mutool")) {
        state.SkipWithError("mutool not found");
        return;
    }
    const auto pdf = write_groups_pdf();
    std::vector<double> ours, peers;
    const double peak_before = peak_mb();
    double grown = 0;
    std::size_t deepest = 0;
    std::vector<std::uint8_t> buf(std::size_t(kW) * kH * 4);
    for (auto _ : state) {
        const double a = cpu_now();
        RenderContext ctx(kW, kH);
        ctx.set_transform({{kScale, 0, 0, kScale, 0, 0}});
        for (int i = 0; i < kGroups; ++i) {
            ctx.push_layer(std::nullopt, std::nullopt, 0.5f, nullptr, nullptr);
            ctx.set_paint(SolidBrush{{float((i % 7) / 6.0), float((i % 5) / 4.0), 0.5f, 1}});
            ctx.fill_rect(i, i, kPageW - i, kPageH - i);
        }
        for (int i = 0; i < kGroups; ++i) ctx.pop_layer();
        ctx.render_to_buffer({}, buf, kW, kH, 0);
        const double c = cpu_now();
        if (ours.empty()) {
            grown = peak_mb() - peak_before;
            // The fine stage holds one tile buffer per open layer: the
            // deepest nesting of buffers in any tile's commands.
            for (const auto& t : ctx.dispatcher().wide().tiles) {
                std::size_t depth = 1;
                for (const auto& cmd : t.cmds) {
                    if (std::holds_alternative<sc::coarse::CmdPushBuf>(cmd)) deepest = std::max(deepest, ++depth);
                    if (std::holds_alternative<sc::coarse::CmdPopBuf>(cmd)) --depth;
                }
            }
        }
        benchmark::DoNotOptimize(buf.data());
        const auto peer = mutool_seconds(pdf);
        if (!peer) {
            state.SkipWithError("mutool failed");
            return;
        }
        ours.push_back(c - a);
        peers.push_back(*peer);
        state.SetIterationTime(c - a);
    }
    state.counters["ms"] = median(ours) * 1e3;
    state.counters["peer_ms"] = median(peers) * 1e3;
    state.counters["ratio"] = median(peers) > 0 ? median(ours) / median(peers) : 0;
    state.counters["bufs_MB"] = double(deepest) * 4096 / (1 << 20);
    state.counters["grown_MB"] = grown;
    std::filesystem::remove(pdf);
}
BENCHMARK(BM_NestedGroups50)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

void BM_MixMode(benchmark::State& state) {
    const auto mix = static_cast<std::uint8_t>(state.range(0));
    std::vector<std::uint8_t> buf(std::size_t(kW) * kH * 4);
    RenderContext ctx(kW, kH);
    for (int i = 0; i < 16; ++i) {
        ctx.set_paint(SolidBrush{{i / 15.0f, 0.3f, 1 - i / 15.0f, 1}});
        ctx.fill_rect(0, i * kH / 16.0, kW, (i + 1) * kH / 16.0);
    }
    ctx.push_blend_layer({mix, 3});
    for (int i = 0; i < 16; ++i) {
        ctx.set_paint(SolidBrush{{0.9f, i / 15.0f, 0.2f, 0.75f}});
        ctx.fill_rect(i * kW / 16.0, 0, (i + 1) * kW / 16.0, kH);
    }
    ctx.pop_layer();
    for (auto _ : state) {
        ctx.render_to_buffer({}, buf, kW, kH, 0);
        benchmark::DoNotOptimize(buf.data());
    }
}
BENCHMARK(BM_MixMode)->DenseRange(0, 15)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
