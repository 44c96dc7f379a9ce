/*
 * Checks clip intersection in three ways. Handwritten strip lists pin down the exact strips and
 * bytes that intersect() gives. Then pseudo-random shapes are drawn under several clips, and the
 * shortcut pass_inside_solid(), the plain intersection and StripGenerator's own clipping must
 * agree on each. The last test covers the control point box, including NaN and an empty path.
 */
#include "sprent/common/clip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "sprent/common/strip_generator.h"

namespace sprent_common::clip {
namespace {

using strip::Strip;
constexpr std::uint16_t kEnd = strip::kEndStripX;

// Owns the strips and bytes of a test list. ref() only points into them, so the List must outlive
// what it returns.
struct List {
    std::vector<Strip> strips;
    std::vector<std::uint8_t> alphas;
    StripsRef ref() const { return {strips, alphas}; }
};

TEST(ClipIntersect, RunsMeetRowByRow) {
    struct Case {
        const char* name;
        List a, b;
        std::vector<Strip> strips;
        std::vector<std::uint8_t> alphas;
    };
    std::vector<std::uint8_t> half16(16, 128), half32(32, 128), full16(16, 255);
    // Four columns of 128 under 128 give 64, as (16384 + 255) >> 8. Four more columns under a
    // solid run keep their 128.
    std::vector<std::uint8_t> want_products(16, 64);
    want_products.insert(want_products.end(), 16, 128);
    // In the first case a covers columns 0 to 4 and is solid from there on, while b covers 0 to 8.
    // The two overlaps touch at column 4, so one strip of 32 bytes comes out. In the second, both
    // are solid from column 12, so the end strip carries the fill flag and no other end strip
    // follows. An empty list gives not even an end strip.
    const Case cases[] = {
        {"partial under partial multiplies, a solid run passes bytes through",
         {{Strip::make(0, 0, 0, false), Strip::make(kEnd, 0, 16, true)}, half16},
         {{Strip::make(0, 0, 0, false), Strip::make(kEnd, 0, 32, false)}, half32},
         {Strip::make(0, 0, 0, false), Strip::make(kEnd, 0, 32, false)},
         want_products},
        {"two solid runs stay a solid gap",
         {{Strip::make(0, 0, 0, false), Strip::make(kEnd, 0, 16, true)}, full16},
         {{Strip::make(8, 0, 0, false), Strip::make(kEnd, 0, 16, true)}, half16},
         {Strip::make(8, 0, 0, false), Strip::make(kEnd, 0, 16, true)},
         half16},
        {"rows that do not meet give only the end strip",
         {{Strip::make(0, 0, 0, false), Strip::make(kEnd, 0, 16, false)}, half16},
         {{Strip::make(0, 8, 0, false), Strip::make(kEnd, 8, 16, false)}, half16},
         {Strip::make(kEnd, 0, 0, false)},
         {}},
        {"an empty list gives nothing", {}, {{Strip::make(0, 0, 0, false), Strip::make(kEnd, 0, 16, false)}, half16},
         {}, {}},
    };
    for (const auto& c : cases) {
        strip_generator::StripStorage out;
        intersect(kLevelScalar, c.a.ref(), c.b.ref(), out);
        EXPECT_EQ(out.strips, c.strips) << c.name;
        EXPECT_EQ(out.alphas, c.alphas) << c.name;
    }
}

std::vector<flatten::PathEl> ring(double x, double y, double r) {
    // The usual factor for drawing a quarter circle as one cubic curve. The triangle that follows
    // stays inside: its farthest corner lies about 0.64 r from the centre.
    const double k = 0.5523 * r;
    using flatten::PathEl;
    return {PathEl::move_to(x + r, y),
            PathEl::curve_to(x + r, y + k, x + k, y + r, x, y + r),
            PathEl::curve_to(x - k, y + r, x - r, y + k, x - r, y),
            PathEl::curve_to(x - r, y - k, x - k, y - r, x, y - r),
            PathEl::curve_to(x + k, y - r, x + r, y - k, x + r, y),
            PathEl::close(),
            PathEl::move_to(x - 0.4 * r, y + 0.3 * r),
            PathEl::line_to(x + 0.1 * r, y - 0.5 * r),
            PathEl::line_to(x + 0.5 * r, y + 0.4 * r),
            PathEl::close()};
}

std::vector<flatten::PathEl> box(double x0, double y0, double x1, double y1) {
    using flatten::PathEl;
    return {PathEl::move_to(x0, y0), PathEl::line_to(x1, y0), PathEl::line_to(x1, y1), PathEl::line_to(x0, y1),
            PathEl::close()};
}

// Glyph-like paths drawn under clips (rectangles with fractional edges, a
// ring, two rectangles side by side, an even-odd frame): where a path's
// strips pass through the clip untouched, the strips and bytes are the
// intersection's, and paths over a clip's edge or hole are intersected.
TEST(ClipIntersect, PathsInsideSolidRunsPassThrough) {
    using strip::FillRule;
    struct ClipCase {
        const char* name;
        std::vector<flatten::PathEl> path;
        FillRule rule;
    };
    // The two boxes leave half a pixel between 120.75 and 121.25, so a shape across that line does
    // not lie in one solid run.
    std::vector<flatten::PathEl> two = box(10.5, 12.25, 120.75, 240.5);
    const auto right = box(121.25, 12.25, 250.5, 240.5);
    two.insert(two.end(), right.begin(), right.end());
    // Both boxes run the same way round, so only the even-odd rule leaves the inner one empty;
    // under the nonzero rule it would be filled.
    std::vector<flatten::PathEl> frame = box(6.3, 5.7, 249.1, 251.4);
    const auto hole = box(60.5, 60.5, 180.25, 180.25);
    frame.insert(frame.end(), hole.begin(), hole.end());
    const ClipCase clips[] = {{"page rectangle", box(7.333, 9.667, 246.25, 250.125), FillRule::NonZero},
                              {"ring", ring(128, 128, 120), FillRule::NonZero},
                              {"two rectangles", two, FillRule::NonZero},
                              {"frame with a hole", frame, FillRule::EvenOdd}};
    // A fixed start makes each run draw the same shapes, so a failure can be repeated. The state
    // carries on from clip to clip, which gives each clip other shapes.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state](std::uint64_t n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Takes the high bits: with a modulus of 2^64 the low bits of such a generator repeat
        // after short periods.
        return (state >> 33) % n;
    };
    for (const ClipCase& c : clips) {
        strip_generator::StripGenerator maker(256, 256, kLevelScalar);
        strip_generator::StripStorage clip;
        maker.flatten(c.path, {});
        maker.generate_with_clip({}, clip, c.rule);
        std::uint64_t passed = 0, intersected = 0;
        for (int i = 0; i < 200; ++i) {
            // Centres lie anywhere from 0 up to 256 in steps of 1/64 and radii run from 1.5 to
            // 41.4375, so some shapes hang over the edge of the canvas or the clip.
            const double x = double(next(256 * 64)) / 64, y = double(next(256 * 64)) / 64;
            const double r = 1.5 + double(next(40 * 16)) / 16;
            strip_generator::StripGenerator g(256, 256, kLevelScalar);
            g.flatten(ring(x, y, r), {});
            strip_generator::StripStorage path;
            g.generate_with_clip({}, path, FillRule::NonZero);
            const StripsRef a{path.strips, path.alphas}, b{clip.strips, clip.alphas};
            // Into lists holding an earlier path's strips, as a page's are.
            strip_generator::StripStorage want, got;
            // Both targets start with 2 strips and 16 bytes, so new alpha indexes must count from
            // 16. A result that counted from 0 would pass with an empty target and fail here.
            for (auto* s : {&want, &got}) {
                s->strips = {Strip::make(0, 0, 0, false), Strip::make(kEnd, 0, 16, false)};
                s->alphas.assign(16, 7);
            }
            intersect(kLevelScalar, a, b, want);
            const bool passes = pass_inside_solid(a, b, got);
            if (passes) {
                ++passed;
                EXPECT_EQ(got.strips, want.strips) << c.name << " " << x << " " << y << " " << r;
                EXPECT_EQ(got.alphas, want.alphas) << c.name << " " << x << " " << y << " " << r;
            } else {
                ++intersected;
                // A refusal must leave the target as it was: the 2 strips and 16 bytes from above.
                EXPECT_EQ(got.strips.size(), 2u);
                EXPECT_EQ(got.alphas.size(), 16u);
            }
            // The generator takes the same way and counts it.
            strip_generator::StripGenerator h(256, 256, kLevelScalar);
            h.flatten(ring(x, y, r), {});
            strip_generator::StripStorage drawn;
            h.generate_with_clip({}, drawn, FillRule::NonZero, b);
            strip_generator::StripStorage direct;
            // Starts empty, as `drawn` does; `want` cannot serve here because its indexes are
            // shifted by the 16 bytes put in first.
            intersect(kLevelScalar, a, b, direct);
            EXPECT_EQ(drawn.strips, direct.strips) << c.name;
            EXPECT_EQ(drawn.alphas, direct.alphas) << c.name;
            EXPECT_EQ(h.passed_clips, passes ? 1u : 0u) << c.name;
        }
        // Guards the test itself: among the 200 shapes both ways must really occur, or the
        // comparisons above would prove little.
        EXPECT_GT(passed, 20u) << c.name;
        EXPECT_GT(intersected, 5u) << c.name;
    }
}

TEST(ClipIntersect, ControlPointBox) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    const auto empty = control_point_bbox({}, {});
    EXPECT_EQ(empty.x0, inf);
    EXPECT_EQ(empty.x1, -inf);
    const std::vector<flatten::PathEl> p = {flatten::PathEl::move_to(1, 2),
                                            flatten::PathEl::curve_to(nan, 5, 3, -1, 2, 2),
                                            flatten::PathEl::close()};
    // The transform doubles both axes and adds 10 to x: (1, 2) gives (12, 4), (3, -1) gives (16,
    // -2) and (2, 2) gives (14, 4). If the y of the NaN point were counted, y1 would be 10.
    const auto b = control_point_bbox(p, {{2, 0, 0, 2, 10, 0}});
    EXPECT_EQ(b.x0, 12);
    EXPECT_EQ(b.y0, -2);
    EXPECT_EQ(b.x1, 16);
    EXPECT_EQ(b.y1, 4);  // the NaN point maps to NaN on both axes (0 · NaN)
}

}  // namespace
}  // namespace sprent_common::clip
