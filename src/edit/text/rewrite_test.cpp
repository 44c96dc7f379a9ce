/*
 * Checks paragraph and line rewriting at two levels. The first tests hand-build rows, geometry and
 * text lines and compare the operations or numbers that come back. The later ones build a small
 * PDF in memory from a content string, edit the open document, and then compare its content stream
 * and the lines read back from it. Most are tables of cases whose name is printed on failure.
 * Expected numbers rest on the Helvetica widths, so a changed width or number format shows up as a
 * text mismatch.
 */
#include "edit/text/rewrite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "content/writer.h"
#include "cos/full_save.h"
#include "edit/test_util.h"
#include "edit/text/test_pages.h"
#include "fonts/win_ansi.h"
#include "testing/corpus.h"
#include "fonts/without_own_faces.h"

namespace dovel_edit::text::rewrite {
namespace {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_edit::testing::kHelvetica;
using dovel_edit::testing::line_texts;
using dovel_edit::testing::open_pdf;
using dovel_edit::testing::page_content;
using dovel_edit::testing::pdf_text;
using dovel_edit::testing::text_page;
using dovel_edit::testing::written;
using dovel_testing::PdfBuilder;
using Document = dovel_cos::document::Document;

// ---- the writer ----

Advance helvetica(double size) {
    // Just the size is set; the other fields keep their defaults, which measure with Helvetica
    // widths and no extra spacing.
    Advance a;
    a.size = size;
    return a;
}

// The writer keeps a pointer to the caller's Advance, so that object has to outlive it. The size
// of 10, lead of 12 and width of 200 are the source of the numbers expected in the tests below.
LineWriter writer_for(const Advance& advance, std::span<const std::uint8_t> aligns = {}) {
    LineWriter w;
    w.source_name = "F1";
    w.alignments = aligns;
    w.size = 10;
    w.lead = 12;
    w.advance = &advance;
    w.align_width = 200;
    w.justify_width = 200;
    w.encode = [](std::string_view t) -> std::optional<std::vector<Type3Run>> {
        // Text with a "#" stands for text no font can encode, which gives the refusal test a
        // failure it can trigger at will.
        if (t.find('#') != std::string_view::npos) return std::nullopt;
        return std::vector<Type3Run>{Type3Run{"DVEdHelvetica", dovel_fonts::win_ansi(t), std::nullopt}};
    };
    return w;
}

// A soft break writes a marker carrying the number of spaces swallowed at the wrap, a hard break a
// bare one, and both come before the line move. The centred row starts at 97.22 because "b" is
// 5.56 wide at size 10 and (200 - 5.56) / 2 = 97.22. An empty row shows nothing but still keeps
// its marker and its move of -12.
TEST(LineWriter, RowsMarkersAndMoves) {
    const Advance adv = helvetica(10);
    struct Case {
        const char* name;
        std::vector<Row> rows;
        std::vector<std::uint8_t> aligns;
        std::uint8_t default_alignment;
        bool word_spacing;
        std::string want;
    };
    const Case cases[] = {
        {"one left row", {{"hello", false, 0}}, {}, 0, false, "(hello) Tj\n"},
        {"wrapped at a space", {{"two", false, 0}, {"words", true, 1}}, {}, 0, false,
         "(two) Tj\n/DVSoft <</N 1>> BDC\nEMC\n0 -12 Td\n(words) Tj\n"},
        {"newline, second paragraph centred", {{"a", false, 0}, {"b", false, 0}}, {0, 1}, 0, false,
         "(a) Tj\n/DVHard BMC\nEMC\n97.22 -12 Td\n(b) Tj\n"},
        {"empty row keeps its marker and move", {{"a", false, 0}, {"", false, 0}, {"c", false, 0}}, {}, 0, false,
         "(a) Tj\n/DVHard BMC\nEMC\n0 -12 Td\n/DVHard BMC\nEMC\n0 -12 Td\n(c) Tj\n"},
    };
    for (const Case& c : cases) {
        LineWriter w = writer_for(adv, c.aligns);
        w.default_alignment = c.default_alignment;
        w.word_spacing_allowed = c.word_spacing;
        std::vector<Op> out;
        // One extent is expected for each row, empty rows included, so callers can match extents
        // to rows by index.
        auto extents = w.write_all(c.rows, "DVEdHelvetica", out);
        ASSERT_TRUE(extents) << c.name << ": " << extents.error().message();
        EXPECT_EQ(extents->size(), c.rows.size()) << c.name;
        EXPECT_EQ(written(out), c.want) << c.name;
    }
}

// "a b" is 5.56 + 2.78 + 5.56 = 13.9 wide, which leaves 186.1 to fill on a width of 200. With its
// single space, the whole rest goes into one gap. The last row stays at its natural width.
TEST(LineWriter, JustifiedRowsStretchAllButTheLast) {
    const Advance adv = helvetica(10);
    const std::uint8_t justify[] = {3};
    const std::vector<Row> rows{{"a b", false, 0}, {"c d", true, 1}};
    const std::string extra = pdf_text(number(200 - adv.of("a b")));
    // With word spacing: one "Tw", back to 0 for the last row.
    LineWriter w = writer_for(adv, justify);
    // The word spacing has to be set back to 0 before the last row, since "Tw" stays in force
    // until it is changed and would stretch that row as well.
    w.word_spacing_allowed = true;
    std::vector<Op> out;
    ASSERT_TRUE(w.write_all(rows, "DVEdHelvetica", out));
    EXPECT_EQ(written(out), extra + " Tw\n(a b) Tj\n/DVSoft <</N 1>> BDC\nEMC\n0 -12 Td\n0 Tw\n(c d) Tj\n");
    // Without: the gap as a "TJ" after the word that ends in a space.
    w.word_spacing_allowed = false;
    // write_all appends to the vector it is given, so it is emptied before the second run to
    // compare that run alone.
    out.clear();
    ASSERT_TRUE(w.write_all(rows, "DVEdHelvetica", out));
    EXPECT_EQ(written(out), "(a ) Tj\n[" + pdf_text(number(-1000 * (200 - adv.of("a b")) / 10)) +
                                "] TJ\n(b) Tj\n/DVSoft <</N 1>> BDC\nEMC\n0 -12 Td\n(c d) Tj\n");
}

TEST(LineWriter, ExtentsRightReferenceAndRefusals) {
    const Advance adv = helvetica(10);
    LineWriter w = writer_for(adv);
    std::vector<Op> out;
    const std::vector<Row> blank{{"a", false, 0}, {"", false, 0}};
    auto ext = w.write_all(blank, "DVEdHelvetica", out);
    ASSERT_TRUE(ext);
    EXPECT_EQ((*ext)[1].start, (*ext)[1].end);
    // The underline lies 0.12 of the size below the baseline, and the second row is one lead
    // further down: -1.2 - 12 = -13.2.
    EXPECT_DOUBLE_EQ((*ext)[1].underline_y, 10 * -0.12 - 12);
    w.default_alignment = 2;
    w.use_right_reference = true;
    // "wide" is 20.56 wide at size 10, so ending it at 1 puts its start near -19.56. The negative
    // start has to survive into both the extent and the first move written.
    w.right_reference = 1;  // narrower than the row: the row starts left of the origin
    out.clear();
    const std::vector<Row> one{{"wide", false, 0}};
    ext = w.write_all(one, "DVEdHelvetica", out);
    ASSERT_TRUE(ext);
    EXPECT_LT((*ext)[0].start, 0);
    EXPECT_TRUE(written(out).starts_with("-")) << written(out);
    // The refusal quotes the text that could not be encoded. The vector still holds the previous
    // row's operations here, so just the error is checked.
    const std::vector<Row> bad{{"no#", false, 0}};
    auto refused = w.write_all(bad, "DVEdHelvetica", out);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "\"no#\" can't be shown");
}

// The flags set on `g` add up from one check to the next, so the order of these lines matters:
// each result includes what was switched on before it.
TEST(ParaGeometry, WidthRequestedAndReflowed) {
    ParaGeometry g;
    g.box = {100, 100, 150, 120};
    g.lines_box = {100, 100, 140, 120};
    g.crop = {0, 0, 300, 300};
    g.size = 12;
    // Requests are held to a range: 20000 comes down to 14400, 5 goes up to 12, and 50 passes
    // unchanged. NaN is refused rather than clamped.
    const std::pair<std::optional<double>, double> requested[] = {{20000, 14400}, {5, 12}, {50, 50}};
    for (auto [req, want] : requested) EXPECT_DOUBLE_EQ(*g.width(req), want);
    EXPECT_EQ(g.width(NAN).error().message(), kWidthNotNumber);
    // With no width asked for, the lines' own box decides (140 - 100 = 40); with reflow on, it is
    // the paragraph's box (150 - 100 = 50).
    EXPECT_DOUBLE_EQ(*g.width(std::nullopt), 40);
    g.reflow = true;
    EXPECT_DOUBLE_EQ(*g.width(std::nullopt), 50);
    g.single_line = true;
    // A single line may grow to the page margin: from its left edge at 100 to 300 - 36 gives 164.
    // Right to left, it grows the other way, from its right edge at 150 down to 36, which gives
    // 114.
    EXPECT_DOUBLE_EQ(*g.width(std::nullopt), 300 - 36 - 100);
    g.rtl = true;
    EXPECT_DOUBLE_EQ(*g.width(std::nullopt), 150 - 36);
}

// Without `reveal` there is nothing to write, and without a cover just the render mode is set back
// to 0. The cover comes first, inside its own q and Q, so its colour does not leak into the text
// drawn after it.
TEST(RevealOps, CoverColourChecks) {
    blocks::TextBlock block;
    block.lines = {0};
    lines::TextLine l;
    l.box = {10, 10, 50, 20};
    const std::vector<lines::TextLine> lines{l};
    WriteOptions o;
    EXPECT_TRUE(reveal_ops(block, lines, o, Matrix{})->empty());
    block.reveal = true;
    EXPECT_EQ(written(*reveal_ops(block, lines, o, Matrix{})), "0 Tr\n");
    // Colour components outside 0 to 1 are refused, and 1.5 is the one at fault here.
    o.cover = std::array<double, 3>{1.5, 0, 0};
    EXPECT_EQ(reveal_ops(block, lines, o, Matrix{}).error().message(), kBadCover);
    // The negative zero has to be written as a plain "0". The rectangle is the line's box grown by
    // 1 on each side: 10 to 50 becomes 9 to 51, and 10 to 20 becomes 9 to 21.
    o.cover = std::array<double, 3>{-0.0, 1, 1};
    EXPECT_EQ(written(*reveal_ops(block, lines, o, Matrix{})), "q\n0 1 1 rg\n9 9 m\n51 9 l\n51 21 l\n9 21 l\nh\nf\nQ\n0 Tr\n");
    // The cover is drawn through the inverse of the matrix, so a matrix without one is refused.
    EXPECT_EQ(reveal_ops(block, lines, o, Matrix{0, 0, 0, 0, 0, 0}).error().message(), kCoverSpace);
}

// The text matrix has to give the same page position when it is written at another point of the
// content. Where the transform already doubles everything, the matrix is halved: a scale of 1
// becomes 0.5 and the origin (10, 20) becomes (5, 10). The last matrix has determinant 1 * 1 - 1 *
// 1 = 0 and cannot be undone.
TEST(EmitTextMatrix, SameCtmOrMappedIntoTheInsertionSpace) {
    lines::TextLine first, insertion;
    first.tlm = {1, 0, 0, 1, 10, 20};
    EXPECT_EQ(*emit_text_matrix(first, insertion), (Six{1, 0, 0, 1, 10, 20}));
    insertion.ctm = {2, 0, 0, 2, 0, 0};
    EXPECT_EQ(*emit_text_matrix(first, insertion), (Six{0.5, 0, 0, 0.5, 5, 10}));
    insertion.ctm = {1, 1, 1, 1, 0, 0};
    EXPECT_EQ(emit_text_matrix(first, insertion).error().message(), kSingularTransform);
}

TEST(Advance, StandardFacesAndTypeThreePlans) {
    Advance a = helvetica(10);
    a.char_spacing = 1;
    // Two letters of 556 thousandths at size 10 make 11.12, and a character spacing of 1 for each
    // brings the sum to 13.12.
    EXPECT_DOUBLE_EQ(a.of("ab"), 2 + 10 * (556 + 556) / 1000.0);
    a.family = 2;
    // The widths of this family are 600 thousandths for both letters, so the sum is 12 + 2 = 14.
    EXPECT_DOUBLE_EQ(a.of("ab"), 2 + 10 * 1.2);
    Type3Fallback plan;
    plan.widths = {{U'Ω', 0.8}};
    const std::unordered_map<char32_t, std::optional<double>> known{{U'x', 5.0}, {U'y', std::nullopt}};
    a.plan = &plan;
    a.known = &known;
    a.h_scale = 0.5;
    // The known width of "x" counts as 5 as it stands, while a plan width is multiplied by the
    // size: 0.8 * 10 = 8 for each omega. Character spacing is counted twice in the expected sum
    // and the variation selector adds no width. The horizontal scale then halves the whole: (5 +
    // 16 + 2) * 0.5 = 11.5.
    EXPECT_DOUBLE_EQ(a.of("ΩxΩ\uFE0F"), (5 + 2 * 0.8 * 10 + 1 * 2) * 0.5);
}

// ---- row-break markers read back ----

TEST(RowBreakMarkers, WrittenParagraphRegroupsAsWritten) {
    // A round trip: the paragraph is written with its markers, opened again as a page and grouped.
    // Without the markers the reader would have to guess from geometry which row ends were wraps.
    const Advance adv = helvetica(10);
    LineWriter w = writer_for(adv);
    const std::vector<Row> rows{{"first row", false, 0}, {"wraps here", true, 2}, {"new line", false, 0}};
    BlockParams params;
    params.state.size = 10;
    params.size = 10;
    params.tm = {1, 0, 0, 1, 20, 250};
    auto ops = block_ops(params, w, rows, "F1");
    ASSERT_TRUE(ops) << ops.error().message();
    Document doc = open_pdf(text_page(written(*ops)).build());
    auto lines = lines::text_lines(doc, 0);
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 3u);
    EXPECT_EQ((*lines)[1].row_break, interp::RowBreak::Soft);
    // The marker carries the count of spaces lost at the wrap, so the two spaces between "row" and
    // "wraps" come back in the grouped text, while the hard break comes back as a newline.
    EXPECT_EQ((*lines)[1].break_spaces, 2u);
    EXPECT_EQ((*lines)[2].row_break, interp::RowBreak::Hard);
    const auto grouped = blocks::group_layout(*lines, true);
    ASSERT_EQ(grouped.size(), 1u);
    EXPECT_EQ(grouped[0].text, "first row  wraps here\nnew line");
}

