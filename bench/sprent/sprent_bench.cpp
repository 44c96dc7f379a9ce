// The rasteriser's geometry stages on generated paths: flattening, tiles and
// strips, and wide-tile generation, each on a glyph-like outline repeated n
// times (time should grow linearly in n), and the wide-tile grid at two
// canvas sizes (the only working memory that grows with the canvas).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "sprent/common/coarse.h"
#include "sprent/common/strip_generator.h"

namespace {

using namespace sprent_common;
using flatten::PathEl;

// An "o"-like glyph outline of cubics, 40 px high, placed at (x, y).
void glyph(std::vector<PathEl>& p, double x, double y) {
    const double k = 0.5522847498;
    auto ring = [&](double r, bool cw) {
        const double s = cw ? -1 : 1;
        p.push_back(PathEl::move_to(x + r, y));
        p.push_back(PathEl::curve_to(x + r, y + s * k * r, x + k * r, y + s * r, x, y + s * r));
        p.push_back(PathEl::curve_to(x - k * r, y + s * r, x - r, y + s * k * r, x - r, y));
        p.push_back(PathEl::curve_to(x - r, y - s * k * r, x - k * r, y - s * r, x, y - s * r));
        p.push_back(PathEl::curve_to(x + k * r, y - s * r, x + r, y - s * k * r, x + r, y));
        p.push_back(PathEl::close());
    };
    ring(20, false);
    ring(13, true);
}

std::vector<PathEl> glyphs(int n) {
    std::vector<PathEl> p;
    for (int i = 0; i < n; ++i) glyph(p, 30 + (i % 20) * 45.0, 30 + (i / 20) * 45.0);
    return p;
}

void BM_FlattenTilesStrips(benchmark::State& state) {
    const auto path = glyphs(int(state.range(0)));
    strip_generator::StripGenerator g(1000, 1000, kLevelScalar);
    strip_generator::StripStorage s;
    for (auto _ : state) {
        g.flatten(path, {});
        g.generate_with_clip({}, s, strip::FillRule::NonZero);
        s.alphas.clear();
        benchmark::DoNotOptimize(s.strips.data());
    }
    state.counters["lines"] = double(g.line_buf.size());
}
BENCHMARK(BM_FlattenTilesStrips)->Arg(10)->Arg(100);

void BM_WideGenerate(benchmark::State& state) {
    const auto path = glyphs(int(state.range(0)));
    strip_generator::StripGenerator g(1000, 1000, kLevelScalar);
    strip_generator::StripStorage s;
    g.flatten(path, {});
    g.generate_with_clip({}, s, strip::FillRule::NonZero);
    const paint::Paint p = paint::PremulColor{{0, 0, 0, 1}, 0xff000000u};
    coarse::Wide w(1000, 1000);
    for (auto _ : state) {
        for (auto& t : w.tiles) t.cmds.clear();
        w.attrs.clear();
        w.generate(s.strips, p, {}, 0, nullptr, {});
    }
    state.counters["strips"] = double(s.strips.size());
}
BENCHMARK(BM_WideGenerate)->Arg(10)->Arg(100);

void BM_WideGrid(benchmark::State& state) {
    const auto side = std::uint16_t(state.range(0));
    for (auto _ : state) {
        coarse::Wide w(side, side);
        benchmark::DoNotOptimize(w.tiles.data());
    }
}
BENCHMARK(BM_WideGrid)->Arg(1000)->Arg(8000);

}  // namespace

BENCHMARK_MAIN();
