/*
 * Exercises styled paragraph rewriting at two levels: the helpers for geometry, range checks, kept
 * rows and run ends are called directly, then whole paragraphs are rewritten on small generated
 * pages. Those rewrites go through rewrite_on, which reads the page's lines, groups them and
 * rewrites the first paragraph in the document it is given. The end-to-end tests then save that
 * document with save_and_read and compare our reading of the saved bytes with pdftotext, and for
 * the script samples also with word boxes and drawn pixels. Where a test needs a face of its own,
 * it must be embedded and written back to the page's resources before the rewrite names it. Cases
 * whose fonts or outside tools aren't installed are skipped.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "cos/full_save.h"
#include "edit/text/bidi.h"
#include "edit/text/fallback.h"
#include "edit/text/rewrite.h"
#include "edit/text/styled.h"
#include "edit/text/test_pages.h"
#include "fonts/embedding.h"
#include "testing/corpus.h"

namespace dovel_edit::text::regions::styled {
namespace {

using dovel_cos::object::Object;
using dovel_edit::testing::open_pdf;
using dovel_edit::testing::page_content;
using dovel_edit::testing::text_page;

// The paragraph's box is 100 points wide (72 to 172) on a 612-point page, so each expected width
// shows which rule set it: the box, the page or the limits on a requested width.
TEST(StyledRewriteParts, Geometry) {
    blocks::TextBlock block;
    block.box = {72, 700, 172, 712};
    block.rows = {{0}};
    const std::array<double, 4> crop{0, 0, 612, 792};
    struct Case {
        const char* name;
        std::optional<double> width;
        bool reveal;
        std::size_t rows;
        double want;
    };
    // A single row starting at 72 may grow to 504, which ends it at 576, 36 points short of the
    // right edge. Three rows keep the box's 100 whatever the reveal flag says. A requested width
    // is held between 1 and 14400, so 0 and 20000 come back as those ends and are not refused.
    const Case cases[] = {
        {"one row widens to the margin", std::nullopt, false, 1, 504},
        {"several rows keep their width with the reveal flag", std::nullopt, true, 3, 100},
        {"several rows keep their width", std::nullopt, false, 3, 100},
        {"a width of 0", 0.0, false, 3, 1},
        {"a width of 20000", 20000.0, false, 3, 14400},
    };
    for (const Case& c : cases) {
        blocks::TextBlock b = block;
        b.reveal = c.reveal;
        b.rows.assign(c.rows, {0});
        BlockStyle style;
        style.width = c.width;
        auto g = paragraph_geometry(crop, b, style);
        ASSERT_TRUE(g) << c.name;
        EXPECT_DOUBLE_EQ(g->width, c.want) << c.name;
    }
    // Values that aren't finite are refused, unlike a width out of range, and a bad size and a bad
    // move each have their own message.
    BlockStyle nan_size;
    nan_size.size = std::nan("");
    EXPECT_EQ(paragraph_geometry(crop, block, nan_size).error().message(), kNotFinite);
    BlockStyle far;
    far.move = std::array<double, 2>{INFINITY, 0};
    EXPECT_EQ(paragraph_geometry(crop, block, far).error().message(), kPositionNotFinite);
}

// Ranges are half-open byte ranges of the new text. They may come in any order, but they may not
// overlap, and their sizes and colours must lie within limits.
TEST(StyledRewriteParts, RangesSortedAndChecked) {
    const std::string text = "alpha beta gamma";
    auto r = [](std::size_t s, std::size_t e) {
        RangeStyle x;
        x.start = s, x.end = e;
        return x;
    };
    // Given in reverse order, so a first start of 0 shows that the result was sorted.
    auto sorted = validated_ranges(std::vector<RangeStyle>{r(6, 10), r(0, 5)}, text);
    ASSERT_TRUE(sorted);
    EXPECT_EQ((*sorted)[0].start, 0u);
    struct Case {
        const char* name;
        RangeStyle range;
        bool ok;
    };
    // Each range spans the same five bytes and differs in one value, so a refusal can come from
    // that value alone. The accepted ones sit on the limit: 14400 for a size, 1.0 for a colour
    // component, and -0.0, which must count as 0 and not as a negative.
    RangeStyle big = r(0, 5), bigger = r(0, 5), zero = r(0, 5), red = r(0, 5), too_red = r(0, 5);
    big.size = 14400;
    bigger.size = 14400.5;
    zero.size = 0;
    red.colour = std::array<double, 3>{1.0, -0.0, 0};
    too_red.colour = std::array<double, 3>{1.01, 0, 0};
    const Case cases[] = {{"size 14400", big, true},   {"size 14400.5", bigger, false}, {"size 0", zero, false},
                          {"colour 1.0", red, true},   {"colour 1.01", too_red, false}};
    for (const Case& c : cases)
        EXPECT_EQ(validated_ranges(std::vector<RangeStyle>{c.range}, text).has_value(), c.ok) << c.name;
    // Ranges 0-5 and 4-9 share byte 4 and are refused; 0-5 and 5-9 only touch, as an end is
    // exclusive, and are accepted.
    EXPECT_FALSE(validated_ranges(std::vector<RangeStyle>{r(0, 5), r(4, 9)}, text));
    EXPECT_TRUE(validated_ranges(std::vector<RangeStyle>{r(0, 5), r(5, 9)}, text));
}

TEST(StyledRewriteParts, UntouchedRowsAndRunEnds) {
    blocks::TextBlock block;
    block.editor_text = "one two\nthree four\nfive";
    block.rows = {{0}, {1}, {2}};
    // Rows of the new text as character ranges.
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::pair<std::size_t, std::size_t>> ranges;
        std::vector<bool> want;
    };
    // The ranges leave out the line breaks: "one two" is 0-7, the break is 7 and the next row
    // starts at 8. In the second case the middle row grows by one character, which moves "five"
    // from 19-23 to 20-24, and it still counts as untouched: a row is matched by its text and not
    // by its offset. With one row against the old three, no row is kept.
    const Case cases[] = {
        {"the middle row changed", "one two\nthree FOUR\nfive", {{0, 7}, {8, 18}, {19, 23}}, {true, false, true}},
        {"a longer middle row", "one two\nthree fours\nfive", {{0, 7}, {8, 19}, {20, 24}}, {true, false, true}},
        {"another row count", "one two three four five", {{0, 23}}, {false}},
    };
    for (const Case& c : cases) EXPECT_EQ(untouched_rows(block, c.text, c.ranges), c.want) << c.name;

    // A run ends where the second field or the font name changes. From 0 it covers a and b, as c
    // has another second field; from 2 it covers c alone, as F1 and F12 are different names though
    // one begins with the other. A start at the row's end gives back that same index.
    const std::vector<PreparedChar> row{{U'a', 0, "F1"}, {U'b', 0, "F1"}, {U'c', 1, "F1"}, {U'd', 1, "F12"}};
    EXPECT_EQ(styled_run_end(row, 0), 2u);
    EXPECT_EQ(styled_run_end(row, 2), 3u);
    EXPECT_EQ(styled_run_end(row, 3), 4u);
    EXPECT_EQ(styled_run_end(row, 4), 4u);
}

// A page of one two-row Helvetica paragraph.
Document paragraph_page() {
    // Td moves relative to the start of the current line, so the second row's baseline is 200 - 14
    // = 186.
    return open_pdf(text_page("BT /F1 12 Tf 20 200 Td (Hello world of) Tj 0 -14 Td (styled text) Tj ET").build());
}

// The same with rows wide enough for each script's sample on one row.
Document wide_paragraph_page() {
    return open_pdf(
        text_page("BT /F1 12 Tf 20 200 Td (Hello world of a paragraph) Tj 0 -14 Td (of styled text) Tj ET").build());
}

// Leaving out the text asks for a change of style alone. The result has two layers: an error when
// the rewrite is refused, otherwise an optional that is empty when there was nothing to do.
std::expected<std::optional<std::string>, EditError> rewrite_on(Document& doc, std::optional<std::string_view> text,
                                                                const BlockStyle& style) {
    // Lines and blocks are read from the document passed in at every call, so a clone or a page
    // changed earlier is described by its own present layout.
    auto lines = lines::text_lines(doc, 0);
    EXPECT_TRUE(lines);
    auto blocks = blocks::group_layout(*lines, true);
    EXPECT_FALSE(blocks.empty());
    return rewrite_styled_block(doc, 0, blocks.front(), *lines, text, style);
}

// One document serves all the cases, so a refusal that left a partial change behind would show in
// the comparison of the page's content at the end.
TEST(StyledRewrite, RefusalsAndNothingToDo) {
    Document doc = paragraph_page();
    const std::string before = page_content(doc);
    // No text and a default style: the call succeeds, its optional is empty and the content stays
    // byte for byte.
    auto same = rewrite_on(doc, std::nullopt, {});
    ASSERT_TRUE(same);
    EXPECT_FALSE(*same);
    EXPECT_EQ(page_content(doc), before);

    // One byte over the limit, the smallest text that must be refused for its size.
    auto big = rewrite_on(doc, std::string(kMaxReplacementBytes + 1, 'a'), {});
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message(), kTextTooLarge);

    // The range ends at 99 while the new text has 5 bytes. It is refused, not cut to the text's
    // length.
    BlockStyle bad;
    RangeStyle r;
    r.start = 0, r.end = 99;
    bad.ranges = {r};
    auto ranged = rewrite_on(doc, "short", bad);
    ASSERT_FALSE(ranged);
    EXPECT_EQ(ranged.error().message(), kBadRanges);

    // The sources cover bytes 0-2 and 3-5, which leaves byte 2 without one; they have to cover the
    // text without gaps.
    BlockStyle sources;
    sources.sources = {{0, 2, 0}, {3, 5, 0}};
    auto gap = rewrite_on(doc, "short", sources);
    ASSERT_FALSE(gap);
    EXPECT_EQ(gap.error().message(), kBadSources);

    // A default block has no source runs, so there is nothing on the page that the new text could
    // replace, even though the lines passed along are real.
    auto lines = lines::text_lines(doc, 0);
    blocks::TextBlock none;
    auto no_runs = rewrite_styled_block(doc, 0, none, *lines, "x", {});
    ASSERT_FALSE(no_runs);
    EXPECT_EQ(no_runs.error().message(), rewrite::kNoSourceRuns);
    EXPECT_EQ(page_content(doc), before);
}

// Drops the white space that depends on layout: wrapping turns spaces into line breaks, and
// pdftotext ends a page with a form feed. Working on single bytes is sound for UTF-8, since the
// bytes of a multi-byte character are all 0x80 or above and never equal these three.
std::string squash(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\n' && c != '\f') out += c;
    return out;
}

TEST(StyledRewrite, ColumnsAreNotRewrappedOverTheirNeighbour) {
    // Two columns: the left paragraph rewritten with a range keeps its rows
    // short of the right column, which stays where it was.
    Document doc = open_pdf(text_page("BT /F1 10 Tf 20 200 Td (Left column words here) Tj 0 -12 Td (and more of them) "
                                      "Tj ET BT /F1 10 Tf 160 200 Td (Right column) Tj 0 -12 Td (stays put) Tj ET")
                                .build());
    // The range colours only "Left" (bytes 0-4). The rest of the longer text has the paragraph's
    // own style and must still wrap within the column.
    BlockStyle style;
    RangeStyle red;
    red.start = 0, red.end = 4;
    red.colour = std::array<double, 3>{1, 0, 0};
    style.ranges = {red};
    ASSERT_TRUE(rewrite_on(doc, "Left column words here and more of them, a little longer now", style));
    auto lines = lines::text_lines(doc, 0);
    ASSERT_TRUE(lines);
    std::string left;
    // The right column's rows are recognised by their unchanged text and must still start at 160.
    // Every other line is taken as part of the rewritten left paragraph.
    for (const auto& l : *lines) {
        if (l.text == "Right column" || l.text == "stays put") {
            EXPECT_NEAR(l.box[0], 160, 0.01) << l.text;
            continue;
        }
        left += l.text;
        // Rows must stop 5 points before the neighbour at 160, with half a point of tolerance:
        // 155.5 at most.
        EXPECT_LE(l.box[2], 160 - 5 + 0.5) << l.text << " runs into the right column";
    }
    // Finding the text's last words shows that the narrow width made more rows and didn't cut the
    // text off.
    EXPECT_NE(squash(left).find("alittlelongernow"), std::string::npos) << left;
}

// One saved file as two readers see it. Everything stays empty if the document could not be
// written.
struct Saved {
    std::string file;
    std::string pdftotext;
    std::string ours;
    std::vector<rewrite::Rect> boxes;  // our reading's line boxes
};

// pdftotext -bbox's words of the first page: text and box, top down.
struct PeerWord {
    std::string text;
    double x0, y0, x1, y1;  // pdftotext's coordinates, y down from the top
};
std::vector<PeerWord> bbox_words(const std::string& file) {
    std::vector<PeerWord> out;
    const std::string html = dovel_testing::run_tool({"pdftotext", "-bbox", "-enc", "UTF-8", file, "-"}).out;
    // A plain scan is enough, as each word is one element with its box in the opening tag. The
    // text is taken as it stands in the markup, with entities left undecoded.
    for (auto w = html.find("<word "); w != std::string::npos; w = html.find("<word ", w + 1)) {
        const auto close = html.find("</word>", w), open_end = html.find('>', w);
        if (close == std::string::npos || open_end == std::string::npos) break;
        PeerWord word{html.substr(open_end + 1, close - open_end - 1), 0, 0, 0, 0};
        const auto number = [&](const char* key) {
            const auto at = html.find(key, w);
            // A key found beyond the tag's end belongs to a later word, and one not found gives
            // npos, which is larger still. Both become NAN, so a word never borrows another's
            // coordinates. strtod stops by itself at the closing quote.
            return at < open_end ? std::strtod(html.c_str() + at + std::strlen(key), nullptr) : NAN;
        };
        word.x0 = number("xMin=\""), word.y0 = number("yMin=\""), word.x1 = number("xMax=\""), word.y1 = number("yMax=\"");
        out.push_back(std::move(word));
    }
    return out;
}

// The dark pixels of the first page drawn by pdftoppm at 72 dpi (one pixel
// a point), inside and outside a page-space rectangle.
struct Ink {
    std::size_t inside = 0, outside = 0;
};
std::optional<Ink> ink_of(const std::string& file, const dovel_testing::TempDir& tmp, const rewrite::Rect& box) {
    const std::string prefix = (tmp / "ink").string();
    // pdftoppm appends the page number to the prefix, which for a one-page document gives
    // "ink-1.pgm". The name is the same at every call, so a later drawing replaces the earlier
    // one.
    if (dovel_testing::run_tool({"pdftoppm", "-r", "72", "-gray", "-f", "1", "-l", "1", file, prefix}).exit_code != 0)
        return std::nullopt;
    auto pgm = dovel_testing::read_file(prefix + "-1.pgm");
    if (!pgm) return std::nullopt;
    const std::string bytes(pgm->begin(), pgm->end());
    std::size_t width = 0, height = 0, maxval = 0;
    int used = 0;
    // %n stores how many characters the header took and isn't counted in the result, so 3 means
    // that width, height and maximum were all read.
    if (std::sscanf(bytes.c_str(), "P5 %zu %zu %zu%n", &width, &height, &maxval, &used) != 3) return std::nullopt;
    // Exactly one white-space byte separates the header from the pixels. Skipping more could
    // swallow pixels, whose values may look like white space.
    const std::size_t start = static_cast<std::size_t>(used) + 1;
    if (bytes.size() < start + width * height) return std::nullopt;
    Ink ink;
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            // Pixels below mid-grey count as ink, so the faint edges of smoothed glyphs are
            // ignored.
            if (static_cast<unsigned char>(bytes[start + y * width + x]) >= 128) continue;
            // Compares pixel centres and turns the image's downward rows into upward page
            // coordinates: on a 300-point page, image row 0 has its centre at y 299.5. This needs
            // the 72 dpi drawing and a page whose origin is at 0, 0.
            const double px = static_cast<double>(x) + 0.5, py = static_cast<double>(height - y) - 0.5;
            const bool in = px >= box[0] && px <= box[2] && py >= box[1] && py <= box[3];
            ++(in ? ink.inside : ink.outside);
        }
    return ink;
}

// Saves the document, checks it with qpdf and reads it back.
Saved save_and_read(const Document& doc, const dovel_testing::TempDir& tmp, const std::string& name) {
    Saved out;
    dovel_cos::writer::WriteOptions options;
    auto bytes = dovel_cos::writer::write_full(doc, options);
    EXPECT_TRUE(bytes);
    if (!bytes) return out;
    out.file = (tmp / name).string();
    EXPECT_TRUE(dovel_testing::write_file(out.file, bytes->data(), bytes->size()));
    // qpdf is optional here, but where it is present even a warning fails the test, as its exit
    // code is then not 0.
    if (dovel_testing::have_tool("qpdf")) {
        auto check = dovel_testing::run_tool({"qpdf", "--check", out.file});
        EXPECT_EQ(check.exit_code, 0) << name << check.out << check.err;
    }
    auto text = dovel_testing::run_tool({"pdftotext", "-enc", "UTF-8", out.file, "-"});
    EXPECT_EQ(text.exit_code, 0) << text.err;
    out.pdftotext = text.out;
    // Our reading starts again from the written bytes, so it also covers what the save did and not
    // just the document in memory.
    Document reopened = open_pdf(std::string(bytes->begin(), bytes->end()));
    auto lines = lines::text_lines(reopened, 0);
    EXPECT_TRUE(lines);
    if (lines)
        for (const auto& l : *lines) {
            out.ours += l.text + "\n";
            out.boxes.push_back(l.box);
        }
    return out;
}


TEST(StyledRewrite, LatinWithRangeStylesEndToEnd) {
    if (!dovel_testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
    dovel_testing::TempDir tmp;
    const std::string text = "Bold start and a red tail";
    struct Case {
        const char* name;
        std::vector<RangeStyle> ranges;
        const char* font;  // a resource the content must select
    };
    // In the sample text, bytes 0-10 are "Bold start" and 17-25 are "red tail"; the words between
    // them stay outside both ranges.
    RangeStyle bold;
    bold.start = 0, bold.end = 10;
    bold.standard_font = RangeStyle::StandardFont{"Helvetica", true, false};
    RangeStyle red;
    red.start = 17, red.end = 25;
    red.colour = std::array<double, 3>{1, 0, 0};
    red.size = 16;
    red.underline = true;
    // The space after each resource name keeps the search from matching a longer name that starts
    // the same way.
    const Case cases[] = {
        {"no range", {}, "/F1 "},
        {"a bold range", {bold}, "/DVRangeHelveticaBold "},
        {"two ranges", {bold, red}, "/DVRangeHelveticaBold "},
    };
    for (const Case& c : cases) {
        Document doc = paragraph_page();
        BlockStyle style;
        style.ranges = c.ranges;
        style.font_resource = c.ranges.empty() ? std::optional<std::string>("F1") : std::nullopt;
        auto r = rewrite_on(doc, text, style);
        ASSERT_TRUE(r) << c.name << ": " << r.error().message();
        const std::string content = page_content(doc);
        EXPECT_NE(content.find(c.font), std::string::npos) << c.name << content;
        EXPECT_NE(content.find("/P BMC"), std::string::npos) << c.name;
        EXPECT_EQ(content.find("(Hello world of)"), std::string::npos) << c.name << ": the old text stays";
        // Only the red range can bring these operators: "1 0 0 rg" sets its fill colour and a lone
        // S strokes its underline.
        if (c.ranges.size() == 2) {
            EXPECT_NE(content.find("1 0 0 rg"), std::string::npos) << content;
            EXPECT_NE(content.find("\nS\n"), std::string::npos) << "the underline is stroked: " << content;
        }
        // Whole texts are compared, not searched, so a remnant of the old paragraph would fail as
        // surely as a missing word.
        const Saved s = save_and_read(doc, tmp, "latin.pdf");
        EXPECT_EQ(squash(s.pdftotext), squash(text)) << c.name << ": " << s.pdftotext;
        EXPECT_EQ(squash(s.ours), squash(text)) << c.name << ": " << s.ours;
    }
}

// Every script through a complete program the page carries: the paragraph's
// text rewritten with the font chosen, with and without a style range;
// pdftotext and our own reading give the new text, pdffonts the font.
TEST(StyledRewrite, TenThousandShapedGlyphsAreBounded) {
    // A paragraph rewritten with 10,000 Arabic letters through a complete
    // page font: shaped, wrapped and drawn within the page's room, or
    // refused with the document as it was.
    auto program = dovel_testing::read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    if (!program) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    Document doc = paragraph_page();
    auto page = lines::page_dict(doc, 0);
    // The dictionaries are copies, and embedding adds the new face to the copied fonts. Until the
    // resources are set on the page again, the page doesn't know the name that the style will
    // select.
    Dict resources = *page->dict.get("Resources")->as_dict();
    Dict fonts = *resources.get("Font")->as_dict();
    auto name = dovel_fonts::embedding::embed(doc, fonts, *program, "ScriptFace");
    ASSERT_TRUE(name);
    resources.set("Font", Object(fonts));
    ASSERT_TRUE(lines::set_page_entry(doc, page->reference, "Resources", Object(resources)));
    // Each pass adds five letters and a space, and the spaces count towards the 10,000: the loop
    // stops after 1,667 passes with 10,002 characters, 8,335 of them letters.
    std::string text;
    while (fallback::chars_of(text).size() < 10000) text += "\u0645\u0631\u062D\u0628\u0627 ";
    BlockStyle style;
    style.font_resource = *name;
    // Taken after the face is added, so that the comparison on a refusal covers the rewrite alone.
    const std::string before = page_content(doc);
    auto r = rewrite_on(doc, text, style);
    if (!r) {
        EXPECT_FALSE(r.error().message().empty());
        EXPECT_EQ(page_content(doc), before) << r.error().message();
        return;
    }
    // The rows run on below the page's bottom edge; those on the page read
    // back as the start of the new text, in order.
    auto read = lines::text_lines(doc, 0);
    ASSERT_TRUE(read);
    std::u32string got, want;
    for (const auto& l : *read)
        for (char32_t c : fallback::chars_of(l.text))
            if (c != U' ') got += c;
    for (char32_t c : fallback::chars_of(text))
        if (c != U' ') want += c;
    // Guards the comparison that follows, which an empty reading would pass, as an empty text is
    // the start of any text.
    EXPECT_GT(got.size(), 1000u);
    EXPECT_EQ(got, want.substr(0, got.size()));
    dovel_edit::testing::expect_checker_passes(doc);
}

TEST(StyledRewrite, EveryScriptThroughAPageFontEndToEnd) {
    if (!dovel_testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
    struct Case {
        const char* script;
        const char* path;
        const char* package;
        std::string text;
    };
    const Case cases[] = {
        {"Latin", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "fonts-dejavu-core", "Plain Latin words here"},
        {"Cyrillic", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "fonts-dejavu-core", "Привет мир"},
        {"Greek", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "fonts-dejavu-core", "Καλημέρα κόσμε"},
        {"Arabic", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "fonts-dejavu-core", "مرحبا بالعالم"},
        {"Hebrew", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "fonts-dejavu-core", "שלום עולם"},
        {"Thai", "/usr/share/fonts/truetype/tlwg/Loma.ttf", "fonts-thai-tlwg", "สวัสดีครับ"},
        {"Devanagari", "/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf", "fonts-lohit-deva",
         "नमस्ते दुनिया"},
        {"Chinese", "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf", "fonts-droid-fallback", "中文字体"},
        {"Japanese", "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf", "fonts-droid-fallback", "日本語です"},
    };
    dovel_testing::TempDir tmp;
    for (const Case& c : cases) {
        auto program = dovel_testing::read_file(c.path);
        // A missing font skips its own script and leaves the others to run.
        if (!program) {
            std::printf("skipping %s: %s is not installed\n", c.script, c.package);
            continue;
        }
        for (bool with_range : {false, true}) {
            // A new page for each attempt, so the run with a range doesn't start from the
            // paragraph rewritten by the one without.
            Document doc = wide_paragraph_page();
            auto page = lines::page_dict(doc, 0);
            Dict resources = *page->dict.get("Resources")->as_dict();
            Dict fonts = *resources.get("Font")->as_dict();
            auto name = dovel_fonts::embedding::embed(doc, fonts, *program, "ScriptFace");
            ASSERT_TRUE(name) << c.script;
            resources.set("Font", Object(fonts));
            ASSERT_TRUE(lines::set_page_entry(doc, page->reference, "Resources", Object(resources)));
            BlockStyle style;
            style.font_resource = *name;
            const bool contextual = has_contextual(c.text);
            if (with_range) {
                // The first character larger; contextual text can't change
                // style inside a row, so there the range covers the text.
                RangeStyle r;
                r.start = 0;
                // Range ends count bytes, not characters: the first character takes 1 byte in
                // "Plain", 2 in "Привет" and 3 in "中文字体".
                r.end = contextual ? c.text.size() : fallback::utf8_of(fallback::chars_of(c.text).substr(0, 1)).size();
                r.size = 18;
                style.ranges = {r};
                // The refused case runs on a clone, which leaves the document as it was for the
                // rewrite that must succeed.
                if (contextual) {
                    BlockStyle mixed = style;
                    mixed.ranges[0].end = fallback::utf8_of(fallback::chars_of(c.text).substr(0, 1)).size();
                    Document copy = doc.clone();
                    auto refused = rewrite_on(copy, c.text, mixed);
                    ASSERT_FALSE(refused) << c.script;
                    EXPECT_EQ(refused.error().message(), kMixedContextual) << c.script;
                }
            }
            auto r = rewrite_on(doc, c.text, style);
            ASSERT_TRUE(r) << c.script << (with_range ? " with a range" : "") << ": " << r.error().message();
            const Saved s = save_and_read(doc, tmp, std::string(c.script) + ".pdf");
            const bool rtl = bidi::rtl_base(c.text);
            // pdftotext reads a right-to-left span's /ActualText reversed
            // (see the shaped-run drawing test); our reading is logical.
            std::u32string reversed = fallback::chars_of(c.text);
            std::reverse(reversed.begin(), reversed.end());
            const std::string peer = rtl ? fallback::utf8_of(reversed) : c.text;
            EXPECT_NE(squash(s.pdftotext).find(squash(peer)), std::string::npos)
                << c.script << (with_range ? " with a range" : "") << " read as " << s.pdftotext;
            EXPECT_NE(squash(s.ours).find(squash(c.text)), std::string::npos)
                << c.script << (with_range ? " with a range" : "") << " read by us as " << s.ours;
            if (dovel_testing::have_tool("pdffonts")) {
                auto listed = dovel_testing::run_tool({"pdffonts", s.file});
                // The embedded face is listed as a composite TrueType font, a type the page's own
                // Helvetica doesn't have.
                EXPECT_NE(listed.out.find("CID TrueType"), std::string::npos) << c.script << listed.out;
            }
            const std::string what = std::string(c.script) + (with_range ? " with a range" : "");
            // Where the words stand: the new first row starts where the
            // paragraph began (x 20 on the 300-point page, baseline 200);
            // right-to-left text inherits the paragraph's left alignment,
            // so its row starts there too, with its first word rightmost.
            const auto words = bbox_words(s.file);
            ASSERT_FALSE(words.empty()) << what;
            // These coordinates grow downward, so the smallest y0 is the top row. Words within a
            // point of it count as that row, and the outermost two are kept.
            double top = INFINITY;
            for (const auto& w : words) top = std::min(top, w.y0);
            const PeerWord* left = nullptr;
            const PeerWord* right = nullptr;
            for (const auto& w : words)
                if (std::fabs(w.y0 - top) <= 1) {
                    if (!left || w.x0 < left->x0) left = &w;
                    if (!right || w.x1 > right->x1) right = &w;
                }
            EXPECT_NEAR(left->x0, 20, 2) << what << ": the first row starts at " << left->x0;
            // A baseline at 200 is 100 points below the top of the 300-point page. With the check
            // after it, the row's top must lie between 64 and 100, where 36 is twice the larger
            // size used here.
            EXPECT_LT(top, 300 - 200) << what << ": the first row stands above its baseline";
            EXPECT_GT(top, 300 - 200 - 2 * 18) << what << ": the first row stands near its baseline";
            if (rtl) {
                // pdftotext gives a shaped run's /ActualText as one word
                // over the run's glyphs, whose letters it may reverse
                // (above): the rightmost word holds the first one.
                const std::string first_word = c.text.substr(0, c.text.find(' '));
                std::u32string back = fallback::chars_of(first_word);
                std::reverse(back.begin(), back.end());
                EXPECT_TRUE(right->text.find(first_word) != std::string::npos ||
                            right->text.find(fallback::utf8_of(back)) != std::string::npos)
                    << what << ": the rightmost word is " << right->text;
            }
            // Ink: pdftoppm draws the new text inside the box our reading
            // gives its lines, and nothing of the old text elsewhere.
            if (dovel_testing::have_tool("pdftoppm")) {
                // Starts inside out, so the first line's box replaces it whole and later ones only
                // widen it.
                rewrite::Rect box{INFINITY, INFINITY, -INFINITY, -INFINITY};
                for (const auto& b : s.boxes)
                    box = {std::min(box[0], b[0]), std::min(box[1], b[1]), std::max(box[2], b[2]), std::max(box[3], b[3])};
                // A little room for glyph edges that reach past the boxes.
                box = {box[0] - 2, box[1] - 3, box[2] + 2, box[3] + 3};
                const auto ink = ink_of(s.file, tmp, box);
                ASSERT_TRUE(ink) << what;
                // Both counts matter: ink inside shows that the glyphs are drawn and not merely
                // readable as text, and none outside shows that nothing is painted which our
                // reading doesn't account for.
                EXPECT_GT(ink->inside, 20u) << what << ": no ink in the paragraph's box";
                EXPECT_EQ(ink->outside, 0u) << what << ": ink outside the paragraph's box";
            }
        }
    }
}

}  // namespace
}  // namespace dovel_edit::text::regions::styled