TEST(BlockOps, ColourAndUnderline) {
    const Advance adv = helvetica(10);
    LineWriter w = writer_for(adv);
    BlockParams params;
    params.state.size = 10;
    // The line's own fill colour is replayed before "BT", and the colour asked for follows inside
    // the text object, where it takes over.
    params.state.fill_ops = {Op("g", {Object::integer(0)})};
    params.size = 10;
    params.move = std::array<double, 2>{5, -5};
    params.options.colour = std::array<double, 3>{1, 0, 0};
    params.underline = true;
    const std::vector<Row> rows{{"ab", false, 0}};
    auto ops = block_ops(params, w, rows, "DVEdHelvetica");
    ASSERT_TRUE(ops);
    // The move becomes a "cm" inside the outer q and Q, so the underline drawn before the last Q
    // moves with the text. The underline runs from 0 to 11.12, the width of "ab", at 10 * -0.12 =
    // -1.2. It has its own q and Q, so its stroke colour and line width end with it.
    EXPECT_EQ(written(*ops),
              "q\n1 0 0 1 5 -5 cm\n0 g\nBT\n/DVEdHelvetica 10 Tf\n0 Tc\n0 Tw\n100 Tz\n0 TL\n0 Ts\n1 0 0 rg\n1 0 0 1 0 0 Tm\n"
              "(ab) Tj\nET\nq\n1 0 0 1 0 0 cm\n1 0 0 RG\n0.6 w\n0 -1.2 m\n11.12 -1.2 l\nS\nQ\nQ\n");
}

