#include "fonts/pdf/thai/legacy.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fonts/pdf/sfnt.h"
#include "fonts/pdf/thai/thai_fixture.h"

namespace dovel_fonts::pdf::thai {
namespace {

using testing::thai_doc;
using testing::thai_program;
using testing::ThaiOptions;

std::expected<std::optional<LegacyThaiFont>, FontError> from(const pdf::testing::FontDoc& fd, double space = 0.25) {
    DecodeBudget budget(dovel_cos::budget::kUnbounded, 0);
    return LegacyThaiFont::from_pdf(fd.doc, fd.font, space, budget);
}

std::string message(const std::expected<std::optional<LegacyThaiFont>, FontError>& r) {
    return r ? "<ok>" : r.error().message();
}

TEST(LegacyThaiFont, NamesAndSpaceWidths) {
    auto prog = thai_program();
    auto ok = from(thai_doc(prog, "ABCDEF+THSarabunPSK-Bold"));
    ASSERT_TRUE(ok);
    ASSERT_TRUE(ok->has_value());
    EXPECT_EQ((*ok)->cids.at(214), 214);
    EXPECT_FALSE((*ok)->positions_marks);
    auto other = from(thai_doc(prog, "THSarabunNew"));
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->has_value());
    for (double bad : {-1.0, std::nan(""), static_cast<double>(INFINITY)})
        EXPECT_EQ(message(from(thai_doc(prog), bad)), "the source space width is invalid");
    EXPECT_TRUE(from(thai_doc(prog), -0.0));
}

TEST(LegacyThaiFont, Messages) {
    auto prog = thai_program();
    EXPECT_EQ(message(from(thai_doc(prog, "ABCDEF+THSarabunPSK", "/Identity-V"))),
              "the Thai source glyph codes cannot be recovered safely");
    ThaiOptions none;
    none.thai_cmap = false;
    none.pua_cmap = false;
    auto bare = thai_program(none);
    EXPECT_EQ(message(from(thai_doc(bare, "ABCDEF+THSarabunPSK", "/Identity-V"))),
              "the source Thai font has no readable glyph program");
    auto fd = thai_doc(prog);
    DecodeBudget spent(0, 0);
    auto r = LegacyThaiFont::from_pdf(fd.doc, fd.font, 0.25, spent);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the source Thai font's metrics are past the edit's allowance");
}

TEST(LegacyThaiFont, RenumberedSubsetIsNotLegacy) {
    // U+0E01 at glyph 3: the layout check fails, so the font is an ordinary one.
    std::vector<dovel_testing::SfntBuilder::Glyph> g(10, {500, true});
    auto prog = dovel_testing::SfntBuilder().glyphs(g).cmap(3, 1, {{0x0E01, 3}}).build();
    auto r = from(thai_doc(prog, "ABCDEF+THSarabunPSK", "/Identity-H", "beginbfchar <0003> <0E01> endbfchar"));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
}

TEST(LegacyThaiFont, CmapMappingThaiToVariantsIsRebuilt) {
    ThaiOptions o;
    o.cmap_extra[0x0E48] = 352;
    auto prog = thai_program(o);
    auto r = from(thai_doc(prog));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(r->has_value());
    auto face = FtFace::open((*r)->program);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->map_char(0x0E48), 0u);  // left out of the rebuilt map
    EXPECT_EQ(face->map_char(0x0E01), 214u);
    EXPECT_EQ(face->map_char(0xF70A), 352u);
}

TEST(LegacyThaiFont, OwnMarkPositioning) {
    ThaiOptions o;
    o.gpos_marks = true;
    auto r = from(thai_doc(thai_program(o)));
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->has_value());
    EXPECT_TRUE((*r)->positions_marks);
}

// ---- shaping ----

LegacyThaiFont font_of(const ThaiOptions& o = {}) {
    auto r = from(thai_doc(thai_program(o)));
    EXPECT_TRUE(r && r->has_value());
    return r && r->has_value() ? std::move(**r) : LegacyThaiFont{};
}

