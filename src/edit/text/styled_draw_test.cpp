/*
 * Checks drawing, font embedding, underlines and paragraph markers by comparing written operators
 * with expected content text. The drawing tests build small glyph runs by hand, so each adjustment
 * can be worked out from Helvetica's widths. The marker tests parse a one-page document, compute a
 * span and splice it back into the stream. One test goes the whole way: shape, embed, draw, save,
 * then read the file with outside tools and with the library itself. Tests that need system fonts
 * or tools skip those parts when they are not installed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "content/writer.h"
#include "cos/full_save.h"
#include "edit/text/bidi.h"
#include "edit/text/fallback.h"
#include "edit/text/styled.h"
#include "edit/text/test_pages.h"
#include "fonts/embedding.h"
#include "testing/corpus.h"

namespace dovel_edit::text::regions::styled {
namespace {

using dovel_content::Op;
using dovel_cos::object::Object;
using dovel_edit::testing::open_pdf;
using dovel_edit::testing::text_page;

// Serialises the ops as they would stand in a content stream, so expectations also cover number
// formatting and separators.
std::string written(std::span<const Op> ops) {
    Bytes out;
    for (const Op& op : ops) dovel_content::write_op(op, out);
    return {out.begin(), out.end()};
}

std::vector<std::string> operators(std::span<const Op> ops) {
    std::vector<std::string> out;
    for (const Op& op : ops) out.push_back(op.operator_);
    return out;
}

// Returns a copy, so embedding into it leaves the page untouched until a test writes it back. The
// page must have Resources and Font as direct dictionaries, since nothing here checks for null.
Dict page_fonts(const Document& doc) {
    auto page = lines::page_dict(doc, 0);
    return *page->dict.get("Resources")->as_dict()->get("Font")->as_dict();
}

// Two Helvetica resources, F1 and F2.
Document two_font_page() {
    auto b = text_page("BT /F1 12 Tf 20 200 Td (AB) Tj ET", "<</Font <</F1 5 0 R /F2 5 0 R>>>>");
    return open_pdf(b.build());
}

// Positions and advance are fractions of the font size. Each glyph carries the one-character text
// A, so it counts once for character spacing. The empty Legacy font does no harm because draw
// takes its pieces separately.
ShapedText glyph_run(std::vector<std::pair<double, double>> positions, double advance) {
    ShapedText s;
    for (auto [x, y] : positions) {
        ShapedGlyph g;
        g.text = "A";
        g.x = x;
        g.y = y;
        s.glyphs.push_back(g);
    }
    s.advance = advance;
    s.font.v = ShapedFont::Legacy{};
    return s;
}

TEST(StyledDraw, OneFontOneTextObject) {
    Document doc = two_font_page();
    const Dict fonts = page_fonts(doc);
    // Helvetica's A is 0.667 em, B 0.667 em: glyphs at the font's own advances.
    const ShapedText s = glyph_run({{0, 0}, {0.667, 0}}, 1.334);
    // The codes come from the pieces, not from the glyph text, so B is shown although glyph_run
    // labels both glyphs A.
    const std::vector<Piece> pieces{{"F1", Bytes{'A'}}, {"F1", Bytes{'B'}}};
    // The last values are the text matrix, which puts the origin at 10, 20, then size 10 and Thai
    // mode off.
    ShapedRunDrawing d{doc, fonts, s, pieces, "AB", {1, 0, 0, 1, 10, 20}, 10, false};
    std::vector<Op> ops;
    interp::TextState state;
    auto advance = d.draw(ops, state);
    ASSERT_TRUE(advance) << advance.error().message();
    // 1.334 times size 10, with no spacing to add.
    EXPECT_NEAR(*advance, 13.34, 1e-9);
    // The operators from Tf to Ts come from the text state. No second Tf or Ts appears, since the
    // font and the rise stay the same.
    EXPECT_EQ(operators(ops), (std::vector<std::string>{"BDC", "BT", "Tf", "Tc", "Tw", "Tz", "TL", "Ts", "Tm", "TJ",
                                                        "ET", "EMC"}));
    // The first 38 characters stop just after the font name, which leaves the size operand out of
    // the comparison.
    EXPECT_EQ(written(ops).substr(0, 38), "/Span <</ActualText (AB)>> BDC\nBT\n/F1 ");
    // The second glyph sits at 667, exactly where A's width leaves the pen, so no number stands
    // between the strings.
    EXPECT_NE(written(ops).find("[(A) (B)] TJ"), std::string::npos) << written(ops);
    EXPECT_NE(written(ops).find("1 0 0 1 10 20 Tm"), std::string::npos);
}

TEST(StyledDraw, RisesFontsAndAdjustments) {
    Document doc = two_font_page();
    const Dict fonts = page_fonts(doc);
    {
        // The second glyph is raised by 0.2 em, which is 2 at size 10.
        const ShapedText s = glyph_run({{0, 0}, {0.667, 0.2}}, 1.334);
        const std::vector<Piece> pieces{{"F1", Bytes{'A'}}, {"F1", Bytes{'B'}}};
        std::vector<Op> ops;
        interp::TextState state;
        ASSERT_TRUE((ShapedRunDrawing{doc, fonts, s, pieces, "AB", {1, 0, 0, 1, 0, 0}, 10, false}.draw(ops, state)));
        const std::string w = written(ops);
        // The change of rise splits the text into two TJ arrays, and the final 0 Ts restores the
        // base rise before ET.
        EXPECT_NE(w.find("[(A)] TJ\n2 Ts\n[(B)] TJ\n0 Ts\nET"), std::string::npos) << w;
    }
    {
        const ShapedText s = glyph_run({{0, 0}, {0.667, 0}}, 1.334);
        // F1 and F2 point at the same font object, so this shows that the switch goes by resource
        // name.
        const std::vector<Piece> pieces{{"F1", Bytes{'A'}}, {"F2", Bytes{'B'}}};
        std::vector<Op> ops;
        interp::TextState state;
        ASSERT_TRUE((ShapedRunDrawing{doc, fonts, s, pieces, "AB", {1, 0, 0, 1, 0, 0}, 10, false}.draw(ops, state)));
        EXPECT_NE(written(ops).find("[(A)] TJ\n/F2 10 Tf\n[(B)] TJ"), std::string::npos) << written(ops);
    }
    {
        // The second glyph 0.1 em further right than the pen.
        const ShapedText s = glyph_run({{0, 0}, {0.767, 0}}, 1.434);
        const std::vector<Piece> pieces{{"F1", Bytes{'A'}}, {"F1", Bytes{'B'}}};
        std::vector<Op> ops;
        interp::TextState state;
        ASSERT_TRUE((ShapedRunDrawing{doc, fonts, s, pieces, "AB", {1, 0, 0, 1, 0, 0}, 10, false}.draw(ops, state)));
        // The pen stands at 667 and the glyph belongs at 767; 667 - 767 gives -100, and a negative
        // TJ number moves right.
        EXPECT_NE(written(ops).find("[(A) -100 (B)] TJ"), std::string::npos) << written(ops);
    }
    {
        // Character spacing 1 at size 10: without Thai mode the cluster's
        // second glyph moves right, in Thai mode the mark stays on its base.
        ShapedText s = glyph_run({{0, 0}, {0.2, 0}}, 0.667);
        // Both characters belong to the first glyph and none to the second, as when a base and its
        // tone mark form one cluster. The cluster therefore earns spacing for two characters.
        s.glyphs[0].text = "\u0E01\u0E48";
        s.glyphs[1].text = "";
        const std::vector<Piece> pieces{{"F1", Bytes{'A'}}, {"F1", Bytes{'B'}}};
        for (bool thai : {false, true}) {
            std::vector<Op> ops;
            interp::TextState state;
            state.char_spacing = 1;
            auto adv = ShapedRunDrawing{doc, fonts, s, pieces, "x", {1, 0, 0, 1, 0, 0}, 10, thai}.draw(ops, state);
            ASSERT_TRUE(adv);
            // 0.667 em at size 10, plus spacing 1 for each of the two characters. The total is the
            // same in both modes; what differs is where the second glyph lands.
            EXPECT_NEAR(*adv, 6.67 + 2, 1e-9);
            const std::string w = written(ops);
            // The pen after A (with Tc) is 0.667 em + 0.1 em; B is shaped at 0.2 em.
            if (thai) EXPECT_NE(w.find("[(A) 567 (B)"), std::string::npos) << w;
            else EXPECT_NE(w.find("[(A) 367 (B)"), std::string::npos) << w;
        }
    }
    {
        std::vector<std::pair<double, double>> many;
        // Each glyph starts where the previous one ends, so the arrays hold strings without
        // adjustments between them.
        for (int i = 0; i < 5000; ++i) many.emplace_back(0.667 * i, 0);
        const ShapedText s = glyph_run(many, 0.667 * 5000);
        const std::vector<Piece> pieces(5000, Piece{"F1", Bytes{'A'}});
        std::vector<Op> ops;
        interp::TextState state;
        ASSERT_TRUE((ShapedRunDrawing{doc, fonts, s, pieces, "A", {1, 0, 0, 1, 0, 0}, 10, false}.draw(ops, state)));
        // 5000 strings pass the element limit once, which gives two arrays.
        EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](const Op& o) { return o.operator_ == "TJ"; }), 2);
    }
}

TEST(StyledDraw, Refusals) {
    Document doc = two_font_page();
    const Dict fonts = page_fonts(doc);
    const ShapedText s = glyph_run({{0, 0}, {0.667, 0}}, 1.334);
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
        double size;
        const char* want;
    };
    // Each case trips a different check. F9 fails while the fonts are resolved, before any glyph
    // is placed, whereas the missing piece shows up at the second glyph.
    const Case cases[] = {
        {"no pieces", {}, 10, kShapedNoGlyphs},
        {"no size", {{"F1", {'A'}}, {"F1", {'B'}}}, 0, kShapedNoSize},
        {"a font the page lacks", {{"F1", {'A'}}, {"F9", {'B'}}}, 10, kShapedFontMissing},
        {"a piece fewer than glyphs", {{"F1", {'A'}}}, 10, kShapedGlyphResourceMissing},
    };
    for (const Case& c : cases) {
        std::vector<Op> ops;
        interp::TextState state;
        auto r = ShapedRunDrawing{doc, fonts, s, c.pieces, "AB", {1, 0, 0, 1, 0, 0}, c.size, false}.draw(ops, state);
        ASSERT_FALSE(r) << c.name;
        // Comparing the message and not just the failure proves that the intended check refused
        // the run.
        EXPECT_EQ(r.error().message(), c.want) << c.name;
    }
}

TEST(StyledDraw, UnderlineSegments) {
    // The widths add up to 4 and the advance is 8, so each is doubled: 2, 2 and 4 from pen
    // position 10.
    const double widths[] = {1, 1, 2};
    EXPECT_EQ(segment_underline_runs(widths, 8, 10, 0, nullptr, 0),
              (std::vector<UnderlineSegment>{{0, 10, 18}}));
    const std::vector<std::optional<std::size_t>> reassigned{std::nullopt, std::nullopt, 5};
    EXPECT_EQ(segment_underline_runs(widths, 8, 10, 0, &reassigned, 1),
              (std::vector<UnderlineSegment>{{0, 10, 12}, {5, 12, 14}, {0, 14, 18}}));
    EXPECT_TRUE(segment_underline_runs({}, 8, 10, 0, nullptr, 0).empty());
}

TEST(StyledResources, LegacyAndProgramRuns) {
    Document doc = two_font_page();
    Dict fonts = page_fonts(doc);
    // An empty table is valid input: it gives an empty result and adds no font.
    auto empty = embed_shaped_resources(doc, fonts, {});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(fonts.len(), 2u);

    ShapedText legacy = glyph_run({{0, 0}}, 1);
    // A legacy run's pieces must come back byte for byte, two-byte codes included, with no
    // resource added.
    legacy.font.v = ShapedFont::Legacy{{{"F2", Bytes{0x00, 0xD6}}}};
    std::map<RunKey, ShapedText> table{{{0, 0}, legacy}};
    auto kept = embed_shaped_resources(doc, fonts, table);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->at({0, 0}), (std::vector<Piece>{{"F2", Bytes{0x00, 0xD6}}}));
    EXPECT_EQ(fonts.len(), 2u);

    auto program = dovel_testing::read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    // The skip comes after the legacy checks, so those still run on a machine without the font.
    if (!program) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    auto run = dovel_fonts::source_shaping::shape_inner(*program, "abc", false);
    ASSERT_TRUE(run);
    ShapedText shaped{run->glyphs, run->advance,
                      ShapedFont{ShapedFont::Program{std::make_shared<const Bytes>(*program), "DejaVuSans"}}};
    auto pieces = embed_shaped_resources(doc, fonts, {{{1, 2}, shaped}});
    ASSERT_TRUE(pieces) << pieces.error().message();
    const auto& p = pieces->at({1, 2});
    ASSERT_EQ(p.size(), 3u);
    // Codes count glyphs from 1 in run order and do not depend on the font's own glyph numbers.
    EXPECT_EQ(p[0].second, (Bytes{0, 1}));
    EXPECT_EQ(p[1].second, (Bytes{0, 2}));
    EXPECT_EQ(p[2].second, (Bytes{0, 3}));
    // One run is embedded as one resource, so its first and last glyph share a name.
    EXPECT_EQ(p[0].first, p[2].first);
    ASSERT_NE(fonts.get(p[0].first), nullptr);

    ShapedText huge = shaped;
    // One glyph over the limit. The count is tested before embedding, so the call ends with the
    // limit message.
    huge.glyphs.assign(kMaxShapedGlyphs + 1, shaped.glyphs[0]);
    auto limit = embed_shaped_resources(doc, fonts, {{{0, 0}, huge}});
    ASSERT_FALSE(limit);
    EXPECT_EQ(limit.error().message(), kShapedGlyphLimit);
}

// Shaped runs of every script drawn onto a page, saved and read back by
// pdftotext in logical order; the file passes qpdf --check and pdffonts
// lists the embedded font.
TEST(StyledDraw, ShapedRunsReadBackThroughIndependentTools) {
    // pdftotext is the one tool this test cannot do without; qpdf and pdffonts are asked for later
    // and merely add checks.
    if (!dovel_testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
    struct Case {
        const char* path;
        const char* package;
        std::string text;
    };
    const Case cases[] = {
        {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "fonts-dejavu-core", "Привет мир"},
        {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "fonts-dejavu-core", "Καλημέρα"},
        {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "fonts-dejavu-core", "שלום עולם"},
        {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "fonts-dejavu-core", "مرحبا بالعالم"},
        {"/usr/share/fonts/truetype/tlwg/Loma.ttf", "fonts-thai-tlwg", "สวัสดีครับ"},
        {"/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf", "fonts-lohit-deva", "नमस्ते"},
        {"/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf", "fonts-droid-fallback", "中文字体"},
    };
    for (const Case& c : cases) {
        auto program = dovel_testing::read_file(c.path);
        if (!program) {
            std::printf("skipping %s: %s is not installed\n", c.path, c.package);
            // Moves on to the next case instead of skipping the test, so one missing font does not
            // hide the other scripts.
            continue;
        }
        // The page starts with its own text, so the checks below can also show that the drawing
        // leaves it readable.
        Document doc = open_pdf(text_page("BT /F1 12 Tf 20 200 Td (Old) Tj ET").build());
        Dict fonts = page_fonts(doc);
        auto run = dovel_fonts::source_shaping::shape_inner(*program, c.text, false);
        ASSERT_TRUE(run) << c.text;
        std::map<RunKey, ShapedText> table{
            {{0, 0},
             ShapedText{run->glyphs, run->advance,
                        ShapedFont{ShapedFont::Program{std::make_shared<const Bytes>(*program), "ScriptFace"}}}}};
        auto pieces = embed_shaped_resources(doc, fonts, table);
        ASSERT_TRUE(pieces) << c.text << ": " << pieces.error().message();
        // q and Q bracket the run, so the font and other text state set by draw do not leak into
        // later content.
        std::vector<Op> ops{Op("q", {})};
        interp::TextState state;
        auto adv = ShapedRunDrawing{doc, fonts, table.at({0, 0}), pieces->at({0, 0}), c.text, {1, 0, 0, 1, 20, 100},
                                    14, c.text.find("\u0E2A") != std::string::npos}
                       .draw(ops, state);
        ASSERT_TRUE(adv) << adv.error().message();
        ops.emplace_back("Q", std::vector<Object>{});
        auto page = lines::page_dict(doc, 0);
        auto streams = lines::content_streams(doc, page->dict);
        ASSERT_TRUE(streams);
        std::vector<Bytes> fresh{(*streams)[0].data};
        // Keeps the last token of the old content apart from the q that follows.
        fresh[0].push_back('\n');
        for (const Op& op : ops) dovel_content::write_op(op, fresh[0]);
        auto contents = lines::rewritten_contents(doc, *streams, fresh);
        ASSERT_TRUE(contents);
        ASSERT_TRUE(lines::set_page_entry(doc, page->reference, "Contents", *contents));
        Dict resources = *page->dict.get("Resources")->as_dict();
        // The new font resource exists only in the local copy, so the copy has to go back into the
        // page or the Tf in the drawn run would name nothing.
        resources.set("Font", Object(fonts));
        ASSERT_TRUE(lines::set_page_entry(doc, page->reference, "Resources", Object(resources)));
        dovel_cos::writer::WriteOptions options;
        auto bytes = dovel_cos::writer::write_full(doc, options);
        ASSERT_TRUE(bytes);
        dovel_testing::TempDir tmp;
        const auto file = (tmp / "shaped.pdf").string();
        ASSERT_TRUE(dovel_testing::write_file(file, bytes->data(), bytes->size()));
        // The final dash sends the text to standard output, where run_tool collects it.
        auto text = dovel_testing::run_tool({"pdftotext", "-enc", "UTF-8", file, "-"});
        ASSERT_EQ(text.exit_code, 0) << text.err;
        // pdftotext lays a span's /ActualText out left to right and then
        // reverses right-to-left words, so it reads a right-to-left run's
        // logical text reversed, as mutool (which reads glyphs in visual
        // order) does too; our own reading gives the logical text.
        const bool rtl = bidi::rtl_base(c.text);
        std::u32string reversed = fallback::chars_of(c.text);
        std::reverse(reversed.begin(), reversed.end());
        // Left-to-right samples are expected as they are; right-to-left ones are expected with
        // their characters in reverse order.
        const std::string peer_text = rtl ? fallback::utf8_of(reversed) : c.text;
        EXPECT_NE(text.out.find(peer_text), std::string::npos) << c.text << " read as: " << text.out;
        EXPECT_NE(text.out.find("Old"), std::string::npos);
        // Reads the saved bytes afresh, so the check covers what was written and not the document
        // still in memory.
        Document reopened = open_pdf(std::string(bytes->begin(), bytes->end()));
        auto ours = lines::text_lines(reopened, 0);
        ASSERT_TRUE(ours);
        std::string all;
        for (const auto& l : *ours) all += l.text + "\n";
        EXPECT_NE(all.find(c.text), std::string::npos) << c.text << " read by us as: " << all;
        if (dovel_testing::have_tool("qpdf")) {
            auto check = dovel_testing::run_tool({"qpdf", "--check", file});
            EXPECT_EQ(check.exit_code, 0) << c.text << check.out << check.err;
        }
        if (dovel_testing::have_tool("pdffonts")) {
            auto listed = dovel_testing::run_tool({"pdffonts", file});
            // Confirms that the font arrived as a composite TrueType font, as the two-byte codes
            // require.
            EXPECT_NE(listed.out.find("CID TrueType"), std::string::npos) << listed.out;
        }
    }
}

// ---- markers and splicing ----

TEST(StyledMarkers, RowAndParagraphMarkers) {
    std::vector<Op> ops;
    // Row 0 is a hard break and row 1 a soft one; removed holds the matching counts.
    const bool soft[] = {false, true};
    const std::size_t removed[] = {0, 1};
    push_row_break_marker(ops, soft, removed, 1);
    EXPECT_EQ(written(ops), "/DVSoft <</N 1>> BDC\nEMC\n");
    ops.clear();
    push_row_break_marker(ops, soft, removed, 0);
    EXPECT_EQ(written(ops), "/DVHard BMC\nEMC\n");
    ops.clear();
    // Without a removed entry for the row, N falls back to 1.
    push_row_break_marker(ops, soft, {}, 1);
    EXPECT_EQ(written(ops), "/DVSoft <</N 1>> BDC\nEMC\n");
    ops.clear();
    push_whole_paragraph_marker(ops, true, "BMC");
    // With whole false nothing is written, so just the two calls around this one show up in the
    // result.
    push_whole_paragraph_marker(ops, false, "EMC");
    push_whole_paragraph_marker(ops, true, "EMC");
    EXPECT_EQ(written(ops), "/P BMC\nEMC\n");
}

struct SpliceCase {
    const char* name;
    std::string content;
    std::size_t line;  // the paragraph's one source line
    std::string want;  // the content after inserting "0 0 m" at the line's text object and dropping nothing
    // Whether a span is expected at all; when it is false, the content must come back unchanged.
    bool marked;
};

TEST(StyledMarkers, ParagraphSpansInTheContent) {
    // The cases cover the places a span can end: before the next text object, at the end of the
    // content, before foreign text and before ET. The last one has no ET to close in front of, so
    // it gets no marker.
    const SpliceCase cases[] = {
        {"alone in its text object", "BT /F1 12 Tf 20 200 Td (One) Tj ET\nBT /F1 12 Tf 20 100 Td (Two) Tj ET", 0,
         "/P BMC\nBT /F1 12 Tf 20 200 Td (One) Tj ET\nEMC\nBT /F1 12 Tf 20 100 Td (Two) Tj ET", true},
        {"last text object without its ET", "BT /F1 12 Tf 20 200 Td (One) Tj ET\nBT /F1 12 Tf 20 100 Td (Two) Tj", 1,
         "BT /F1 12 Tf 20 200 Td (One) Tj ET\n/P BMC\nBT /F1 12 Tf 20 100 Td (Two) Tj\nEMC\n", true},
        {"followed by other text in its text object",
         "BT /F1 12 Tf 20 200 Td (One) Tj 0 -100 Td (Two) Tj ET", 0,
         "BT /F1 12 Tf 20 200 Td /P BMC\n(One) Tj 0 -100 Td EMC\n(Two) Tj ET", true},
        {"preceded by other text in its text object",
         "BT /F1 12 Tf 20 200 Td (One) Tj 0 -100 Td (Two) Tj ET", 1,
         "BT /F1 12 Tf 20 200 Td (One) Tj 0 -100 Td /P BMC\n(Two) Tj EMC\nET", true},
        {"preceded by other text, no ET", "BT /F1 12 Tf 20 200 Td (One) Tj 0 -100 Td (Two) Tj", 1,
         "BT /F1 12 Tf 20 200 Td (One) Tj 0 -100 Td (Two) Tj", false},
    };
    for (const SpliceCase& c : cases) {
        Document doc = open_pdf(text_page(c.content).build());
        auto lines = lines::text_lines(doc, 0);
        ASSERT_TRUE(lines && lines->size() == 2) << c.name;
        auto page = lines::page_dict(doc, 0);
        auto streams = lines::content_streams(doc, page->dict);
        const auto joined = lines::joined(*streams);
        const auto parsed = joined.parse();
        const std::size_t runs[] = {c.line};
        // runs names a single source line; the other line on the page plays the foreign text.
        auto span = paragraph_marker(runs, *lines, parsed.ops);
        EXPECT_EQ(span.has_value(), c.marked) << c.name;
        // The insertion index lies beyond the last op and the insert list is empty, so the markers
        // are the sole change to the content.
        auto out = splice_with_marker(joined, parsed.ops, span, parsed.ops.size() + 1, {}, {}, {});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(std::string(out[0].begin(), out[0].end()), c.want) << c.name;
    }
}

TEST(StyledMarkers, SpliceInsertsDropsAndKeepsSideEffects) {
    Document doc = open_pdf(text_page("BT /F1 12 Tf 20 200 Td (One) Tj 14 TL (Two)' ET").build());
    auto page = lines::page_dict(doc, 0);
    auto streams = lines::content_streams(doc, page->dict);
    const auto joined = lines::joined(*streams);
    const auto parsed = joined.parse();
    // Operations: BT Tf Td Tj TL ' ET.
    ASSERT_EQ(parsed.ops.size(), 7u);
    SpliceContext context;
    // Index 3 is (One) Tj. Once it is dropped, this TJ stands in for its advance, so what follows
    // keeps its place.
    context.dropped_advances.emplace(3, Op("TJ", {Object(dovel_cos::object::Array{Object::integer(-1500)})}));
    std::vector<Op> insert{Op("n", {})};
    // n goes in ahead of Td at index 2, and ops 3 and 5 are dropped. Dropping the ' operator
    // leaves T* behind, since its move to the next line still has to happen.
    auto out = splice_with_marker(joined, parsed.ops, std::nullopt, 2, insert, {3, 5}, context);
    EXPECT_EQ(std::string(out[0].begin(), out[0].end()),
              "BT /F1 12 Tf n\n20 200 Td [-1500] TJ\n 14 TL T*\n ET");
    // The anchor of an insertion inside its text object is replaced by it alone.
    SpliceContext anchored;
    anchored.anchor = 3;
    // Op 3 is insertion point, dropped op and anchor at once, so ET and BT take its place with no
    // side effects added. The (Two)' after it is not dropped and stays as written.
    auto inside = splice_with_marker(joined, parsed.ops, std::nullopt, 3, {Op("ET", {}), Op("BT", {})}, {3}, anchored);
    EXPECT_EQ(std::string(inside[0].begin(), inside[0].end()),
              "BT /F1 12 Tf 20 200 Td ET\nBT\n 14 TL (Two)' ET");
}

}  // namespace
}  // namespace dovel_edit::text::regions::styled