// ---- coincident lines and moves ----

lines::TextLine line_at(std::string text, std::array<double, 4> box, double size = 10, int mode = 0) {
    // The origin is the lower left corner of the box, and the one operation index is the box's
    // left edge as a whole number. Lines with different left edges therefore have different
    // indexes, which is how the tests tell from the returned set which line was found.
    lines::TextLine l;
    l.text = std::move(text);
    l.box = box;
    l.size = size;
    l.origin = {box[0], box[1]};
    l.state.render_mode = mode;
    l.ops = {static_cast<std::size_t>(box[0])};
    return l;
}

// The double overlaps the title over 49 of its 50 points, and the spaces around its text are
// trimmed. Invisible text may differ, as a recognised copy often does. Exactly half is not enough:
// 25 * 10 = 250 has to exceed 0.5 * 500. A size of 7 falls under 0.8 * 10.
TEST(CoincidentOps, SameTextOnTheSameSpot) {
    const auto edited = line_at("Title", {10, 100, 60, 110});
    struct Case {
        const char* name;
        lines::TextLine other;
        bool want;
    };
    const Case cases[] = {
        {"fake bold double", line_at(" Title ", {11, 100, 61, 110}), true},
        {"invisible copy with other text", line_at("T1tle", {10, 100, 60, 110}, 10, 3), true},
        {"visible other text", line_at("Other", {12, 100, 62, 110}), false},
        {"exactly half overlap", line_at("Title", {35, 100, 85, 110}), false},
        {"much smaller", line_at("Title", {13, 100, 60, 107}, 7), false},
        {"off the baseline", line_at("Title", {14, 100, 64, 110}, 10), true},
    };
    for (const Case& c : cases) {
        lines::TextLine other = c.other;
        // Just the origin is raised, so the boxes still overlap; the distance between baselines,
        // 4, is over the limit of 0.3 * 10 = 3. The expected value is turned to false by the same
        // name below.
        if (std::string(c.name) == "off the baseline") other.origin[1] = 104;
        const std::vector<lines::TextLine> page{edited, other};
        const lines::TextLine* e[] = {&page[0]};
        const auto got = coincident_ops(page, e);
        const bool want = c.want && std::string(c.name) != "off the baseline";
        EXPECT_EQ(got.contains(other.ops[0]), want) << c.name;
        // The edited line is on the page too and coincides with itself, so its own operations are
        // in the result.
        EXPECT_TRUE(got.contains(edited.ops[0])) << c.name;
    }
}

