// Finding a photographed sheet's corners: refused and featureless bitmaps,
// the smoothing kernel, sheets straight and turned on a desk, and sheets too
// small to be chosen.
#include "engine/camera_edges.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "engine/camera_fixtures.h"
#include "geom/perspective.h"

namespace dovel_engine::camera_edges {
namespace {

namespace fx = camera_fixtures;

// Fills all four channels of every pixel with `v`, then overwrites each fourth byte with `alpha`,
// so the result is opaque unless the caller says otherwise. Only the "transparent" case passes an
// alpha of 0.
std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::uint8_t v, std::uint8_t alpha = 255) {
    std::vector<std::uint8_t> out(std::size_t{w} * h * 4, v);
    for (std::size_t i = 3; i < out.size(); i += 4) out[i] = alpha;
    return out;
}

// Puts the drawn corners into the order of order_quad before they are compared. worst_corner pairs
// corners by index, so a quad that merely started at another corner would otherwise count as a
// large error. The quad must be one that order_quad accepts, since the result is read directly.
fx::Quad ordered(const fx::Quad& q) {
    dovel_geom::perspective::Quad p;
    for (std::size_t i = 0; i < 4; ++i) p[i] = {q[i][0], q[i][1]};
    const auto o = dovel_geom::perspective::order_quad(p);
    fx::Quad out{};
    for (std::size_t i = 0; i < 4; ++i) out[i] = {(*o)[i].x, (*o)[i].y};
    return out;
}

TEST(CameraEdges, RefusesSmallOrMismatchedBitmapsAndFindsNothingOnPlainOnes) {
    struct Case {
        const char* what;
        std::uint32_t w, h;
        std::vector<std::uint8_t> px;
    } cases[] = {
        {"15 pixels wide", 15, 400, solid(15, 400, 0)},
        {"15 pixels high", 400, 15, solid(400, 15, 0)},
        {"one byte short", 64, 64, std::vector<std::uint8_t>(64 * 64 * 4 - 1, 0)},
        {"one byte long", 64, 64, std::vector<std::uint8_t>(64 * 64 * 4 + 1, 0)},
        {"white", 300, 200, solid(300, 200, 255)},
        {"grey", 300, 200, solid(300, 200, 128)},
        {"transparent", 300, 200, solid(300, 200, 0, 0)},
        {"1 x 65535 tall strip", 16, 65535, solid(16, 65535, 200)},
    };
    // detect_document gives the same empty result for a refused bitmap and for one without a
    // sheet, so one check covers both groups. The strip is 16 pixels wide, just above the refused
    // 15.
    for (const auto& c : cases) EXPECT_FALSE(detect_document(c.px, c.w, c.h)) << c.what;
}

TEST(CameraEdges, BlurWeighsTheNeighbourhoodAndRepeatsTheBorder) {
    // A single 16 in a grid of zeros makes each blurred cell equal to the weight that the centre
    // has for it, as the weights add up to 16: 4 for itself, 2 for a side neighbour, 1 for a
    // diagonal one.
    LumaGrid g{std::vector<float>(9, 0.0f), 3, 3};
    g.values[4] = 16;
    const auto b = blur(g);
    EXPECT_FLOAT_EQ(b.values[4], 4);
    EXPECT_FLOAT_EQ(b.values[0], 1);
    EXPECT_FLOAT_EQ(b.values[1], 2);
    // One cell wide: left and right neighbours are the cell itself.
    LumaGrid column{{0, 16, 0}, 1, 3};
    const auto c = blur(column);
    EXPECT_FLOAT_EQ(c.values[1], 8);  // (4 + 4 + 8 + ... ) / 16 of the column
    // The row below contributes its cell three times, with weights 1 + 2 + 1, because the missing
    // sides repeat it: 16 × 4 / 16 = 4.
    EXPECT_FLOAT_EQ(c.values[0], 4);
}

TEST(CameraEdges, FindsASheetOnADeskTopLeftFirstAndClockwise) {
    const auto page = fx::text_page(300, 400);
    struct Case {
        const char* what;
        std::uint32_t w, h;
        fx::Quad quad;
    } cases[] = {
        {"straight", 800, 600, fx::sheet(400, 300, 380, 500, 0, 0)},
        {"turned 12 degrees", 800, 600, fx::sheet(400, 300, 360, 470, 12, 0)},
        {"turned 30 degrees", 900, 900, fx::sheet(450, 450, 420, 540, 30, 0)},
        {"in perspective", 800, 600, fx::sheet(400, 300, 420, 500, -8, 0.15)},
        {"400 wide: step 1", 400, 300, fx::sheet(200, 150, 190, 250, 5, 0)},
        {"801 wide: step 3", 801, 600, fx::sheet(400, 300, 380, 500, 3, 0)},
    };
    for (const auto& c : cases) {
        const auto shot = fx::photo(page, c.quad, c.w, c.h, 7, 1);
        const auto found = detect_document(shot.rgba, c.w, c.h);
        ASSERT_TRUE(found) << c.what;
        fx::Quad got{};
        for (std::size_t i = 0; i < 4; ++i) got[i] = (*found)[i];
        // The tolerance grows with the photo: 16 pixels for 800 × 600, but 8 for 400 × 300.
        EXPECT_LT(fx::worst_corner(got, ordered(c.quad)), 0.02 * std::max(c.w, c.h)) << c.what;
        // Checks the starting corner without relying on order_quad: the first corner must lie
        // nearer the photo's top-left than the third. For the straight sheet the sums are 210 + 50
        // = 260 and 590 + 550 = 1140.
        EXPECT_LT(got[0][0] + got[0][1], got[2][0] + got[2][1]) << c.what;
    }
}

// A scanned sheet on a light lid shows its edges faintly beside the
// page's print: on a plain text page nothing strong enough to find was
// there; on a page with a printed frame, the frame was taken for the sheet.
TEST(CameraEdges, FindsAScannedSheetWhoseEdgesShowFaintlyOnALightLid) {
    const auto plain = fx::text_page(850, 1100);
    auto framed = plain;
    for (std::uint32_t y = 60; y < 1040; ++y)
        for (std::uint32_t x = 50; x < 800; ++x) {
            // The frame is 8 pixels thick and lies 50 pixels inside the left and right page edges
            // and 60 inside the top and bottom. At 20 against white paper it contrasts far more
            // than the paper does against a lid of 235.
            const bool border = x < 58 || x >= 792 || y < 68 || y >= 1032;
            if (!border) continue;
            std::uint8_t* px = framed.rgba.data() + (std::size_t{y} * 850 + x) * 4;
            px[0] = px[1] = px[2] = 20;
        }
    struct Case {
        const char* what;
        const fx::Photo& page;
        std::uint8_t lid;
        // `fill` is the sheet's share of the scan's width and of its height, and `turn` is in
        // degrees.
        double fill, turn;
    } cases[] = {
        {"plain page, lid 235", plain, 235, 0.9, 1.5},
        {"plain page, lid 215, straight", plain, 215, 0.95, 0},
        {"framed page, lid 235", framed, 235, 0.85, 3},
        {"framed page, lid 215", framed, 215, 0.9, 0},
        {"framed page, lid 100: strong edges as before", framed, 100, 0.9, 2},
    };
    constexpr std::uint32_t kW = 1000, kH = 1300;
    for (const auto& c : cases) {
        const auto quad = fx::sheet(kW / 2.0, kH / 2.0, kW * c.fill, kH * c.fill, c.turn, 0);
        const auto shot = fx::scan_on_lid(c.page, quad, kW, kH, c.lid);
        const auto found = detect_document(shot.rgba, kW, kH);
        if (!found) {
            // Records the failure and goes on, where an ASSERT would end the test and hide the
            // results of the remaining lids.
            ADD_FAILURE() << c.what << ": no sheet found";
            continue;
        }
        fx::Quad got{};
        for (std::size_t i = 0; i < 4; ++i) got[i] = (*found)[i];
        // Allows 26 pixels, tight enough to tell the sheet from its printed frame: at a fill of
        // 0.85 the frame's corners lie about 78 pixels inside the sheet's.
        EXPECT_LT(fx::worst_corner(got, ordered(quad)), 0.02 * kH) << c.what;
    }
}

TEST(CameraEdges, NeverChoosesASheetCoveringTooLittleOfThePhoto) {
    const auto page = fx::text_page(100, 130);
    // About 6 % of the frame.
    const auto shot = fx::photo(page, fx::sheet(400, 300, 150, 190, 0, 0), 800, 600, 3, 1);
    // The white page stands out from the dark desk as in the sheets that are found, so it is the
    // small area that this case tests.
    EXPECT_FALSE(detect_document(shot.rgba, 800, 600));
}

}  // namespace
}  // namespace dovel_engine::camera_edges
