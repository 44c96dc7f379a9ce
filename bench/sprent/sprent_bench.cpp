// The rasteriser's geometry stages on generated paths: flattening, tiles and
// strips, and wide-tile generation, each on a glyph-like outline repeated n
// times (time should grow linearly in n), and the wide-tile grid at two
// canvas sizes (the only working memory that grows with the canvas).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include <chrono>
#include <memory>

#include "sprent/common/coarse.h"
#include "sprent/common/strip_generator.h"
#define SPRENT_TEST_SUPPORT_RECORDED
#include "sprent/common/test_support.h"
#include "testing/corpus.h"

namespace {

using namespace sprent_common;
using flatten::PathEl;

// Places the outlines in rows of 20, 45 units apart. Outline 25 is in column 5, row 1, at (255,
// 75). With n = 100 the last one is at (885, 210), well inside the 1000 x 1000 canvas; from n =
// 441 on, outlines would start below it, at y = 1020.
std::vector<PathEl> glyphs(int n) {
    std::vector<PathEl> p;
    for (int i = 0; i < n; ++i) test_support::glyph_outline(p, 30 + (i % 20) * 45.0, 30 + (i / 20) * 45.0, 20, 13);
    return p;
}

void BM_FlattenTilesStrips(benchmark::State& state) {
    const auto path = glyphs(int(state.range(0)));
    // The generator and the storage are reused by all iterations, so buffers that have already
    // grown needn't be allocated again.
    strip_generator::StripGenerator g(1000, 1000, kLevelScalar);
    strip_generator::StripStorage s;
    for (auto _ : state) {
        // Must come before generate_with_clip, which works on the lines flattening left in the
        // generator.
        g.flatten(path, {});
        g.generate_with_clip({}, s, strip::FillRule::NonZero);
        // Empties the coverage values between iterations but keeps the vector's capacity.
        s.alphas.clear();
        benchmark::DoNotOptimize(s.strips.data());
    }
    state.counters["lines"] = double(g.line_buf.size());
}
// Ten times the outlines, so linear growth shows as about ten times the time.
BENCHMARK(BM_FlattenTilesStrips)->Arg(10)->Arg(100);

void BM_WideGenerate(benchmark::State& state) {
    const auto path = glyphs(int(state.range(0)));
    strip_generator::StripGenerator g(1000, 1000, kLevelScalar);
    strip_generator::StripStorage s;
    // The strips are made once, before the loop, so only the wide-tile step is timed.
    g.flatten(path, {});
    g.generate_with_clip({}, s, strip::FillRule::NonZero);
    // The same opaque black in two forms, as floats and packed with alpha 255. Keep them in
    // agreement.
    const paint::Paint p = paint::PremulColor{{0, 0, 0, 1}, 0xff000000u};
    coarse::Wide w(1000, 1000);
    for (auto _ : state) {
        // Commands and attributes of the previous iteration are dropped first, so each one starts
        // from empty lists as the first did.
        for (auto& t : w.tiles) t.cmds.clear();
        w.attrs.clear();
        w.generate(s.strips, p, {}, 0, nullptr, {});
    }
    state.counters["strips"] = double(s.strips.size());
}
BENCHMARK(BM_WideGenerate)->Arg(10)->Arg(100);

// Both building the grid and freeing it are timed. From 1000 to 8000 a side the area grows 64
// times.
void BM_WideGrid(benchmark::State& state) {
    const auto side = std::uint16_t(state.range(0));
    for (auto _ : state) {
        coarse::Wide w(side, side);
        benchmark::DoNotOptimize(w.tiles.data());
    }
}
BENCHMARK(BM_WideGrid)->Arg(1000)->Arg(8000);

}  // namespace

// Every fill and stroke of the first three pages of the graphics and text
// corpus files at 300 dpi (recorded once, outside the timing) through
// flattening (strokes expanded first), tiles and strips, and wide tiles; the
// counters give each stage's share of the processor time.
struct PagePaths {
    // Fills and strokes are kept apart, so a replay runs all fills and then all strokes, not the
    // page's painting order.
    std::uint16_t w = 0, h = 0;
    std::vector<std::pair<std::vector<flatten::PathEl>, flatten::Affine>> fills;
    std::vector<std::tuple<std::vector<flatten::PathEl>, flatten::Affine, flatten::StrokeStyle>> strokes;
};