// Edited lines are looked up by where their boxes lie: a copy is found
// under the tallest edited line however far below the others it is, next
// to lines that share nothing with it, and a box without finite corners
// is still compared with every page line.
TEST(CoincidentOps, CopiesAreFoundAmongManyEditedLinesWhereverTheyLie) {
    std::vector<lines::TextLine> edited_lines;
    // The rows are 10 tall and 12 apart, with bottoms from 1000 to 3388. The tall line below them,
    // 800 high, widens the range of bottoms that the lookup has to scan for a page line.
    for (int i = 0; i < 200; ++i) edited_lines.push_back(line_at("row", {100, 1000.0 + 12 * i, 130, 1010.0 + 12 * i}));
    edited_lines.push_back(line_at("Tall", {300, 100, 400, 900}, 800));
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        lines::TextLine other;
        bool want;
        bool unbounded = false;  // an edited line of infinite extent is among them
    };
    const Case cases[] = {
        {"copy of the first row", line_at("row", {101, 1000, 131, 1010}), true},
        {"copy of the last row", line_at("row", {101, 3388, 131, 3398}), true},
        {"copy of the tall line", line_at("Tall", {301, 101, 401, 901}, 800), true},
        {"copy of the tall line's text elsewhere", line_at("Tall", {301, 1001, 401, 1801}, 800), false},
        {"below every row", line_at("row", {101, 980, 131, 990}), false},
        {"between two rows", line_at("row", {101, 1005, 131, 1016}), false},
        {"a little above a row", line_at("row", {101, 1302, 131, 1312}), true},
        {"above every row", line_at("row", {101, 3400, 131, 3410}), false},
        {"tall page line over the rows", line_at("row", {100, 900, 130, 4000}), false},
        {"copy among unbounded lines", line_at("row", {101, 1000, 131, 1010}), true, true},
        {"far off among unbounded lines", line_at("row", {101, -50, 131, -40}), false, true},
    };
    for (const Case& c : cases) {
        std::vector<lines::TextLine> page = edited_lines;
        // The infinite box switches off the sorted lookup, so these cases take the path that tries
        // every edited line. Its left edge is 0 because line_at casts that edge to an integer,
        // which is undefined for infinity.
        if (c.unbounded) page.push_back(line_at("wide", {0, -inf, inf, inf}));
        lines::TextLine other = c.other;
        // An index that no edited line has, so finding it in the result can only come from this
        // line.
        other.ops = {100000};
        page.push_back(other);
        std::vector<const lines::TextLine*> e;
        // The page line under test was added last and is left out of the edited ones; otherwise it
        // would coincide with itself.
        for (std::size_t i = 0; i + 1 < page.size(); ++i) e.push_back(&page[i]);
        const auto got = coincident_ops(page, e);
        EXPECT_EQ(got.contains(100000), c.want) << c.name;
    }
}

