/*
 * Feeds small PDF font dictionaries to the metrics reader and checks the widths, code lengths,
 * heights and encodings that come out. The reading tests go through read(), which wraps a
 * dictionary body in a document and runs Metrics::read_metrics over it. The operation tests then
 * take such a result, or Metrics::fallback(), overwrite chosen fields and call codes, width,
 * decode, shows, has_glyph or encode. Widths in the dictionaries are in glyph units, while width()
 * returns them multiplied by the scale, so 600 at scale 0.001 is expected as 0.6.
 */
#include "fonts/pdf/metrics.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fonts/pdf/test_util.h"

namespace dovel_fonts::pdf {
namespace {

using testing::font_doc;
using testing::obj;
using testing::stream;
using testing::V;

// The keys of extra are the object numbers the body refers to, so key 11 supplies the object
// behind "11 0 R". The budget is unbounded, which leaves fixed caps such as kMaxWidthRanges as the
// limits the tests run into.
Metrics read(const std::string& body, const std::map<std::uint32_t, testing::Extra>& extra = {},
             bool* truncated = nullptr) {
    auto fd = font_doc(body, extra);
    DecodeBudget budget(dovel_cos::budget::kUnbounded, 0);
    Reads reads{fd.doc, budget};
    Metrics m = Metrics::read_metrics(fd.doc, fd.font, reads);
    if (truncated) *truncated = reads.truncated;
    return m;
}

TEST(MetricsFallback, HelveticaSubstitute) {
    Metrics m = Metrics::fallback();
    EXPECT_EQ(m.code_space.kind, Codes::OneByte);
    EXPECT_EQ(m.std14, Std14(Std14::Helvetica));
    EXPECT_EQ(m.default_width, 500);
    EXPECT_EQ(m.scale, 0.001);
    EXPECT_EQ(m.ascent, 0.9);
    EXPECT_EQ(m.descent, -0.25);
    // Printable ASCII, 0x20 to 0x7E, has 95 characters, and each gets one text and one encode
    // entry.
    EXPECT_EQ(m.unicode.encoding_texts.size(), 95u);
    EXPECT_EQ(m.encode_map.size(), 95u);
    EXPECT_EQ(std::string(m.base_font.begin(), m.base_font.end()), "Helvetica");
    EXPECT_EQ(m.max_code_len, 1u);
    // The widths list is empty here, so 0.667 is the built-in Helvetica width of A; the default
    // width would give 0.5.
    EXPECT_NEAR(m.width('A'), 0.667, 1e-12);
    // A clone must own its widths: adding to the copy may not show in the original.
    Metrics c = m.clone();
    c.widths.push_back(1);
    EXPECT_TRUE(m.widths.empty());
}

// In /W, "1 [600 700]" lists widths for consecutive CIDs from 1, and "10 20 300" gives 300 to CIDs
// 10 through 20 inclusive. CID 21 is in neither form and takes /DW.
TEST(MetricsRead, CompositeWidths) {
    Metrics m = read("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts "
                     "[<< /DW 500 /W [1 [600 700] 10 20 300] >>] >>");
    EXPECT_TRUE(m.composite);
    EXPECT_EQ(m.code_space.kind, Codes::TwoByte);
    EXPECT_TRUE(m.has_dw);
    EXPECT_NEAR(m.width(1), 0.6, 1e-12);
    EXPECT_NEAR(m.width(2), 0.7, 1e-12);
    EXPECT_NEAR(m.width(15), 0.3, 1e-12);
    EXPECT_NEAR(m.width(21), 0.5, 1e-12);
    Metrics n = read("<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /W [1 [600]] >>] >>");
    // Without /DW the default is still 1000 units, giving 1.0, but has_dw stays false so that
    // has_glyph can tell a stated default from an assumed one.
    EXPECT_FALSE(n.has_dw);
    EXPECT_NEAR(n.width(9), 1.0, 1e-12);
    Metrics none = read("<< /Subtype /Type0 >>");
    EXPECT_NEAR(none.width(9), 1.0, 1e-12);
}

TEST(MetricsRead, WidthArrayRules) {
    // /DW 1 makes the default 0.001, so a lookup that falls through to it can't be mistaken for a
    // width from the array.
    auto w = [](const std::string& arr) {
        return read("<< /Subtype /Type0 /DescendantFonts [<< /DW 1 /W " + arr + " >>] >>");
    };
    // A width from a list beats a range for the same CID, even when the range comes later.
    EXPECT_NEAR(w("[5 [100] 5 5 200]").width(5), 0.1, 1e-12);
    // Of two ranges covering one CID, the first counts.
    EXPECT_NEAR(w("[1 1 100 1 1 200]").width(1), 0.1, 1e-12);
    // If only /x were skipped, "3 [100]" would give CID 3 a width, so both containers being empty
    // shows that it isn't picked up.
    Metrics bad = w("[/x 3 [100]]");
    EXPECT_TRUE(bad.cid_widths.empty());
    EXPECT_TRUE(bad.width_ranges.items.empty());
    // The second width would belong to CID 4294967296, which doesn't fit 32 bits. It is dropped
    // rather than wrapped round to CID 0.
    Metrics top = w("[4294967295 [10 20]]");
    EXPECT_EQ(top.cid_widths.size(), 1u);
    EXPECT_NEAR(top.width(0xFFFFFFFF), 0.01, 1e-12);
    // A malformed range entry is skipped with its three elements.
    Metrics skip = w("[1 /x 100 7 [50]]");
    EXPECT_NEAR(skip.width(7), 0.05, 1e-12);
    // A negative start is taken as CID 0, so -5 [10] gives CID 0 the width 10.
    Metrics neg = w("[-5 [10] 1e20 3 [20]]");
    EXPECT_NEAR(neg.width(0), 0.01, 1e-12);
}

TEST(MetricsRead, WidthRangeLimit) {
    std::string arr = "[";
    // The loop bound is inclusive, so the array holds one range more than the cap, each covering a
    // single CID. The last one is dropped and its CID gets the 1000-unit default.
    for (std::size_t i = 0; i <= kMaxWidthRanges; ++i) arr += std::to_string(i) + " " + std::to_string(i) + " 7 ";
    arr += "]";
    Metrics m = read("<< /Subtype /Type0 /DescendantFonts [<< /W " + arr + " >>] >>");
    EXPECT_EQ(m.width_ranges.items.size(), kMaxWidthRanges);
    EXPECT_NEAR(m.width(kMaxWidthRanges - 1), 0.007, 1e-12);
    EXPECT_NEAR(m.width(kMaxWidthRanges), 1.0, 1e-12);
}

TEST(MetricsRead, EmbeddedEncodingCMap) {
    std::string cmap = "2 begincodespacerange <8140> <FEFE> <00> <80> endcodespacerange "
                       "1 begincidrange <0000> <00FF> 100 <0010> <0010> 5 endcidrange "
                       "begincidchar <8140> 7 endcidchar";
    Metrics m = read("<< /Subtype /Type0 /Encoding 11 0 R /DescendantFonts [<< /W [116 [900] 7 [800]] >>] >>",
                     {{11, stream("", cmap)}});
    ASSERT_EQ(m.code_space.kind, Codes::Ranges);
    // The CMap names the two-byte range first, yet the one-byte range is stored first: ranges are
    // ordered by code length.
    EXPECT_EQ(m.code_space.ranges[0].n, 1u);
    EXPECT_EQ(m.code_space.ranges[1].n, 2u);
    // The first range maps 0x10 to 100 + 16 = 116. The later single-code range that says 5 does
    // not override it, and /W then gives CID 116 its 900.
    EXPECT_EQ(m.cid_of(0x10), 116u);
    EXPECT_NEAR(m.width(0x10), 0.9, 1e-12);
    EXPECT_NEAR(m.width(0x8140), 0.8, 1e-12);
    // 0x9000 lies inside the two-byte code space but no CID entry covers it, so there is no CID
    // rather than CID 0.
    EXPECT_EQ(m.cid_of(0x9000), std::nullopt);
    // A code space range whose two ends differ in length is discarded. None is left, so the font
    // reads two-byte codes.
    Metrics odd = read("<< /Subtype /Type0 /Encoding 11 0 R >>",
                       {{11, stream("", "begincodespacerange <00> <FFFF> endcodespacerange")}});
    EXPECT_EQ(odd.code_space.kind, Codes::TwoByte);
}

TEST(MetricsRead, EncodingCMapLimits) {
    // 65,537 cidchar entries: the last is dropped; cidrange entries share the count.
    std::string cids = "begincidchar\n";
    // Code c maps to CID c + 1, so the last kept code, kMaxCidEntries - 1, gives kMaxCidEntries.
    for (std::uint32_t c = 0; c <= kMaxCidEntries; ++c) cids += fmt::format("<{:06X}> {}\n", c, c + 1);
    cids += "endcidchar begincidrange <F00000> <F00010> 9 endcidrange";
    Metrics m = read("<< /Subtype /Type0 /Encoding 11 0 R >>", {{11, stream("", cids)}});
    EXPECT_EQ(m.cid_ranges.items.size(), kMaxCidEntries);
    EXPECT_EQ(m.cid_of(kMaxCidEntries - 1), kMaxCidEntries);
    EXPECT_EQ(m.cid_of(kMaxCidEntries), std::nullopt);
    EXPECT_EQ(m.cid_of(0xF00001), std::nullopt);
    // 65,537 codespace ranges: the last one is dropped.
    std::string spaces = "begincodespacerange\n";
    // This loop alone fills the cap, with three-byte ranges of one code each. The one-byte range
    // added after it would sort to the front if it were kept, which is why the front's length is
    // checked.
    for (std::uint32_t c = 0; c < kMaxCodespaceRanges; ++c) spaces += fmt::format("<{:06X}> <{:06X}>\n", c, c);
    spaces += "<00> <FF> endcodespacerange";
    Metrics r = read("<< /Subtype /Type0 /Encoding 11 0 R >>", {{11, stream("", spaces)}});
    ASSERT_EQ(r.code_space.kind, Codes::Ranges);
    EXPECT_EQ(r.code_space.ranges.size(), kMaxCodespaceRanges);
    EXPECT_EQ(r.code_space.ranges.front().n, 3u);  // no one-byte range was kept
}

TEST(MetricsRead, SimpleFonts) {
    Metrics m = read("<< /Subtype /Type1 /FirstChar 32 /Widths [250 /x 500] >>");
    EXPECT_EQ(m.first_char, 32u);
    // An entry that isn't a number becomes 0 instead of being removed; otherwise 500 would slide
    // from code 34 to code 33.
    EXPECT_EQ(m.widths, (std::vector<double>{250, 0, 500}));
    EXPECT_FALSE(m.std14);
    // A negative /FirstChar is read as 0.
    EXPECT_EQ(read("<< /FirstChar -5 /Widths [1] >>").first_char, 0u);
    // The subset prefix before the plus sign is ignored and Arial's bold name maps to Helvetica
    // bold. With no /Widths, a name that isn't recognised, such as Wingdings, gets plain
    // Helvetica.
    EXPECT_EQ(read("<< /Subtype /TrueType /BaseFont /ABCDEF+Arial-BoldMT >>").std14, Std14(Std14::HelveticaBold));
    EXPECT_EQ(read("<< /Subtype /TrueType /BaseFont /Wingdings >>").std14, Std14(Std14::Helvetica));
    // Once /Widths is present, codes outside it get /MissingWidth, or 0 without one, not the 500
    // of the fallback metrics.
    Metrics md = read("<< /Widths [1] /FontDescriptor << /MissingWidth 321 >> >>");
    EXPECT_EQ(md.default_width, 321);
    EXPECT_EQ(read("<< /Widths [1] >>").default_width, 0);
}

TEST(MetricsRead, Type3Boxes) {
    // The last four operands of d1 are the glyph's box: left, bottom, right, top. The two boxes
    // together span -200 to 800, which scales to -0.2 and 0.8. The second procedure starts with a
    // comment that has to be skipped to reach the operands.
    std::map<std::uint32_t, testing::Extra> procs = {
        {11, stream("", "750 0 0 -200 700 800 d1 0 0 m")}, {12, stream("", "% c\n500 0 10 -100 400 600 d1")}};
    Metrics m = read("<< /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /a 11 0 R /b 12 0 R >> "
                     "/FontBBox [0 0 0 0] >>", procs);
    EXPECT_EQ(m.scale, 0.001);
    EXPECT_NEAR(m.ascent, 0.8, 1e-12);
    EXPECT_NEAR(m.descent, -0.2, 1e-12);
    // d0 states a width but no box, and the font box is all zeros, so the default heights remain.
    Metrics d0 = read("<< /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /a 11 0 R >> "
                      "/FontBBox [0 0 0 0] >>", {{11, stream("", "500 0 d0")}});
    EXPECT_EQ(d0.ascent, 0.9);
    EXPECT_EQ(d0.descent, -0.25);
    // The box top 300 scales to 0.3 and is raised to the lowest ascent, 0.5; the bottom -100 is
    // used as it is.
    Metrics fb = read("<< /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 -100 500 300] >>");
    EXPECT_NEAR(fb.ascent, 0.5, 1e-12);
    EXPECT_NEAR(fb.descent, -0.1, 1e-12);
    // A matrix with five numbers is rejected and the scale returns to 0.001. The font box is
    // ignored as well, since using it would give 0.5 as in the case above, not 0.9.
    Metrics five = read("<< /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0] /FontBBox [0 -100 500 300] >>");
    EXPECT_EQ(five.scale, 0.001);
    EXPECT_EQ(five.ascent, 0.9);
    // Type 3 widths go through the font's own matrix: 50 * 0.01 = 0.5.
    Metrics scaled = read("<< /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /Widths [50] /FirstChar 0 >>");
    EXPECT_NEAR(scaled.width(0), 0.5, 1e-12);
    EXPECT_FALSE(scaled.std14);
}

TEST(MetricsRead, Type3ProcedureLimit) {
    // 300 procedures, none listed in /Differences: only the first 256 are
    // read and the scan is incomplete, so the font box wins.
    std::map<std::uint32_t, testing::Extra> extra;
    std::string procs;
    for (int i = 0; i < 300; ++i) {
        // Only the last procedure is tall. Reading all 300 would bring in its 900, and trusting
        // the first 256 would bring in their 10, so 0.7 and -0.3 can only come from the font box.
        extra[100 + i] = stream("", i == 299 ? "0 0 0 -900 10 900 d1" : "0 0 0 -10 10 10 d1");
        procs += "/g" + std::to_string(i) + " " + std::to_string(100 + i) + " 0 R ";
    }
    Metrics m = read("<< /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << " + procs +
                     " >> /FontBBox [0 -300 10 700] >>", extra);
    EXPECT_NEAR(m.ascent, 0.7, 1e-12);
    EXPECT_NEAR(m.descent, -0.3, 1e-12);
}

TEST(MetricsRead, Descriptor) {
    auto d = [](const std::string& fd) { return read("<< /Widths [1] /FontDescriptor << " + fd + " >> >>"); };
    // Large values are limited: 1.8 becomes 1.5 and -0.9 becomes -0.6.
    Metrics a = d("/Ascent 1800 /Descent -900");
    EXPECT_EQ(a.ascent, 1.5);
    EXPECT_EQ(a.descent, -0.6);
    // Values too close to zero are replaced by the defaults: 0.2 becomes 0.9 and -0.03 becomes
    // -0.25.
    EXPECT_EQ(d("/Ascent 200").ascent, 0.9);
    EXPECT_EQ(d("/Descent -30").descent, -0.25);
    // 262144 is bit 18, the force-bold flag, and it makes the font bold even with a normal weight.
    EXPECT_TRUE(d("/Flags 262144 /FontWeight 400").bold);
    EXPECT_TRUE(d("/ItalicAngle -12").italic);
    EXPECT_FALSE(d("/ItalicAngle 0.05").italic);
    // Flags outside the valid range count as unset. As bit patterns, -1 has the italic bit and
    // 1e12 (0xE8D4A51000) has bit 18, so merely truncating them would turn both styles on.
    EXPECT_FALSE(d("/Flags -1").italic);
    EXPECT_FALSE(d("/Flags 1e12").bold);
    EXPECT_TRUE(d("/Flags 64").italic);
    EXPECT_TRUE(d("/FontWeight 700").bold);
}

TEST(MetricsValues, NumberAndNums) {
    auto word = [](std::string_view s) {
        Tok t;
        t.kind = Tok::Word;
        t.word = V(s);
        return number(t);
    };
    EXPECT_EQ(word("42"), 42u);
    EXPECT_EQ(word("+7"), 7u);
    // The largest 32-bit value is accepted and the next one is refused, not wrapped to 0.
    EXPECT_EQ(word("4294967295"), 4294967295u);
    EXPECT_FALSE(word("4294967296"));
    EXPECT_FALSE(word("-1"));
    EXPECT_FALSE(word(""));
    EXPECT_FALSE(word("+"));
    EXPECT_FALSE(word("1x"));
    // number refuses a hex token because of its kind, whatever its content.
    Tok hex;
    hex.kind = Tok::Hex;
    hex.hex = "1";
    EXPECT_FALSE(number(hex));
}

// ---- operations ----

TEST(MetricsOps, Codes) {
    Metrics simple = Metrics::fallback();
    EXPECT_EQ(simple.codes(V("AB")), (CodeList{{0x41, 1}, {0x42, 1}}));
    EXPECT_TRUE(simple.codes({}).empty());
    Metrics two = Metrics::fallback();
    two.code_space.kind = Codes::TwoByte;
    // The explicit length 3 keeps the zero bytes in the string. The first two bytes form code
    // 0x0041, and the odd byte left over becomes a one-byte code.
    EXPECT_EQ(two.codes(V(std::string("\0A\0", 3))), (CodeList{{0x41, 2}, {0, 1}}));
    Metrics r = Metrics::fallback();
    r.code_space = Codes{Codes::Ranges, {{1, {0x00}, {0x80}}, {2, {0x81, 0x40}, {0xFE, 0xFE}}}};
    EXPECT_EQ(r.codes(V("\x41\x81\x40")), (CodeList{{0x41, 1}, {0x8140, 2}}));
    // 0x81 starts a two-byte code only when the second byte is 0x40 to 0xFE. 0x20 is not, so 0x81
    // is consumed alone and reading resumes at 0x20.
    EXPECT_EQ(r.codes(V("\x81\x20")), (CodeList{{0x81, 1}, {0x20, 1}}));
    Metrics five = Metrics::fallback();
    five.code_space = Codes{Codes::Ranges, {{5, {0, 0, 0, 0, 0}, {9, 9, 9, 9, 9}}}};
    // A code value holds 32 bits, so a five-byte code keeps its last four bytes while its length
    // stays 5.
    EXPECT_EQ(five.codes(V("\x01\x02\x03\x04\x05")), (CodeList{{0x02030405, 5}}));
}

TEST(MetricsOps, SimpleWidths) {
    Metrics m = read("<< /FirstChar 32 /Widths [250] /FontDescriptor << /MissingWidth 400 >> >>");
    EXPECT_NEAR(m.width(32), 0.25, 1e-12);
    EXPECT_NEAR(m.width(33), 0.4, 1e-12);
    Metrics h = read("<< /BaseFont /Helvetica >>");
    // With no /Widths, a Helvetica width is found through the text that a code shows. Codes
    // without a text, such as 300, fall back to default_width.
    h.unicode.encoding_texts = Metrics::fallback().unicode.encoding_texts;
    h.unicode.encoding_texts[0xA4] = "\u20AC";
    h.default_width = 123;
    EXPECT_NEAR(h.width(0x41), 0.667, 1e-12);
    EXPECT_NEAR(h.width(0x20), 0.278, 1e-12);
    EXPECT_NEAR(h.width(0xA4), 0.556, 1e-12);
    EXPECT_NEAR(h.width(300), 0.123, 1e-12);
    EXPECT_NEAR(h.width(0x81), 0.123, 1e-12);  // a WinAnsi hole
    Metrics s = read("<< /BaseFont /Symbol >>");
    // 0.631 is the width of alpha, which Symbol has at code 0x61. Symbol is measured by code, so
    // the text Z put here must not matter.
    s.unicode.encoding_texts[0x61] = "Z";
    EXPECT_NEAR(s.width(0x61), 0.631, 1e-12);
}

TEST(MetricsOps, CompositeWithCidRangesMissingCode) {
    Metrics m = read("<< /Subtype /Type0 /Encoding 11 0 R /DescendantFonts [<< /W [0 [250]] >>] >>",
                     {{11, stream("", "begincidrange <0010> <0020> 1 endcidrange")}});
    EXPECT_NEAR(m.width(0x50), 0.25, 1e-12);  // CID 0
    // Even with a text, a code that has no CID has no glyph, so it can't show its character.
    m.unicode.explicit_[0x50] = {1, "A"};
    m.unicode.rebuild();
    EXPECT_FALSE(m.shows(0x50, U'A'));
    EXPECT_FALSE(m.has_glyph(0x50));
}

TEST(MetricsOps, DecodeAndShows) {
    Metrics m = read("<< /FirstChar 32 /Widths [0 500] >>");
    m.unicode = Unicode::default_();
    EXPECT_EQ(m.decode(V("ab")), "");
    m.unicode.encoding_texts[32] = " ";
    m.unicode.encoding_texts[33] = "AB";
    EXPECT_EQ(m.decode(V(" !")), " AB");
    // Code 32 has width 0. That is no obstacle in a complete font, but in a subset a zero width
    // means the glyph is absent.
    EXPECT_TRUE(m.shows(32, U' '));
    m.subset = true;
    EXPECT_FALSE(m.shows(32, U' '));
    // Code 33 has a width, but its text is "AB", and showing A requires the text to be exactly
    // that character.
    EXPECT_FALSE(m.shows(33, U'A'));
    EXPECT_FALSE(m.has_glyph(34));
    Metrics open = read("<< /BaseFont /Helvetica >>");
    EXPECT_TRUE(open.has_glyph(300));
    open.subset = true;
    EXPECT_FALSE(open.has_glyph(300));
}

TEST(MetricsOps, SubsetCompositeGlyphs) {
    Metrics m = read("<< /Subtype /Type0 /DescendantFonts [<< /DW 1000 >>] >>");
    m.subset = true;
    EXPECT_TRUE(m.has_glyph(5));  // no outline set: follows has_dw
    // CID 0 is the missing-glyph shape, so it doesn't count as a glyph even when /DW is present.
    EXPECT_FALSE(m.has_glyph(0));
    m.has_dw = false;
    EXPECT_FALSE(m.has_glyph(5));
    // The outline set is a bit set in which bit n stands for glyph n; here only bit 5 is on.
    // Glyphs past its end are absent, and once the set exists it decides in place of has_dw.
    m.outlines = {0b100000};
    EXPECT_TRUE(m.has_glyph(5));
    EXPECT_FALSE(m.has_glyph(6));
    EXPECT_FALSE(m.has_glyph(64));
    EXPECT_EQ(m.has_outline(5), true);
    EXPECT_EQ(m.has_outline(700), false);
    // Without an outline set the answer is unknown, which differs from false.
    EXPECT_EQ(Metrics::fallback().has_outline(5), std::nullopt);
}

TEST(MetricsOps, Encode) {
    Metrics m = read("<< /FirstChar 0 /Widths [" + std::string(600, ' ') + "] >>");
    m.widths.assign(256, 500);
    m.unicode = Unicode{};
    parse_to_unicode(V("beginbfrange <0010> <0020> <0041> endbfrange beginbfchar <05> <0078> <09> <0078> endbfchar"),
                     m.unicode);
    // With the map empty, C can only be found through the range: 0x43 is two past 0x41, so its
    // code is 0x10 + 2 = 0x12.
    m.encode_map.clear();
    EXPECT_EQ(m.encode("C"), Bytes{0x12});
    m.max_code_len = 2;
    EXPECT_EQ(m.encode("C"), (Bytes{0x00, 0x12}));
    m.max_code_len = 1;
    m.encode_map[U'x'] = 9;
    EXPECT_EQ(m.encode("x"), Bytes{9});  // the map's code; the explicit code 5 is only in the map when completed
    // keep retains the lower of two codes for a character, so 5 replaces 9.
    keep(m.encode_map, U'x', 5);
    EXPECT_EQ(m.encode("x"), Bytes{5});
    // The range ends at U+0051, so Z has no code, and one such character makes the whole text
    // fail.
    EXPECT_EQ(m.encode("CZx"), std::nullopt);
    EXPECT_EQ(m.encode(""), Bytes{});
    // Truncated metrics refuse any text that needs codes, but the empty text still encodes to no
    // bytes.
    m.truncated = true;
    EXPECT_EQ(m.encode("C"), std::nullopt);
    EXPECT_EQ(m.encode(""), Bytes{});
}

// A text's codes are its characters' encode-map entries, written in the
// font's code length; a Unicode range that covers none of the characters
// gives the same answer.
TEST(MetricsOps, EncodeFromTheMapAlone) {
    Metrics m = read("<< /FirstChar 0 /Widths [" + std::string(600, ' ') + "] >>");
    m.widths.assign(256, 500);
    m.encode_map = {{U'A', 0x41}, {U'b', 0x62}, {U' ', 0x20}, {U'\u00E9', 0xE9}, {U'\u20AC', 0x80},
                    {U'\u4E2D', 0x1234}};
    struct Case {
        const char* text;
        std::size_t code_len;
        std::optional<Bytes> bytes;
    };
    // Codes are written high byte first in code_len bytes. Length 1 keeps the low byte of 0x1234,
    // length 4 pads 0x62 with three zeros, and length 0 acts as 1.
    const Case cases[] = {
        {"Ab b", 1, Bytes{0x41, 0x62, 0x20, 0x62}},
        {"\u00E9\u20AC", 1, Bytes{0xE9, 0x80}},
        {"A\u4E2D", 2, Bytes{0, 0x41, 0x12, 0x34}},
        {"\u4E2D", 1, Bytes{0x34}},
        {"AAAA", 0, Bytes{0x41, 0x41, 0x41, 0x41}},
        {"b", 4, Bytes{0, 0, 0, 0x62}},
        {"Ax", 1, std::nullopt},
        {"x", 1, std::nullopt},
        {"", 1, Bytes{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        m.max_code_len = c.code_len;
        // The range parsed at the end of one case has to be cleared before the next, or the first
        // check would no longer run without ranges.
        m.unicode = Unicode{};
        EXPECT_EQ(m.encode(c.text), c.bytes);
        // The range covers U+4E00 to U+4E10, just short of the U+4E2D in the cases, so encode has
        // to look there, miss and still use the map.
        parse_to_unicode(V("beginbfrange <0300> <0310> <4E00> endbfrange"), m.unicode);
        ASSERT_FALSE(m.unicode.ranges.empty());
        EXPECT_EQ(m.encode(c.text), c.bytes) << "with a range";
    }
}

TEST(MetricsOps, EncodeSurrogateRangesAndReplacement) {
    Metrics m = read("<< /Subtype /Type0 /DescendantFonts [<< /DW 1000 >>] >>");
    // D83D DE00 is the UTF-16 pair for U+1F600. Two codes further on, 0x0102 shows U+1F602, so the
    // encoder has to handle a range that starts with a surrogate pair.
    parse_to_unicode(V("beginbfrange <0100> <0110> <D83DDE00> <0200> <0210> <D7FE> endbfrange"), m.unicode);
    m.max_code_len = 2;
    EXPECT_EQ(m.encode("\U0001F602"), (Bytes{0x01, 0x02}));
    // D7FE + 2 = D800: an unpaired surrogate shows U+FFFD at code 0x202.
    EXPECT_EQ(m.encode("\uFFFD"), (Bytes{0x02, 0x02}));
}

}  // namespace
}  // namespace dovel_fonts::pdf
