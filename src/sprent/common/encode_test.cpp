/*
 * Checks the encoding of gradients and images by calling encode_into with a fresh paint list and
 * inspecting both the returned paint and the stored entry. Most tests run a table of cases and
 * print the case with a failure. Expected values are worked out from the geometry, so a change to
 * a tolerance, table size or matrix layout shows up here. The gradient tests cover fallback
 * colours, ranges and tables, alpha handling, radial kinds and transforms; the image tests cover
 * quality, opacity and refusal.
 */
#include "sprent/common/encode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "sprent/common/fault.h"

namespace sprent_common::encode {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
const std::array<float, 4> kRed{1, 0, 0, 1};
const std::array<float, 4> kBlue{0, 0, 1, 1};

// The line starts at the origin, and the default end gives it a length well above the degenerate
// tolerance.
Gradient linear(std::vector<ColorStop> stops, PathPoint end = {10, 0}) {
    Gradient g;
    g.kind = LinearGeometry{{0, 0}, end};
    g.stops = std::move(stops);
    return g;
}

// Both stops are opaque, so an opacity flag on the result can come only from the geometry.
Gradient radial(PathPoint c0, float r0, PathPoint c1, float r1) {
    Gradient g;
    g.kind = RadialGeometry{c0, r0, c1, r1};
    g.stops = {{0, kRed}, {1, kBlue}};
    return g;
}

// The size check only records a failure; at(0) then throws on an empty list. The reference lives
// as long as the caller's vector is not changed.
const EncodedGradient& only_gradient(const std::vector<EncodedPaint>& paints) {
    EXPECT_EQ(paints.size(), 1u);
    return std::get<EncodedGradient>(paints.at(0));
}

TEST(GradientEncoding, DegenerateGradientsBecomeTheirFirstStopsColour) {
    // The end angle lies below the start angle here; the copy below sets both to 1 to reach the
    // case of no angle.
    Gradient sweep_back;
    sweep_back.kind = SweepGeometry{{5, 5}, 1.0f, 0.5f};
    sweep_back.stops = {{0, kRed}, {1, kBlue}};
    Gradient sweep_equal = sweep_back;
    sweep_equal.kind = SweepGeometry{{5, 5}, 1.0f, 1.0f};
    struct Case {
        const char* name;
        Gradient g;
        // The colour as one 32-bit word with alpha in the top byte and red in the lowest, so
        // opaque red is 0xff0000ff and opaque black 0xff000000.
        std::uint32_t packed;
    } cases[] = {
        {"no stops", linear({}), 0xff000000u},
        {"one stop", linear({{0.4f, kRed}}), 0xff0000ffu},
        {"decreasing offsets", linear({{0.6f, kRed}, {0.4f, kBlue}}), 0xff0000ffu},
        {"offset past one", linear({{0, kRed}, {1.5f, kBlue}}), 0xff0000ffu},
        {"NaN offset", linear({{0, kRed}, {kNaN, kBlue}}), 0xff0000ffu},
        {"linear ends together", linear({{0, kRed}, {1, kBlue}}, {5e-7, 0}), 0xff0000ffu},
        {"negative radius", radial({0, 0}, -1, {5, 0}, 3), 0xff0000ffu},
        {"equal circles", radial({2, 2}, 3, {2, 2}, 3), 0xff0000ffu},
        {"sweep ends before it starts", sweep_back, 0xff0000ffu},
        {"sweep of no angle", sweep_equal, 0xff0000ffu},
    };
    for (const auto& c : cases) {
        std::vector<EncodedPaint> paints;
        const auto p = encode_into(c.g, paints, {});
        // Stops the test here if an index came back, as the std::get below would throw.
        ASSERT_TRUE(std::holds_alternative<paint::PremulColor>(p)) << c.name;
        EXPECT_EQ(std::get<paint::PremulColor>(p).premul_u8, c.packed) << c.name;
        // A fallback colour must leave no entry behind, or later indices would shift.
        EXPECT_TRUE(paints.empty()) << c.name;
    }
}

TEST(GradientEncoding, StopsNormaliseIntoRangesAndTableSizes) {
    struct Case {
        std::vector<float> offsets;
        // Counted after padding: offsets 0.3 and 0.7 gain stops at 0 and 1 and so make three
        // ranges.
        std::size_t ranges;
        std::size_t lut;
    } cases[] = {
        {{0.3f, 0.7f}, 3, 1024},      // both ends repeated
        {{0, 1}, 1, 256},             //
        {{0, 0.5f, 1}, 2, 512},       //
        {{0, 0.001f, 1}, 2, 1024},    // ⌈1/0.001⌉ raised to a power of two
        {{0, 0.0001f, 1}, 2, 4096},   // capped
        {{0, 0.5f, 0.5f, 1}, 3, 4096} // a hard edge is a range of no width
    };
    for (const auto& c : cases) {
        std::vector<ColorStop> stops;
        for (float o : c.offsets) stops.push_back({o, kRed});
        // Only the last stop differs in colour. Ranges between equal colours are still kept, so
        // the counts depend on the offsets alone.
        stops.back().color = kBlue;
        std::vector<EncodedPaint> paints;
        const auto p = encode_into(linear(stops), paints, {});
        EXPECT_EQ(std::get<paint::IndexedPaint>(p).index, 0u);
        const auto& g = only_gradient(paints);
        EXPECT_EQ(g.ranges.size(), c.ranges) << c.offsets.size();
        EXPECT_EQ(determine_lut_size(g.ranges), c.lut) << c.offsets[1];
        EXPECT_EQ(g.stops.size(), c.offsets.size());  // the stops before normalisation
        // Encoding alone builds no table. This has to be checked before the first u8_lut call,
        // which creates one and keeps it.
        EXPECT_FALSE(g.has_u8_lut());
        EXPECT_EQ(g.u8_lut(kLevelScalar).lut.size(), c.lut);
        // The scale is one less than the entry count because the last entry stands for t = 1.
        EXPECT_EQ(g.u8_lut(kLevelScalar).scale, float(c.lut - 1));
        EXPECT_FALSE(g.has_f32_lut());  // only the table asked for is built
    }
}

TEST(GradientEncoding, RampsInterpolateWithStraightOrPremultipliedAlpha) {
    // Opaque red to transparent blue at t = 0.5.
    const std::vector<ColorStop> stops = {{0, {1, 0, 0, 1}}, {1, {0, 0, 1, 0}}};
    struct Case {
        bool premultiplied;
        // Straight: the halfway colour (0.5, 0, 0.5) is multiplied by alpha 0.5, giving 0.25 in
        // red and blue. Premultiplied: the transparent blue is already zero, so half of the red
        // remains and no blue appears.
        std::array<float, 4> mid;
    } cases[] = {{false, {0.25f, 0, 0.25f, 0.5f}}, {true, {0.5f, 0, 0, 0.5f}}};
    for (const auto& c : cases) {
        const auto ranges = encode_stops(stops, 0, 0, c.premultiplied);
        ASSERT_EQ(ranges.size(), 1u);
        std::array<float, 4> v;
        // Evaluates the ramp by hand in the order fill_lut uses, with the multiplication by alpha
        // after the interpolation.
        for (std::size_t i = 0; i < 4; ++i) v[i] = ranges[0].bias[i] + ranges[0].scale[i] * 0.5f;
        if (ranges[0].unpremultiplied)
            for (std::size_t i = 0; i < 3; ++i) v[i] *= v[3];
        for (std::size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(v[i], c.mid[i]) << c.premultiplied << i;
        // No entry of either table has a colour above its alpha.
        Gradient g = linear(stops);
        g.premultiplied_interpolation = c.premultiplied;
        std::vector<EncodedPaint> paints;
        encode_into(g, paints, {});
        const auto& e = only_gradient(paints);
        // The transparent last stop alone is enough to set the flag.
        EXPECT_TRUE(e.has_opacities);
        for (const auto& px : e.u8_lut(kLevelScalar).lut)
            for (std::size_t i = 0; i < 3; ++i) ASSERT_LE(px[i], px[3]);
        for (const auto& px : e.f32_lut(kLevelScalar).lut)
            for (std::size_t i = 0; i < 3; ++i) ASSERT_LE(px[i], px[3]);
        // The table ends land on the stops themselves: full red at t = 0 and zero alpha at t = 1.
        EXPECT_EQ(e.u8_lut(kLevelScalar).lut.front()[0], 255);
        EXPECT_EQ(e.u8_lut(kLevelScalar).lut.back()[3], 0);
    }
}

TEST(GradientEncoding, RadialKindsAndTheirUndefinedRegions) {
    struct Case {
        const char* name;
        Gradient g;
        // Compared with the index of the RadialKind variant, so reordering its alternatives breaks
        // these cases.
        std::size_t radial_kind;  // 0 concentric, 1 strip, 2 focal
        // For the focal cases this follows fr1. Radii 1 and 5 at distance 1 give 4, above 1 and
        // defined throughout; radii 1 and 2 at distance 10 give 0.2 / 2 = 0.1, so part of the
        // plane has no colour.
        bool undefined;
    } cases[] = {
        {"centres within 2^-12", radial({0, 0}, 1, {0.0002, 0}, 5), 0, false},
        {"equal radii", radial({0, 0}, 2, {6, 0}, 2), 1, true},
        {"start inside end", radial({0, 0}, 1, {1, 0}, 5), 2, false},
        {"circles apart", radial({0, 0}, 1, {10, 0}, 2), 2, true},
    };
    for (const auto& c : cases) {
        std::vector<EncodedPaint> paints;
        encode_into(c.g, paints, {});
        const auto& g = only_gradient(paints);
        const auto& r = std::get<RadialKind>(g.kind);
        EXPECT_EQ(r.index(), c.radial_kind) << c.name;
        EXPECT_EQ(g.has_undefined, c.undefined) << c.name;
        EXPECT_EQ(g.has_opacities, c.undefined) << c.name;  // the stops are opaque
    }
    // An end radius of 0 exchanges the circles.
    std::vector<EncodedPaint> paints;
    // Divided by the distance 2 the radii are 2 and 0, which puts the focal point at 2 / (2 - 0) =
    // 1 and triggers the exchange. Afterwards it is set to exactly 0, so an exact comparison
    // holds.
    encode_into(radial({0, 0}, 4, {2, 0}, 0), paints, {});
    const auto& f = std::get<KindFocal>(std::get<RadialKind>(only_gradient(paints).kind));
    EXPECT_TRUE(f.focal_data.is_swapped);
    EXPECT_EQ(f.focal_data.focal_x, 0.0f);
}

TEST(GradientEncoding, TransformMapsDevicePixelsIntoGradientSpace) {
    // A linear gradient from (10, 0) to (30, 0) drawn under a scale by 2:
    // device x 20 is its start, 60 its end.
    Gradient g;
    g.kind = LinearGeometry{{10, 0}, {30, 0}};
    g.stops = {{0, kRed}, {1, kBlue}};
    std::vector<EncodedPaint> paints;
    encode_into(g, paints, Affine{{2, 0, 0, 2, 0, 0}});
    const auto& e = only_gradient(paints);
    // The y values differ on purpose: for a horizontal gradient they must not affect x.
    EXPECT_DOUBLE_EQ(e.transform.apply({20, 7}).x, 0);
    EXPECT_DOUBLE_EQ(e.transform.apply({60, 3}).x, 1);
    // One device pixel is half a paint unit, and the line is 20 units long, so a step is 0.5 / 20.
    EXPECT_DOUBLE_EQ(e.x_advance[0], 1.0 / 40);
    EXPECT_DOUBLE_EQ(e.y_advance[0], 0);
    // Sweeps translate by the centre.
    Gradient s;
    s.kind = SweepGeometry{{5, 6}, 0, float(2 * std::numbers::pi)};
    s.stops = g.stops;
    // This append may reallocate the vector, so the reference e must not be read after it.
    encode_into(s, paints, {});
    const auto& es = std::get<EncodedGradient>(paints[1]);
    EXPECT_DOUBLE_EQ(es.transform.apply({5, 6}).x, 0);
    // The angles are held in f32, hence a tolerance instead of an exact match with the f64 value.
    EXPECT_NEAR(std::get<KindSweep>(es.kind).inv_angle_delta, 1 / (2 * std::numbers::pi), 1e-7);
}

TEST(ImageEncoding, QualityOpacityAndAdvances) {
    auto opaque = std::make_shared<pixmap::Pixmap>(2, 2);
    // Set while the pixmap is still reachable as non-const; the brush holds it as a pointer to
    // const. With an opaque source, a true flag in the results can come only from the tint.
    opaque->may_have_opacities = false;
    struct Case {
        const char* name;
        Affine t;
        std::uint8_t quality;
        ImageTint tint;
        // Drops from medium to low only for a whole-pixel shift. The offset 2.9999 is within 2^-12
        // of 3 but below it, so medium stays.
        std::uint8_t want_quality;
        // A tint alpha of 0.5 counts with the multiply mode and is ignored with kTintNone.
        bool want_opacities;
    } cases[] = {
        {"integer translation", {{1, 0, 0, 1, 10, 20}}, kQualityMedium, {}, kQualityLow, false},
        {"half-pixel translation", {{1, 0, 0, 1, 10.5, 20}}, kQualityMedium, {}, kQualityMedium, false},
        {"just below an integer", {{1, 0, 0, 1, 2.9999, 0}}, kQualityMedium, {}, kQualityMedium, false},
        {"high stays high", {{1, 0, 0, 1, 0, 0}}, kQualityHigh, {}, kQualityHigh, false},
        {"multiply tint of alpha 0.5", {}, kQualityLow, {{1, 1, 1, 0.5f}, kTintMultiply}, kQualityLow, true},
        {"no tint of alpha 0.5", {}, kQualityLow, {{1, 1, 1, 0.5f}, kTintNone}, kQualityLow, false},
    };
    for (const auto& c : cases) {
        ImageBrush b;
        b.source = std::shared_ptr<const pixmap::Pixmap>(opaque);
        b.quality = c.quality;
        std::vector<EncodedPaint> paints;
        const auto p = encode_into(b, paints, c.t, c.tint);
        EXPECT_EQ(std::get<paint::IndexedPaint>(p).index, 0u) << c.name;
        const auto& e = std::get<EncodedImage>(paints.at(0));
        EXPECT_EQ(e.quality, c.want_quality) << c.name;
        EXPECT_EQ(e.may_have_opacities, c.want_opacities) << c.name;
    }
    // A rotation by a quarter turn: the inverse maps device (0, 5) to image
    // (5, 0), and the advances are its columns.
    ImageBrush b;
    // A registered image carries its own opacity flag, so this also covers the other branch of the
    // source variant.
    b.source = paint::RegisteredImage{7, false};
    std::vector<EncodedPaint> paints;
    encode_into(b, paints, Affine{{0, 1, -1, 0, 0, 0}}, {});
    const auto& e = std::get<EncodedImage>(paints.at(0));
    const auto q = e.transform.apply({0, 5});
    EXPECT_DOUBLE_EQ(q.x, 5);
    EXPECT_DOUBLE_EQ(q.y, 0);
    // The inverse of the quarter turn has the linear part {0, -1, 1, 0}: one pixel right moves by
    // (0, -1) in the image and one pixel down by (1, 0).
    EXPECT_DOUBLE_EQ(e.x_advance[1], -1);
    EXPECT_DOUBLE_EQ(e.y_advance[0], 1);
    EXPECT_FALSE(e.may_have_opacities);
}

TEST(ImageEncoding, OpacityIsRefusedBeforeAnythingIsAppended) {
    ImageBrush b;
    b.source = paint::RegisteredImage{1, true};
    // NaN belongs here because the check is "not equal to 1", not a range test.
    for (float alpha : {0.5f, kNaN}) {
        b.alpha = alpha;
        std::vector<EncodedPaint> paints;
        try {
            encode_into(b, paints, {}, {});
            // Reached only if encode_into returns normally.
            FAIL();
        } catch (const InternalFault& f) {
            EXPECT_STREQ(f.what(), "not implemented: Applying opacity to image commands");
        }
        // The fault must come before the append, so the caller's list is unchanged after the
        // exception.
        EXPECT_TRUE(paints.empty());
    }
}

}  // namespace
}  // namespace sprent_common::encode