// A sideways move of 10 at size 12 is -1000 * 10 / 12 = -833.333... thousandths. The second shift
// takes it back after the show, so text that follows in the same text object keeps its place. A
// move up goes through the rise, which is likewise put back to the value in force before.
TEST(TranslateBlocks, ShowsWrappedToDrawDisplaced) {
    struct Case {
        const char* name;
        const char* content;
        double dx, dy;
        std::string want;  // the whole content after the move, or the refusal
    };
    // The sixth decimal depends on the direction: to the right, -833.333334 moves a hair more than
    // 10, and to the left, 833.333333 moves a hair less, so both land slightly right of the exact
    // spot. In the mirrored line a larger number moves the glyphs right on the page, hence
    // 833.333334.
    const Case cases[] = {
        {"horizontal", "BT /F1 12 Tf 10 10 Td (a) Tj ET", 10, 0,
         "BT /F1 12 Tf 10 10 Td [-833.333334] TJ\n(a) Tj\n[833.333334] TJ\n ET"},
        {"vertical", "BT /F1 12 Tf 10 10 Td (a) Tj ET", 0, 3, "BT /F1 12 Tf 10 10 Td 3 Ts\n(a) Tj\n0 Ts\n ET"},
        {"quote", "BT /F1 12 Tf 14 TL 10 10 Td (a) ' ET", 0, 3, "BT /F1 12 Tf 14 TL 10 10 Td T*\n3 Ts\n(a) Tj\n0 Ts\n ET"},
        // The line move puts the position back at the line's start: the
        // sideways shift comes after it.
        {"quote moved sideways", "BT /F1 12 Tf 14 TL 10 10 Td (a) ' ET", 10, 0,
         "BT /F1 12 Tf 14 TL 10 10 Td T*\n[-833.333334] TJ\n(a) Tj\n[833.333334] TJ\n ET"},
        {"double quote moved sideways", "BT /F1 12 Tf 14 TL 10 10 Td 2 1 (a) \" ET", 10, 3,
         "BT /F1 12 Tf 14 TL 10 10 Td 2 Tw\n1 Tc\nT*\n3 Ts\n[-833.333334] TJ\n(a) Tj\n[833.333334] TJ\n0 Ts\n ET"},
        // Four decimals where they hold the shift, else rounded at the sixth
        // so the glyphs land a hair further right, never short (above); the
        // rise in force comes back as it was.
        {"shift four decimals hold", "BT /F1 12 Tf 10 10 Td (a) Tj ET", 3, 0,
         "BT /F1 12 Tf 10 10 Td [-250] TJ\n(a) Tj\n[250] TJ\n ET"},
        {"rise of many decimals", "BT /F1 12 Tf 0.123456 Ts 10 10 Td (a) Tj ET", 0, 3,
         "BT /F1 12 Tf 0.123456 Ts 10 10 Td 3.123456 Ts\n(a) Tj\n0.123456 Ts\n ET"},
        {"shift to the left", "BT /F1 12 Tf 10 10 Td (a) Tj ET", -10, 0,
         "BT /F1 12 Tf 10 10 Td [833.333333] TJ\n(a) Tj\n[-833.333333] TJ\n ET"},
        // A line drawn right to left: the rounding still leaves the glyphs
        // a hair further right on the displayed page.
        {"mirrored line moved right", "BT /F1 12 Tf -1 0 0 1 100 10 Tm (a) Tj ET", 10, 0,
         "BT /F1 12 Tf -1 0 0 1 100 10 Tm [833.333334] TJ\n(a) Tj\n[-833.333334] TJ\n ET"},
        {"clipping text", "BT /F1 12 Tf 7 Tr 10 10 Td (a) Tj ET", 1, 0, kClipMove},
    };
    for (const Case& c : cases) {
        Document doc = open_pdf(text_page(c.content).build());
        const std::size_t first[] = {0};
        auto r = translate_blocks(doc, 0, first, c.dx, c.dy);
        if (!r) {
            EXPECT_EQ(r.error().message(), c.want) << c.name;
            // A refused move has to leave the content as it was, since the checks come before
            // anything is written back.
            EXPECT_EQ(page_content(doc), c.content) << c.name;
            continue;
        }
        EXPECT_EQ(page_content(doc), c.want) << c.name;
    }
    Document doc = open_pdf(text_page("BT /F1 12 Tf (a) Tj ET").build());
    // The page has a single paragraph, so index 3 is refused. An empty list is a success that
    // changes nothing.
    const std::size_t missing[] = {3};
    EXPECT_EQ(translate_blocks(doc, 0, missing, 1, 0).error().message(), kNoParagraph);
    EXPECT_TRUE(translate_blocks(doc, 0, {}, 1, 0));
}

// Two hundred W's need 1888 points, far more than the 300 - 36 - 100 = 164 left before the margin,
// so the margin decides.
TEST(TurnedLineWidth, MarginsAlongTheBaseline) {
    const Rect crop{0, 0, 300, 300};
    const Advance adv = helvetica(10);
    lines::TextLine l;
    l.origin = {100, 100};
    EXPECT_DOUBLE_EQ(turned_line_width(l, crop, 0, 0, 10, std::string(200, 'W'), adv), 300 - 36 - 100);
    // The baseline now points up the page. The horizontal edges no longer limit it, and the
    // vertical ones give the same 164 because the crop box and origin are square.
    l.tlm = {0, 1, -1, 0, 0, 0};
    EXPECT_DOUBLE_EQ(turned_line_width(l, crop, 0, 0, 10, std::string(200, 'W'), adv), 300 - 36 - 100);
    // A paragraph already wider than the room keeps its width, up to the cap of 14400.
    EXPECT_DOUBLE_EQ(turned_line_width(l, crop, 0, 0, 20000, "x", adv), 14400);
    // Rows are measured one by one: "xy" needs 10, and counting both rows as one string would give
    // 15.
    EXPECT_DOUBLE_EQ(turned_line_width(l, crop, 0, 0, 10, "x\nxy", adv), 10);
}

// The index is exclusive: at 2 the search sees the first "Tf", at 0 nothing. At 3 the nearest "Tf"
// has no size, and the answer is then none rather than the older 12.
TEST(FontSizeBefore, LastFontOperation) {
    const std::vector<Op> ops{Op("Tf", {Object::name("F1"), Object::integer(12)}), Op("Tj", {}),
                              Op("Tf", {Object::name("F2")})};
    EXPECT_EQ(font_size_before(ops, 2), 12);
    EXPECT_EQ(font_size_before(ops, 3), std::nullopt);
    EXPECT_EQ(font_size_before(ops, 0), std::nullopt);
}

// ---- line replacement ----

