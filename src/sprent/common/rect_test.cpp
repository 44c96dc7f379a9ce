/*
 * Checks the strips and coverage bytes of the rectangle route against values worked out by hand,
 * then against the path route. run() renders into fresh lists, so alpha indices start at 0 in each
 * case. The last test draws the same rectangles through a StripGenerator both ways and expands the
 * strips to 100 × 100 images before comparing them.
 */
#include "sprent/common/rect.h"

#include <gtest/gtest.h>

#include "sprent/common/strip_generator.h"

namespace sprent_common::rect {
namespace {

using strip::Strip;

struct Out {
    std::vector<Strip> strips;
    std::vector<std::uint8_t> alphas;
};

Out run(RectF64 r) {
    Out o;
    render(kLevelScalar, r, o.strips, o.alphas);
    return o;
}

// One 4 × 4 block with one value per column; coverage bytes run down a column before moving right.
std::vector<std::uint8_t> cols(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    std::vector<std::uint8_t> v;
    for (auto x : {a, b, c, d}) v.insert(v.end(), 4, x);
    return v;
}

// Not even the end strip is written, as the early return comes first.
TEST(RectStrips, ZeroAreaAppendsNothing) {
    for (RectF64 r : {RectF64{1, 1, 1, 9}, RectF64{1, 1, 9, 1}, RectF64{0, 0, 0, 0}}) {
        const auto o = run(r);
        EXPECT_TRUE(o.strips.empty());
        EXPECT_TRUE(o.alphas.empty());
    }
}

// Columns 1 and 2 are half covered: 0.5 × 255 + 0.5 = 128. Both edges fall in the block at x = 0,
// so each row takes one block of 16 bytes.
TEST(RectStrips, FullRowsOfANarrowBar) {
    const auto o = run({1.5, 0, 2.5, 8});
    ASSERT_EQ(o.strips.size(), 3u);
    EXPECT_EQ(o.strips[0], Strip::make(0, 0, 0, false));
    EXPECT_EQ(o.strips[1], Strip::make(0, 4, 16, false));
    EXPECT_EQ(o.strips[2], Strip::make(strip::kEndStripX, 4, 32, false));
    auto want = cols(0, 128, 128, 0);
    want.insert(want.end(), want.begin(), want.end());
    EXPECT_EQ(o.alphas, want);
}

// 25 rows of two strips and the end strip make 51, and 25 × 32 bytes put the end strip's index at
// 800.
TEST(RectStrips, EdgeOnATileBoundaryGetsAnEmptyBlock) {
    const auto o = run({0, 0, 100, 100});
    ASSERT_EQ(o.strips.size(), 51u);
    for (std::size_t i = 0; i < 25; ++i) {
        EXPECT_EQ(o.strips[2 * i], Strip::make(0, std::uint16_t(4 * i), 32 * i, false));
        EXPECT_EQ(o.strips[2 * i + 1], Strip::make(100, std::uint16_t(4 * i), 32 * i + 16, true));
    }
    EXPECT_EQ(o.strips[50], Strip::make(strip::kEndStripX, 96, 800, false));
    auto want = cols(255, 255, 255, 255);
    const auto zero = cols(0, 0, 0, 0);
    want.insert(want.end(), zero.begin(), zero.end());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), o.alphas.begin()));
}

// Row 0 is half covered, so the outer columns get 0.5 × 0.5 × 255 + 0.5 = 64.25, cut to 64, and
// the inner ones 128.
TEST(RectStrips, PartialRowMultipliesBothCoverages) {
    const auto o = run({0.5, 0.25, 3.5, 0.75});
    ASSERT_EQ(o.strips.size(), 2u);
    const std::vector<std::uint8_t> want = {64, 0, 0, 0, 128, 0, 0, 0, 128, 0, 0, 0, 64, 0, 0, 0};
    EXPECT_EQ(o.alphas, want);
}