std::string shape_message(const LegacyThaiFont& f, std::string_view row) {
    auto r = f.shape(row);
    return r ? "<ok>" : r.error().message();
}

TEST(LegacyThaiShape, RowLimits) {
    LegacyThaiFont f = font_of();
    EXPECT_EQ(shape_message(f, "\u0E01\n\u0E02"), "shape one bounded Thai source row at a time");
    EXPECT_EQ(shape_message(f, std::string(kMaxRowBytes + 1, 'A')), "shape one bounded Thai source row at a time");
    // A row of exactly 262,144 bytes passes the row check; its 262,144
    // glyphs are then past the glyph limit.
    EXPECT_EQ(shape_message(f, std::string(kMaxRowBytes, 'A')), "Thai source row exceeds the shaping budget");
    std::string fits;
    for (std::size_t i = 0; i < kMaxRowGlyphs / 2; ++i) fits += "A ";
    EXPECT_EQ(shape_message(f, fits), "<ok>");
    EXPECT_EQ(shape_message(f, fits + "A"), "Thai source row exceeds the shaping budget");
    auto empty = f.shape("");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->glyphs.empty());
    EXPECT_EQ(empty->advance, 0);
}

TEST(LegacyThaiShape, WordsAndSpaces) {
    LegacyThaiFont f = font_of();
    auto r = f.shape("\u0E01\u0E02  \u0E03");
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->glyphs.size(), 5u);
    EXPECT_EQ(r->glyphs[2].text, " ");
    EXPECT_EQ(r->glyphs[3].text, " ");
    EXPECT_EQ(r->glyphs[2].glyph, 0u);
    EXPECT_TRUE(r->codes[2].empty());
    EXPECT_TRUE(r->codes[3].empty());
    EXPECT_EQ(r->codes[0], (std::vector<std::uint8_t>{0x00, 214}));
    EXPECT_EQ(r->glyphs[4].text, "\u0E03");
    EXPECT_NEAR(r->glyphs[1].x, 0.6, 1e-9);
    EXPECT_NEAR(r->glyphs[3].x, 1.2 + 0.25, 1e-9);
    EXPECT_NEAR(r->glyphs[4].x, 1.7, 1e-9);
    EXPECT_NEAR(r->advance, 1.7 + 0.6, 1e-9);
}

TEST(LegacyThaiShape, FormsAndMessages) {
    using source_shaping::legacy_thai_form;
    EXPECT_EQ(legacy_thai_form(0x0E34, 0x0E1B, false, 0), 0xF701u);
    EXPECT_EQ(legacy_thai_form(0x0E34, 0x0E01, false, 0), 0u);
    EXPECT_EQ(legacy_thai_form(0x0E48, 0x0E01, false, 0), 0xF70Au);
    EXPECT_EQ(legacy_thai_form(0x0E48, 0x0E01, true, 0), 0u);
    EXPECT_EQ(legacy_thai_form(0x0E48, 0x0E1B, true, 0), 0xF713u);
    EXPECT_EQ(legacy_thai_form(0x0E48, 0x0E1B, false, 0x0E33), 0xF713u);
    EXPECT_EQ(legacy_thai_form(0x0E33, 0x0E1B, false, 0), 0xF711u);
    EXPECT_EQ(legacy_thai_form(0x0E48, 0x0E01, false, 0x0E33), 0u);
    EXPECT_EQ(legacy_thai_form(0x0E48, 0x0E1B, false, 0x0E01), 0xF705u);
    EXPECT_EQ(legacy_thai_form(0x0E38, 0x0E0D, false, 0), 0xF70Fu);
    EXPECT_EQ(legacy_thai_form(0x0E39, 0x0E0E, false, 0), 0xF719u);
    EXPECT_EQ(legacy_thai_form(0x0E3A, 0x0E10, false, 0), 0xF700u);
    ThaiOptions o;
    o.drop_variant = 0xF70A;
    LegacyThaiFont f = font_of(o);
    EXPECT_EQ(shape_message(f, "\u0E01\u0E48"),
              "the Thai subset lacks a required contextual mark for \u0E48 (U+0E48); load the complete original face "
              "or explicitly select a replacement font");
    EXPECT_EQ(shape_message(f, "\u0E01\u0E34\u0E48"), "<ok>");
    f.positions_marks = true;
    EXPECT_EQ(shape_message(f, "\u0E01\u0E48"), "<ok>");
}