TEST(ReplaceLine, FontPathsAndTheirOperations) {
    const dovel_fonts::WithoutOwnFaces without;  // a build without Dovel's own faces
    struct Case {
        const char* name;
        const char* content;
        const char* text;
        std::string want_content;  // substring of the new content
        std::vector<std::string> want_lines;
        bool resources_written;
    };
    // A replacement stays within the existing operations where it can. "cd" and "ab" are under 12
    // wide and fit the 20 between the shows, so they swap in place; "second" is 32.24 wide and
    // would run into the show 30 further on, so the line is written as one string. Shifts of -600
    // are word gaps and stay, while the kerning of 80 inside a changed word goes.
    const Case cases[] = {
        {"source font", "BT /F1 10 Tf 20 250 Td (old line) Tj ET", "new words", "(new words) Tj", {"new words"}, false},
        {"WinAnsi letters in the source font", "BT /F1 10 Tf 20 250 Td (old) Tj ET", "Ünïcödé", "Tj", {"Ünïcödé"}, false},
        {"Greek in fallback glyphs", "BT /F1 10 Tf 20 250 Td (old) Tj ET", "Καλημέρα", "/DVLat 10 Tf\n", {"Καλημέρα"}, true},
        {"a CR LF pair is two spaces", "BT /F1 10 Tf 20 250 Td (old) Tj ET", "a\r\nb", "(a  b) Tj", {"a  b"}, false},
        {"quote keeps its line move", "BT /F1 10 Tf 12 TL 20 250 Td (top) Tj (old) ' ET", "x", "(x) '", {"top", "x"}, false},
        {"double quote keeps its spacing", "BT /F1 10 Tf 12 TL 20 250 Td (top) Tj 2 1 (old) \" ET", "x", "2 1 (x) \"", {"top", "x"}, false},
        {"quote in fallback glyphs keeps its line move", "BT /F1 10 Tf 12 TL 20 250 Td (top) Tj (old) ' ET", "Καλημέρα", "T*\n/DVLat 10 Tf", {"top", "Καλημέρα"}, true},
        {"double quote in fallback glyphs keeps its spacing", "BT /F1 10 Tf 12 TL 20 250 Td (top) Tj 2 1 (old) \" ET", "Καλημέρα", "2 Tw\n1 Tc\nT*\n/DVLat 10 Tf", {"top", "Καλημέρα"}, true},
        {"word gaps drawn as moves stay", "BT /F1 10 Tf 20 250 Td [(Hence,)-600(a)-600(trace)] TJ ET", "ecneH, a trace", "[(ecneH,) -600 (a) -600 (trace)] TJ", {"ecneH, a trace"}, false},
        {"a longer word moves the rest along", "BT /F1 10 Tf 20 250 Td [(one)-600(two)-600(three)] TJ ET", "one twofold three", "[(one) -600 (twofold) -600 (three)] TJ", {"one twofold three"}, false},
        {"kerning inside the changed word goes", "BT /F1 10 Tf 20 250 Td [(W)80(ord)-600(next)] TJ ET", "Drow next", "[(Drow) -600 (next)] TJ", {"Drow next"}, false},
        {"words swapped keep the gap between them", "BT /F1 10 Tf 20 250 Td [(one)-600(two)] TJ ET", "two one", "[(two) -600 (one)] TJ", {"two one"}, false},
        {"words swapped across shows", "BT /F1 10 Tf 20 250 Td (ab) Tj 20 0 Td (cd) Tj ET", "cd ab", "(cd) Tj\n 20 0 Td (ab) Tj", {"cd ab"}, false},
        {"a wider word running into a later show writes the line again", "BT /F1 10 Tf 20 250 Td (first) Tj 30 0 Td (second) Tj ET", "second first", "(second first) Tj", {"second first"}, false},
        {"a gap taken out writes the line again", "BT /F1 10 Tf 20 250 Td [(one)-600(two)] TJ ET", "one-two", "(one-two) Tj", {"one-two"}, false},
        {"missing font drawn in a standard face", "BT /F9 10 Tf 20 250 Td (old) Tj ET", "new", "/DVEdHelvetica 10 Tf\n(new) Tj\n/F9 10 Tf", {"new"}, true},
    };
    for (const Case& c : cases) {
        Document doc = open_pdf(text_page(c.content).build());
        // The contents of the "quote" cases draw "top" first, so the line to replace is the second
        // one. A new case with "quote" in its name needs such a line as well.
        const std::size_t line = std::string(c.name).find("quote") != std::string::npos ? 1 : 0;
        auto r = replace_line(doc, 0, line, c.text);
        ASSERT_TRUE(r) << c.name << ": " << r.error().message();
        const std::string content = page_content(doc);
        EXPECT_NE(content.find(c.want_content), std::string::npos) << c.name << "\n" << content;
        // Reading the page back checks what the content match can't: that the codes written map to
        // the intended characters in whichever font was used.
        EXPECT_EQ(line_texts(doc), c.want_lines) << c.name << "\n" << content;
        auto page = doc.resolve(Object::reference(3, 0));
        const Object* res = page->as_dict()->get("Resources");
        // The page starts with one font, so more than one means that a fallback or standard face
        // was added to its resources.
        EXPECT_EQ(res->as_dict()->get("Font")->as_dict()->size() > 1, c.resources_written) << c.name;
    }
}

TEST(ReplaceLine, Refusals) {
    const dovel_fonts::WithoutOwnFaces without;  // a build without Dovel's own faces
    struct Case {
        const char* name;
        const char* content;
        std::uint64_t page, line;
        const char* text;
        std::string want;
    };
    // Pages and lines are counted from 0 in the call and from 1 in the messages, so page 3 is
    // reported as page 4. The Japanese and Hebrew cases fail for want of a face, while render mode
    // 7 fails because the text is part of a clipping path.
    const Case cases[] = {
        {"line past the end", "BT /F1 10 Tf (a) Tj ET", 0, 1, "x", "page 1 has no line 2"},
        {"page past the end", "BT /F1 10 Tf (a) Tj ET", 3, 0, "x", "page 4 does not exist"},
        {"no face can show it", "BT /F9 10 Tf (a) Tj ET", 0, 0, "日本", fallback::kNoJapaneseFace},
        {"clipping text", "BT /F1 10 Tf 7 Tr (a) Tj ET", 0, 0, "x", kClipEdit},
        {"Hebrew", "BT /F1 10 Tf (a) Tj ET", 0, 0, "שלום", fallback::kNoHebrewFace},
    };
    for (const Case& c : cases) {
        Document doc = open_pdf(text_page(c.content).build());
        auto r = replace_line(doc, c.page, c.line, c.text);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), c.want) << c.name;
        // The content is compared after the refusal to show that a failed replacement leaves no
        // half-written page behind.
        EXPECT_EQ(page_content(doc), c.content) << c.name;
    }
}

