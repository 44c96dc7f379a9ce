/*
 * Checks how glyphs are numbered across fonts, where a "?" is taken from, and which face a text
 * gets. The plan tests pass hand-made outlines to add_glyph, which never asks the face whether it
 * has the character, so code points the fixture fonts lack will do. Only question_mark and
 * choose_face need the fixture's font files.
 */
#include "fonts/plan.h"

#include <gtest/gtest.h>

#include "testing/corpus.h"
#include "testing/sfnt_builder.h"

namespace dovel_fonts::plan {
namespace {

using trelk::TrelkFont;

script::GlyphOutline glyph(double advance) {
    script::GlyphOutline g;
    g.advance = advance;
    // One triangle whose width equals the advance, so the bounds below can be written down
    // directly.
    g.contours = {{{0, 0}, {advance, 0}, {advance, 0.5}}};
    g.x1 = advance;
    g.y1 = 0.5;
    return g;
}

// Two faces written to files: A and B map "a".."z"; only A has "?".
struct Faces {
    // Members are initialised in this order: the paths need the directory and the faces need the
    // paths. The files are written last, in the constructor body.
    dovel_testing::TempDir dir;
    std::string path_a = (dir / "a.ttf").string(), path_b = (dir / "b.ttf").string();
    TrelkFont a{"Fixture", "A", trelk::kInterScripts, path_a};
    TrelkFont b{"Fixture", "B", trelk::kInterScripts, path_b};
    Faces() {
        std::map<std::uint32_t, std::uint16_t> letters;
        // Every letter shares glyph 1, because glyph 0 counts as a missing character.
        for (char32_t c = U'a'; c <= U'z'; ++c) letters[c] = 1;
        auto with_q = letters;
        with_q[U'?'] = 1;
        std::vector<dovel_testing::SfntBuilder::Glyph> glyphs = {{500, false}, {600, true}};
        auto pa = dovel_testing::SfntBuilder().glyphs(glyphs).cmap(3, 1, with_q).build();
        auto pb = dovel_testing::SfntBuilder().glyphs(glyphs).cmap(3, 1, letters).build();
        dovel_testing::write_file(path_a, pa.data(), pa.size());
        dovel_testing::write_file(path_b, pb.data(), pb.size());
    }
};

TEST(TextPlan, DefaultIsEmpty) {
    auto p = TextPlan::default_();
    EXPECT_TRUE(p.fonts.empty());
    EXPECT_TRUE(p.rows.empty());
}

TEST(TextPlan, FontsOf255GlyphsWithCodesFrom1) {
    Faces f;
    TextPlan p;
    // U+0400 to U+04FE fill codes 1 to 255 of font 0, so U+04FF is the first that has to go
    // elsewhere.
    for (char32_t c = 0x400; c < 0x400 + 255; ++c) {
        auto e = p.add_glyph(f.a, c, glyph(0.5));
        ASSERT_TRUE(e);
        EXPECT_EQ(*e, (Entry{0, static_cast<std::uint8_t>(c - 0x400 + 1)}));
    }
    EXPECT_EQ(p.fonts[0].glyph_count(), 255u);
    EXPECT_EQ(p.add_glyph(f.a, 0x400 + 255, glyph(0.5)), (Entry{1, 1})) << "the 256th glyph opens a new font";
    EXPECT_EQ(p.add_glyph(f.a, 0x401, glyph(0.5)), (Entry{0, 2})) << "a planned character keeps its place";
    EXPECT_EQ(p.add_glyph(f.b, 0x401, glyph(0.7)), (Entry{2, 1})) << "another face has fonts of its own";
    // Font 2 belongs to B, so the search from the back passes over it and lands on A's font 1,
    // where code 1 is taken.
    EXPECT_EQ(p.add_glyph(f.a, 0x600, glyph(0.5)), (Entry{1, 2}));
    ASSERT_EQ(p.fonts.size(), 3u);
    EXPECT_EQ(p.fonts[2].face, f.b);
    EXPECT_DOUBLE_EQ(p.fonts[2].glyphs[0].advance, 0.7);
    EXPECT_EQ(p.fonts[2].glyphs[0].character, char32_t{0x401});
    EXPECT_EQ(p.fonts[0].glyphs[0].outline.size(), 1u);
    EXPECT_TRUE(p.fonts[0].resource_name.empty());
    EXPECT_FALSE(p.fonts[0].object);
}

TEST(TextPlan, QuestionMarkPreferenceOrder) {
    Faces f;
    TextPlan p;
    EXPECT_FALSE(p.question_mark(f.a, false, 0)) << "no font for the face yet";
    p.add_glyph(f.a, U'x', glyph(0.5));                    // font 0
    auto q = p.question_mark(f.a, false, 0);               // added to font 0
    EXPECT_EQ(q, (Entry{0, 2}));
    EXPECT_EQ(p.fonts[0].glyphs[1].character, U'?');
    EXPECT_GT(p.fonts[0].glyphs[1].advance, 0);
    // Font 0 already holds "x" and "?", so 253 more characters fill it and the 254th, U+05FD,
    // opens font 1 with code 1. The "?" added there later therefore gets code 2.
    for (char32_t c = 0x500; p.fonts.size() < 2; ++c) p.add_glyph(f.a, c, glyph(0.5));  // font 1 opened
    EXPECT_EQ(p.question_mark(f.a, true, 0), (Entry{0, 2})) << "the previous font's own ?";
    EXPECT_EQ(p.question_mark(f.a, false, 0), (Entry{1, 2})) << "else the face's current font, ? added";
    EXPECT_EQ(p.question_mark(f.a, true, 1), (Entry{1, 2}));
    p.add_glyph(f.b, U'x', glyph(0.5));
    EXPECT_EQ(p.question_mark(f.a, true, 2), (Entry{1, 2})) << "a previous font of another face is not used";
    // B does have a font by now, holding "x", so this none comes from the face and not from the
    // plan.
    EXPECT_FALSE(p.question_mark(f.b, false, 0)) << "face B has no ?";
}

TEST(ChooseFace, FullCoverFirstThenMostEarlierOnTies) {
    Faces f;
    const TrelkFont ab[] = {f.a, f.b};
    const TrelkFont ba[] = {f.b, f.a};
    struct Case {
        std::span<const TrelkFont> faces;
        const char* text;
        std::optional<std::size_t> chosen;
    };
    // Repeated characters count each time: in the last case A has 3 of 4 characters and B has 1 of
    // 4, so A wins from second place without covering the text.
    const Case cases[] = {
        {{}, "abc", std::nullopt},
        {ab, "abc", 0},
        {ba, "abc", 0},
        {ba, "abc?", 1},      // only A covers all
        {ab, "ab\xD0\x96", 0},  // neither covers Ж: both 2 of 3, the earlier
        {ba, "ab\xD0\x96", 0},
        {ba, "a??\xD0\x96", 1},  // A has more
    };
    for (const Case& c : cases) EXPECT_EQ(choose_face(c.faces, c.text), c.chosen) << c.text;
    // A text layer uses at most the first of the build's document faces.
    const auto own = trelk::document_faces();
    ASSERT_EQ(document_faces().size(), own.empty() ? 0u : 1u);
    if (!own.empty()) EXPECT_EQ(document_faces()[0], own[0]);
}

}  // namespace
}  // namespace dovel_fonts::plan
