/*
 * Builds small PDFs in memory, opens them, and checks what the readers in the lines, rewrite and
 * fallback code make of them. Most tests feed a content string through text_page and lines_of and
 * compare the joined lines, their operation numbers, boxes and refusals. Two larger tests turn
 * lines into strings with line_fields and layout_fields, so that several ways of reading one page
 * can be compared as whole lists. Others push size and nesting limits, and the last ones check
 * text state output, dropped advances, writing mode and font matching without reading lines.
 * Operation numbers in the expectations count from 0 over the page's joined content, so adding an
 * operator to a test string shifts them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "content/writer.h"
#include "edit/test_util.h"
#include "edit/text/fallback.h"
#include "edit/text/lines.h"
#include "edit/text/rewrite.h"
#include "testing/pdf_builder.h"

namespace dovel_edit::text::lines {
namespace {

using dovel_edit::testing::open_pdf;
using dovel_testing::PdfBuilder;
using interp::RowBreak;
using interp::TextState;

// A page with Helvetica as /F1 and Courier as /F2 drawing `content`; objects
// from 10 on are the caller's.
PdfBuilder text_page(std::string_view content, std::string_view extra_resources = "") {
    // The builder is returned unbuilt so that a test can add objects or set number 3 or 4 again;
    // several tests below do so and rely on the later definition being the one read.
    // extra_resources lands inside the Resources dictionary after Font, so it has to be whole key
    // and value pairs such as "/XObject <<...>>".
    PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
        .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R /Resources "
                   "<</Font <</F1 5 0 R /F2 6 0 R>> " +
                       std::string(extra_resources) + ">>>>")
        .stream(4, "", content)
        .object(5, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>")
        .object(6, "<</Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Courier>>");
    return b;
}

// A failed reading is recorded without stopping the test and gives an empty list, so a caller that
// indexes the result has to assert its size first.
std::vector<TextLine> lines_of(const PdfBuilder& b) {
    Document doc = open_pdf(b.build());
    auto got = text_lines(doc, 0);
    // error() may be asked for only when there is no value, hence the choice inside the message.
    EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().message());
    return got ? std::move(*got) : std::vector<TextLine>{};
}

// Reduces lines to their text so that a test can compare number, order and wording of the lines in
// one step.
std::vector<std::string> texts(const std::vector<TextLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.text);
    return out;
}

TEST(TextLines, JoinsShowsIntoLines) {
    struct Case {
        const char* name;
        const char* content;
        std::vector<std::string> want;
    };
    // The gaps follow from Helvetica's widths. "Hello" is 2278 thousandths wide, 27.3 points at
    // size 12, so a show 30 points on leaves about 2.7 points and gets a space. "Hello " already
    // ends at 30.7, so the show at 31 leaves 0.3 points and gets no second one. Inside TJ, -20
    // opens only 0.24 points and joins without a space, while -300 opens 3.6 and reads as a word
    // gap. A gap as wide as the one before "right" starts a new line instead.
    const Case cases[] = {
        {"one show", "BT /F1 12 Tf 10 20 Td (Hello) Tj ET", {"Hello"}},
        {"word gap between shows", "BT /F1 12 Tf 10 20 Td (Hello) Tj 30 0 Td (world) Tj ET", {"Hello world"}},
        {"shows touching", "BT /F1 12 Tf 10 20 Td (Hel) Tj (lo) Tj ET", {"Hello"}},
        {"kerning inside TJ", "BT /F1 12 Tf 10 20 Td [(He) -20 (llo)] TJ ET", {"Hello"}},
        {"word gap inside TJ", "BT /F1 12 Tf 10 20 Td [(Hello) -300 (world)] TJ ET", {"Hello world"}},
        {"space glyph keeps one space", "BT /F1 12 Tf 10 20 Td (Hello ) Tj 31 0 Td (world) Tj ET", {"Hello world"}},
        {"next baseline", "BT /F1 12 Tf 14 TL 10 200 Td (one) Tj T* (two) Tj ET", {"one", "two"}},
        {"far on one baseline", "BT /F1 12 Tf 10 20 Td (left) Tj 200 0 Td (right) Tj ET", {"left", "right"}},
        {"each text object", "BT /F1 12 Tf 10 20 Td (Hello) Tj ET BT /F1 12 Tf 41 20 Td (world) Tj ET", {"Hello world"}},
        {"other font", "BT /F1 12 Tf 10 20 Td (Hello) Tj /F2 12 Tf (world) Tj ET", {"Hello", "world"}},
        {"other size", "BT /F1 12 Tf 10 20 Td (Hello) Tj /F1 9 Tf (world) Tj ET", {"Hello", "world"}},
        {"other colour", "BT /F1 12 Tf 10 20 Td (Hello) Tj 1 0 0 rg (world) Tj ET", {"Hello", "world"}},
        {"same colour set again", "BT /F1 12 Tf 0 g 10 20 Td (Hello) Tj 0 g ( world) Tj ET", {"Hello world"}},
        {"drawn again over itself", "BT /F1 12 Tf 10 20 Td (Hi) Tj ET BT /F1 12 Tf 10.5 20 Td (Hi) Tj ET", {"Hi", "Hi"}},
        {"quote operators", "BT /F1 12 Tf 14 TL 10 200 Td (a) Tj (b) ' 1 2 (c) \" ET", {"a", "b", "c"}},
        {"empty string", "BT /F1 12 Tf 10 20 Td () Tj ET", {}},
        {"no text", "0 0 m 10 10 l S", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(texts(lines_of(text_page(c.content))), c.want) << c.name;
}

// A glyph whose text is empty is unread; a space put between two shows is
// not a glyph's text; in shaped text a mark may come with its base letter.
TEST(TextLines, GlyphsThatReadAsNothing) {
    struct Case {
        const char* name;
        std::vector<lines::Run> runs;
        // Each entry is the byte offset in raw where that glyph's text ends, counted over the
        // whole line and including inserted spaces.
        std::vector<std::size_t> ends;
        bool unread;
    };
    // A glyph is unread when its end does not move past the one before, as in {1, 1, 2}, or past 0
    // for the first glyph. In {1, 2, 3} the third end moves by one byte, but that byte is the
    // inserted space, so the glyph still reads as nothing. In {1, 2, 4} the space takes byte 2 and
    // "c" byte 3, so it is read. The last case has two glyphs sharing four bytes and must not
    // count as unread.
    const Case cases[] = {
        {"every glyph read", {{"ab", 2, false}}, {1, 2}, false},
        {"a glyph of no text", {{"ab", 3, false}}, {1, 1, 2}, true},
        {"a first glyph of no text", {{"ab", 3, false}}, {0, 1, 2}, true},
        {"a show of no text after a space", {{"ab", 2, false}, {"", 3, true}}, {1, 2, 3}, true},
        {"a show after a space", {{"ab", 2, false}, {"c", 3, true}}, {1, 2, 4}, false},
        {"a mark read with its letter", {{"\xD8\xAD\xD9\x8E", 2, false}}, {4, 4}, false},
    };
    for (const Case& c : cases) {
        TextLine l;
        l.runs = c.runs;
        // raw has to be put together from the same runs, with a space wherever space_before is
        // set, or the offsets in ends would point at the wrong bytes.
        for (std::size_t i = 0; i < c.runs.size(); ++i) l.raw += (c.runs[i].space_before ? " " : "") + c.runs[i].text;
        l.glyph_ends = c.ends;
        // One box for each glyph end keeps the two per-glyph lists the same length; the boxes'
        // values play no part here.
        l.glyph_boxes.resize(c.ends.size());
        EXPECT_EQ(l.holds_unread_glyphs(), c.unread) << c.name;
    }
}

// Gives nearly every text parameter a value other than its default, so that a field taken from the
// wrong place shows up as a wrong number.
TEST(TextLines, FieldsOfOneLine) {
    auto lines = lines_of(text_page("q 2 0 0 2 5 5 cm 0 0 1 rg BT /F2 10 Tf 2 Tc 1 Tw 80 Tz 3 Ts 7 Tr "
                                    "1 0 0 1 10 20 Tm (AB) Tj ET Q"));
    ASSERT_EQ(lines.size(), 1u);
    const TextLine& l = lines[0];
    EXPECT_EQ(l.text, "AB");
    // Counting from q as 0, BT is operation 3 and Tj is operation 11. start_op therefore names the
    // text object's opening, while ops lists the shows themselves.
    EXPECT_EQ(l.ops, std::vector<std::size_t>{11});
    EXPECT_EQ(l.start_op, 3u);
    EXPECT_EQ(l.stream, 0u);
    EXPECT_EQ(l.font, "F2");
    // The subset prefix stays in font_name, while font holds the resource name that Tf used.
    EXPECT_EQ(l.font_name, "ABCDEF+Courier");
    // size is measured on the page: 10 from Tf times the matrix scale of 2. The scale is also kept
    // by itself, so the size in text units can be had back by dividing.
    EXPECT_DOUBLE_EQ(l.size, 20);
    EXPECT_DOUBLE_EQ(l.scale, 2);
    EXPECT_EQ(l.colour, (std::array<double, 3>{0, 0, 1}));
    // Render mode 7 paints nothing and adds the glyphs to the clipping path, which is what clip
    // reports.
    EXPECT_TRUE(l.clip);
    EXPECT_EQ(l.state.font, std::optional<std::string>("F2"));
    EXPECT_DOUBLE_EQ(l.state.char_spacing, 2);
    // Tz takes a percentage and the state keeps a factor, so 80 becomes 0.8.
    EXPECT_DOUBLE_EQ(l.state.h_scale, 0.8);
    EXPECT_EQ(l.state.render_mode, 7);
    EXPECT_EQ(l.ctm, (Matrix{2, 0, 0, 2, 5, 5}));
    EXPECT_EQ(l.tm, (Matrix{1, 0, 0, 1, 10, 20}));
    // Origin: (10, 20 + rise 3) under the CTM.
    EXPECT_DOUBLE_EQ(l.origin[0], 25);
    // The rise is added before the matrix applies: y = 2 * (20 + 3) + 5 = 51, and x = 2 * 10 + 5 =
    // 25.
    EXPECT_DOUBLE_EQ(l.origin[1], 51);
    ASSERT_EQ(l.glyph_boxes.size(), 2u);
    // Courier: 600 units; advance (6 + 2 Tc) * 0.8 = 6.4 text units, 12.8 points.
    EXPECT_NEAR(l.glyph_boxes[1][0] - l.glyph_boxes[0][0], 12.8, 1e-9);
    // The box ends at the last glyph's own edge: B is 6 * 0.8 * 2 = 9.6 points wide, and the
    // character spacing that follows it is left out.
    EXPECT_NEAR(l.box[2] - l.box[0], 12.8 + 9.6, 1e-9);
    EXPECT_EQ(l.runs, (std::vector<lines::Run>{{"AB", 2, false}}));
    EXPECT_FALSE(l.refusal);
}

// "abc" is 16.1 points wide at size 10 and ends at 26.1. The second Td counts from the line start
// at 10, not from the end of "c", so "d" sits at 30 and the 3.9 point gap becomes a space.
TEST(TextLines, RunsMarkInsertedSpaces) {
    auto lines = lines_of(text_page("BT /F1 10 Tf 10 20 Td (ab) Tj (c) Tj 20 0 Td (d) Tj ET"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "abc d");
    // glyph_end is a running count of glyphs over the line. The space before "d" is in the text
    // but is no glyph, so the count goes from 3 to 4 and space_before records where it was put.
    EXPECT_EQ(lines[0].runs, (std::vector<lines::Run>{{"ab", 2, false}, {"c", 3, false}, {"d", 4, true}}));
    EXPECT_EQ(lines[0].ops, (std::vector<std::size_t>{3, 4, 6}));
}

// A row break marker is an empty marked section, and it applies to the next line shown after it,
// even when a Td stands between the two. A block tag is the number of the operation that opens the
// marked section around the line.
TEST(TextLines, BlockTagsAndRowBreaks) {
    auto lines = lines_of(text_page(
        "/P <</MCID 0>> BDC BT /F1 10 Tf 10 200 Td (one) Tj ET EMC "
        "/Span BMC /H2 BMC BT /F1 10 Tf 10 180 Td (two) Tj ET EMC EMC "
        "BT /F1 10 Tf 10 160 Td /DVSoft <</N 3>> BDC EMC (three) Tj /DVHard BMC EMC 0 -20 Td (four) Tj "
        "/DVSoft BMC EMC 0 -20 Td (five) Tj /DVSoft <</N -2>> BDC EMC 0 -20 Td (six) Tj "
        "/DVSoft <</N 2.0>> BDC EMC 0 -20 Td (seven) Tj /DVSofty BMC EMC 0 -20 Td (eight) Tj ET"));
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0].block_tag, std::optional<std::size_t>(0));
    // /Span opens at operation 7 and /H2 inside it at 8; the line takes the /H2 one.
    EXPECT_EQ(lines[1].block_tag, std::optional<std::size_t>(8));
    EXPECT_EQ(lines[2].block_tag, std::nullopt);
    // DVSoft without N, or with N -2, counts as one space, and the real 2.0 is taken as 2. DVHard
    // carries no spaces. DVSofty shows that the tag has to match in full, not just by its
    // beginning.
    const std::pair<RowBreak, std::uint64_t> want[] = {{RowBreak::None, 0}, {RowBreak::None, 0},
                                                      {RowBreak::Soft, 3},  {RowBreak::Hard, 0},
                                                      {RowBreak::Soft, 1},  {RowBreak::Soft, 1},
                                                      {RowBreak::Soft, 2},  {RowBreak::None, 0}};
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(lines[i].row_break, want[i].first) << i;
        EXPECT_EQ(lines[i].break_spaces, want[i].second) << i;
    }
}

// Operation numbers run on from one content stream to the next: the first stream holds 0 to 4, so
// the second begins with BT at 5, shows at 8 and draws the Form at 10.
TEST(TextLines, StreamsAndFormsNumberedOverJoinedContent) {
    PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
        .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents [4 0 R 7 0 R] /Resources "
                   "<</Font <</F1 5 0 R>> /XObject <</X 8 0 R>>>>>>")
        .stream(4, "", "BT /F1 10 Tf 10 200 Td (first) Tj ET")
        .object(5, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>")
        .stream(7, "", "BT /F1 10 Tf 10 100 Td (second) Tj ET /X Do")
        .stream(8, "/Type /XObject /Subtype /Form /BBox [0 0 300 300] /Matrix [1 0 0 1 0 -50]",
                "BT /F1 10 Tf 10 100 Td (inside) Tj ET");
    Document doc = open_pdf(b.build());
    auto all = text_lines(doc, 0);
    ASSERT_TRUE(all);
    ASSERT_EQ(texts(*all), (std::vector<std::string>{"first", "second", "inside"}));
    EXPECT_EQ((*all)[1].stream, 1u);
    EXPECT_EQ((*all)[1].ops, std::vector<std::size_t>{8});
    EXPECT_EQ((*all)[1].start_op, 5u);
    // A line inside a Form has no operation of its own in the page content, so it carries the
    // number and stream of the Do that draws it.
    EXPECT_EQ((*all)[2].ops, std::vector<std::size_t>{10});
    EXPECT_EQ((*all)[2].stream, 1u);
    // The Form's matrix moves its content down by 50, so text at y 100 is reported at 50 on the
    // page.
    EXPECT_NEAR((*all)[2].origin[1], 50, 1e-9);
    EXPECT_EQ((*all)[2].refusal, std::optional<std::string>(kFormLine));
    auto page = page_dict(doc, 0);
    // The first flag decides whether Forms are entered. With false the Form's line is left out and
    // the page's own lines stay as they were.
    auto own = text_lines_in(doc, *page, false, false);
    ASSERT_TRUE(own);
    EXPECT_EQ(texts(*own), (std::vector<std::string>{"first", "second"}));
}

// The fields a line reading sets, as text for comparing two readings.
std::string line_fields(const TextLine& l) {
    // fmt prints a double in the shortest form that reads back to the same value, so equal strings
    // mean equal numbers, not merely near ones. A field that is left out here is not compared by
    // the test that uses this.
    std::string out = fmt::format("{}|{}|ops", l.text, l.raw);
    for (std::size_t op : l.ops) out += fmt::format(" {}", op);
    out += fmt::format("|{} {}|{} {} {}|{} {} {} {}|", l.start_op, l.stream, l.font, l.font_name, l.size, l.box[0],
                       l.box[1], l.box[2], l.box[3]);
    for (const auto& g : l.glyph_boxes) out += fmt::format("[{} {} {} {}]", g[0], g[1], g[2], g[3]);
    for (std::size_t e : l.glyph_ends) out += fmt::format(" {}", e);
    for (const Run& r : l.runs) out += fmt::format("({} {} {})", r.text, r.glyph_end, r.space_before);
    out += fmt::format("|{} {} {}|{} {} {}|{}|{}", l.colour[0], l.colour[1], l.colour[2], l.in_form, l.clip,
                       l.paint_ops.size(), l.refusal.value_or("-"), l.state == l.end_state);
    return out;
}

// Reads each page in three ways: collected in a list, handed to a callback line by line, and
// collected together with the parsed content. All three must agree in lines, order and numbering,
// so a change to how streams are numbered or lines are closed has to reach each path.
TEST(TextLines, LinesHandedOnAsCompleteEqualTheKeptReading) {
    // Content objects 4, 7 and 8 (8 is a Form drawn as /X); 9 is damaged
    // Flate data and 99 names nothing.
    struct Case {
        const char* name;
        const char* contents;
        const char* first;
        const char* second;
    };
    // Contents may name one object several times, and a text object may be left open at the end of
    // a stream. In the second case "first" and " joined" come from different streams, and the page
    // ends inside the text object that the third stream opens. Stream numbers have to come out the
    // same in each reading even where an entry gives no content.
    const Case cases[] = {
        {"one stream of several lines", "4 0 R",
         "BT /F1 10 Tf 14 TL 10 200 Td (one) Tj T* (two) Tj 1 0 0 rg (three) Tj /F2 10 Tf (four) Tj ET", ""},
        {"lines across three streams", "[4 0 R 7 0 R 4 0 R]", "BT /F1 10 Tf 10 200 Td (first) Tj",
         "( joined) Tj 0 -20 Td (next) Tj ET /X Do"},
        {"a line in the second stream only", "[4 0 R 7 0 R]", "q 1 0 0 1 5 5 cm Q", "BT /F1 10 Tf 10 90 Td (late) Tj ET"},
        {"missing and damaged streams before text", "[99 0 R 4 0 R 9 0 R 7 0 R]", "BT /F1 10 Tf 10 200 Td (early) Tj ET",
         "BT /F1 10 Tf 10 100 Td (after damage) Tj ET"},
        {"no text", "4 0 R", "0 0 m 10 10 l S", ""},
        {"lines starting in streams after empty ones", "[7 0 R 99 0 R 4 0 R 99 0 R 4 0 R 7 0 R]",
         "BT /F1 10 Tf 10 150 Td (mid) Tj ET", "BT /F1 10 Tf 10 250 Td (edge) Tj ET"},
    };
    for (const Case& c : cases) {
        PdfBuilder b;
        b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
            .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
            .object(3, fmt::format("<</Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents {} /Resources "
                                   "<</Font <</F1 5 0 R /F2 6 0 R>> /XObject <</X 8 0 R>>>>>>",
                                   c.contents))
            .stream(4, "", c.first)
            .object(5, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>")
            .object(6, "<</Type /Font /Subtype /Type1 /BaseFont /Courier>>")
            .stream(7, "", c.second)
            .stream(8, "/Type /XObject /Subtype /Form /BBox [0 0 300 300]", "BT /F1 10 Tf 10 50 Td (inside) Tj ET")
            .stream(9, "/Filter /FlateDecode", "not flate data");
        Document doc = open_pdf(b.build());
        auto page = page_dict(doc, 0);
        ASSERT_TRUE(page) << c.name;
        for (const bool forms : {false, true}) {
            auto kept = page_lines(doc, *page, forms, false);
            ASSERT_TRUE(kept) << c.name;
            std::vector<std::string> want, got;
            for (const TextLine& l : kept->lines) want.push_back(line_fields(l));
            // The callback gets each line as an rvalue and may keep it, which is why the returned
            // result holds no lines, only the flags about the page.
            auto handed = each_line_in(doc, *page, forms, [&](TextLine&& l) { got.push_back(line_fields(l)); });
            ASSERT_TRUE(handed) << c.name;
            EXPECT_TRUE(handed->lines.empty()) << c.name;
            EXPECT_EQ(got, want) << c.name << (forms ? " with Forms" : "");
            // A reading of the whole parsed content numbers the streams the
            // same way as the readings that take one operation at a time.
            ParsedContent content;
            auto parsed = page_lines(doc, *page, forms, false, &content);
            ASSERT_TRUE(parsed) << c.name;
            std::vector<std::string> from_parse;
            for (const TextLine& l : parsed->lines) from_parse.push_back(line_fields(l));
            EXPECT_EQ(from_parse, want) << c.name << (forms ? " with Forms" : "");
            EXPECT_EQ(handed->truncated, kept->truncated) << c.name;
            EXPECT_EQ(handed->unreadable, kept->unreadable) << c.name;
            // The case is picked by the start of its name, so renaming it would silently drop this
            // check. Its last text follows the damaged stream 9; that line is still read, but it
            // refuses editing.
            if (std::string_view(c.name).starts_with("missing")) {
                ASSERT_FALSE(kept->lines.empty());
                EXPECT_EQ(kept->lines.back().refusal, std::optional<std::string>(kAfterDamage));
            }
        }
    }
}

// The fields a line for the paragraph grouping keeps, as text (a zero's
// sign shows).
std::string layout_fields(const TextLine& l) {
    // An absent block tag prints as -1, which no operation number can equal, so "no tag" differs
    // from a tag at operation 0.
    return fmt::format("{}|{} {} {} {}|{} {}|{} {}|{} {} {} {} {} {}|{} {}|{} {} {}|{} {} {}|{} {} {}|{} {}|{}|{}",
                       l.text, l.box[0], l.box[1], l.box[2], l.box[3], l.origin[0], l.origin[1], l.size, l.scale,
                       l.ctm.a, l.ctm.b, l.ctm.c, l.ctm.d, l.direction[0], l.direction[1], l.font, l.font_name,
                       l.bold, l.italic, l.vertical, l.colour[0], l.colour[1], l.colour[2], l.in_form, l.clip,
                       l.state.render_mode, static_cast<int>(l.row_break), l.break_spaces,
                       l.block_tag ? static_cast<long long>(*l.block_tag) : -1LL, l.refusal.value_or("-"));
}

// Paragraph grouping uses a lighter reading that has to agree with the full one in every field
// layout_fields prints. Each case is read in full, then by layout_lines_in from the document, then
// by layout_lines_in from streams parsed beforehand.
TEST(TextLines, LayoutLinesEqualTheFullReadingInWhatGroupingReads) {
    // Content objects 4 and 7; 8 is a Form drawn as /X, 9 damaged Flate
    // data. Object 10 maps codes A and B to Hebrew letters (font /F3).
    struct Case {
        const char* name;
        const char* contents;
        std::string first;
        const char* second = "";
    };
    // Ten shows more than the cap, so that the last case is cut short and the truncated flags are
    // compared when they are set.
    std::string many = "BT /F1 1 Tf ";
    for (std::size_t i = 0; i < interp::kMaxShows + 10; ++i) many += "(x)Tj ";
    // The cases aim at places where a shortcut in joining shows could drift: a change of font name
    // with the same base font (/F1 and /F4 are both Helvetica), a colour set again to its old
    // value or through another operator, stroke colour under modes that stroke and modes that do
    // not, and empty shows. The mirrored and zero-size ones can give negative zero, which fmt
    // prints as "-0" and so tells apart from "0".
    const Case cases[] = {
        {"shows joined into lines", "4 0 R",
         "BT /F1 10 Tf 14 TL 10 200 Td (one) Tj ( two) Tj T* [(th) -300 (ree)] TJ 1 0 0 rg (four) Tj ET"},
        {"lines across streams and a Form", "[4 0 R 7 0 R]", "BT /F1 10 Tf 10 200 Td (first) Tj",
         "( joined) Tj 0 -20 Td (next) Tj ET /X Do"},
        {"a zero size, mirrored, scaled to nothing and turned", "4 0 R",
         "BT /F1 0 Tf -1 0 0 -1 0 0 Tm (ab) Tj ET BT /F1 10 Tf 0 0 Td (c) Tj 0 Tz (d) Tj ET "
         "BT 3 Tr /F2 10 Tf 0 -1 1 0 0 0 Tm (e) Tj ( f) Tj ET"},
        {"empty shows and spaces", "4 0 R", "BT /F1 10 Tf 10 100 Td () Tj ( ) Tj (x) Tj () Tj (  y) Tj ET"},
        {"right to left", "4 0 R", "BT /F3 10 Tf 10 100 Td (AB) Tj (BA) Tj ET"},
        {"marked rows", "4 0 R",
         "/P <</MCID 0>> BDC BT /F1 10 Tf 10 100 Td (a) Tj ET EMC /Artifact <</Type /Pagination>> BDC BT /F1 10 Tf "
         "10 80 Td (b) Tj ET EMC"},
        {"text after damage", "[4 0 R 9 0 R 7 0 R]", "BT /F1 10 Tf 10 200 Td (early) Tj ET",
         "BT /F1 10 Tf 10 100 Td (late) Tj ET"},
        {"no text", "4 0 R", "0 0 m 10 10 l S"},
        {"one base font under two names, and another font", "4 0 R",
         "BT /F1 10 Tf 10 200 Td (a) Tj /F4 10 Tf (b) Tj /F1 10 Tf (c) Tj /F2 10 Tf (d) Tj /F4 10 Tf (e) Tj "
         "/F1 10 Tf (f) Tj /F2 10 Tf (g) Tj /F1 10 Tf (h) Tj ET"},
        {"zeros of both signs across joined shows", "4 0 R",
         "BT /F1 10 Tf -1 0 0 1 0 0 Tm (a) Tj (b) Tj [(c) 500 (d)] TJ ET BT /F1 0 Tf 0 0 Td (x) Tj (y) Tj ET "
         "BT /F1 10 Tf 0 -1 1 0 0 0 Tm (a) Tj (b) Tj ET BT /F1 10 Tf -1 0 0 -1 0 0 Tm () Tj (a) Tj (b) Tj ET"},
        {"fill colours, colour spaces and graphics states between shows", "4 0 R",
         "BT /F1 10 Tf 10 200 Td (a) Tj 1 0 0 rg (b) Tj /DeviceGray cs 0.5 sc (c) Tj /G1 gs (d) Tj 0 g (e) Tj "
         "0 0 0 1 k (f) Tj 0 g (g) Tj ET"},
        {"stroke colours between stroked shows", "4 0 R",
         "BT 1 Tr /F1 10 Tf 10 200 Td 0 G (a) Tj 1 G (b) Tj 0 G (c) Tj 0 G (d) Tj /DeviceRGB CS 0 0 0 SC (e) Tj "
         "2 Tr 0 0 0 RG (f) Tj 0 0 0 RG (g) Tj 0 Tr 1 0 0 RG (h) Tj ET"},
        {"a truncated page", "4 0 R", many + "ET"},
    };
    for (const Case& c : cases) {
        PdfBuilder b;
        b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
            .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
            .object(3, fmt::format("<</Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents {} /Resources "
                                   "<</Font <</F1 5 0 R /F2 6 0 R /F3 11 0 R /F4 12 0 R>> /XObject <</X 8 0 R>>>>>>",
                                   c.contents))
            .stream(4, "", c.first)
            .object(5, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>")
            .object(6, "<</Type /Font /Subtype /Type1 /BaseFont /Courier-BoldOblique>>")
            .stream(7, "", c.second)
            .stream(8, "/Type /XObject /Subtype /Form /BBox [0 0 300 300]", "BT /F1 10 Tf 10 50 Td (inside) Tj ET")
            .stream(9, "/Filter /FlateDecode", "not flate data")
            .stream(10, "", "1 begincodespacerange <00> <FF> endcodespacerange "
                            "2 beginbfchar <41> <05D0> <42> <05D1> endbfchar")
            .object(11, "<</Type /Font /Subtype /Type1 /BaseFont /Times-Roman /ToUnicode 10 0 R>>")
            .object(12, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>");
        Document doc = open_pdf(b.build());
        auto page = page_dict(doc, 0);
        ASSERT_TRUE(page) << c.name;
        // Forms are switched on here because layout_lines_in goes into them as well; with false
        // the line inside /X would appear in one list only.
        auto full = page_lines(doc, *page, true, false);
        auto layout = layout_lines_in(doc, *page);
        ASSERT_TRUE(full) << c.name;
        ASSERT_TRUE(layout) << c.name;
        std::vector<std::string> want, got;
        for (const TextLine& l : full->lines) want.push_back(layout_fields(l));
        for (const TextLine& l : layout->lines) {
            got.push_back(layout_fields(l));
            // A layout line leaves the per-glyph and per-operation lists and raw empty. Code that
            // needs them, for instance to find a line's shows by operation number, has to take the
            // full reading.
            EXPECT_TRUE(l.glyph_boxes.empty() && l.glyph_ends.empty() && l.runs.empty() && l.ops.empty() &&
                        l.raw.empty() && l.paint_ops.empty() && l.state.fill_ops.empty())
                << c.name;
        }
        EXPECT_EQ(got, want) << c.name;
        EXPECT_EQ(layout->truncated, full->truncated) << c.name;
        EXPECT_EQ(layout->page_truncated, full->page_truncated) << c.name;
        EXPECT_EQ(layout->unreadable, full->unreadable) << c.name;
        // The streams read and parsed once beforehand read the same.
        const DecodeBudget fresh = DecodeBudget::page();
        // left starts as a copy of the full budget and is passed to the decoding, while fresh
        // stays as it was; the reuse object below is given both.
        DecodeBudget left = fresh;
        auto streams = content_streams_within(doc, page->dict, left);
        ASSERT_TRUE(streams) << c.name;
        const auto joined_before = joined(*streams);
        const auto parsed_before = joined_before.parse();
        // The parse is passed by pointer, so it is declared earlier and outlives the reuse object.
        // The reuse holds while this object is alive, which is why it needs a name: a temporary
        // would be gone before the next reading.
        const ReuseContentStreams reuse(page->dict, *streams, fresh, left, &parsed_before);
        auto shared = layout_lines_in(doc, *page);
        ASSERT_TRUE(shared) << c.name;
        std::vector<std::string> again;
        for (const TextLine& l : shared->lines) again.push_back(layout_fields(l));
        EXPECT_EQ(again, want) << c.name;
        EXPECT_EQ(shared->truncated, full->truncated) << c.name;
        EXPECT_EQ(shared->page_truncated, full->page_truncated) << c.name;
        EXPECT_EQ(shared->unreadable, full->unreadable) << c.name;
    }
}

// A reading of the page's lines takes the operations parsed beforehand: a
// parse of other content shows in what it reads.
TEST(TextLines, TakeTheOperationsParsedBeforehand) {
    Document doc = open_pdf(text_page("BT /F1 10 Tf 10 200 Td (page) Tj ET").build());
    auto page = page_dict(doc, 0);
    ASSERT_TRUE(page);
    const DecodeBudget fresh = DecodeBudget::page();
    DecodeBudget left = fresh;
    auto streams = content_streams_within(doc, page->dict, left);
    ASSERT_TRUE(streams);
    // Deliberately not the page's content. "kept" in the result proves that the reading used this
    // parse, and "page" that it parsed the document itself.
    const auto other = dovel_content::parse(dovel_edit::testing::bytes_of("BT /F1 10 Tf 10 200 Td (kept) Tj ET"));
    std::vector<std::string> got;
    {
        // The inner block limits how long the reuse lasts; the reading after its end must find the
        // page's own text again.
        const ReuseContentStreams reuse(page->dict, *streams, fresh, left, &other);
        auto read = layout_lines_in(doc, *page);
        ASSERT_TRUE(read);
        for (const TextLine& l : read->lines) got.push_back(l.text);
        // A reading that keeps the parsed content parses its own.
        ParsedContent kept;
        auto own = page_lines(doc, *page, true, false, &kept);
        ASSERT_TRUE(own && own->lines.size() == 1);
        EXPECT_EQ(own->lines[0].text, "page");
    }
    EXPECT_EQ(got, std::vector<std::string>{"kept"});
    auto after = layout_lines_in(doc, *page);
    ASSERT_TRUE(after && after->lines.size() == 1);
    EXPECT_EQ(after->lines[0].text, "page");
}

// A word ends at a space glyph as well as at a gap: "one two " is cut at its glyphs, and -400 at
// size 10 opens 4 points between "three" and "four".
TEST(TextLines, WordLinesCutAtSpaces) {
    Document doc = open_pdf(text_page("BT /F1 10 Tf 10 20 Td (one two ) Tj [(three) -400 (four)] TJ ET").build());
    auto words = word_lines(doc, 0);
    ASSERT_TRUE(words);
    ASSERT_EQ(texts(*words), (std::vector<std::string>{"one", "two", "three", "four"}));
    // Letters here are one byte and one glyph each, so equal counts show that no word kept the box
    // of a space beside it.
    for (const auto& w : *words) EXPECT_EQ(w.glyph_boxes.size(), w.text.size()) << w.text;
    EXPECT_LT((*words)[0].box[2], (*words)[1].box[0]);
}

TEST(TextLines, WordLinesHoldOnlyTheirOwnGlyphs) {
    // One line of 3,000 words: each word line keeps room for its own
    // glyphs, not the whole line's (which made word lines of a long line
    // take memory in the square of its length).
    std::string content = "BT /F1 1 Tf 10 20 Td (";
    for (int i = 0; i < 3000; ++i) content += "ab ";
    content += ") Tj ET";
    Document doc = open_pdf(text_page(content).build());
    auto words = word_lines(doc, 0);
    ASSERT_TRUE(words);
    ASSERT_EQ(words->size(), 3000u);
    std::size_t held = 0;
    // Capacity is counted rather than size, since room that is reserved and unused is what this
    // test is after. A word needs 2 boxes, 2 ends and 1 operation, 5 entries, so the limit of 8
    // leaves some slack, while room for the line's 9,000 glyphs in each word would come to
    // millions.
    for (const auto& w : *words) held += w.glyph_boxes.capacity() + w.glyph_ends.capacity() + w.ops.capacity();
    EXPECT_LE(held, 3000u * 8) << "the word lines hold room for " << held << " entries";
}

TEST(TextLines, VerticalAndBrokenEncodingsRefuseEditing) {
    PdfBuilder b = text_page("BT /F3 10 Tf 10 200 Td <0041> Tj ET BT /F4 10 Tf 10 100 Td <0041> Tj ET",
                             "");
    // Sets the page object again with Type0 fonts under /F3 and /F4. Both share one descendant
    // font, so the two lines differ only in their encoding: a vertical one by name, and a plain
    // dictionary where a stream is needed.
    b.object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R /Resources "
                "<</Font <</F3 7 0 R /F4 8 0 R>>>>>>")
        .object(7, "<</Type /Font /Subtype /Type0 /BaseFont /V /Encoding /Identity-V /DescendantFonts [9 0 R]>>")
        .object(8, "<</Type /Font /Subtype /Type0 /BaseFont /W /Encoding 10 0 R /DescendantFonts [9 0 R]>>")
        .object(9, "<</Type /Font /Subtype /CIDFontType2 /BaseFont /V /CIDSystemInfo <</Registry (Adobe) "
                   "/Ordering (Identity) /Supplement 0>>>>")
        .object(10, "<</Not /AStream>>");
    auto lines = lines_of(b);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].vertical);
    // The line is still returned with its text position; the refusal is the reason it gives for
    // not being editable.
    EXPECT_EQ(lines[0].refusal, std::optional<std::string>(kVerticalLine));
    EXPECT_EQ(lines[1].refusal, std::optional<std::string>(rewrite::kEncodingInvalid));
}

// The 20,000 touching shows have to end up in one line. After them come a scale of 1e300, a size
// that is no number and a shift of 1e308; multiplied together such values can pass the largest
// double, about 1.8e308.
TEST(TextLines, HostileContentStaysBounded) {
    std::string many = "BT /F1 1 Tf ";
    for (int i = 0; i < 20000; ++i) many += "(x) Tj ";
    many += "ET 1e300 0 0 1e300 0 0 cm BT /F1 10 Tf (big) Tj ET BT /F1 nan Tf [(a) 1e308 (b)] TJ ET";
    auto lines = lines_of(text_page(many));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].text.size(), 20000u);
    // Boxes must be finite whatever the operands, because infinity or NaN would spread into each
    // later comparison of positions.
    for (const auto& l : lines)
        for (double v : l.box) EXPECT_TRUE(std::isfinite(v));
}

TEST(TextLines, FormsNestedDeepAndInCycles) {
    // Sixty Forms, each showing its number and drawing the next; the last
    // draws the first again.
    PdfBuilder b = text_page("/X10 Do", "/XObject <</X10 10 0 R>>");
    // Form n shows its text at y = 3n, so each level has a baseline of its own and gives a
    // separate line. That makes the number of lines equal to the number of levels entered.
    for (std::uint32_t n = 10; n < 70; ++n) {
        // The last Form, 69, points back to 10, which closes the cycle.
        const std::uint32_t next = n + 1 < 70 ? n + 1 : 10;
        b.stream(n, fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 300 300] /Resources <</Font <</F1 5 0 R>> "
                                "/XObject <</X{} {} 0 R>>>>",
                                next, next),
                 fmt::format("BT /F1 10 Tf 10 {} Td (f{}) Tj ET /X{} Do", n * 3, n, next));
    }
    auto lines = lines_of(b);
    EXPECT_EQ(lines.size(), kMaxFormDepth);
    // The page content is the single Do at operation 0, and lines at every depth carry that
    // number, not one from the Form that shows them.
    for (const auto& l : lines) EXPECT_EQ(l.ops, std::vector<std::size_t>{0});
}

// The shows touch, so they form a single line that is cut at the cap: it holds exactly kMaxShows
// letters, and the ten beyond it are dropped. The cut is reported on the result and as the line's
// refusal, so a line that may be incomplete is not edited.
TEST(TextLines, MillionShowsStayBounded) {
    std::string content = "BT /F1 1 Tf ";
    content.reserve(interp::kMaxShows * 6 + 64);
    for (std::size_t i = 0; i < interp::kMaxShows + 10; ++i) content += "(x)Tj ";
    content += "ET";
    Document doc = open_pdf(text_page(content).build());
    auto read = page_lines(doc, *page_dict(doc, 0), true, false);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->truncated);
    ASSERT_EQ(read->lines.size(), 1u);
    EXPECT_EQ(read->lines[0].text.size(), interp::kMaxShows);
    EXPECT_EQ(read->lines[0].refusal, std::optional<std::string>(kTruncatedPage));
    EXPECT_TRUE(read->page_truncated);
}

TEST(TextLines, LongRightToLeftRunReadsInLogicalOrder) {
    // Codes A and B stand for Hebrew alef and bet; drawn as "AB" repeated,
    // the text reads right to left: bet alef ....
    PdfBuilder b = text_page("", "");
    // Only the last code is B. Bet is therefore drawn last and has to come first in text, while
    // raw keeps the drawing order and begins with alef. Each letter takes two bytes in UTF-8, so a
    // million codes give 2,000,000 bytes. The length also makes a reordering in quadratic time
    // show.
    std::string shown(1000000, 'A');
    shown.back() = 'B';
    b.object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R /Resources "
                "<</Font <</F1 7 0 R>>>>>>")
        .stream(4, "", "BT /F1 1 Tf (" + shown + ") Tj ET")
        .object(7, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 8 0 R>>")
        .stream(8, "", "1 begincodespacerange <00> <FF> endcodespacerange "
                       "2 beginbfchar <41> <05D0> <42> <05D1> endbfchar");
    auto lines = lines_of(b);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].text.size(), 2000000u);
    EXPECT_EQ(lines[0].text.substr(0, 4), "\xD7\x91\xD7\x90");
    EXPECT_EQ(lines[0].raw.substr(0, 2), "\xD7\x90");
}

TEST(TextState, OpsInOrderWithFourDecimals) {
    TextState s;
    s.char_spacing = 0.123456;
    s.word_spacing = 2;
    s.h_scale = 0.8;
    s.leading = 14.5;
    s.rise = -1;
    s.fill_ops.emplace_back("rg", std::vector<Object>{Object(1), Object(0), Object(0)});
    auto text = [](const std::vector<Op>& ops) {
        std::string out;
        for (auto b : dovel_content::serialize_ops(ops)) out += static_cast<char>(b);
        return out;
    };
    // Numbers are rounded to four places and lose trailing zeros, h_scale goes back to a
    // percentage, and the fill operators come last. While no font is set there is no Tf; once it
    // is, Tf comes first.
    EXPECT_EQ(text(s.ops()), "0.1235 Tc\n2 Tw\n80 Tz\n14.5 TL\n-1 Ts\n1 0 0 rg\n");
    s.font = "F1";
    s.size = 11.99999;
    EXPECT_EQ(text(s.ops()).substr(0, 9), "/F1 12 Tf");
}

TEST(TextState, PaintOpsNeverHideText) {
    struct Case {
        int from, to;
        bool tr;
    };
    // Tr is written when the mode changes to one that paints, so 7 to 2 needs it. A change to 3 or
    // 7 is left out, because both would make the text invisible, and an unchanged mode needs
    // nothing.
    const Case cases[] = {{0, 1, true}, {1, 0, true}, {2, 2, false}, {0, 3, false}, {3, 0, true}, {7, 2, true}, {0, 7, false}};
    for (const Case& c : cases) {
        TextState base, s;
        base.render_mode = c.from;
        s.render_mode = c.to;
        auto ops = s.paint_ops(base, Matrix{});
        const bool has_tr = std::any_of(ops.begin(), ops.end(), [](const Op& o) { return o.operator_ == "Tr"; });
        EXPECT_EQ(has_tr, c.tr) << c.from << " to " << c.to;
    }
    TextState base, s;
    s.fill_ops.emplace_back("g", std::vector<Object>{Object(0.5)});
    s.line_width = 2;
    // Only what differs from the base is written, the fill colour before the line width. A state
    // compared with itself gives no operations, as the last check shows.
    auto ops = s.paint_ops(base, Matrix{});
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].operator_, "g");
    EXPECT_EQ(ops[1].operator_, "w");
    EXPECT_TRUE(base.paint_ops(base, Matrix{}).empty());
}

// When shows are removed, the text after them would slide back by their advance. dropped_advances
// gives, by operation number, a TJ holding just the shift that stands in for each removed show.
TEST(DroppedAdvances, KeepsLaterTextInPlace) {
    Document doc = open_pdf(text_page("").build());
    auto parsed = dovel_content::parse(dovel_testing::to_bytes(
        "BT /F1 10 Tf 50 Tz (AB) Tj () Tj [(A) 667] TJ 1 Tc (A) Tj ET"));
    Dict resources = *doc.dict(*page_dict(doc, 0)->dict.get("Resources"));
    // The numbers are out of order on purpose, and 1 is the Tf, which moves nothing. Together with
    // the empty show at 4 and the balanced TJ at 5 it must get no entry, leaving 3 and 7.
    const std::size_t removed[] = {3, 4, 5, 7, 1};
    auto got = dropped_advances(doc, parsed.ops, resources, removed);
    // AB: 2 × 6.67 × 0.5 = 6.67 text units → -1334; the empty show and the
    // TJ that moves back by its own width advance nothing; Tc 1 adds 0.5.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got.at(3).operands[0].as_array()->at(0), Object(-1334));
    // A TJ number is in thousandths of the font size and is itself scaled by Tz, so the 50 percent
    // cancels out: the glyph's 667 plus 1 / 10 * 1000 = 100 for the character spacing gives 767,
    // negative to move forward.
    EXPECT_EQ(got.at(7).operands[0].as_array()->at(0), Object(-767));
}

TEST(VerticalEncoding, NamesStreamsChainsAndFaults) {
    struct Case {
        const char* name;
        std::string font;
        std::vector<std::pair<std::uint32_t, std::string>> streams;  // number, "dict|data"
        // A bool is a successful reading, true for vertical; a string is the message expected from
        // a failed one.
        std::variant<bool, std::string> want;
    };
    auto cmap = [](std::string dict, std::string data) { return dict + "|" + data; };
    // Encoding counts only for a Type0 font, and the bare name /V does not make it vertical. Where
    // dictionary and program disagree, as with /WMode 0 and "/WMode 1 def", the program's value
    // wins. Modes other than 0 and 1 are refused rather than rounded. A CMap that names another,
    // by the UseCMap key or the usecmap operator, takes over its writing mode, so the search has
    // to notice a chain that returns to 20.
    const std::vector<Case> cases = {
        {"identity V", "/Subtype /Type0 /Encoding /Identity-V", {}, true},
        {"identity H", "/Subtype /Type0 /Encoding /Identity-H", {}, false},
        {"simple font", "/Subtype /Type1 /Encoding /Identity-V", {}, false},
        {"short name", "/Subtype /Type0 /Encoding /V", {}, false},
        {"dictionary", "/Subtype /Type0 /Encoding <</WMode 1>>", {}, std::string(rewrite::kEncodingInvalid)},
        {"program says 1", "/Subtype /Type0 /Encoding 20 0 R", {{20, cmap("/WMode 0", "/WMode 1 def")}}, true},
        {"real 1.0", "/Subtype /Type0 /Encoding 20 0 R", {{20, cmap("/WMode 1.0", "")}}, true},
        {"mode 2", "/Subtype /Type0 /Encoding 20 0 R", {{20, cmap("/WMode 2", "")}}, std::string(rewrite::kWritingModeInvalid)},
        {"def without value", "/Subtype /Type0 /Encoding 20 0 R", {{20, cmap("", "/WMode def")}}, std::string(rewrite::kWritingModeInvalid)},
        {"cycle", "/Subtype /Type0 /Encoding 20 0 R",
         {{20, cmap("/UseCMap 21 0 R", "")}, {21, cmap("/UseCMap 20 0 R", "")}}, std::string(rewrite::kEncodingCyclic)},
        {"usecmap operator", "/Subtype /Type0 /Encoding 20 0 R", {{20, cmap("", "/Identity-V usecmap")}}, true},
    };
    for (const Case& c : cases) {
        PdfBuilder b = text_page("");
        b.object(9, "<<" + c.font + ">>");
        for (const auto& [n, s] : c.streams) {
            // The split is at the first bar, so a dictionary in the table must not contain one;
            // the data after it may.
            const auto bar = s.find('|');
            b.stream(n, s.substr(0, bar), s.substr(bar + 1));
        }
        Document doc = open_pdf(b.build());
        auto font = doc.dict(Object(dovel_cos::object::ObjRef{9, 0}));
        ASSERT_TRUE(font) << c.name;
        auto got = rewrite::vertical_encoding(doc, *font);
        // A wanted false is still a success, so the branch goes by which type the variant holds,
        // not by its value.
        if (auto* want = std::get_if<bool>(&c.want)) {
            ASSERT_TRUE(got) << c.name << ": " << got.error().message();
            EXPECT_EQ(*got, *want) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error().message(), std::get<std::string>(c.want)) << c.name;
        }
    }
}

TEST(VerticalEncoding, ChainsOfSevenAndEight) {
    for (std::uint32_t length : {7u, 8u}) {
        PdfBuilder b = text_page("");
        b.object(9, "<</Subtype /Type0 /Encoding 20 0 R>>");
        // Stream 20 + i points to the next one and the last points nowhere: with 7 the chain is 20
        // to 26. That length is read to its end and found horizontal, since no stream sets a mode;
        // one more link is refused as too deep.
        for (std::uint32_t i = 0; i < length; ++i)
            b.stream(20 + i, i + 1 < length ? fmt::format("/UseCMap {} 0 R", 21 + i) : "", "");
        Document doc = open_pdf(b.build());
        auto got = rewrite::vertical_encoding(doc, *doc.dict(Object(dovel_cos::object::ObjRef{9, 0})));
        if (length == 7) {
            ASSERT_TRUE(got);
            EXPECT_FALSE(*got);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message(), rewrite::kEncodingTooDeep);
        }
    }
}

TEST(FontTests, SameBaseFontPaintAndFallbackFonts) {
    using fallback::same_base_font;
    // A subset tag is six capital letters and a plus sign, and it is dropped from either side
    // before comparing. Lower case letters are no tag, so they stay part of the name. A name that
    // is empty, or empty once the tag is gone, matches nothing, not even another empty one.
    EXPECT_TRUE(same_base_font("ABCDEF+Times", "Times"));
    EXPECT_TRUE(same_base_font("ABCDEF+Times", "XYZXYZ+Times"));
    EXPECT_FALSE(same_base_font("abcdef+Times", "Times"));
    EXPECT_FALSE(same_base_font("ABCDEF+", "GHIJKL+"));
    EXPECT_FALSE(same_base_font("", ""));
    EXPECT_FALSE(same_base_font("Times", "Times-Bold"));

    TextState a, b;
    a.render_mode = b.render_mode = 1;
    // This width stays different through all the checks that follow, so their results change with
    // the render modes alone.
    b.line_width = 2;
    EXPECT_FALSE(fallback::same_paint(a, b));
    b.render_mode = 0;
    EXPECT_FALSE(fallback::same_paint(a, b));  // modes differ
    b.render_mode = 3;
    EXPECT_TRUE(fallback::same_paint(a, b));   // invisible matches any
    a.render_mode = b.render_mode = 0;
    EXPECT_TRUE(fallback::same_paint(a, b));   // stroke settings matter only when both stroke

    auto font = [](const char* subtype, const char* name) {
        Dict d;
        d.set("Subtype", Object::name(subtype));
        d.set("Name", Object::name(name));
        return d;
    };
    // Both the subtype and the full name have to fit: "DVLat" is only the beginning of a known
    // name, and a Type1 font called DVLatin does not count.
    EXPECT_TRUE(fallback::is_type3_fallback(font("Type3", "DVLatin")));
    EXPECT_TRUE(fallback::is_type3_fallback(font("Type3", "DVThai")));
    EXPECT_FALSE(fallback::is_type3_fallback(font("Type3", "DVLat")));
    EXPECT_FALSE(fallback::is_type3_fallback(font("Type1", "DVLatin")));
}

}  // namespace
}  // namespace dovel_edit::text::lines
