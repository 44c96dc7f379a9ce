// Every path filled or stroked on the first three pages of the corpus files
// in basic, graphics and text, taken with the interpreter's recording device,
// through flattening, tiles and strips at 72 and 300 dpi: no fault, and the
// summed coverage of each fill under both rules equals the area of its
// flattened polygon under that rule, clipped to the canvas, within 0.5% or
// 4 pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include <fmt/format.h>

#include "lurra/interpret/recording_device.h"
#include "sprent/common/fault.h"
#include "sprent/common/strip_generator.h"
#define SPRENT_TEST_SUPPORT_RECORDED
#include "sprent/common/test_support.h"
#include "testing/corpus.h"

namespace {

using namespace sprent_common;
namespace li = lurra_interpret;

constexpr std::size_t kPagesPerFile = 3;
constexpr double kDpis[] = {72, 300};

// Exact area of the flattened polygon under each rule, clipped to the canvas:
// bands between the lines' end-point heights (at most a quarter pixel high),
// in each the lines' crossings at mid-height sorted by x and swept for the
// winding. Between crossings of lines the midpoint rule is exact.
struct RuleAreas {
    double non_zero = 0, even_odd = 0;
};
RuleAreas polygon_areas(const std::vector<flatten::Line>& lines, double w, double h) {
    RuleAreas out;
    std::vector<double> ys;
    ys.reserve(2 * lines.size() + 2);
    for (const auto& l : lines) {
        ys.push_back(std::clamp<double>(l.p0.y, 0, h));
        ys.push_back(std::clamp<double>(l.p1.y, 0, h));
    }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    std::vector<std::size_t> order(lines.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto top = [&](std::size_t i) { return std::min<double>(lines[i].p0.y, lines[i].p1.y); };
    std::sort(order.begin(), order.end(), [&](auto a, auto b) { return top(a) < top(b); });
    std::vector<std::size_t> active;
    std::vector<std::pair<double, int>> xs;
    std::size_t next = 0;
    for (std::size_t k = 0; k + 1 < ys.size(); ++k) {
        const double y0 = ys[k], y1 = ys[k + 1];
        while (next < order.size() && top(order[next]) <= y0) active.push_back(order[next++]);
        std::erase_if(active, [&](std::size_t i) { return std::max<double>(lines[i].p0.y, lines[i].p1.y) <= y0; });
        const int parts = std::max(1, int(std::ceil((y1 - y0) * 4)));
        for (int q = 0; q < parts; ++q) {
            const double ya = y0 + (y1 - y0) * q / parts, yb = y0 + (y1 - y0) * (q + 1) / parts;
            const double ym = (ya + yb) / 2;
            xs.clear();
            for (std::size_t i : active) {
                const auto& l = lines[i];
                const double ly0 = l.p0.y, ly1 = l.p1.y;
                if (!((ly0 <= ym && ym < ly1) || (ly1 <= ym && ym < ly0))) continue;
                const double x = l.p0.x + (ym - ly0) * (double(l.p1.x) - l.p0.x) / (ly1 - ly0);
                xs.push_back({x, ly1 > ly0 ? -1 : 1});
            }
            std::sort(xs.begin(), xs.end());
            int wind = 0;
            for (std::size_t j = 0; j + 1 < xs.size(); ++j) {
                wind += xs[j].second;
                const double xa = std::clamp(xs[j].first, 0.0, w), xb = std::clamp(xs[j + 1].first, 0.0, w);
                const double span = (xb - xa) * (yb - ya);
                if (wind != 0) out.non_zero += span;
                if (wind & 1) out.even_odd += span;
            }
        }
    }
    return out;
}

// Fills over the bar, each with its cause; a listed fill that agrees fails.
// Coverage sums signed area per pixel before the rule is applied, so a pixel
// holding parts of one path at two different windings (edges doubling back
// on themselves) gets the rule of the summed winding, not the area of each
// part. Measured against 32 × 32 supersampled coverage of the same lines:
// every pixel off by more than 0.02 holds two windings; path 4 even-odd is
// 6.6 pixels over (6.5 of them in 27 such pixels), path 7 non-zero 14.8 over
// (14.5 in 100), path 7 even-odd 29.6 over (29.3 in 112); no other pixel of
// either path is off by more than 0.02.
constexpr const char* kPixelOverlap = "two windings within single pixels: coverage takes the rule of their sum";
const std::map<std::string, const char*> kExcused = {
    {"basic/pdfcpu_T6.pdf page 1 at 72 dpi, path 4: even-odd", kPixelOverlap},
    {"basic/pdfcpu_T6.pdf page 1 at 72 dpi, path 7: non-zero", kPixelOverlap},
    {"basic/pdfcpu_T6.pdf page 1 at 72 dpi, path 7: even-odd", kPixelOverlap},
};

struct Tally {
    std::size_t files = 0, pages = 0, fills = 0, strokes = 0, simple = 0, excused = 0;
    std::vector<std::string> problems;
};

void check_page(const lurra_interpret::device::RecordingDevice& dev, double pw, double ph, const std::string& where,
                Tally& t) {
    ++t.pages;
    for (double dpi : kDpis) {
        const double s = dpi / 72;
        const auto w = static_cast<std::uint16_t>(std::clamp(std::ceil(pw * s), 1.0, 8000.0));
        const auto h = static_cast<std::uint16_t>(std::clamp(std::ceil(ph * s), 1.0, 8000.0));
        strip_generator::StripGenerator g(w, h, kLevelScalar);
        strip_generator::StripStorage nz, eo;
        std::size_t call_index = 0;
        for (const auto& call : dev.paints()) {
            ++call_index;
            const auto path = test_support::recorded_path(call);
            flatten::Affine tr;
            for (int k = 0; k < 6; ++k) tr.m[k] = call.transform.m[k] * s;
            try {
                if (call.mode.kind == li::types::PathDrawMode::Kind::Stroke) {
                    ++t.strokes;
                    const auto st = test_support::recorded_style(call.mode.stroke);
                    const double scale = std::max({std::abs(tr.m[0]), std::abs(tr.m[3]), 1.0});
                    flatten::expand_stroke(path, st, 0.25 / scale, g.stroke_ctx);
                    g.flatten(g.stroke_ctx.output, tr);
                    g.generate_with_clip({}, nz, strip::FillRule::NonZero);
                    nz.alphas.clear();
                    continue;
                }
                ++t.fills;
                g.flatten(path, tr);
                g.generate_with_clip({}, nz, strip::FillRule::NonZero);
                g.generate_with_clip({}, eo, strip::FillRule::EvenOdd);
            } catch (const InternalFault& f) {
                t.problems.push_back(fmt::format("{} at {} dpi: {}", where, dpi, f.what()));
                continue;
            }
            const double a_nz = test_support::covered_pixels(nz.strips, nz.alphas, w);
            const double a_eo = test_support::covered_pixels(eo.strips, eo.alphas, w);
            nz.alphas.clear();
            eo.alphas.clear();
            const auto ref = polygon_areas(g.line_buf, w, h);
            ++t.simple;
            for (const auto& [rule, ours, want] : {std::tuple{"non-zero", a_nz, ref.non_zero},
                                                   std::tuple{"even-odd", a_eo, ref.even_odd}}) {
                const auto key = fmt::format("{} at {} dpi, path {}: {}", where, dpi, call_index, rule);
                const bool over = std::abs(ours - want) > std::max(4.0, 0.005 * want);
                const bool listed = kExcused.contains(key);
                if (over && !listed)
                    t.problems.push_back(fmt::format("{} coverage {:.1f} against polygon area {:.1f}", key, ours, want));
                if (listed) {
                    ++t.excused;
                    if (!over) t.problems.push_back(fmt::format("{} now agrees; unlist it", key));
                }
            }
        }
    }
}

TEST(GeometryCorpus, PathsOfTheFirstPagesCoverTheirArea) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    Tally t;
    t.files = test_support::for_each_recorded_page(
        {"basic", "graphics", "text"}, kPagesPerFile,
        [&](const std::string& where, double pw, double ph, const auto& dev) { check_page(dev, pw, ph, where, t); });
    std::printf("%zu files, %zu pages; %zu fills compared under both rules (%zu listed), %zu strokes expanded\n",
                t.files, t.pages, t.simple, t.excused, t.strokes);
    for (const auto& p : t.problems) ADD_FAILURE() << p;
}

}  // namespace
