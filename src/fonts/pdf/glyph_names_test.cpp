#include "fonts/pdf/glyph_names.h"

#include <gtest/gtest.h>

#include "fonts/pdf/encodings.h"
#include "fonts/pdf/sfnt.h"
#include "fonts/pdf/test_util.h"
#include "testing/sfnt_builder.h"

namespace dovel_fonts::pdf {
namespace {

using testing::font_doc;
using testing::obj;
using testing::stream;

TEST(GlyphNames, Tables) {
    auto t = glyph_name_table();
    EXPECT_EQ(t.size(), 231u);
    EXPECT_TRUE(std::is_sorted(t.begin(), t.end(), [](auto& a, auto& b) { return a.first < b.first; }));
    EXPECT_EQ(kMacGlyphNames[172], "nonbreakingspace");
    EXPECT_EQ(kMacGlyphNames[257], "dcroat");
    EXPECT_EQ(kMacGlyphNames[3], "space");
    int standard = 0;
    for (char32_t c : kStandardEncoding) standard += c != 0;
    EXPECT_EQ(standard, 149);
    EXPECT_EQ(kStandardEncoding[0x27], 0x2019u);
    EXPECT_EQ(kStandardEncoding[0xA9], 0x27u);
    EXPECT_EQ(kStandardEncoding[0xC1], 0x60u);
    EXPECT_EQ(kWinAnsiEncoding[0xA0], 0x20u);
    EXPECT_EQ(kWinAnsiEncoding[0x81], 0u);
    EXPECT_EQ(kMacRomanEncoding[0xDB], 0x20ACu);
    EXPECT_EQ(kMacRomanEncoding[0xCA], 0x20u);
    EXPECT_EQ(kMacRomanEncoding[0xF0], 0xF8FFu);
    EXPECT_EQ(kMacRomanEncoding[0xAD], 0x2260u);
}

TEST(GlyphNames, Text) {
    struct Case { const char* name; const char* text; };
    const Case cases[] = {{"A", "A"}, {"a.sc", "a"}, {"f_f_i", "ffi"}, {"f_i.liga", "fi"},
                          {"uni0041", "A"}, {"uni00410042", "AB"}, {"u1F600", "\U0001F600"},
                          {"u0041", "A"}, {"Euro", "\u20AC"}, {"macron", "\u00AF"}, {"nbspace", "\u00A0"}};
    for (const Case& c : cases) EXPECT_EQ(glyph_text(c.name), std::string(c.text)) << c.name;
    for (const char* none : {"uni00e9", "uniD800", "u110000", "uni004", "a_", "_a", "g123", "alpha",
                             ".notdef", "", "uD800", "u12", "a__b"})
        EXPECT_FALSE(glyph_text(none)) << none;
    EXPECT_FALSE(glyph_unicode("f_i"));
    EXPECT_EQ(glyph_unicode("uni0041"), U'A');
}

TEST(GlyphNames, PostCustomNames) {
    auto prog = dovel_testing::SfntBuilder().glyphs({{500, false}, {500, true}, {500, true}})
                    .post_names({".notdef", "A", "myglyph"}).build();
    auto post = sfnt_table(prog, tag("post"));
    ASSERT_TRUE(post);
    auto names = post_custom_names(*post);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], "myglyph");
    std::vector<std::uint8_t> bad(post->begin(), post->end());
    bad.back() = 0xFF;  // invalid UTF-8 ends the list
    EXPECT_TRUE(post_custom_names(bad).empty());
    std::vector<std::uint8_t> v3 = {0, 3, 0, 0};
    EXPECT_TRUE(post_custom_names(v3).empty());
}

std::string T(const Unicode& u, std::uint32_t code) { return u.text(code).value_or("<none>"); }

Unicode map_of(const std::string& body, const std::map<std::uint32_t, testing::Extra>& extra = {},
               bool composite = false) {
    auto fd = font_doc(body, extra);
    DecodeBudget budget(dovel_cos::budget::kUnbounded, 0);
    Reads reads{fd.doc, budget};
    return unicode_map(fd.doc, fd.font, composite, reads);
}

