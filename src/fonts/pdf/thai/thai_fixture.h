// Test fixtures: a THSarabunPSK-like program built in code (the family's
// glyph layout: Thai at 214-298, variant forms at 342-368) and a Type 0
// Identity-H PDF font around it.
#pragma once

#include <map>
#include <string>

#include "fonts/pdf/test_util.h"
#include "fonts/pdf/thai/glyph_maps.h"
#include "testing/sfnt_builder.h"

namespace dovel_fonts::pdf::thai::testing {

struct ThaiOptions {
    bool thai_cmap = true;     // the program maps Thai characters to their glyphs
    bool pua_cmap = true;      // ... and U+F700.. to the variant glyphs
    bool gpos_marks = false;   // a GPOS with a thai script and a 'mark' feature
    std::uint32_t glyph_count = 370;
    std::map<char32_t, std::uint16_t> cmap_extra;  // further mappings
    std::uint32_t drop_variant = 0xFFFFFFFF;       // a variant char without glyph outline or cmap entry
};

inline bool thai_mark(char32_t c) {
    return c == 0x0E31 || (c >= 0x0E34 && c <= 0x0E3A) || (c >= 0x0E47 && c <= 0x0E4E);
}

inline std::vector<std::uint8_t> thai_program(const ThaiOptions& o = {}) {
    std::vector<dovel_testing::SfntBuilder::Glyph> glyphs(o.glyph_count, {500, false});
    glyphs[1] = {500, true};
    glyphs[3] = {250, true};  // space
    std::map<std::uint32_t, std::uint16_t> cmap;
    cmap[0x20] = 3;
    cmap[0x41] = 1;
    for (char32_t c = 0x0E01; c <= 0x0E5B; ++c) {
        auto g = nominal_glyph(c);
        if (!g || *g >= o.glyph_count) continue;
        glyphs[*g] = {static_cast<std::uint16_t>(thai_mark(c) ? 0 : 600), true};
        if (o.thai_cmap) cmap[c] = static_cast<std::uint16_t>(*g);
    }
    for (std::uint32_t i = 0; i < kVariantCount; ++i) {
        std::uint32_t g = kFirstVariantGlyph + i;
        if (g >= o.glyph_count) continue;
        if (kFirstVariantChar + i == o.drop_variant) continue;
        glyphs[g] = {static_cast<std::uint16_t>(i == 0 || i == 15 ? 600 : 0), true};
        if (o.pua_cmap) cmap[kFirstVariantChar + i] = static_cast<std::uint16_t>(g);
    }
    for (auto [c, g] : o.cmap_extra) cmap[c] = g;
    dovel_testing::SfntBuilder b;
    b.glyphs(glyphs);
    if (o.thai_cmap || o.pua_cmap) b.cmap(3, 1, cmap);
    else b.cmap(3, 1, {});
    if (o.gpos_marks) b.gpos("thai", {"mark"});
    return b.build();
}

// A ToUnicode program mapping each CID (= glyph) of the layout to its character.
inline std::string thai_to_unicode() {
    std::string out = "beginbfchar\n<0003> <0020>\n<0001> <0041>\n";
    char buf[64];
    for (char32_t c = 0x0E01; c <= 0x0E5B; ++c) {
        auto g = nominal_glyph(c);
        if (!g) continue;
        std::snprintf(buf, sizeof buf, "<%04X> <%04X>\n", *g, static_cast<unsigned>(c));
        out += buf;
    }
    for (std::uint32_t i = 0; i < kVariantCount; ++i) {
        std::snprintf(buf, sizeof buf, "<%04X> <%04X>\n", kFirstVariantGlyph + i, static_cast<unsigned>(kVariantBase[i]));
        out += buf;
    }
    return out + "endbfchar\n";
}

inline pdf::testing::FontDoc thai_doc(const std::vector<std::uint8_t>& program,
                                      const std::string& name = "ABCDEF+THSarabunPSK",
                                      const std::string& encoding = "/Identity-H",
                                      const std::string& to_unicode = thai_to_unicode(),
                                      const std::string& descendant_extra = "") {
    return pdf::testing::font_doc(
        "<< /Type /Font /Subtype /Type0 /BaseFont /" + name + " /Encoding " + encoding +
            " /DescendantFonts [11 0 R] /ToUnicode 14 0 R >>",
        {{11, pdf::testing::obj("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + name +
                                " /FontDescriptor 12 0 R /DW 600 " + descendant_extra + " >>")},
         {12, pdf::testing::obj("<< /Type /FontDescriptor /FontName /" + name + " /Flags 4 /FontFile2 13 0 R >>")},
         {13, pdf::testing::stream("", std::string(program.begin(), program.end()))},
         {14, pdf::testing::stream("", to_unicode)}});
}

}  // namespace dovel_fonts::pdf::thai::testing
