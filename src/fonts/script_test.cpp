/*
 * Tests glyph lookup, flattening and the handwriting text against two kinds of fonts. Fonts built
 * in memory pin down exact numbers: limits, em scaling, bounds and each cause of NoGlyph.
 * Installed fonts get looser ranges, and their tests skip when the font is not there. The
 * handwriting test first checks that a missing face yields an empty outline.
 */
#include "fonts/script.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/sfnt_builder.h"

namespace dovel_fonts::script {
namespace {

using dovel_testing::SfntBuilder;

// An empty program is how an uninstalled font shows itself here.
bool have_inter() { return !trelk::INTER_REGULAR_FACE.program()->empty(); }

// Glyph 1 for "A" with the given advance (units of 1000 per em) and contours.
std::vector<std::uint8_t> one_glyph(std::uint16_t advance, std::uint16_t contours) {
    // "A" maps to glyph 1 because id 0 would be read as no glyph.
    return SfntBuilder().glyphs({{500, false}, {advance, true, contours}}).cmap(3, 1, {{0x41, 1}}).build();
}

TEST(GlyphInFace, LimitsAtAndPastThem) {
    struct Case {
        std::uint16_t advance;
        std::uint16_t contours;
        std::optional<GlyphError::Kind> error;
    };
    const Case cases[] = {
        {500, 1, std::nullopt},
        {2000, 1, std::nullopt},                 // exactly 2 em
        {2001, 1, GlyphError::NoGlyph},          // past 2 em
        {0, 1, GlyphError::NoGlyph},             // no advance
        {500, 256, std::nullopt},                // at the contour limit
        {500, 257, GlyphError::TooComplex},      // past it
    };
    for (const Case& c : cases) {
        // Contour counts are compared with the constant 256 and advances with 2.0 em, so each
        // limit has one case on it and one just past it.
        auto g = glyph_in_face(one_glyph(c.advance, c.contours), U'A');
        if (!c.error) {
            ASSERT_TRUE(g) << c.advance << " " << c.contours;
            EXPECT_EQ(g->contours.size(), c.contours);
            EXPECT_DOUBLE_EQ(g->advance, c.advance / 1000.0);
        } else {
            ASSERT_FALSE(g) << c.advance << " " << c.contours;
            EXPECT_EQ(g.error().kind, *c.error) << c.advance << " " << c.contours;
        }
    }
}

TEST(GlyphInFace, OutlineInEmWithBounds) {
    // At 2000 units per em, the advance of 1000 becomes 0.5, and the expected bounds stand for x
    // from 10 to 400 units and y from 0 to 700.
    auto prog = SfntBuilder().units_per_em(2000).glyphs({{500, false}, {1000, true}}).cmap(3, 1, {{0x41, 1}}).build();
    auto g = glyph_in_face(prog, U'A');
    ASSERT_TRUE(g);
    EXPECT_DOUBLE_EQ(g->advance, 0.5);
    ASSERT_EQ(g->contours.size(), 1u);
    EXPECT_GE(g->contours[0].size(), 4u);
    EXPECT_EQ(g->contours[0][0], (Point{0.005, 0}));
    // Not 0: the bounds start from the first point and not from the origin.
    EXPECT_DOUBLE_EQ(g->x0, 0.005);
    EXPECT_DOUBLE_EQ(g->y0, 0);
    EXPECT_DOUBLE_EQ(g->x1, 0.2);
    EXPECT_DOUBLE_EQ(g->y1, 0.35);
}

TEST(GlyphInFace, NoGlyphCases) {
    const auto prog = one_glyph(500, 1);
    const std::vector<std::uint8_t> empty;
    // Starts with the tag of a CFF font but has no usable tables after it.
    const std::vector<std::uint8_t> junk = {'O', 'T', 'T', 'O', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(glyph_in_face(prog, U'B').error().kind, GlyphError::NoGlyph);
    EXPECT_EQ(glyph_in_face(empty, U'A').error().kind, GlyphError::NoGlyph);
    EXPECT_EQ(glyph_in_face(junk, U'A').error().kind, GlyphError::NoGlyph);
    auto no_cmap = SfntBuilder().no_cmap().build();
    EXPECT_EQ(glyph_in_face(no_cmap, U'A').error().kind, GlyphError::NoGlyph);
    // Here the glyph is named "A" but no character map leads to it, and the name alone must not be
    // enough.
    auto only_names = SfntBuilder().no_cmap().post_names({".notdef", "A"}).build();
    EXPECT_EQ(glyph_in_face(only_names, U'A').error().kind, GlyphError::NoGlyph) << "no map of the program's own";
}

TEST(GlyphInFace, SymbolMapAlsoAtF000) {
    auto prog = SfntBuilder().cmap(3, 0, {{0xF041, 1}}).build();
    // U+0041 has no entry of its own and is found at U+F041. For "B" the second lookup, at U+F042,
    // fails as well.
    EXPECT_TRUE(glyph_in_face(prog, U'A'));
    EXPECT_TRUE(glyph_in_face(prog, char32_t{0xF041}));
    EXPECT_FALSE(glyph_in_face(prog, U'B'));
}

// One glyph of two contours of `points` points alternating on and off the
// curve with large swings, so flattening cuts every curve into many pieces.
std::vector<std::uint8_t> wavy_program(std::uint16_t points) {
    // TrueType tables are big-endian, so the high byte goes first.
    auto put16 = [](std::vector<std::uint8_t>& b, std::uint32_t v) {
        b.push_back(static_cast<std::uint8_t>(v >> 8));
        b.push_back(static_cast<std::uint8_t>(v));
    };
    std::vector<std::uint8_t> glyf;
    // Glyph header: the number of contours, then the bounding box, then the index of the last
    // point of each contour and an instruction length of 0.
    put16(glyf, 2);
    for (int v : {0, 0, 1000, 1000}) put16(glyf, static_cast<std::uint16_t>(v));
    put16(glyf, points - 1u);
    put16(glyf, 2u * points - 1u);
    put16(glyf, 0);
    // Bit 0 marks a point on the curve. No other flag is set, so each x and y step below is a full
    // signed 16-bit value.
    for (std::uint32_t i = 0; i < 2u * points; ++i) glyf.push_back(i % 2 == 0 ? 0x01 : 0x00);
    for (std::uint32_t i = 0; i < 2u * points; ++i) put16(glyf, i == 0 ? 0 : 1);                  // x steps
    // Steps of -900 and +900 put the on-curve points at y = -900 and the control points between
    // them at y = 0. `points` has to be even for the second contour to start on the curve.
    for (std::uint32_t i = 0; i < 2u * points; ++i) put16(glyf, static_cast<std::uint16_t>(i % 2 ? 900 : -900));
    std::vector<std::uint8_t> loca;
    // Short loca entries are offsets divided by 2: glyph 0 is empty and glyph 1 spans the whole
    // table. The table is 16 + 10 * points bytes, so its size is even, and for 4000 points the
    // entry is 20008, which fits in 16 bits.
    put16(loca, 0);
    put16(loca, 0);
    put16(loca, static_cast<std::uint32_t>(glyf.size() / 2));
    return SfntBuilder()
        .glyphs({{500, false}, {500, true}})
        .cmap(3, 1, {{0x41, 1}})
        .table("glyf", glyf)
        .table("loca", loca)
        .build();
}

TEST(GlyphInFace, FlatteningPastItsPointLimitIsTooComplex) {
    // Each curve has a second difference of about 1800 units, and 1800 / 8 = 225 gives 15 chords.
    // The 20 curves of a contour thus make about 300 points.
    auto small = glyph_in_face(wavy_program(40), U'A');
    ASSERT_TRUE(small);
    std::size_t total = 0;
    for (const auto& c : small->contours) total += c.size();
    EXPECT_GT(total, 40u * 2) << "curves are cut into pieces";
    // 2000 curves of about 15 chords pass the limit of 20,000 within the first contour. The 8000
    // points of the glyph itself would not, so this is the flattening limit at work.
    auto big = glyph_in_face(wavy_program(4000), U'A');
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().kind, GlyphError::TooComplex);
}

TEST(GlyphInFace, InterFaces) {
    if (!have_inter()) GTEST_SKIP() << "fonts-inter is not installed";
    for (const auto* face : {&trelk::INTER_REGULAR_FACE, &trelk::INTER_SEMIBOLD_FACE}) {
        for (char32_t c : {U'O', U'Ж', U'Ω', U'ß'}) {
            auto g = glyph_in_face(*face, c);
            ASSERT_TRUE(g) << face->style << " " << std::uint32_t(c);
            EXPECT_GT(g->advance, 0.3);
            EXPECT_LT(g->advance, 1.2);
            EXPECT_GT(g->y1, 0.5);
            EXPECT_LT(g->y1, 1.0);
        }
        auto o = glyph_in_face(*face, U'O');
        // The outer edge and the counter of the letter.
        EXPECT_EQ(o->contours.size(), 2u);
        // The program's bytes find the same glyph.
        auto same = glyph_in_face(*face->program(), U'O');
        ASSERT_TRUE(same);
        EXPECT_EQ(same->contours, o->contours);
        // A CJK character serves as one that Inter does not have.
        EXPECT_EQ(glyph_in_face(*face, char32_t{0x4E00}).error().kind, GlyphError::NoGlyph);
    }
}

bool have_script() { return !SCRIPT_FACE.program()->empty(); }

TEST(ScriptFace, OutlinesOfTheHandwritingFace) {
    // This branch makes real checks before it skips, so the empty result is covered on machines
    // without the font.
    if (!have_script()) {
        // Without the face a typed signature draws nothing.
        auto outline = script_outline("Signed");
        EXPECT_TRUE(outline.polygons.empty());
        EXPECT_EQ(outline.advance, 0);
        GTEST_SKIP() << "fonts-dancingscript is not installed";
    }
    auto outline = script_outline("Signed");
    ASSERT_FALSE(outline.polygons.empty());
    EXPECT_GT(outline.advance, 1.0);
    EXPECT_GT(outline.ascent, 0.5);
    EXPECT_LT(outline.descent, 0.0);
    for (const auto& polygon : outline.polygons) {
        EXPECT_GE(polygon.size(), 3u);
        // Half an em of slack on both sides, because handwriting strokes may reach past the pen
        // and the advance.
        for (const Point& p : polygon) EXPECT_TRUE(p.x >= -0.5 && p.x <= outline.advance + 0.5) << p.x;
    }
    // The pen moves on: the second letter lies to the right of the first.
    auto one = script_outline("S");
    EXPECT_LT(one.advance, outline.advance);
    // Spaces advance without outlines; past 256 characters nothing is drawn.
    auto spaces = script_outline("   ");
    EXPECT_TRUE(spaces.polygons.empty());
    EXPECT_GT(spaces.advance, 0);
    // 256 characters are still drawn in full; one more gives the zero outline, not a shortened
    // text.
    EXPECT_TRUE(script_outline(std::string(256, 'a')).polygons.size() > 0);
    auto long_text = script_outline(std::string(257, 'a'));
    EXPECT_TRUE(long_text.polygons.empty());
    EXPECT_EQ(long_text.advance, 0);
    EXPECT_TRUE(script_outline("").polygons.empty());
}

TEST(ScriptFace, MissingCharactersAreThoseNeitherFaceDraws) {
    // Only Inter is required: it covers the Latin, Cyrillic and Greek cases alone, so the results
    // hold with or without the handwriting face.
    if (!have_inter()) GTEST_SKIP() << "fonts-inter is not installed";
    struct Case {
        const char* text;
        std::optional<char32_t> missing;
    };
    // The last text has two missing characters, U+0E01 and then U+4E00, and the earlier one must
    // be reported.
    const Case cases[] = {
        {"", std::nullopt},
        {"Jane Doe", std::nullopt},
        {"Ольга Ωμέγα", std::nullopt},
        {"Jane 李", U'李'},
        {"ab\xE0\xB8\x81\xE4\xB8\x80", U'\u0E01'},
    };
    for (const Case& c : cases) EXPECT_EQ(script_missing(c.text), c.missing) << c.text;
}

}  // namespace
}  // namespace dovel_fonts::script