TEST(UnicodeMap, BaseEncodingsAndDifferences) {
    auto w = map_of("<< /Encoding /WinAnsiEncoding >>");
    EXPECT_EQ(T(w, 0xA0), " ");
    EXPECT_EQ(T(w, 0x80), "\u20AC");
    EXPECT_EQ(T(w, 0x81), "<none>");
    auto sym = map_of("<< /BaseFont /Symbol >>");
    EXPECT_EQ(T(sym, 0x41), "<none>");
    auto d = map_of("<< /Encoding << /Differences [32 /space /quotesingle 128 /Euro] >> >>");
    EXPECT_EQ(T(d, 32), " ");
    EXPECT_EQ(T(d, 33), "'");
    EXPECT_EQ(T(d, 128), "\u20AC");
    EXPECT_EQ(T(d, 0x27), "\u2019");  // StandardEncoding's quoteright
    EXPECT_EQ(T(map_of("<< /Encoding << /Differences [65 /madeup] >> >>"), 65), "<none>");
    EXPECT_EQ(T(map_of("<< /Encoding << /Differences [65 /B] >> >>"), 65), "B");
    EXPECT_EQ(T(map_of("<< /Encoding << /Differences [-4 /B] >> >>"), 0), "B");
    EXPECT_EQ(T(map_of("<< /Encoding << /BaseEncoding /MacRomanEncoding >> >>"), 0xDB), "\u20AC");
    EXPECT_EQ(T(map_of("<< /Encoding /MacExpertEncoding >>"), 0x41), "<none>");
}

TEST(UnicodeMap, ToUnicodeWinsAndIdentity) {
    auto m = map_of("<< /Encoding /WinAnsiEncoding /ToUnicode 11 0 R >>",
                    {{11, stream("", "beginbfchar <41> <005A> endbfchar")}});
    EXPECT_EQ(T(m, 0x41), "Z");
    EXPECT_EQ(T(m, 0x42), "B");
    auto id = map_of("<< /Subtype /Type0 /ToUnicode /Identity-H >>", {}, true);
    EXPECT_EQ(T(id, 0x4E00), "\u4E00");
    auto simple = map_of("<< /ToUnicode /Identity-H >>");
    EXPECT_EQ(T(simple, 0x4E00), "<none>");
}

std::string program_stream(const std::vector<std::uint8_t>& prog) { return std::string(prog.begin(), prog.end()); }

TEST(UnicodeMap, SymbolicTrueTypeGlyphNames) {
    auto prog = dovel_testing::SfntBuilder()
                    .glyphs({{500, false}, {600, true}, {700, true}})
                    .cmap(3, 0, {{0xF041, 1}, {0xF042, 2}})
                    .post_names({".notdef", "A", "uni0E01"})
                    .build();
    auto m = map_of("<< /Subtype /TrueType /FontDescriptor 11 0 R >>",
                    {{11, obj("<< /Flags 4 /FontFile2 12 0 R >>")}, {12, stream("", program_stream(prog))}});
    EXPECT_EQ(T(m, 0x41), "A");
    EXPECT_EQ(T(m, 0x42), "\u0E01");
    // Nonsymbolic flag: no pass, StandardEncoding only.
    auto n = map_of("<< /Subtype /TrueType /FontDescriptor 11 0 R >>",
                    {{11, obj("<< /Flags 32 /FontFile2 12 0 R >>")}, {12, stream("", program_stream(prog))}});
    EXPECT_EQ(T(n, 0x42), "B");
    // post 3.0 without a Macintosh subtable: neither pass gives text, the
    // StandardEncoding texts stay.
    auto v3 = dovel_testing::SfntBuilder().glyphs({{500, false}, {600, true}}).cmap(3, 0, {{0xF043, 1}}).post_v3().build();
    auto p = map_of("<< /Subtype /TrueType /FontDescriptor 11 0 R >>",
                    {{11, obj("<< /FontFile2 12 0 R >>")}, {12, stream("", program_stream(v3))}});
    EXPECT_EQ(T(p, 0x43), "C");
}