// The copy lies 0.3 to the right of the line. Leaving it would show the old title behind the new
// one, but "more" has no position of its own and follows from the copy's end.
TEST(ReplaceLine, CopiesOnTheSpotGoAndLeaveTheirAdvance) {
    // A fake-bold double of the line, then text positioned after the copy.
    Document doc = open_pdf(
        text_page("BT /F1 10 Tf 20 250 Td (Title) Tj ET BT /F1 10 Tf 20.3 250 Td (Title) Tj /F1 6 Tf (more) Tj ET").build());
    ASSERT_EQ(line_texts(doc), (std::vector<std::string>{"Title", "Title", "more"}));
    ASSERT_TRUE(replace_line(doc, 0, 0, "Heading"));
    const std::string content = page_content(doc);
    EXPECT_EQ(content.find("(Title)"), std::string::npos) << content;
    // Title is 611 + 222 + 278 + 222 + 556 = 1889 thousandths wide, so the copy's show becomes an
    // empty shift of -1889. "more" then still starts at 20.3 + 18.89 = 39.19.
    EXPECT_NE(content.find("[-1889] TJ"), std::string::npos) << content;  // Title's advance at 10 pt
    EXPECT_EQ(line_texts(doc), (std::vector<std::string>{"Heading", "more"}));
    auto lines = lines::text_lines(doc, 0);
    EXPECT_NEAR((*lines)[1].origin[0], 20.3 + 18.89, 0.01);
}

TEST(ReplaceLine, FormCopiesKeepTheirForm) {
    // A Form drawing the same text on the same spot: its "Do" draws more
    // than the line, so it stays.
    Document doc = open_pdf(text_page("BT /F1 10 Tf 20 250 Td (Title) Tj ET /X Do",
                                      "<</Font <</F1 5 0 R>> /XObject <</X 6 0 R>>>>")
                                .stream(6, "/Type /XObject /Subtype /Form /BBox [0 0 300 300] /Resources <</Font <</F1 5 0 R>>>>",
                                        "BT /F1 10 Tf 20 250 Td (Title) Tj ET 0 0 10 10 re f")
                                .build());
    // The line inside the Form coincides with the edited one, but its operation is the "Do", and
    // taking that out would remove the rectangle too.
    ASSERT_TRUE(replace_line(doc, 0, 0, "New"));
    EXPECT_NE(page_content(doc).find("/X Do"), std::string::npos) << page_content(doc);
}