// The edges y = 2 and y = 6 cut both rows, so each writes the blocks at x = 0, 4 and 8 and leaves
// no gap to fill.
TEST(RectStrips, TwoPartialRowsCarryEveryColumn) {
    const auto o = run({1, 2, 11, 6});
    ASSERT_EQ(o.strips.size(), 3u);
    EXPECT_EQ(o.alphas.size(), 2u * 3 * 16);
    EXPECT_FALSE(o.strips[1].fill_gap());
}

// The last row starts at 65532 and is cut by y = 65535; its blocks from 65000 to 65532 number 532
// / 4 + 1 = 134.
TEST(RectStrips, LargestCanvasEdges) {
    const auto o = run({65000, 65530, 65535, 65535});
    ASSERT_FALSE(o.strips.empty());
    EXPECT_EQ(o.strips.back().y, 65532);
    const auto& s = o.strips[o.strips.size() - 2];
    EXPECT_EQ((o.strips.back().alpha_idx() - s.alpha_idx()) / 16, (65532u - 64998u) / 4 + 1);
}

// The rectangle route and the path route give the same strips and bytes for
// axis-aligned rectangles.
TEST(RectStrips, SameAsThePathRoute) {
    const RectF64 cases[] = {{1.5, 0, 2.5, 8},   {0, 0, 100, 100},  {3.25, 2.5, 57.75, 9.5},
                             {8, 8, 40, 40},     {0.5, 0.25, 3.5, 0.75}, {13.1, 5.3, 90.9, 77.7},
                             {20, 1, 23, 3}};
    for (const auto& r : cases) {
        strip_generator::StripGenerator g(100, 100, kLevelScalar);
        const std::vector<flatten::PathEl> path = {
            flatten::PathEl::move_to(r.x0, r.y0), flatten::PathEl::line_to(r.x1, r.y0),
            flatten::PathEl::line_to(r.x1, r.y1), flatten::PathEl::line_to(r.x0, r.y1)};
        g.flatten(path, {});
        strip_generator::StripStorage a, b;
        g.generate_with_clip({}, a, strip::FillRule::NonZero);
        g.generate_filled_rect_fast(r, b);
        // Compare per pixel: both are dense over their strips.
        auto pixels = [](const strip_generator::StripStorage& s) {
            std::vector<int> img(100 * 100, 0);
            // A strip has no length of its own: the next strip's alpha index ends it, so the loop
            // stops before the last one.
            for (std::size_t i = 0; i + 1 < s.strips.size(); ++i) {
                const auto& st = s.strips[i];
                const auto& n = s.strips[i + 1];
                if (st.is_end()) continue;
                const std::uint32_t w = (n.alpha_idx() - st.alpha_idx()) / 4;
                for (std::uint32_t c = 0; c < w; ++c)
                    for (int q = 0; q < 4; ++q)
                        if (st.x + c < 100 && st.y + q < 100)
                            img[(st.y + q) * 100 + st.x + c] = s.alphas[st.alpha_idx() + 4 * c + q];
                // The gap flag sits on the strip to the right of the gap; an end strip's gap runs
                // to the image's right side.
                if (n.fill_gap() && n.y == st.y) {
                    const std::uint32_t xe = n.is_end() ? 100 : n.x;
                    for (std::uint32_t x = st.x + w; x < xe; ++x)
                        for (int q = 0; q < 4; ++q)
                            if (st.y + q < 100) img[(st.y + q) * 100 + x] = 255;
                }
            }
            return img;
        };
        const auto pa = pixels(a), pb = pixels(b);
        // One step of tolerance leaves room for the two routes rounding differently.
        for (std::size_t i = 0; i < pa.size(); ++i)
            ASSERT_NEAR(pa[i], pb[i], 1) << r.x0 << "," << r.y0 << " pixel " << i % 100 << "," << i / 100;
    }
}

}  // namespace
}  // namespace sprent_common::rect