TEST(UnicodeMap, SymbolicType1BuiltInEncoding) {
    // A symbolic Type 1 program without /Encoding: its own encoding gives
    // the codes' texts, and a subset's leaves out the glyphs it lacks.
    struct Case {
        const char* name;
        const char* flags;
        const char* clear_text;
        std::vector<std::pair<std::uint32_t, const char*>> want;
    };
    const Case cases[] = {
        {"subset encoding", "4",
         "%!PS-AdobeFont-1.0: CMR17\n/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n"
         "dup 84 /T put\ndup 104 /h put\ndup 123 /endash put\nreadonly def\ncurrentfile eexec\n\x8f\x01"
         "dup 83 /S put",
         {{84, "T"}, {104, "h"}, {123, "\u2013"}, {83, "<none>"}, {65, "<none>"}}},
        {"the standard encoding named", "4", "/Encoding StandardEncoding def\ncurrentfile eexec\n",
         {{83, "S"}, {123, "{"}}},
        {"no entries", "4", "/Encoding 256 array\nreadonly def\n", {{83, "S"}}},
        {"a code past 255 and a bad entry", "4", "/Encoding 256 array\ndup 300 /A put\ndup 66 B put\ndup 67 /C put\ndef",
         {{67, "C"}, {66, "<none>"}, {44, "<none>"}}},
        {"nonsymbolic: the standard encoding stays", "32", "/Encoding 256 array\ndup 84 /T put\nreadonly def\n",
         {{83, "S"}, {84, "T"}}},
    };
    for (const Case& c : cases) {
        auto m = map_of("<< /Subtype /Type1 /FontDescriptor 11 0 R >>",
                        {{11, obj(std::string("<< /Flags ") + c.flags + " /FontFile 12 0 R >>")},
                         {12, stream("", c.clear_text)}});
        for (const auto& [code, text] : c.want) EXPECT_EQ(T(m, code), text) << c.name << " code " << code;
    }
}

TEST(UnicodeMap, PostVersionFieldVariant) {
    auto prog = dovel_testing::SfntBuilder()
                    .glyphs({{500, false}, {600, true}})
                    .cmap(3, 0, {{0xF061, 1}})
                    .post_names({".notdef", "Z"})
                    .build();
    auto texts = symbolic_glyph_texts(prog);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], (std::pair<std::uint32_t, std::string>{0x61, "Z"}));
    // A post table whose version reads 00 00 00 02 is read as 2.0.
    auto post = sfnt_table(prog, tag("post"));
    std::size_t at = static_cast<std::size_t>(post->data() - prog.data());
    prog[at] = 0, prog[at + 1] = 0, prog[at + 2] = 0, prog[at + 3] = 2;
    EXPECT_EQ(symbolic_glyph_texts(prog).size(), 1u);
}

TEST(UnicodeMap, MacRomanPass) {
    // Standard Macintosh glyph order: glyph 36 is A.
    std::vector<dovel_testing::SfntBuilder::Glyph> g(40, {500, true});
    auto prog = dovel_testing::SfntBuilder().glyphs(g).cmap0(1, 0, {{0x41, 36}, {0x42, 37}})
                    .cmap(3, 0, {{0xF041, 36}, {0xF042, 5}}).post_v3().build();
    auto texts = symbolic_mac_roman_texts(prog);
    ASSERT_EQ(texts.size(), 1u);  // 0x42: the Windows and Macintosh subtables disagree
    EXPECT_EQ(texts[0].first, 0x41u);
    EXPECT_EQ(texts[0].second, "A");
}

}  // namespace
}  // namespace dovel_fonts::pdf