std::vector<PagePaths> corpus_pages() {
    namespace li = lurra_interpret;
    std::vector<PagePaths> out;
    test_support::for_each_recorded_page({"graphics", "text"}, 3, [&](const std::string&, double pw, double ph,
                                                                       const li::device::RecordingDevice& dev) {
        PagePaths pp;
        const double s = 300.0 / 72;
        // Rounded up so a partly covered pixel still counts, and clamped so the cast to 16 bits
        // can't overflow. A page 595 points wide gives 2479.17, so 2480 pixels.
        pp.w = std::uint16_t(std::clamp(std::ceil(pw * s), 1.0, 65535.0));
        pp.h = std::uint16_t(std::clamp(std::ceil(ph * s), 1.0, 65535.0));
        for (const auto& call : dev.paints()) {
            auto path = test_support::recorded_path(call);
            flatten::Affine tr;
            // All six entries are scaled, the translation included: a shift of 72 points becomes
            // 300 pixels.
            for (int k = 0; k < 6; ++k) tr.m[k] = call.transform.m[k] * s;
            if (call.mode.kind == li::types::PathDrawMode::Kind::Stroke) {
                const auto st = test_support::recorded_style(call.mode.stroke);
                pp.strokes.emplace_back(std::move(path), tr, st);
            } else {
                pp.fills.emplace_back(std::move(path), tr);
            }
        }
        out.push_back(std::move(pp));
    });
    return out;
}

void BM_CorpusPages300(benchmark::State& state) {
    // Static, because the library may call this function several times with different iteration
    // counts, and the recording should happen once.
    static const auto pages = corpus_pages();
    if (pages.empty()) {
        state.SkipWithError("corpus not found");
        return;
    }
    using Clock = std::chrono::steady_clock;
    double t_flat = 0, t_strip = 0, t_wide = 0;
    const paint::Paint black = paint::PremulColor{{0, 0, 0, 1}, 0xff000000u};
    for (auto _ : state) {
        for (const auto& pp : pages) {
            // Made afresh for each page inside the loop. The total time includes this, but the
            // three stage counters don't.
            strip_generator::StripGenerator g(pp.w, pp.h, kLevelScalar);
            strip_generator::StripStorage s;
            coarse::Wide wide(pp.w, pp.h);
            auto run = [&](const std::vector<flatten::PathEl>& path, const flatten::Affine& tr,
                           const flatten::StrokeStyle* st) {
                const auto a = Clock::now();
                if (st) {
                    // The stroke is expanded before the transform, so the tolerance is divided by
                    // the scale: at 4.17 it is 0.06 path units, again about 0.25 pixels. The
                    // minimum of 1 prevents a division by zero when a quarter turn makes both
                    // entries 0.
                    const double sc = std::max({std::abs(tr.m[0]), std::abs(tr.m[3]), 1.0});
                    flatten::expand_stroke(path, *st, 0.25 / sc, g.stroke_ctx);
                    // expand_stroke leaves the outline in stroke_ctx.output, and from here on it
                    // is treated like a fill.
                    g.flatten(g.stroke_ctx.output, tr);
                } else {
                    g.flatten(path, tr);
                }
                const auto b = Clock::now();
                // Non-zero is used for every path, since PagePaths doesn't keep a fill rule.
                g.generate_with_clip({}, s, strip::FillRule::NonZero);
                const auto c = Clock::now();
                wide.generate(s.strips, black, {}, 0, nullptr, {});
                const auto d = Clock::now();
                t_flat += std::chrono::duration<double>(b - a).count();
                t_strip += std::chrono::duration<double>(c - b).count();
                t_wide += std::chrono::duration<double>(d - c).count();
            };
            for (const auto& [p, tr] : pp.fills) run(p, tr, nullptr);
            for (const auto& [p, tr, st] : pp.strokes) run(p, tr, &st);
        }
    }
    // The sums cover all iterations, so each counter is milliseconds for one pass over all pages,
    // not for one page.
    const double n = double(state.iterations());
    state.counters["flatten_ms"] = t_flat / n * 1e3;
    state.counters["tiles_strips_ms"] = t_strip / n * 1e3;
    state.counters["wide_ms"] = t_wide / n * 1e3;
    state.counters["pages"] = double(pages.size());
}
BENCHMARK(BM_CorpusPages300)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