TEST(LegacyThaiShape, LegacyFormsAreShaped) {
    LegacyThaiFont f = font_of();
    auto r = f.shape("\u0E01\u0E48");
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->glyphs.size(), 2u);
    EXPECT_EQ(r->glyphs[1].glyph, 352u);  // U+F70A, the low tone-mark form
    EXPECT_EQ(r->codes[1], (std::vector<std::uint8_t>{0x01, 0x60}));
    EXPECT_EQ(r->glyphs[1].text, "\u0E48");
}

TEST(LegacyThaiShape, GlyphWithoutCid) {
    LegacyThaiFont f = font_of();
    f.cids.erase(214);
    EXPECT_EQ(shape_message(f, "\u0E01"),
              "the Thai subset lacks a required contextual glyph; load the complete original face");
}

// ---- recovered ToUnicode maps ----

std::string fingerprint_c() {
    // The damaged range comes first; the single entries after it win.
    std::string s = "beginbfrange <00FF> <01FF> <0030> endbfrange\nbeginbfchar\n";
    const std::pair<int, int> pairs[] = {{217, 0x0E04}, {226, 0x0E0D}, {232, 0x0E13}, {234, 0x0E15}, {236, 0x0E17},
                                         {243, 0x0E1E}, {250, 0x0E25}, {256, 0x0E2B}, {258, 0x0E2D}, {356, 0x0E4C},
                                         {214, 0x000F}, {240, 0x0021}, {248, 0x0031}, {263, 0x0040}, {273, 0x004E},
                                         {352, 0x004E}, {353, 0x004F}};
    char buf[32];
    for (auto [cid, c] : pairs) {
        std::snprintf(buf, sizeof buf, "<%04X> <%04X>\n", cid, c);
        s += buf;
    }
    return s + "endbfchar\n";
}

TEST(RecoveredThaiMap, FingerprintAndGlyphChecks) {
    auto prog = thai_program();
    auto fd = thai_doc(prog, "THSarabunPSK", "/Identity-H", fingerprint_c());
    auto pairs = recovered_thai_map(fd.doc, fd.font);
    ASSERT_TRUE(pairs);
    EXPECT_EQ(pairs->size(), 85u + 9u);
    EXPECT_EQ(pairs->front(), (std::pair<std::uint16_t, char32_t>{214, 0x0E01}));
    EXPECT_EQ(pairs->back(), (std::pair<std::uint16_t, char32_t>{360, 0x0E47}));
    EXPECT_FALSE(recovered_thai_map(thai_doc(prog, "THSarabunPSK-BoldOblique", "/Identity-H", fingerprint_c()).doc,
                                    thai_doc(prog, "THSarabunPSK-BoldOblique", "/Identity-H", fingerprint_c()).font));
    auto plain = thai_doc(prog, "THSarabunPSK");
    EXPECT_FALSE(recovered_thai_map(plain.doc, plain.font));
    // Glyph 360 (U+0E47) with a positive advance: nothing is returned.
    ThaiOptions o;
    o.cmap_extra = {};
    auto bad_glyphs = thai_program(o);
    auto g = sfnt_table(bad_glyphs, tag("hmtx"));
    std::size_t at = static_cast<std::size_t>(g->data() - bad_glyphs.data()) + 4 * 360;
    bad_glyphs[at + 1] = 100;
    auto bad = thai_doc(bad_glyphs, "THSarabunPSK", "/Identity-H", fingerprint_c());
    EXPECT_FALSE(recovered_thai_map(bad.doc, bad.font));
}

}  // namespace
}  // namespace dovel_fonts::pdf::thai
