// Gradient and image paints through the fine stage and the render context.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "sprent/common/encode.h"
#include "sprent/common/fault.h"
#include "sprent/cpu/fine.h"
#include "sprent/cpu/fine/common/gradient.h"
#include "sprent/cpu/fine/common/image.h"
#include "sprent/cpu/fine/lowp/image.h"
#include "sprent/cpu/render.h"

namespace sprent_cpu::fine {
namespace {

namespace sc = sprent_common;
namespace enc = sprent_common::encode;
using Px = std::array<std::uint8_t, 4>;
// Serves both as an input and as the expected value for an undefined result. NaN compares unequal
// to itself, so expectations holding it need std::isnan rather than an equality check.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Pixel (column, row) of a tile buffer.
Px tile_px(std::span<const std::uint8_t> tile, std::size_t col, std::size_t row) {
    // Tile buffers run down the columns: 16 bytes hold one column of four RGBA pixels. Column 1,
    // row 2 starts at byte 16 + 8 = 24.
    const auto* p = &tile[16 * col + 4 * row];
    return {p[0], p[1], p[2], p[3]};
}

// A gradient whose first pixel's centre (0.5, 0.5) lands on (x, y).
enc::EncodedGradient at_point(enc::EncodedKind kind, double x, double y) {
    enc::EncodedGradient g;
    g.kind = kind;
    // Sampling starts at (0.5, 0.5), so the translation takes that half pixel off again: for x = 3
    // it is 2.5, and 0.5 + 2.5 = 3.
    g.transform = enc::Affine{{1, 0, 0, 1, x - 0.5, y - 0.5}};
    return g;
}

float t_at(const enc::EncodedKind& kind, double x, double y) {
    // Eight values make two columns of four rows. Only the first belongs to the requested point;
    // the others depend on the advances, which at_point leaves at their defaults.
    std::array<float, 8> t;
    common::gradient::calculate_t_vals(at_point(kind, x, y), 0.5, 0.5, t);
    return t[0];
}

TEST(GradientPositions, ParameterByKind) {
    // The factor 1/2π turns an angle into a fraction of a turn. With y pointing down the parameter
    // grows from east through south, so (0, 1) gives 0.25.
    const enc::KindSweep sweep{0, float(1 / (2 * std::numbers::pi))};
    enc::FocalData on_circle;
    on_circle.fr1 = 1;
    // With the focal point on the circle the expected value is (x² + y²) / x: the point (2, 2)
    // gives 8 / 2 = 4. At x = −1 that quotient is negative, and the parameter is undefined.
    const enc::EncodedKind focal = enc::RadialKind{enc::KindFocal{on_circle, 1, 0}};
    // The 4 is compared with y²: the parameter is x + √(4 − y²), so (1, 1) gives 1 + √3, while y =
    // 3 leaves a negative root and hence NaN.
    const enc::EncodedKind strip = enc::RadialKind{enc::KindStrip{4}};
    struct Case {
        const char* name;
        enc::EncodedKind kind;
        double x, y;
        float t;  // NaN: undefined
    } cases[] = {
        {"linear", enc::KindLinear{}, 0.3, 9, 0.3f},
        {"sweep east", sweep, 1, 0, 0},
        {"sweep south", sweep, 0, 1, 0.25f},
        {"sweep west", sweep, -1, 0, 0.5f},
        {"sweep north", sweep, 0, -1, 0.75f},
        {"sweep diagonal", sweep, 1, 1, 0.125f},
        {"sweep back diagonal", sweep, -1, -1, 0.625f},
        {"sweep centre", sweep, 0, 0, 0},
        {"concentric", enc::RadialKind{enc::KindRadial{0.5f, 2}}, 3, 4, 10.5f},
        {"strip inside", strip, 1, 1, 1 + std::sqrt(3.0f)},
        {"strip outside", strip, 0, 3, kNaN},
        {"focal on circle behind", focal, -1, 0.5, kNaN},
        {"focal on circle ahead", focal, 2, 2, 4},
    };
    // NaN expectations take their own branch because EXPECT_NEAR fails whenever either side is
    // NaN. The sweep centre is listed with 0, not NaN: the angle at the origin has no direction,
    // yet it must still yield a usable parameter.
    for (const auto& c : cases) {
        const float t = t_at(c.kind, c.x, c.y);
        if (std::isnan(c.t))
            EXPECT_TRUE(std::isnan(t)) << c.name << " " << t;
        else
            EXPECT_NEAR(t, c.t, 1e-3) << c.name;
    }
}

TEST(GradientPositions, RowsAndColumnsStepFromThePixelCentre) {
    // From (0, 0) to (256, 0): column 0 samples 0.5 / 256; every row of a
    // column shares its t; column j adds j / 256.
    enc::Gradient g;
    g.kind = enc::LinearGeometry{{0, 0}, {256, 0}};
    g.stops = {{0, {1, 0, 0, 1}}, {1, {0, 0, 1, 1}}};
    std::vector<enc::EncodedPaint> paints;
    enc::encode_into(g, paints, {});
    // Sixteen values are four columns of four rows, indexed 4 · col + row. Column 3 expects 3.5 /
    // 256 in all its rows, because the gradient line is horizontal.
    std::array<float, 16> t;
    common::gradient::calculate_t_vals(std::get<enc::EncodedGradient>(paints[0]), 0.5, 0.5, t);
    for (std::size_t col = 0; col < 4; ++col)
        for (std::size_t row = 0; row < 4; ++row) EXPECT_FLOAT_EQ(t[4 * col + row], (col + 0.5f) / 256) << col;
}

TEST(GradientPositions, ExtendModes) {
    // Repeat yields values in [0, 1), so 1 and 2 both become 0. For −1e-9 the plain fraction
    // rounds to 1.0 in float and has to be brought back to 0. Reflect has period 2: 1.5 folds to
    // 0.5, 1 stays 1 and 2 returns to 0.
    struct Case {
        std::uint8_t mode;
        float t, want;
    } cases[] = {
        {enc::kExtendPad, 1, 1},         {enc::kExtendPad, 1.5f, 1},       {enc::kExtendPad, -0.2f, 0},
        {enc::kExtendPad, kNaN, 0},      {enc::kExtendRepeat, -0.25f, 0.75f}, {enc::kExtendRepeat, 2, 0},
        {enc::kExtendRepeat, 1, 0},      {enc::kExtendRepeat, -1e-9f, 0},  {enc::kExtendReflect, 1.5f, 0.5f},
        {enc::kExtendReflect, 0.5f, 0.5f}, {enc::kExtendReflect, 2, 0},    {enc::kExtendReflect, 1, 1},
        {enc::kExtendReflect, -0.5f, 0.5f}, {enc::kExtendReflect, kNaN, 0},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(common::gradient::extend(c.mode, c.t), c.want) << int(c.mode) << " " << c.t;
    // Repeat passes NaN through where pad and reflect turn it into 0, so code after extend cannot
    // rely on one answer for an undefined parameter. This case stands apart because
    // EXPECT_FLOAT_EQ cannot match NaN.
    EXPECT_TRUE(std::isnan(common::gradient::extend(enc::kExtendRepeat, kNaN)));
}

render::RenderContext gradient_context(std::uint16_t w, std::uint16_t h, enc::Gradient g) {
    render::RenderContext c(w, h);
    c.set_paint(std::move(g));
    return c;
}

std::vector<std::uint8_t> render_all(render::RenderContext& c, const render::Resources& res = {}) {
    // The buffer starts as 0xAA so that a pixel the renderer fails to write is noticed: tests that
    // expect (0, 0, 0, 0) outside the painted area pass only if rendering overwrites those bytes.
    std::vector<std::uint8_t> buf(std::size_t(c.width) * c.height * 4, 0xAA);
    c.render_to_buffer(res, buf, c.width, c.height, 0);
    return buf;
}

Px px(const std::vector<std::uint8_t>& buf, std::size_t w, std::size_t x, std::size_t y) {
    // Rendered buffers run along the rows, unlike the tiles read by tile_px. In a width of 256,
    // pixel (128, 3) starts at byte (3 · 256 + 128) · 4 = 3584.
    const auto* p = buf.data() + (y * w + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

TEST(GradientPaint, LinearRampSamplesPixelCentresInTheByteTable) {
    enc::Gradient g;
    g.kind = enc::LinearGeometry{{0, 0}, {256, 0}};
    g.stops = {{0, {1, 0, 0, 1}}, {1, {0, 0, 1, 1}}};
    auto c = gradient_context(256, 4, g);
    // Both fills cover the same area with opaque colours, so the second leaves the expected pixels
    // unchanged and serves only to show that a second encoded paint is added.
    c.fill_rect(0, 0, 256, 4);
    c.fill_rect(0, 0, 256, 4);
    ASSERT_EQ(c.encoded_paints.size(), 2u);  // every use encodes anew
    const auto buf = render_all(c);
    // 256 entries, entry k = (255 − k, 0, k, 255); pixel x takes entry
    // ⌊(x + 0.5)/256 · 255⌋.
    EXPECT_EQ(px(buf, 256, 0, 0), (Px{255, 0, 0, 255}));
    // 128.5 / 256 · 255 is 127.998, which truncates to entry 127, that is (128, 0, 127). Rounding
    // to nearest would pick entry 128 and fail here.
    EXPECT_EQ(px(buf, 256, 128, 3), (Px{128, 0, 127, 255}));
    EXPECT_EQ(px(buf, 256, 255, 2), (Px{1, 0, 254, 255}));
    const auto& e = std::get<enc::EncodedGradient>(c.encoded_paints[0]);
    // This ramp is defined everywhere and carries the byte table alone. The strip gradient in the
    // next test, which has undefined rows, is expected to carry a float table.
    EXPECT_TRUE(e.has_u8_lut());
    EXPECT_FALSE(e.has_f32_lut());
}

TEST(GradientPaint, UndefinedRegionsAreTransparent) {
    // A strip of radius 1 around y = 2 from x = −100 to x = 100: rows whose
    // centre lies outside the band stay transparent under every extend mode.
    for (std::uint8_t mode : {enc::kExtendPad, enc::kExtendRepeat, enc::kExtendReflect}) {
        enc::Gradient g;
        // Equal radii with different centres make the strip kind. The band spans y = 1 to 3: the
        // centre of row 2 (2.5) is inside, those of rows 0 (0.5) and 6 (6.5) are outside.
        g.kind = enc::RadialGeometry{{-100, 2}, 1, {100, 2}, 1};
        g.extend = mode;
        g.stops = {{0, {1, 0, 0, 1}}, {1, {0, 0, 1, 1}}};
        auto c = gradient_context(256, 8, g);
        c.fill_rect(0, 0, 256, 8);
        const auto buf = render_all(c);
        // Pad and reflect map a NaN parameter to 0, which would paint the first stop's red.
        // Transparent rows in those modes therefore mean that undefined pixels are recognised
        // apart from the extended value.
        EXPECT_EQ(px(buf, 256, 10, 6), (Px{0, 0, 0, 0})) << int(mode);
        EXPECT_EQ(px(buf, 256, 10, 0), (Px{0, 0, 0, 0})) << int(mode);
        EXPECT_EQ(px(buf, 256, 10, 2)[3], 255) << int(mode);
        EXPECT_TRUE(std::get<enc::EncodedGradient>(c.encoded_paints[0]).has_f32_lut());
    }
}

TEST(GradientPaint, RadialParameterIsTheLargestCircleThroughThePixel) {
    // Black to white; pixel centre p lies on the circle of parameter t with
    // centre c0 + t·(c1 − c0) and radius r0 + t·(r1 − r0).
    struct Case {
        const char* name;
        enc::RadialGeometry geom;
        // The centre of pixel (12, 22) is (12.5, 22.5). At t = 0.9401 the circle has its centre at
        // x = 24 + 12t = 35.28 and radius 4 + 22t = 24.68, which is the distance to that point;
        // 0.9401 · 255 = 239.7 truncates to 239.
        std::size_t x, y;
        std::uint8_t grey;  // ⌊t · 255⌋ through the 256-entry table
    } cases[] = {
        {"concentric", {{32, 32}, 0, {32, 32}, 28}, 16, 9, 248},          // t = 27.32 / 28
        {"two circles", {{24, 32}, 4, {36, 32}, 26}, 12, 22, 239},        // t = 0.9401
        {"inside the start circle", {{24, 32}, 4, {36, 32}, 26}, 24, 32, 0},  // t = −0.10, padded
    };
    for (const auto& c : cases) {
        enc::Gradient g;
        g.kind = c.geom;
        g.stops = {{0, {0, 0, 0, 1}}, {1, {1, 1, 1, 1}}};
        auto ctx = gradient_context(64, 64, g);
        ctx.fill_rect(0, 0, 64, 64);
        const auto buf = render_all(ctx);
        EXPECT_EQ(px(buf, 64, c.x, c.y), (Px{c.grey, c.grey, c.grey, 255})) << c.name;
    }
}

TEST(GradientPaint, FocalOnTheEndCircleLeavesTheBackTransparent) {
    // Start circle of radius 0 on the end circle's rim: the gradient is
    // undefined behind the focal point (device x < 100).
    enc::Gradient g;
    // The centres are 50 apart, equal to the end radius. For an offset (dx, dy) from the focal
    // point, t = (dx² + dy²) / (100 · dx). Pixel 150 has dx = 50.5 and t of about 0.505; pixel 50
    // has dx = −49.5, which would need a circle of negative radius.
    g.kind = enc::RadialGeometry{{100, 2}, 0, {150, 2}, 50};
    g.stops = {{0, {0, 1, 0, 1}}, {1, {0, 0, 1, 1}}};
    auto c = gradient_context(256, 4, g);
    c.fill_rect(0, 0, 256, 4);
    const auto buf = render_all(c);
    EXPECT_EQ(px(buf, 256, 50, 1), (Px{0, 0, 0, 0}));
    EXPECT_EQ(px(buf, 256, 150, 1)[3], 255);
}

// ----- images -----

std::shared_ptr<const sc::pixmap::Pixmap> pixmap(std::uint16_t w, std::uint16_t h, std::vector<Px> pixels,
                                                 bool opacities = false) {
    // The flag is the caller's statement that some texel may not be opaque. It is not worked out
    // from the pixels here, so tests with an alpha below 255 pass true, and paint_image hands the
    // flag on to the encoded image.
    return std::make_shared<const sc::pixmap::Pixmap>(
        sc::pixmap::Pixmap::from_parts_with_opacity(std::move(pixels), w, h, opacities));
}

// Paints one run of `cols` columns from tile column 0 with an encoded image
// at the identity (unless given) and returns the tile buffer.
std::vector<std::uint8_t> paint_image(std::shared_ptr<const sc::pixmap::Pixmap> pm, std::uint8_t quality,
                                      std::uint8_t x_extend, enc::Affine inverse = {}, std::size_t cols = 4,
                                      enc::ImageTint tint = {}) {
    // The encoded image is built by hand, without the encoder, so the transform given is already
    // the one from device to image and the requested quality reaches the painter as it stands.
    enc::EncodedImage im;
    im.source = pm;
    im.quality = quality;
    im.x_extend = x_extend;
    im.transform = inverse;
    // The advances must agree with the transform: they are its first two columns, the image step
    // for one pixel right and one pixel down. For {0, −1, 1, 0, 0, 2} a step right moves the image
    // point by (0, −1) and a step down by (1, 0).
    im.x_advance = {inverse.m[0], inverse.m[1]};
    im.y_advance = {inverse.m[2], inverse.m[3]};
    im.tint = tint;
    im.may_have_opacities = pm->may_have_opacities;
    const std::vector<enc::EncodedPaint> paints = {im};
    Fine f(sc::kLevelScalar);
    f.fill(0, cols, sc::paint::IndexedPaint{0}, {}, paints, nullptr, nullptr, std::nullopt);
    const auto top = f.top();
    // The tile belongs to the local Fine, so its bytes are copied into the returned vector before
    // it is destroyed.
    return {top.begin(), top.end()};
}

TEST(ImagePaint, ExtendBringsCoordinatesOntoTheImage) {
    const float w = 4;
    struct Case {
        std::uint8_t mode;
        float v;
        std::uint32_t texel;
    } cases[] = {
        {enc::kExtendPad, -100, 0},       {enc::kExtendPad, 104, 3},        {enc::kExtendPad, kNaN, 3},
        {enc::kExtendRepeat, -0.5f, 3},   {enc::kExtendRepeat, 4.5f, 0},    {enc::kExtendRepeat, kNaN, 3},
        {enc::kExtendReflect, 4, 3},      {enc::kExtendReflect, 4.5f, 3},   {enc::kExtendReflect, -0.5f, 0},
        {enc::kExtendReflect, 8.25f, 0},  {enc::kExtendReflect, 5.5f, 2},   {enc::kExtendReflect, kNaN, 3},
    };
    // Each result has to be a valid index, since it selects the texel to read. Reflect at 5.5
    // folds to 8 − 5.5 = 2.5, texel 2; reflect at exactly 4 would give index 4 and is held to 3.
    // NaN lands on the last texel in all three modes, unlike the gradient's extend.
    for (const auto& c : cases)
        EXPECT_EQ(common::image::texel_index(common::image::extend(c.mode, c.v, w, 1 / w)), c.texel)
            << int(c.mode) << " " << c.v;
    // Coordinates too large to fold exactly still land on the image.
    for (std::uint8_t mode : {enc::kExtendPad, enc::kExtendRepeat, enc::kExtendReflect})
        for (float v : {5.7e9f, -5.7e9f, 3e38f, -3e38f})
            EXPECT_LT(common::image::texel_index(common::image::extend(mode, v, 3, 1.0f / 3)), 3u)
                << int(mode) << " " << v;
}

TEST(ImagePaint, NearestTexelReproducesTheImageAndRotates) {
    const Px a{10, 20, 30, 255}, b{40, 50, 60, 255}, c{70, 80, 90, 255}, d{100, 110, 120, 255};
    const auto pm = pixmap(2, 2, {a, b, c, d});
    // Identity (low and high quality): texel (i, j) at tile (i, j); pad
    // repeats the last column and row.
    for (std::uint8_t q : {enc::kQualityLow, enc::kQualityHigh}) {
        const auto t = paint_image(pm, q, enc::kExtendPad);
        // Exact texels are demanded of low quality only; high quality is held just to the bound
        // checked below.
        if (q == enc::kQualityLow) {
            EXPECT_EQ(tile_px(t, 0, 0), a);
            EXPECT_EQ(tile_px(t, 1, 0), b);
            EXPECT_EQ(tile_px(t, 0, 1), c);
            EXPECT_EQ(tile_px(t, 3, 3), d);
        }
        // Pixels are premultiplied, so a colour channel may not exceed alpha. The check reads red
        // along the tile's diagonal.
        for (std::size_t i = 0; i < 4; ++i) EXPECT_LE(tile_px(t, i, i)[0], tile_px(t, i, i)[3]);
    }
    // A quarter turn (device (x, y) shows image (y, x')): not axis-aligned,
    // the general painter samples each row's own point.
    const enc::Affine quarter{{0, -1, 1, 0, 0, 2}};  // image = (y, 2 − x)
    const auto r = paint_image(pm, enc::kQualityLow, enc::kExtendPad, quarter);
    EXPECT_EQ(tile_px(r, 0, 0), c);  // (0.5, 1.5)
    EXPECT_EQ(tile_px(r, 1, 0), a);  // (0.5, 0.5)
    EXPECT_EQ(tile_px(r, 0, 1), d);  // (1.5, 1.5)
    // The centre (1.5, 1.5) maps to image (1.5, 2 − 1.5) = (1.5, 0.5), which is column 1 of the
    // top row.
    EXPECT_EQ(tile_px(r, 1, 1), b);
}

TEST(ImagePaint, BilinearWeightsAndSeams) {
    const Px a{0, 0, 0, 255}, b{200, 100, 50, 255};
    // With a single row of texels the vertical blend mixes a row with itself, so the expected
    // values depend on the horizontal weights alone.
    const auto pm = pixmap(2, 1, {a, b});
    // At texel centres the texel comes back exactly.
    const auto centre = paint_image(pm, enc::kQualityMedium, enc::kExtendPad);
    EXPECT_EQ(tile_px(centre, 0, 0), a);
    EXPECT_EQ(tile_px(centre, 1, 2), b);
    // Half way between the texels (start x 0.5 → u = 1.0): weights 127, 128.
    const auto half = paint_image(pm, enc::kQualityMedium, enc::kExtendPad, enc::Affine{{1, 0, 0, 1, 0.5, 0}});
    // Alpha comes out as (255 · 127 + 255 · 128 + 255) >> 8 = 255: the weights add up to 255, and
    // the added 255 makes up for dividing by 256, so opaque images stay opaque.
    EXPECT_EQ(tile_px(half, 0, 0), (Px{100, 50, 25, 255}));  // (200·128 + 255) >> 8
    // The weight belongs to the right-hand texel and is the fraction of x + 0.5 scaled to 255. At
    // 0 that is 127.5, rounded to 128; at a texel centre such as 0.5 it is 0, and the left texel
    // is taken whole.
    EXPECT_EQ(lowp::image::weight(0), 128);
    EXPECT_EQ(lowp::image::weight(0.5f), 0);
    // Repeat at u = 0.2 blends the last texel with the first.
    const auto seam = paint_image(pm, enc::kQualityMedium, enc::kExtendRepeat, enc::Affine{{1, 0, 0, 1, -0.3, 0}});
    const std::uint16_t wx = lowp::image::weight(0.2f);  // 179 on the first texel of the row
    // The left neighbour at 0.2 − 0.5 = −0.3 wraps to the last texel, 200, with weight 255 − 179 =
    // 76: (200 · 76 + 255) >> 8 = 60.
    EXPECT_EQ(tile_px(seam, 0, 0)[0], std::uint8_t((200 * (255 - wx) + 0 * wx + 255) >> 8));
    // A quarter turn takes the general painter with the same weights.
    const auto turned = paint_image(pm, enc::kQualityMedium, enc::kExtendPad, enc::Affine{{0, 1, 1, 0, 0, 0}});
    EXPECT_EQ(tile_px(turned, 0, 0), a);  // image (0.5, 0.5)
    EXPECT_EQ(tile_px(turned, 0, 1), b);  // image (1.5, 0.5)
}

TEST(ImagePaint, UnshearedPlainPaintersShareEachColumnAcrossTheRows) {
    // Plain painters over an image scaled (not sheared) onto the canvas, in
    // repeat: every pixel is the per-row formula at the x reached by
    // stepping, whether a run is painted in one call or in pieces.
    constexpr std::uint16_t kW = 5, kH = 3;
    std::vector<Px> texels;
    for (std::uint32_t i = 0; i < kW * kH; ++i)
        texels.push_back(Px{std::uint8_t(i * 17), std::uint8_t(250 - i * 13), std::uint8_t(i * 7 % 256), 255});
    const auto pm = pixmap(kW, kH, texels);
    enc::EncodedImage im;
    im.source = pm;
    im.x_extend = im.y_extend = enc::kExtendRepeat;
    // With both cross terms zero, image x depends only on the column and image y only on the row,
    // which is what lets a painter reuse one column's x for its four rows.
    im.transform = enc::Affine{{0.37, 0, 0, 0.61, 0.2, 0.9}};
    im.x_advance = {0.37, 0};
    im.y_advance = {0, 0.61};
    // Starting at column 3.5 puts x at 0.37 · 3.5 + 0.2 = 1.495, and 24 columns carry it to about
    // 10, past the width of 5 twice. The first row's y is 7.305, which repeat folds to 1.305
    // within the height of 3.
    const double sx = 3.5, sy = 10.5;
    constexpr std::size_t kCols = 24;
    // Blending equal values returns them unchanged: (255v + 255) >> 8 is v for any byte v.
    const auto lerp8 = [](std::uint32_t a, std::uint32_t b, std::uint32_t w) { return (a * (255 - w) + b * w + 255) >> 8; };
    const auto index = [&](float v, float n) { return common::image::texel_index(common::image::extend(enc::kExtendRepeat, v, n, 1 / n)); };
    // The starting points and the step come from the same data type the painters use, so the
    // comparison covers stepping, folding and blending, but not the starting point itself.
    const common::image::PlainData d(im, *pm, sx, sy);
    std::vector<std::uint8_t> bilinear_want(16 * kCols), nearest_want(16 * kCols);
    float x = d.xs[0];
    // x is advanced by repeated addition rather than computed as start + c · step. The two can
    // round differently in float, and the results are compared byte for byte.
    for (std::size_t c = 0; c < kCols; ++c, x += d.step)
        for (std::size_t k = 0; k < 4; ++k) {
            const float y = d.ys[k];
            // The two neighbours are folded separately, so at the seam the last texel pairs with
            // the first. Folding one index and adding 1 would run past the row.
            const std::uint32_t i0 = index(x - 0.5f, kW), i1 = index(x + 0.5f, kW);
            const std::uint32_t j0 = index(y - 0.5f, kH), j1 = index(y + 0.5f, kH);
            const std::uint16_t wx = lowp::image::weight(x), wy = lowp::image::weight(y);
            for (std::size_t ch = 0; ch < 4; ++ch) {
                const auto t = [&](std::uint32_t i, std::uint32_t j) { return std::uint32_t(texels[j * kW + i][ch]); };
                // Rows are blended first and the two results second. Each blend truncates to a
                // byte, so the opposite order could change the last bit.
                bilinear_want[16 * c + 4 * k + ch] = std::uint8_t(
                    lerp8(lerp8(t(i0, j0), t(i1, j0), wx), lerp8(t(i0, j1), t(i1, j1), wx), wy));
                nearest_want[16 * c + 4 * k + ch] = std::uint8_t(t(index(x, kW), index(y, kH)));
            }
        }
    for (const std::size_t piece : {kCols, std::size_t(5), std::size_t(1)}) {
        // The painters are created once per piece size, outside the column loop, because they hold
        // the position: each paint_u8 call continues where the last one ended. Pieces of 5 leave a
        // shorter final call of 4 columns.
        lowp::image::PlainBilinearImagePainter bilinear(im, *pm, sx, sy);
        common::image::PlainNNImagePainter nearest(im, *pm, sx, sy);
        std::vector<std::uint8_t> b(16 * kCols), n(16 * kCols);
        for (std::size_t c = 0; c < kCols; c += piece) {
            const std::size_t m = std::min(piece, kCols - c);
            bilinear.paint_u8(std::span(b).subspan(16 * c, 16 * m));
            nearest.paint_u8(std::span(n).subspan(16 * c, 16 * m));
        }
        EXPECT_EQ(b, bilinear_want) << piece << " columns a call";
        EXPECT_EQ(n, nearest_want) << piece << " columns a call";
    }
}

TEST(ImagePaint, QuarterTurnedNearestPaintsTheGeneralPaintersTexels) {
    // Images turned a quarter either way, flipped, at fractional offsets
    // and scales, past their edges in each extend mode, and with a NaN
    // origin: the quarter-turn painter gives the general nearest painter's
    // bytes for runs painted whole and in pieces, and is chosen only for
    // advances that are exactly a quarter turn.
    constexpr std::uint16_t kW = 7, kH = 5;
    std::vector<Px> texels;
    // 37 is odd, so i · 37 modulo 256 differs for each of the 35 texels; a wrongly chosen texel
    // shows in the red channel alone.
    for (std::uint32_t i = 0; i < kW * kH; ++i)
        texels.push_back(Px{std::uint8_t(i * 37), std::uint8_t(250 - i * 11), std::uint8_t(i * 5 % 256), 255});
    const auto pm = pixmap(kW, kH, texels);
    // These transforms map (x, y) to (m[2] · y + m[4], m[1] · x + m[5]), so a tile row stays in
    // one image column while x moves along it. The sign pairs cover both turns and the flips; the
    // NaN origin makes the image column undefined, and it must still fold to a valid one.
    const enc::Affine turns[] = {
        enc::Affine{{0, 0.37, 0.61, 0, 0.2, 0.9}},   enc::Affine{{0, -0.37, 0.61, 0, 6.2, 0.4}},
        enc::Affine{{0, 0.37, -0.61, 0, 4.6, -1.3}}, enc::Affine{{0, -1.7, -2.3, 0, 30.1, 40.7}},
        enc::Affine{{0, 0.25, 0.5, 0, -2, -3}},      enc::Affine{{0, 0.31, 0.29, 0, kNaN, 1}},
    };
    int compared = 0;
    for (const auto& t : turns)
        for (const std::uint8_t mode : {enc::kExtendPad, enc::kExtendRepeat, enc::kExtendReflect}) {
            enc::EncodedImage im;
            im.source = pm;
            im.x_extend = im.y_extend = mode;
            im.transform = t;
            im.x_advance = {t.m[0], t.m[1]};
            im.y_advance = {t.m[2], t.m[3]};
            // This is the precondition of the quarter-turn painter, so the test stops here instead
            // of comparing a painter used outside its domain.
            ASSERT_TRUE(common::image::is_quarter_turned(im));
            constexpr std::size_t kCols = 40;
            for (const double sy : {0.5, 3.5, 17.5}) {
                const double sx = 1.5;
                std::vector<std::uint8_t> want(16 * kCols);
                // The reference is the general painter run over the whole span in one call; a
                // fresh one is made for each starting row because painting moves it on.
                common::image::NNImagePainter({im, *pm, sx, sy}).paint_u8(want);
                // Pieces of 3 do not divide 40, so the last call paints a single column.
                for (const std::size_t piece : {kCols, std::size_t(3)}) {
                    std::vector<std::uint8_t> got(16 * kCols);
                    common::image::QuarterNNImagePainter quarter({im, *pm, sx, sy});
                    for (std::size_t c = 0; c < kCols; c += piece)
                        quarter.paint_u8(std::span(got).subspan(16 * c, 16 * std::min(piece, kCols - c)));
                    EXPECT_EQ(got, want) << t.m[1] << " " << t.m[2] << " extend " << int(mode) << " row " << sy;
                    ++compared;
                }
            }
        }
    // Six transforms, three modes, three rows and two piece sizes make 108 comparisons. The count
    // keeps an emptied loop from passing unnoticed.
    EXPECT_EQ(compared, 6 * 3 * 3 * 2);
    // Nearly a quarter turn is not one.
    enc::EncodedImage near;
    // The zeros are tested exactly, without a tolerance. The first pair spoils only x_advance and
    // the second only y_advance, so both have to be examined.
    near.x_advance = {1e-9, 0.5};
    near.y_advance = {0.5, 0};
    EXPECT_FALSE(common::image::is_quarter_turned(near));
    near.x_advance = {0, 0.5};
    near.y_advance = {0.5, -1e-9};
    EXPECT_FALSE(common::image::is_quarter_turned(near));
}

TEST(ImagePaint, FilteredKeepsUniformImagesAndColourBelowAlpha) {
    std::vector<Px> uniform(9, Px{100, 50, 25, 200});
    // All taps read the same colour, so the filter weights must add up to one closely enough to
    // return each byte unchanged, even at fractional, sheared positions.
    const auto u = paint_image(pixmap(3, 3, uniform, true), enc::kQualityHigh, enc::kExtendRepeat,
                               enc::Affine{{0.7, 0.2, -0.1, 0.9, 0.3, 0.1}});
    for (std::size_t c = 0; c < 4; ++c)
        for (std::size_t r = 0; r < 4; ++r) EXPECT_EQ(tile_px(u, c, r), (Px{100, 50, 25, 200})) << c << r;
    // Across a sharp edge next to a transparent texel.
    const auto e = paint_image(pixmap(3, 1, {Px{255, 255, 255, 255}, Px{0, 0, 0, 0}, Px{0, 0, 0, 255}}, true),
                               enc::kQualityHigh, enc::kExtendPad, enc::Affine{{0.25, 0, 0, 1, 0, 0}}, 16);
    // At a scale of 0.25 the 16 columns sample image x from 0.125 to 3.875, across both edges of
    // the transparent texel and into the padding.
    for (std::size_t c = 0; c < 16; ++c) {
        const Px p = tile_px(e, c, 0);
        for (std::size_t ch = 0; ch < 3; ++ch) EXPECT_LE(p[ch], p[3]) << c;
    }
    // A singular transform gives NaN sums, which clamp to 255.
    const auto s = paint_image(pixmap(2, 2, std::vector<Px>(4, Px{9, 9, 9, 9}), true), enc::kQualityHigh,
                               enc::kExtendPad, enc::Affine{{kNaN, 0, 0, kNaN, 0, 0}});
    // The texels are all 9, so 255 can only come from the clamp and not from the image.
    EXPECT_EQ(tile_px(s, 0, 0), (Px{255, 255, 255, 255}));
}

TEST(ImagePaint, OnePixelImagePaintsEverywhere) {
    const Px p{12, 34, 56, 255};
    for (std::uint8_t q : {enc::kQualityLow, enc::kQualityMedium, enc::kQualityHigh})
        for (std::uint8_t x : {enc::kExtendPad, enc::kExtendRepeat, enc::kExtendReflect})
            for (const auto& t : {enc::Affine{}, enc::Affine{{0.3, 0.4, -0.4, 0.3, 7, -9}}}) {
                // The one texel is the only possible result, whatever the fold or filter. The
                // second transform turns, shrinks and shifts the sampling points well off the
                // image.
                const auto out = paint_image(pixmap(1, 1, {p}), q, x, t);
                for (std::size_t c = 0; c < 4; ++c)
                    for (std::size_t r = 0; r < 4; ++r) ASSERT_EQ(tile_px(out, c, r), p) << int(q) << int(x);
            }
}

TEST(ImagePaint, TintsMultiplyOrMaskThePaintedPixels) {
    const auto pm = pixmap(2, 1, {Px{200, 100, 50, 255}, Px{0, 0, 0, 0}}, true);
    struct Case {
        const char* name;
        enc::ImageTint tint;
        Px opaque, transparent;
    } cases[] = {
        {"multiply by white", {{1, 1, 1, 1}, enc::kTintMultiply}, {200, 100, 50, 255}, {0, 0, 0, 0}},
        {"multiply by half red", {{1, 0, 0, 0.5f}, enc::kTintMultiply}, {100, 0, 0, 128}, {0, 0, 0, 0}},
        {"alpha mask", {{0, 0, 1, 0.5f}, enc::kTintAlphaMask}, {0, 0, 128, 128}, {0, 0, 0, 0}},
        {"none", {{0, 0, 1, 0.5f}, enc::kTintNone}, {200, 100, 50, 255}, {0, 0, 0, 0}},
    };
    // Tint colours are given unpremultiplied. Half red scales 200 by 1 · 0.5 to 100 and alpha 255
    // to 127.5, rounded to 128. The mask keeps only the image's alpha: blue becomes 255 · 0.5 =
    // 128 and the image's own colour is dropped. With kTintNone the tint colour has no effect.
    for (const auto& c : cases) {
        const auto out = paint_image(pm, enc::kQualityLow, enc::kExtendPad, {}, 4, c.tint);
        EXPECT_EQ(tile_px(out, 0, 0), c.opaque) << c.name;
        EXPECT_EQ(tile_px(out, 1, 0), c.transparent) << c.name;
    }
}

TEST(ImagePaint, RenderContextDrawsImagesAndRegisteredOnes) {
    const Px a{10, 20, 30, 255}, b{40, 50, 60, 255};
    render::RenderContext c(8, 4);
    enc::ImageBrush brush;
    brush.source = pixmap(2, 1, {a, b});
    brush.quality = enc::kQualityLow;
    c.set_paint(brush);
    // Unlike the matrix given to paint_image, this one maps image to device. Pixel 1 has its
    // centre at 1.5 / 2 = 0.75, in texel 0; pixel 2 at 2.5 / 2 = 1.25, in texel 1.
    c.set_paint_transform(enc::Affine{{2, 0, 0, 2, 0, 0}});  // image pixels twice as large
    c.fill_rect(0, 0, 4, 2);
    // A registered image under a translation by 4, tinted.
    enc::ImageBrush reg;
    // The brush carries only the id 7. Filling succeeds before any registry exists, since the
    // pixels are looked up at render time in the resources passed in.
    reg.source = sc::paint::RegisteredImage{7, false};
    reg.quality = enc::kQualityMedium;
    c.set_paint(reg);
    c.set_paint_transform(enc::Affine{{1, 0, 0, 1, 4, 0}});
    c.set_image_tint(enc::ImageTint{{1, 1, 1, 1}, enc::kTintMultiply});
    c.fill_rect(4, 0, 8, 4);
    render::Resources res;
    res.image_registry.images[7] = pixmap(1, 1, {b});
    const auto buf = render_all(c, res);
    EXPECT_EQ(px(buf, 8, 0, 0), a);
    EXPECT_EQ(px(buf, 8, 1, 1), a);
    EXPECT_EQ(px(buf, 8, 2, 0), b);
    EXPECT_EQ(px(buf, 8, 3, 3), (Px{0, 0, 0, 0}));
    EXPECT_EQ(px(buf, 8, 6, 3), b);
    // Medium was requested, but a shift by whole pixels puts the samples on texel centres, where
    // filtering changes nothing, so the encoded paint is expected to hold low quality.
    EXPECT_EQ(std::get<enc::EncodedImage>(c.encoded_paints[1]).quality, enc::kQualityLow);
    // Without the registered image the rasterisation stops with its id.
    try {
        // The same recorded context is rendered again, now with empty resources. FAIL is reached
        // only when nothing is thrown.
        render_all(c);
        FAIL();
    } catch (const sc::InternalFault& f) {
        EXPECT_STREQ(f.what(), "Image ImageId(7) not found in registry");
    }
}

TEST(EncodedPaints, BlurredRoundedRectanglesPaintAndExternalTexturesAreRefused) {
    enc::EncodedBlurredRoundedRect r;
    // The rectangle is far larger than the tile and sampled near its middle, so the blur at its
    // edges does not reach these pixels and the plain colour is expected: 0.2 · 255 = 51, 0.4 ·
    // 255 = 102, 0.6 · 255 = 153.
    r.width = r.height = 1000;
    r.inner_width = r.inner_height = 1000;
    r.min_edge = 1000;
    r.transform = {1, 0, 0, 1, 500, 500};  // tile pixels near the rectangle's centre
    r.color = {0.2f, 0.4f, 0.6f, 1};
    const std::vector<enc::EncodedPaint> paints = {r, enc::EncodedExternalTexture{}};
    Fine f(sc::kLevelScalar);
    // The arguments are a start column and a width, not an end: columns 8 to 15 are painted, so
    // column 9 has the colour and column 7 stays clear.
    f.fill(8, 8, sc::paint::IndexedPaint{0}, {}, paints, nullptr, nullptr, std::nullopt);
    EXPECT_EQ(tile_px(f.top(), 9, 2), (Px{51, 102, 153, 255}));
    EXPECT_EQ(tile_px(f.top(), 7, 2), (Px{0, 0, 0, 0}));
    try {
        f.fill(0, 4, sc::paint::IndexedPaint{1}, {}, paints, nullptr, nullptr, std::nullopt);
        FAIL();
    } catch (const sc::InternalFault& e) {
        EXPECT_STREQ(e.what(), "not implemented: External textures are not supported by `sprent_cpu`");
    }
    // The list has two entries, so index 2 is past its end and must raise a fault instead of
    // reading beyond the vector.
    EXPECT_THROW(f.fill(0, 4, sc::paint::IndexedPaint{2}, {}, paints, nullptr, nullptr, std::nullopt),
                 sc::InternalFault);
}

}  // namespace
}  // namespace sprent_cpu::fine
