#include "fonts/pdf/thai/glyph_maps.h"

#include <gtest/gtest.h>

#include "fonts/pdf/thai/thai_fixture.h"

namespace dovel_fonts::pdf::thai {
namespace {

using testing::thai_doc;
using testing::thai_program;
using testing::ThaiOptions;

std::optional<GlyphMaps> maps_of(const pdf::testing::FontDoc& fd, const Bytes& program) {
    DecodeBudget budget(dovel_cos::budget::kUnbounded, 0);
    Metrics m = Metrics::from_dict_within(fd.doc, fd.font, budget);
    return composite_glyph_maps(fd.doc, fd.font, program, m, budget);
}

TEST(ThaiLayout, NominalGlyphs) {
    EXPECT_EQ(nominal_glyph(0x0E01), 214u);
    EXPECT_EQ(nominal_glyph(0x0E2D), 258u);
    EXPECT_EQ(nominal_glyph(0x0E3A), 271u);
    EXPECT_EQ(nominal_glyph(0x0E3F), 272u);
    EXPECT_EQ(nominal_glyph(0x0E59), 298u);
    EXPECT_EQ(nominal_glyph(0x0E5B), 300u);  // c − 0xD2F up to U+0E5B
    EXPECT_FALSE(nominal_glyph(0x0E3B));
    EXPECT_TRUE(thsarabun_name("ABCDEF+THSarabunPSK-Bold"));
    EXPECT_FALSE(thsarabun_name("THSarabunNew"));
}

TEST(CompositeGlyphMaps, StandardLayoutGainsPrivateUseForms) {
    auto prog = thai_program();
    auto fd = thai_doc(prog);
    auto maps = maps_of(fd, prog);
    ASSERT_TRUE(maps);
    EXPECT_EQ(maps->char_to_glyph.at(0x0E01), 214u);
    EXPECT_EQ(maps->char_to_glyph.at(0x20), 3u);
    EXPECT_EQ(maps->glyph_to_cid.at(258), 258);
    for (std::uint32_t i = 0; i < kVariantCount; ++i)
        EXPECT_EQ(maps->char_to_glyph.at(kFirstVariantChar + i), kFirstVariantGlyph + i) << i;
    // The base characters keep their smaller nominal glyphs.
    EXPECT_EQ(maps->char_to_glyph.at(0x0E48), *nominal_glyph(0x0E48));
}

TEST(CompositeGlyphMaps, RefusalsAndBounds) {
    auto prog = thai_program();
    EXPECT_FALSE(maps_of(thai_doc(prog, "ABCDEF+THSarabunPSK", "/Identity-V"), prog));
    auto long_map = thai_doc(prog, "ABCDEF+THSarabunPSK", "/Identity-H", testing::thai_to_unicode(),
                             "/CIDToGIDMap 15 0 R");
    // (object 15 missing: resolves to null, so the identity applies)
    EXPECT_TRUE(maps_of(long_map, prog));
    // The last glyph of 'loca' (n − 2) never enters the maps.
    ThaiOptions o;
    o.glyph_count = 369;  // variant 368 is the last glyph
    auto short_prog = thai_program(o);
    auto maps = maps_of(thai_doc(short_prog), short_prog);
    ASSERT_TRUE(maps);
    EXPECT_FALSE(maps->glyph_to_cid.contains(368));
    EXPECT_TRUE(maps->glyph_to_cid.contains(367));
    // 'loca' of 0 or 1 entries gives no glyph at all.
    for (std::size_t len : {0u, 2u}) {
        auto p = dovel_testing::SfntBuilder().table("loca", std::vector<std::uint8_t>(len, 0)).build();
        auto m = maps_of(thai_doc(p), p);
        ASSERT_TRUE(m);
        EXPECT_TRUE(m->char_to_glyph.empty());
    }
}

TEST(CompositeGlyphMaps, SpaceWithoutOutlineAndRenumberedSubsets) {
    // CID 5 shows a space glyph without outline but with an advance; CID 6 one with none.
    std::vector<dovel_testing::SfntBuilder::Glyph> g(10, {500, true});
    g[5] = {300, false};
    g[6] = {0, false};
    auto prog = dovel_testing::SfntBuilder().glyphs(g).build();
    auto fd = thai_doc(prog, "ABCDEF+THSarabunPSK", "/Identity-H",
                       "beginbfchar <0005> <0020> <0006> <0020> <0003> <0E01> <0002> <0E01> endbfchar");
    auto maps = maps_of(fd, prog);
    ASSERT_TRUE(maps);
    EXPECT_EQ(maps->char_to_glyph.at(0x20), 5u);
    EXPECT_FALSE(maps->glyph_to_cid.contains(6));
    EXPECT_EQ(maps->char_to_glyph.at(0x0E01), 2u);  // the smaller glyph
    EXPECT_FALSE(maps->char_to_glyph.contains(0xF700));  // U+0E01 not at 214: no forms
}

TEST(CompositeGlyphMaps, CidToGidMapStreams) {
    auto prog = thai_program();
    std::string map(2 * 300, '\0');
    map[2 * 7] = 0, map[2 * 7 + 1] = static_cast<char>(214);  // CID 7 → glyph 214
    map[2 * 8] = 0, map[2 * 8 + 1] = static_cast<char>(214);  // CID 8 → glyph 214 too
    auto fd = pdf::testing::font_doc(
        "<< /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [<< /CIDToGIDMap 15 0 R >>] "
        "/ToUnicode 14 0 R >>",
        {{15, pdf::testing::stream("", map)}, {14, pdf::testing::stream("", "beginbfchar <0007> <0E01> endbfchar")}});
    auto maps = maps_of(fd, prog);
    ASSERT_TRUE(maps);
    EXPECT_EQ(maps->glyph_to_cid.at(214), 7);
    EXPECT_EQ(maps->char_to_glyph.at(0x0E01), 214u);
    std::string big(kSmallStreamLimit + 2, '\0');
    auto over = pdf::testing::font_doc(
        "<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /CIDToGIDMap 15 0 R >>] >>",
        {{15, pdf::testing::stream("", big)}});
    EXPECT_FALSE(maps_of(over, prog));
}

}  // namespace
}  // namespace dovel_fonts::pdf::thai