TEST(ReplaceLine, SharedResourcesGetAPageCopyAndTheFileChecks) {
    const dovel_fonts::WithoutOwnFaces without;  // a build without Dovel's own faces
    // Both pages point to the same resources, object 8. The new text needs a fallback font, and
    // adding it to the shared object would change the second page as well.
    PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [3 0 R 6 0 R] /Count 2>>")
        .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R /Resources 8 0 R>>")
        .stream(4, "", "BT /F1 10 Tf 20 250 Td (old) Tj ET")
        .object(5, kHelvetica)
        .object(6, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 7 0 R /Resources 8 0 R>>")
        .stream(7, "", "BT /F1 10 Tf 20 250 Td (other page) Tj ET")
        .object(8, "<</Font <</F1 5 0 R>>>>");
    Document doc = open_pdf(b.build());
    ASSERT_TRUE(replace_line(doc, 0, 0, "Привет мир ŁĘ"));
    EXPECT_EQ(line_texts(doc), std::vector<std::string>{"Привет мир ŁĘ"});
    // The edited page now holds its resources directly, while the other page still refers to
    // object 8.
    EXPECT_TRUE(doc.resolve(Object::reference(3, 0))->as_dict()->get("Resources")->as_dict());
    EXPECT_EQ(doc.resolve(Object::reference(6, 0))->as_dict()->get("Resources")->as_ref(), (dovel_cos::object::ObjRef{8, 0}));
    EXPECT_EQ(page_content(doc, 1), "BT /F1 10 Tf 20 250 Td (other page) Tj ET");
    // Back in the source font: the font switch to the fallback font stays
    // in the content, so the font stays too.
    ASSERT_TRUE(replace_line(doc, 0, 0, "plain"));
    EXPECT_EQ(line_texts(doc), std::vector<std::string>{"plain"});
    const Dict* fonts = doc.resolve(Object::reference(3, 0))->as_dict()->get("Resources")->as_dict()->get("Font")->as_dict();
    EXPECT_TRUE(fonts->contains("DVLat"));
    // Goes back to fallback glyphs while their font is still among the resources, so the file
    // check covers a page edited three times over.
    ASSERT_TRUE(replace_line(doc, 0, 0, "Καλημέρα"));
    dovel_edit::testing::expect_checker_passes(doc);
}

// ---- the text a reader reads in place of the glyphs ----

TEST(ActualText, CarriedOrDroppedWithTheWordsItNames) {
    const dovel_fonts::WithoutOwnFaces without;  // a build without Dovel's own faces
    struct Case {
        const char* name;
        const char* content;
        const char* resources;
        bool whole_paragraph;  // set again as a paragraph, else the line replaced
        const char* text;
        const char* want_actual;  // the /ActualText in the new content, empty: none
        const char* want_read;    // what pdftotext reads
    };
    const char* fonts = "<</Font <</F1 5 0 R>>>>";
    // Here the property list is a named resource. The edit writes it out in the content with the
    // new text instead of changing the resource, which other content could also refer to.
    const char* named = "<</Font <</F1 5 0 R>> /Properties <</P0 <</ActualText (Hello world)>>>>>>";
    // The hexadecimal string is UTF-16 in big-endian order behind the mark FEFF: 00F6 is the o
    // with diaeresis and the final 0141 the L with stroke.
    const Case cases[] = {
        {"around the line, the changed word re-encoded",
         "/Span <</ActualText (Hello world)>> BDC BT /F1 10 Tf 20 250 Td (Hello world) Tj ET EMC", fonts, false,
         "Goodbye world", "/ActualText (Goodbye world)", "Goodbye world"},
        {"around the line written again in a standard face",
         "/Span <</ActualText (Hello world)>> BDC BT /F1 10 Tf 20 250 Td (Hello world) Tj ET EMC", fonts, false,
         "Hello w\xc3\xb6rld \xc5\x81", "/ActualText <FEFF00480065006C006C006F0020007700F60072006C006400200141>",
         "Hello w\xc3\xb6rld \xc5\x81"},
        {"around one word of the line",
         "BT /F1 10 Tf 20 250 Td /Span <</ActualText (old)>> BDC (old) Tj EMC ( text) Tj ET", fonts, false,
         "new text", "/ActualText (new)", "new text"},
        {"naming other words than the change",
         "/Span <</ActualText (Hi)>> BDC BT /F1 10 Tf 20 250 Td (Hello world) Tj ET EMC", fonts, false,
         "Goodbye world", "", "Goodbye world"},
        {"a named property list written out with the change",
         "/Span /P0 BDC BT /F1 10 Tf 20 250 Td (Hello world) Tj ET EMC", named, false, "Goodbye world",
         "/Span <</ActualText (Goodbye world)>> BDC", "Goodbye world"},
        {"around a paragraph set again",
         "/Span <</ActualText (Hello world)>> BDC BT /F1 10 Tf 20 250 Td (Hello world) Tj ET EMC", fonts, true,
         "A longer paragraph than it was", "", "A longer paragraph than it was"},
        {"around a paragraph set again with a coloured word",
         "/Span <</ActualText (Hello world)>> BDC BT /F1 10 Tf 20 250 Td (Hello world) Tj ET EMC", fonts, true,
         "Red longer paragraph than it was", "", "Red longer paragraph than it was"},
        {"around another line, kept",
         "BT /F1 10 Tf 20 250 Td (Hello world) Tj ET /Span <</ActualText (Other)>> BDC BT /F1 10 Tf 20 100 Td "
         "(Other) Tj ET EMC",
         fonts, false, "Goodbye world", "/Span <</ActualText (Other)>> BDC", "Goodbye world Other"},
    };
    for (const Case& c : cases) {
        Document doc = open_pdf(text_page(c.content, c.resources).build());
        if (c.whole_paragraph) {
            // A word in a colour of its own takes the styled road.
            blocks::BlockStyle style;
            if (std::string_view(c.text).starts_with("Red")) {
                // The range covers characters 0 to 3, the word "Red", with the end not included. A
                // range style is enough to choose the styled road for this upright, left-to-right
                // text.
                blocks::RangeStyle red;
                red.start = 0, red.end = 3;
                red.colour = std::array<double, 3>{1, 0, 0};
                style.ranges = {red};
            }
            auto r = rewrite_block(doc, 0, 0, std::string_view(c.text), style);
            ASSERT_TRUE(r) << c.name << ": " << r.error().message();
        } else {
            auto r = replace_line(doc, 0, 0, c.text);
            ASSERT_TRUE(r) << c.name << ": " << r.error().message();
        }
        const std::string content = page_content(doc);
        // An empty expectation means that no /ActualText may be left anywhere in the content, not
        // merely that the old one is gone.
        if (*c.want_actual)
            EXPECT_NE(content.find(c.want_actual), std::string::npos) << c.name << "\n" << content;
        else
            EXPECT_EQ(content.find("/ActualText"), std::string::npos) << c.name << "\n" << content;
        // The old glyphs have to be gone in each case, including the one where another line's
        // /ActualText is kept.
        EXPECT_EQ(content.find("(Hello world)"), std::string::npos) << c.name << "\n" << content;
        // The outside reader is used where it is installed; the other checks run regardless.
        if (dovel_testing::have_tool("pdftotext")) EXPECT_EQ(dovel_edit::testing::read_by_pdftotext(doc), c.want_read) << c.name;
        dovel_edit::testing::expect_checker_passes(doc);
    }
}

// ---- clearing a paragraph ----

TEST(ClearBlock, TakesOutOneParagraph) {
    // The two lines are 150 apart in separate text objects, so they group as two paragraphs.
    Document doc = open_pdf(text_page("BT /F1 10 Tf 20 250 Td (first) Tj ET BT /F1 10 Tf 20 100 Td (second) Tj ET").build());
    ASSERT_TRUE(blocks::clear_block(doc, 0, 0));
    EXPECT_EQ(line_texts(doc), std::vector<std::string>{"second"});
    // Indexes count the paragraphs as they are now: after the first is cleared, "second" is
    // paragraph 0 and 1 no longer exists.
    EXPECT_EQ(blocks::clear_block(doc, 0, 1).error().message(), blocks::kNoSuchParagraph);
    // Clearing follows the same rule as replacing: text in render mode 7 adds to the clipping
    // path, so taking it out would change what later drawing shows.
    Document clip = open_pdf(text_page("BT /F1 10 Tf 7 Tr 20 250 Td (first) Tj ET").build());
    EXPECT_EQ(blocks::clear_block(clip, 0, 0).error().message(), kClipEdit);
}

}  // namespace
}  // namespace dovel_edit::text::rewrite
