/*
 * Checks the wording of open errors, what a render pool reports about itself in its working and
 * idle modes, what a copied configuration shares, and how glyph boxes are joined into line
 * rectangles. The tests build their values in memory and do not depend on each other's order.
 */
#include <gtest/gtest.h>

#include "render/open_error.h"
#include "render/raster/pool.h"
#include "render/text.h"

namespace {

using dovel_render::OpenError;

TEST(OpenErrorText, EachKindHasItsText) {
    EXPECT_EQ(OpenError::not_pdf("no header").message(),
              "the file is not a readable PDF: no header");
    EXPECT_EQ(OpenError::password_required().message(), "the document is protected by a password");
    EXPECT_EQ(OpenError::wrong_password().message(), "the password is incorrect");
    // The braces must come out unchanged, so the given text may not be used as a format string.
    EXPECT_EQ(OpenError::other("encryption not supported: x {}").message(),
              "encryption not supported: x {}");
}

using dovel_render::raster::RenderConfig;
using dovel_render::raster::pool::RenderPool;

TEST(RenderPoolStandIn, StartsNoThreadsAndKeepsWhatItWasGiven) {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2});
    RenderConfig config;
    config.system_fonts = true;
    auto pool = RenderPool::with_mode(bytes, 7, config, RenderPool::Mode::Working);
    EXPECT_EQ(pool.workers(), 0u);
    EXPECT_EQ(pool.requested_workers(), 7u);
    EXPECT_EQ(pool.bytes(), bytes);  // shared, not copied
    EXPECT_TRUE(pool.config().system_fonts);
}

TEST(RenderPoolStandIn, IdlePoolHasNoWorkersAndEmptyBytes) {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1});
    auto pool = RenderPool::with_mode(bytes, 3, RenderConfig{}, RenderPool::Mode::Idle);
    EXPECT_EQ(pool.requested_workers(), 0u);
    // An idle pool drops the byte it was given but still returns a buffer that can be
    // dereferenced, as does a default-made pool.
    EXPECT_TRUE(pool.bytes()->empty());
    EXPECT_TRUE(RenderPool().bytes()->empty());
}

TEST(RenderConfigCopy, SharesPasswordAndLayers) {
    RenderConfig a;
    a.password = std::make_shared<const std::string>("pw");
    RenderConfig b = a;
    // Pointers are compared, not contents: an equal string in a second allocation would fail.
    EXPECT_EQ(a.password.get(), b.password.get());
    EXPECT_EQ(a.layers.get(), b.layers.get());
}

TEST(PageTextLineRects, OneRectanglePerLineOfTheRange) {
    dovel_render::text::PageText t;
    t.glyphs = {{"a", {0, 0, 5, 10}}, {"b", {5, 1, 9, 11}}, {"c", {0, 20, 4, 30}},
                {"d", {4, 19, 8, 29}}};
    t.lines = {0, 0, 1, 1};
    t.space_before = {0, 0, 0, 0};
    auto r = t.line_rects(0, 4);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], (dovel_render::text::Rect{0, 0, 9, 11}));
    EXPECT_EQ(r[1], (dovel_render::text::Rect{0, 19, 8, 30}));
    // Glyphs 1 and 2 lie on different lines, so each gives its own rectangle.
    EXPECT_EQ(t.line_rects(1, 3).size(), 2u);
    EXPECT_TRUE(t.line_rects(2, 2).empty());
    EXPECT_EQ(t.line_rects(3, 99).size(), 1u);  // the end is clamped to the glyphs
}

}  // namespace
