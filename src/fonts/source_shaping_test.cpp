#include "fonts/source_shaping.h"

#include <gtest/gtest.h>

#include "fonts/pdf/thai/thai_fixture.h"
#include "testing/sfnt_builder.h"

namespace dovel_fonts::source_shaping {
namespace {

TEST(SourceShaping, ShapeInnerPositionsInEm) {
    auto prog = dovel_testing::SfntBuilder()
                    .units_per_em(2000)
                    .glyphs({{500, false}, {1000, true}, {500, true}})
                    .cmap(3, 1, {{0x41, 1}, {0x42, 2}})
                    .build();
    auto r = shape_inner(prog, "ABA", false);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->glyphs.size(), 3u);
    EXPECT_EQ(r->glyphs[0].glyph, 1u);
    EXPECT_EQ(r->glyphs[1].glyph, 2u);
    EXPECT_NEAR(r->glyphs[1].x, 0.5, 1e-12);
    EXPECT_NEAR(r->glyphs[2].x, 0.75, 1e-12);
    EXPECT_NEAR(r->advance, 1.25, 1e-12);
    EXPECT_EQ(r->glyphs[2].text, "A");
    auto bad = shape_inner(std::vector<std::uint8_t>{1, 2, 3}, "A", false);
    EXPECT_FALSE(bad);
}

TEST(SourceShaping, LegacyFlagTakesPrivateUseForms) {
    auto prog = pdf::thai::testing::thai_program();
    auto plain = shape_inner(prog, "\u0E1B\u0E34", false);
    auto legacy = shape_inner(prog, "\u0E1B\u0E34", true);
    ASSERT_TRUE(plain && legacy);
    ASSERT_EQ(legacy->glyphs.size(), 2u);
    EXPECT_EQ(legacy->glyphs[1].glyph, 343u);  // U+F701
    EXPECT_EQ(legacy->glyphs[1].text, "\u0E34");
}

TEST(SourceShaping, PositionsThaiMarks) {
    auto with = dovel_testing::SfntBuilder().gpos("thai", {"kern", "mark"}).build();
    auto dflt = dovel_testing::SfntBuilder().gpos("DFLT", {"mkmk"}).build();
    auto kern_only = dovel_testing::SfntBuilder().gpos("thai", {"kern"}).build();
    auto latin = dovel_testing::SfntBuilder().gpos("latn", {"mark"}).build();
    auto none = dovel_testing::SfntBuilder().build();
    EXPECT_TRUE(positions_thai_marks(with));
    EXPECT_TRUE(positions_thai_marks(dflt));
    EXPECT_FALSE(positions_thai_marks(kern_only));
    EXPECT_FALSE(positions_thai_marks(latin));
    EXPECT_FALSE(positions_thai_marks(none));
    EXPECT_FALSE(positions_thai_marks(std::vector<std::uint8_t>{}));
}

}  // namespace
}  // namespace dovel_fonts::source_shaping
