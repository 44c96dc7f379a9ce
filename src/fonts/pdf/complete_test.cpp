/*
 * Checks the completed metrics on small fonts built in memory, from dictionary text plus numbered
 * extra objects and, where a program is needed, an sfnt made by SfntBuilder. Most tests go through
 * full, which runs the whole reading with an unbounded budget; others call the helpers directly or
 * pass a spent budget. Several compare two readings of one font, so that the lighter reading for
 * text and the settled width table are held to the same answers as the full path. The last test
 * also counts heap allocations.
 */
#include "fonts/pdf/complete.h"

#include <gtest/gtest.h>

#include "fonts/pdf/test_util.h"
#include "testing/heap/heap_count.h"
#include "testing/sfnt_builder.h"

namespace dovel_fonts::pdf {
namespace {

using testing::font_doc;
using testing::obj;
using testing::stream;
using dovel_testing::SfntBuilder;

std::string S(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// The keys of extra are object numbers, which the body refers to as in "11 0 R".
Metrics full(const std::string& body, const std::map<std::uint32_t, testing::Extra>& extra = {}) {
    auto fd = font_doc(body, extra);
    return Metrics::from_dict(fd.doc, fd.font);
}

// The widths a standard face gives each one-byte code are looked up once
// per font: every code measures what the lookup through the encoding text
// gives, whatever the encoding, and the substitute too.
TEST(MetricsComplete, StandardFaceWidthsMatchTheLookupForEveryCode) {
    std::vector<Metrics> fonts;
    fonts.push_back(Metrics::fallback());
    for (const char* body : {"<< /BaseFont /Helvetica >>",
                             "<< /BaseFont /Times-Bold /Encoding /WinAnsiEncoding >>",
                             "<< /BaseFont /Courier /Encoding /MacRomanEncoding >>",
                             "<< /BaseFont /Helvetica-Oblique /Encoding << /Differences [65 /Euro /bullet 200 /A] >> >>",
                             "<< /BaseFont /Symbol >>", "<< /BaseFont /ZapfDingbats >>",
                             "<< /BaseFont /Arial,Bold /FirstChar 65 /Widths [100 200] >>"}) {
        fonts.push_back(full(body));
    }
    for (std::size_t f = 0; f < fonts.size(); ++f) {
        const Metrics& settled = fonts[f];
        // The flag must be set exactly for the fonts that have a standard face, so the last one,
        // with its own /Widths, is held to the same rule.
        ASSERT_EQ(settled.std14_widths_settled, settled.std14.has_value()) << f;
        Metrics looked_up = settled.clone();
        // Clearing the flag on a clone makes width take the lookup path, while the settled
        // original stays as the reference.
        looked_up.std14_widths_settled = false;
        for (std::uint32_t code = 0; code < 256; ++code) {
            EXPECT_EQ(settled.width(code), looked_up.width(code)) << f << " code " << code;
        }
    }
    // Reading the metrics alone leaves the face's table to the whole reading.
    auto fd = testing::font_doc("<< /BaseFont /Symbol >>", {});
    DecodeBudget budget(dovel_cos::budget::kUnbounded, 0);
    Reads reads{fd.doc, budget};
    EXPECT_FALSE(Metrics::read_metrics(fd.doc, fd.font, reads).std14_widths_settled);
}

TEST(MetricsComplete, NameAndStyle) {
    Metrics m = full("<< /BaseFont /ABCDEF+Times-BoldItalic /Widths [1] >>");
    EXPECT_TRUE(m.subset);
    EXPECT_TRUE(m.bold);
    EXPECT_TRUE(m.italic);
    EXPECT_EQ(S(m.base_font), "ABCDEF+Times-BoldItalic");
    // The lower-case "f" spoils the tag, yet the style is still read after the "+".
    Metrics low = full("<< /BaseFont /ABCDEf+Arial-Italic >>");
    EXPECT_FALSE(low.subset);
    EXPECT_TRUE(low.italic);
    Metrics foo = full("<< /BaseFont /Foo+SemiBold >>");
    EXPECT_FALSE(foo.subset);
    EXPECT_TRUE(foo.bold);
    // Only seven characters: a tag with no name behind it does not count.
    EXPECT_FALSE(full("<< /BaseFont /ABCDEF+ >>").subset);
}

TEST(MetricsComplete, BaseFontName) {
    auto t3 = font_doc("<< /Subtype /Type3 /FontDescriptor << /FontName /MyT3 >> >>");
    EXPECT_EQ(base_font_name(t3.doc, t3.font), "MyT3");
    // The name is one reference away and is not followed, so the result is empty even though
    // object 11 holds a name.
    auto ind = font_doc("<< /BaseFont 11 0 R >>", {{11, obj("/Helvetica")}});
    EXPECT_EQ(base_font_name(ind.doc, ind.font), "");
}

TEST(MetricsComplete, CompositeWithoutSubsetTag) {
    Metrics m = full("<< /Subtype /Type0 /BaseFont /Foo /Encoding /Identity-H /DescendantFonts [<< >>] >>");
    // Outlines are read only for composite fonts with a subset tag, and "Foo" has none, so
    // has_glyph answers here without an outline set.
    EXPECT_TRUE(m.outlines.empty());
    EXPECT_TRUE(m.has_glyph(7));
    EXPECT_FALSE(m.has_glyph(0));
    EXPECT_EQ(m.max_code_len, 2u);
}

TEST(MetricsComplete, EncodeMapKeepsLowestShowingCode) {
    // 128 widths starting at code 0 give each code used below a width of its own.
    Metrics m = full("<< /FirstChar 0 /Widths [" + [] {
        std::string w;
        for (int i = 0; i < 128; ++i) w += "500 ";
        return w;
    }() + "] /ToUnicode 11 0 R >>", {{11, stream("", "beginbfchar <61> <0041> <41> <0041> <09> <0078> <05> <0078> endbfchar")}});
    // Both 0x61 and 0x41 map to "A", and the lower code is kept although it is listed second;
    // likewise 5 wins over 9 for "x".
    EXPECT_EQ(m.encode_map.at(U'A'), 0x41u);
    EXPECT_EQ(m.encode("x"), Bytes{5});
    EXPECT_EQ(m.encode("AxA"), (Bytes{0x41, 5, 0x41}));
}

TEST(MetricsComplete, EmbeddedWidthsFromProgram) {
    // Advances of glyphs 0, 1 and 2; the first cmap maps only 0x41, to glyph 1.
    std::vector<SfntBuilder::Glyph> g = {{700, false}, {1366, true}, {900, true}};
    auto prog = SfntBuilder().units_per_em(2048).glyphs(g).cmap(3, 1, {{0x41, 1}}).build();
    std::map<std::uint32_t, testing::Extra> extra = {{11, obj("<< /FontFile2 12 0 R >>")},
                                                     {12, stream("", S(prog))}};
    Metrics m = full("<< /Subtype /TrueType /BaseFont /Arial /Encoding /WinAnsiEncoding /FontDescriptor 11 0 R >>", extra);
    ASSERT_EQ(m.widths.size(), 256u);
    // 1366 * 1000 / 2048 = 666.9921875, the advance scaled from 2048 units to thousandths.
    EXPECT_DOUBLE_EQ(m.widths[0x41], 666.9921875);
    EXPECT_DOUBLE_EQ(m.widths[0x42], 700 * 1000.0 / 2048);  // no glyph: glyph 0
    Metrics s = full("<< /Subtype /TrueType /BaseFont /ABCDEF+Arial /Encoding /WinAnsiEncoding /FontDescriptor 11 0 R >>",
                     extra);
    // The same program under a tagged name: an unmapped code in a subset has width 0 instead of
    // the advance of glyph 0.
    EXPECT_EQ(s.widths[0x42], 0);
    // A symbolic program found through the symbol area in the second pass.
    auto sym = SfntBuilder().units_per_em(1000).glyphs(g).cmap(3, 0, {{0xF041, 2}}).build();
    Metrics y = full("<< /Subtype /TrueType /BaseFont /Helvetica /Encoding /WinAnsiEncoding /FontDescriptor 11 0 R >>",
                     {{11, obj("<< /FontFile2 12 0 R >>")}, {12, stream("", S(sym))}});
    // Code 0x41 is found as 0x41 + 0xF000 = 0xF041, which is glyph 2; with 1000 units per em its
    // advance of 900 needs no scaling.
    EXPECT_DOUBLE_EQ(y.widths[0x41], 900);
}

TEST(MetricsComplete, LegacyHindi) {
    const char* deva = "beginbfchar <41> <0915> endbfchar";
    const char* latin = "beginbfchar <41> <0041> endbfchar";
    // True needs both halves, a listed family name and a map into Indic text, so the cases below
    // vary one at a time.
    auto legacy = [&](const std::string& name, const char* tu) {
        return full("<< /BaseFont /" + name + " /Widths [1] /ToUnicode 11 0 R >>", {{11, stream("", tu)}}).legacy_indic;
    };
    EXPECT_TRUE(legacy("KrutiDev010", deva));
    EXPECT_TRUE(legacy("ABCDEF+KrutiDev010", deva));
    // A listed family, but its only code maps to a Latin letter.
    EXPECT_FALSE(legacy("KrutiDev010", latin));
    EXPECT_TRUE(legacy("APS-DV-Priyanka", deva));
    EXPECT_TRUE(legacy("DV-Yogesh", deva));
    // Devanagari text, but "mangal" matches none of the listed names or prefixes.
    EXPECT_FALSE(legacy("Mangal", deva));
    // Here the Indic text comes from a range and not from single entries, which are checked
    // separately.
    EXPECT_TRUE(full("<< /BaseFont /Chanakya /Widths [1] /ToUnicode 11 0 R >>",
                     {{11, stream("", "beginbfrange <41> <43> <0930> endbfrange")}}).legacy_indic);
}

TEST(MetricsComplete, SpentBudgetTruncates) {
    auto fd = font_doc("<< /Widths [1] /ToUnicode 11 0 R >>", {{11, stream("", "beginbfchar <41> <0041> endbfchar")}});
    // With nothing left to spend, the ToUnicode stream cannot be decoded, so the metrics are
    // marked truncated.
    DecodeBudget spent(0, 0);
    Metrics m = Metrics::from_dict_within(fd.doc, fd.font, spent);
    EXPECT_TRUE(m.truncated);
    // No character has a code without the map, so "A" cannot be encoded, while the empty text
    // still encodes to no bytes.
    EXPECT_EQ(m.encode("A"), std::nullopt);
    EXPECT_EQ(m.encode(""), Bytes{});
    // /Widths comes from the dictionary itself and needs no decoding: 1 thousandth is 0.001.
    EXPECT_NEAR(m.width(0), 0.001, 1e-12);
    auto plain = font_doc("<< /Widths [1] >>");
    DecodeBudget spent2(0, 0);
    // A spent budget alone does not truncate; this font has no stream to decode, so nothing is
    // refused.
    EXPECT_FALSE(Metrics::from_dict_within(plain.doc, plain.font, spent2).truncated);
}

TEST(MetricsComplete, CidsWithOutlines) {
    // Glyphs 0..5: outlines on 1, 2 and 5; 'loca' has 7 entries.
    std::vector<SfntBuilder::Glyph> g = {{500, false}, {500, true}, {500, true}, {500, false}, {500, false}, {500, true}};
    auto prog = SfntBuilder().glyphs(g).build();
    // Objects 11, 12 and 13 are the descendant font, its descriptor and the program. The map text
    // is spliced into the descendant, and a caller that names a map stream supplies it as another
    // object.
    auto doc_with = [&](const std::string& map, std::map<std::uint32_t, testing::Extra> extra) {
        extra[11] = obj("<< /FontDescriptor 12 0 R " + map + " >>");
        extra[12] = obj("<< /FontFile2 13 0 R >>");
        extra[13] = stream("", S(prog));
        return font_doc("<< /Subtype /Type0 /BaseFont /ABCDEF+X /DescendantFonts [11 0 R] >>", extra);
    };
    auto fd = doc_with("", {});
    DecodeBudget b(dovel_cos::budget::kUnbounded, 0);
    auto set = cids_with_outlines(fd.doc, fd.font, b);
    ASSERT_EQ(set.size(), 1u);
    // Bits 1, 2 and 5, the glyphs with outlines, since without a map CID and glyph number are the
    // same.
    EXPECT_EQ(set[0], 0b100110u);
    // A CIDToGIDMap of odd length: the last byte is ignored.
    auto mapped = doc_with("/CIDToGIDMap 14 0 R", {{14, stream("", std::string("\0\0\0\5\0\3\0", 7))}});
    auto set2 = cids_with_outlines(mapped.doc, mapped.font, b);
    ASSERT_EQ(set2.size(), 1u);
    // The map sends CIDs 0, 1 and 2 to glyphs 0, 5 and 3; only glyph 5 has an outline, so only bit
    // 1 is set.
    EXPECT_EQ(set2[0], 0b10u);
    Metrics m = Metrics::from_dict(fd.doc, fd.font);
    EXPECT_EQ(m.outlines, set);
    EXPECT_EQ(m.has_outline(5), true);
    EXPECT_EQ(m.has_outline(3), false);
    EXPECT_EQ(bit_set_below_64k(std::vector<std::uint32_t>{}).size(), 0u);
    // 65535 / 64 + 1 = 1024 words, the largest set for ids below 64k.
    EXPECT_EQ(bit_set_below_64k(std::vector<std::uint32_t>{65535}).size(), 1024u);
    // The reading for text leaves the program alone: no outlines, the same
    // codes, widths and text.
    Metrics t = Metrics::for_text(fd.doc, fd.font);
    EXPECT_TRUE(t.outlines.empty());
    // With no set the answer is "unknown", which differs from the false given for CID 3 above.
    EXPECT_EQ(t.has_outline(5), std::nullopt);
    for (std::uint32_t code : {0u, 1u, 5u, 300u}) {
        EXPECT_EQ(t.width(code), m.width(code)) << code;
        EXPECT_EQ(t.unicode.text(code), m.unicode.text(code)) << code;
        EXPECT_EQ(t.cid_of(code), m.cid_of(code)) << code;
    }
    const Bytes shown = {0, 1, 0, 5};
    EXPECT_EQ(t.codes(shown), m.codes(shown));
}

// The whole reading makes the encoding texts and the encode map itself: a
// font without either allocates a handful of blocks, never the
// substitute's 95 texts and 95 encode entries thrown away; the reading for
// text makes no encode map at all.
TEST(MetricsComplete, ReadingsMakeOnlyWhatTheyKeep) {
    auto symbol = font_doc("<< /Subtype /Type1 /BaseFont /Symbol >>", {});
    (void)Metrics::from_dict(symbol.doc, symbol.font);
    // Counting starts after one reading has been thrown away, so anything made only once on first
    // use is left out.
    const std::size_t before = dovel_testing::heap::allocations();
    Metrics m = Metrics::from_dict(symbol.doc, symbol.font);
    // The bound lies well below 95, so making even one block for each of the substitute's texts
    // would fail it.
    EXPECT_LT(dovel_testing::heap::allocations() - before, 40u);
    EXPECT_TRUE(m.unicode.encoding_texts.empty());

    // Each case pairs a font dictionary with the codes to compare, which include codes changed by
    // /Differences and one past the end of /Widths.
    struct Case {
        const char* font;
        std::vector<std::uint32_t> codes;
    };
    const Case cases[] = {
        {"<< /Subtype /Type1 /BaseFont /Times-Italic >>", {0x20, 0x41, 0x61, 0xE9, 0xFF}},
        {"<< /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>", {0x41, 0x80, 0xE9}},
        {"<< /Subtype /Type1 /BaseFont /Arial /FirstChar 65 /Widths [700 600] /Encoding << /Differences "
         "[65 /B /A] >> >>",
         {0x41, 0x42, 0x43}},
        {"<< /Subtype /Type1 /BaseFont /Symbol >>", {0x41, 0x61}},
    };
    for (const Case& c : cases) {
        auto fd = font_doc(c.font, {});
        Metrics whole = Metrics::from_dict(fd.doc, fd.font);
        Metrics text = Metrics::for_text(fd.doc, fd.font);
        EXPECT_TRUE(text.encode_map.empty()) << c.font;
        // The empty encode map makes encoding fail even for a letter the font can show, so metrics
        // read for text serve measuring and extraction, not writing.
        EXPECT_EQ(text.encode("A"), std::nullopt) << c.font;
        for (std::uint32_t code : c.codes) {
            EXPECT_EQ(text.width(code), whole.width(code)) << c.font << " " << code;
            EXPECT_EQ(text.unicode.text(code), whole.unicode.text(code)) << c.font << " " << code;
        }
    }
    // The substitute every walk starts from is one shared object.
    EXPECT_EQ(Metrics::shared_fallback().get(), Metrics::shared_fallback().get());
    EXPECT_EQ(Metrics::shared_fallback()->unicode.encoding_texts.size(), 95u);
}

}  // namespace
}  // namespace dovel_fonts::pdf
