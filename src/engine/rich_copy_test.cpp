// Rich copy: paragraph styles matched glyph by glyph, the separators between
// glyphs, the block-test budget, and whole pages through the session.
#include "engine/rich_copy.h"

#include <gtest/gtest.h>

#include <limits>

#include "engine/session.h"
#include "testing/pdf_builder.h"

namespace dovel_engine::rich_copy {
namespace {

using dovel_render::text::PageText;

// One glyph of a test page: its text, view-space box and line number, and whether a space is
// marked before it.
struct G {
    std::string text;
    std::array<float, 4> box;
    std::uint32_t line;
    bool space = false;
};

// Fills the three arrays in step, as the walk reads glyphs, lines and space marks at the same
// index.
PageText page_of(const std::vector<G>& glyphs) {
    PageText t;
    for (const auto& g : glyphs) {
        dovel_render::text::TextGlyph glyph;
        glyph.text = g.text;
        glyph.bbox = g.box;
        t.glyphs.push_back(glyph);
        t.lines.push_back(g.line);
        t.space_before.push_back(g.space);
    }
    return t;
}

// Selects every glyph in page order.
std::vector<std::size_t> all(const PageText& t) {
    std::vector<std::size_t> v(t.glyphs.size());
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = i;
    return v;
}

// All blocks share one family, so two styles made here differ only in size and weight; equal
// values for both make them identical to the walk.
StyledBlock block(std::array<float, 4> rect, double size, bool bold = false) {
    StyledBlock b;
    b.rect = rect;
    b.style.size = size;
    b.style.bold = bold;
    b.style.families = {"Body"};
    return b;
}

// The paragraphs as text, "|" between spans and "¶" between paragraphs.
std::string shape(const RichCopy& c) {
    std::string out;
    for (std::size_t p = 0; p < c.clip.paragraphs.size(); ++p) {
        // Separators go in front of every item but the first, so an empty copy gives an empty
        // string.
        if (p) out += "¶";
        for (std::size_t s = 0; s < c.clip.paragraphs[p].size(); ++s) {
            if (s) out += "|";
            out += c.clip.paragraphs[p][s].text;
        }
    }
    return out;
}

// Runs small pages through the walk and compares the paragraph and span structure, one case per
// kind of separator.
TEST(RichCopyWalk, SeparatorsAndStyles) {
    const StyledBlock body = block({0, 0, 200, 40}, 12);
    struct Case {
        std::string name;
        std::vector<G> glyphs;
        std::vector<StyledBlock> blocks;
        std::string want;
    };
    // The boxes decide which rule applies. The loose glyphs sit at x 300, past the body's right
    // edge of 200 plus the half-unit margin. The heading differs from the body in size, 18 against
    // 12, which is enough for a new paragraph. The bold run has the same size and lies 2 units
    // below a glyph 10 high, so it continues the paragraph; with an identical style the same
    // geometry starts a new one.
    const std::vector<Case> cases = {
        {"lines of one paragraph join with spaces",
         {{"a", {0, 0, 5, 10}, 0}, {"b", {0, 12, 5, 22}, 1}, {"c", {0, 24, 5, 34}, 2}},
         {body},
         "a b c"},
        {"a hyphen joins the next line directly",
         {{"well-", {0, 0, 5, 10}, 0}, {"known", {0, 12, 5, 22}, 1}},
         {body},
         "well-known"},
        {"the space mark on one line",
         {{"a", {0, 0, 5, 10}, 0}, {"b", {6, 0, 10, 10}, 0, true}, {"c", {11, 0, 15, 10}, 0}},
         {body},
         "a bc"},
        {"outside every paragraph lines keep their breaks",
         {{"x", {300, 0, 305, 10}, 0}, {"y", {300, 12, 305, 22}, 1}},
         {body},
         "x\ny"},
        {"heading then body",
         {{"H", {0, 0, 10, 18}, 0}, {"b", {0, 30, 5, 40}, 1}},
         {block({0, 0, 100, 18}, 18, true), block({0, 30, 200, 60}, 12)},
         "H¶b"},
        {"a bold run split off at the same size on the next line continues the paragraph",
         {{"run", {0, 0, 15, 10}, 0}, {"bold", {0, 12, 20, 22}, 1}},
         {block({0, 0, 200, 10}, 12), block({0, 12, 20, 22}, 12, true)},
         "run |bold"},
        {"the same run in an identical style starts a new paragraph",
         {{"run", {0, 0, 15, 10}, 0}, {"same", {0, 12, 20, 22}, 1}},
         {block({0, 0, 200, 10}, 12), block({0, 12, 20, 22}, 12)},
         "run¶same"},
        {"the smaller of two paragraphs holding the centre",
         {{"cell", {10, 10, 20, 20}, 0}, {"out", {100, 10, 120, 20}, 0, true}},
         {block({0, 0, 200, 100}, 12), block({5, 5, 30, 30}, 9)},
         "cell |out"},
        {"into a paragraph from loose text",
         {{"x", {300, 0, 305, 10}, 0}, {"a", {0, 12, 5, 22}, 1}},
         {body},
         "x¶a"},
    };
    for (const auto& c : cases) {
        const PageText t = page_of(c.glyphs);
        const auto copy = copy_with_blocks(t, all(t), c.blocks, false);
        EXPECT_EQ(shape(copy), c.want) << c.name;
        // The default budget far exceeds what these few blocks cost, so a true flag would mean
        // that matching gave up wrongly.
        EXPECT_FALSE(copy.styles_incomplete) << c.name;
    }
}

// The centre (15, 15) lies in both blocks. Their areas are 20000 and 25 * 25 = 625, so the second
// one wins although it comes later.
TEST(RichCopyWalk, SmallerParagraphTakesItsStyle) {
    const PageText t = page_of({{"cell", {10, 10, 20, 20}, 0}});
    const auto copy = copy_with_blocks(t, all(t), std::vector{block({0, 0, 200, 100}, 12), block({5, 5, 30, 30}, 9)},
                                       false);
    ASSERT_EQ(copy.clip.paragraphs.size(), 1u);
    EXPECT_EQ(copy.clip.paragraphs[0][0].size, 9);
}

TEST(RichCopyWalk, IgnoresIndicesOutsideAndKeepsTheOrderGiven) {
    const PageText t = page_of({{"a", {0, 0, 5, 10}, 0}, {"b", {6, 0, 10, 10}, 0}});
    // Index 7 is past the two glyphs and is skipped without touching the walk's state. The others
    // share a line without a space mark, so they join directly as "ba".
    const std::vector<std::size_t> selection = {1, 7, 0};
    EXPECT_EQ(shape(copy_with_blocks(t, selection, {}, false)), "ba");
}

// Every glyph leaves the block of the one before, so it pays one unit for the failed stay and two
// for the search, plus two the first time each block is checked for being innermost. The first
// three glyphs cost 2, 5 and 5, leaving 288 units, or 96 more glyphs at 3 each. From the 100th
// glyph on, no block is matched.
TEST(RichCopyWalk, BudgetRunsOutThenTextStaysUnstyled) {
    // 1,000 glyphs in 1,000 lines alternating between two blocks, with a
    // budget for a few hundred tests.
    std::vector<G> glyphs;
    for (std::uint32_t i = 0; i < 1000; ++i)
        glyphs.push_back({"g", {i % 2 ? 300.f : 0.f, 0, i % 2 ? 305.f : 5.f, 10}, i});
    const PageText t = page_of(glyphs);
    const std::vector<StyledBlock> blocks = {block({0, 0, 10, 10}, 12), block({300, 0, 310, 10}, 14)};
    const auto copy = copy_with_blocks(t, all(t), blocks, false, 300);
    EXPECT_TRUE(copy.styles_incomplete);
    const auto& last = copy.clip.paragraphs.back().back();
    EXPECT_EQ(last.size, 0);  // the rest carries the empty style
    // Running out of budget affects the styles only; the text is neither cut nor reported as cut.
    EXPECT_FALSE(copy.html_truncated);
}

TEST(RichCopyWalk, EachBlockTestCostsOneUnitOfTheBudget) {
    // A holds the smaller B; C stands apart. "a" finds A among the three
    // blocks (3 units); "b" learns that A is not innermost (A itself and B:
    // 2) and finds A again (3); "c" finds C (3); "d" learns that C is
    // innermost (3) and stays in it (1): 15 units in all. Each budget styles
    // the glyphs it pays for in full, and the rest carries the empty style.
    const PageText t = page_of({{"a", {45, 45, 55, 55}, 0},
                                {"b", {50, 45, 60, 55}, 0},
                                {"c", {245, 45, 255, 55}, 0},
                                {"d", {255, 45, 265, 55}, 0}});
    // A has area 10000 and overlaps B with area 100, so A is never innermost and each glyph in it
    // needs a new search. C overlaps nothing.
    const std::vector<StyledBlock> blocks = {block({0, 0, 100, 100}, 12), block({10, 10, 20, 20}, 9),
                                             block({200, 0, 300, 100}, 14)};
    // Covers every budget from nothing to more than enough, so both sides of each threshold are
    // tested.
    for (std::uint64_t budget = 0; budget <= 20; ++budget) {
        const auto copy = copy_with_blocks(t, all(t), blocks, false, budget);
        std::string styled;
        // Only spans with a size are collected, as unmatched glyphs carry the empty style, whose
        // size is 0.
        for (const auto& paragraph : copy.clip.paragraphs)
            for (const auto& span : paragraph)
                if (span.size != 0) styled += span.text;
        // The thresholds are running totals: 3, then 3 + 5 = 8, then 11, then 15. At 14, learning
        // that C is innermost uses the last 3 units, so the one-unit test for staying cannot be
        // paid and "d" remains unstyled.
        const std::string want = budget < 3 ? "" : budget < 8 ? "a" : budget < 11 ? "ab" : budget < 15 ? "abc" : "abcd";
        EXPECT_EQ(styled, want) << budget;
        EXPECT_EQ(copy.styles_incomplete, budget < 15) << budget;
    }
}

// A paragraph costs one search and one innermost check, 100,000 units each, and about one unit per
// further glyph. The default budget of 20,000,000 therefore styles roughly the first hundred
// paragraphs of the selection.
TEST(RichCopyWalk, ManyParagraphsStayWithinTheBudget) {
    // 100,000 paragraphs of 10 glyphs each, the glyphs in reverse paragraph
    // order so that every glyph scans: the budget ends the styles, not the
    // copy.
    std::vector<StyledBlock> blocks;
    std::vector<G> glyphs;
    for (std::uint32_t p = 0; p < 100000; ++p) {
        const float y = static_cast<float>(p) * 12;
        // Blocks are 10 high and 12 apart, so none overlap. The check for a smaller overlapping
        // block finds nothing and has to go through all of them.
        blocks.push_back(block({0, y, 100, y + 10}, 10 + (p % 3)));
    }
    for (std::uint32_t p = 100000; p-- > 0;) {
        const float y = static_cast<float>(p) * 12;
        for (int k = 0; k < 10; ++k)
            glyphs.push_back({"x", {static_cast<float>(k) * 6, y, static_cast<float>(k) * 6 + 5, y + 10}, p});
    }
    const PageText t = page_of(glyphs);
    const auto copy = copy_with_blocks(t, all(t), blocks, false);
    EXPECT_TRUE(copy.styles_incomplete);
    EXPECT_GT(copy.clip.paragraphs.size(), 1u);
}

TEST(BlockLocator, FindsWhatTestingEveryBlockFinds) {
    // The smallest block holding the point, the first of equal areas, with
    // the half-unit margin: the walk's own test over every block.
    auto scan = [](std::span<const StyledBlock> blocks, float cx, float cy) {
        std::optional<std::size_t> best;
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            const auto& r = blocks[b].rect;
            // The negated form rejects a block or point with a NaN, the same outcome the locator
            // must give.
            if (!(r[0] - 0.5f <= cx && cx <= r[2] + 0.5f && r[1] - 0.5f <= cy && cy <= r[3] + 0.5f)) continue;
            const auto area = [](const std::array<float, 4>& q) { return (q[2] - q[0]) * (q[3] - q[1]); };
            // The strict comparison keeps the earlier block when areas are equal.
            if (!best || area(r) < area(blocks[*best].rect)) best = b;
        }
        return best;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Layout {
        std::string name;
        int blocks;
        int tall_every;  // every n-th block spans the page (0: none)
        bool odd_values;
    } layouts[] = {
        {"no blocks", 0, 0, false},
        {"one block", 1, 0, false},
        {"a column of paragraphs", 60, 0, false},
        {"columns with page-high frames", 300, 7, false},
        {"every block page-high", 200, 1, false},
        {"infinite, NaN and inverted extents", 120, 11, true},
        {"many small blocks", 3000, 0, false},
    };
    // A fixed seed and unsigned wrap-around give the same layouts and points on every run, so a
    // failure can be repeated.
    std::uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xffff;
    };
    // Yields one of 1000 steps from 0 up to, but not including, the span.
    auto coord = [&](float span) { return static_cast<float>(next() % 1000) / 1000.f * span; };
    for (const auto& l : layouts) {
        std::vector<StyledBlock> blocks;
        for (int i = 0; i < l.blocks; ++i) {
            std::array<float, 4> r;
            if (l.tall_every && i % l.tall_every == 0) {
                // The right edge is at least 300 and the left edge below 300, so the frame is
                // never inverted in x. Its height covers all the ordinary blocks' tops, which puts
                // it in many bands and makes the locator reduce their number.
                r = {coord(300), -5, coord(300) + 300, 805};
            } else {
                // Heights start at 0.25, less than the half-unit margin, so some blocks are
                // reached mostly through their margins.
                const float x = coord(500), y = coord(800), w = 1 + coord(120), h = 0.25f + coord(30);
                r = {x, y, x + w, y + h};
                // Equal rectangles: the first keeps the point.
                if (i % 5 == 4) r = blocks.back().rect;
            }
            // Spoils one edge or more in six of every nine blocks. A swapped top and bottom can
            // still hold a point if the block is at most one unit high, since the margins add one.
            // The fully infinite block holds every finite point but has an infinite area, so it
            // loses to any finite block.
            if (l.odd_values) {
                switch (i % 9) {
                    case 1: r[1] = -inf; break;
                    case 2: r[3] = inf; break;
                    case 3: r[0] = nan; break;
                    case 4: r[3] = nan; break;
                    case 5: std::swap(r[1], r[3]); break;
                    case 6: r = {-inf, -inf, inf, inf}; break;
                    default: break;
                }
            }
            blocks.push_back(block(r, 10));
        }
        // The locator only views `blocks`, so the vector is complete before this line and is not
        // changed while the points are tried.
        const BlockLocator locator(blocks);
        int found = 0;
        for (int p = 0; p < 4000; ++p) {
            float cx = coord(700) - 50, cy = coord(900) - 50;
            // Points on the margins, and some odd ones.
            if (p % 7 == 0 && !blocks.empty()) {
                // Takes the left margin together with the bottom or top one, where rounding or a
                // wrong band would show first. The limits are inclusive, so an ordinary block must
                // hold such a point.
                const auto& r = blocks[next() % blocks.size()].rect;
                cx = r[0] - 0.5f;
                cy = p % 2 ? r[3] + 0.5f : r[1] - 0.5f;
            }
            // These values reach the guards in band() and at(): NaN finds nothing, and the others
            // fall into the first or last band, where an infinite block may still hold them.
            if (p == 1) cy = nan;
            if (p == 2) cy = -inf;
            if (p == 3) cy = inf;
            if (p == 4) cy = -1e30f;
            const auto want = scan(blocks, cx, cy);
            found += want.has_value();
            ASSERT_EQ(locator.at(cx, cy), want) << l.name << " at " << cx << ", " << cy;
        }
        // Guards against a layout in which both searches agree only because no point ever hits a
        // block. Layouts with one block or none are exempt.
        if (l.blocks > 1) {
            EXPECT_GT(found, 0) << l.name;
        }
    }
}

// Checks each rotation by the rectangle it should give. At 270, x becomes 792 - y and y becomes
// 612 - x, so 100 700 200 720 turns into 72 412 92 512. The last case shows a 612-wide box at
// 1224, a scale of 2, which doubles both the rectangle and the font size.
TEST(StyledBlocks, MapsRotatedPagesAndScalesSizes) {
    dovel_edit::text::blocks::TextBlock b;
    b.text = "word";
    b.font = "ABCDEF+Arial-BoldItalicMT";
    b.size = 10;
    b.box = {100, 700, 200, 720};
    dovel_edit::text::blocks::TextBlock blank = b;
    // Only white space, so this block must be dropped and a single result remain.
    blank.text = " \n";
    struct Case {
        std::uint16_t rotation;
        float width, height;
        std::array<float, 4> want;
        double size;
    };
    // Page box 0 0 612 792.
    const Case cases[] = {
        {0, 612, 792, {100, 72, 200, 92}, 10},
        {90, 792, 612, {700, 100, 720, 200}, 10},
        {180, 612, 792, {412, 700, 512, 720}, 10},
        {270, 792, 612, {72, 412, 92, 512}, 10},
        {0, 1224, 1584, {200, 144, 400, 184}, 20},  // shown at twice the size
    };
    for (const auto& c : cases) {
        dovel_render::inspect::model::PageInfo page;
        page.box = {0, 0, 612, 792};
        page.width = c.width;
        page.height = c.height;
        page.rotation = c.rotation;
        const std::vector blocks = {b, blank};
        const auto got = styled_blocks(blocks, page);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].rect, c.want) << c.rotation;
        EXPECT_DOUBLE_EQ(got[0].style.size, c.size);
        // The test sets neither flag on the block, so weight and slant have to come from the font
        // name. The family comes out without the prefix and the style suffix.
        EXPECT_TRUE(got[0].style.bold);
        EXPECT_TRUE(got[0].style.italic);
        EXPECT_EQ(got[0].style.families, (std::vector<std::string>{"Arial"}));
    }
}

// Copies the built file into the shared, read-only byte vector that Session::open is given here.
std::shared_ptr<const std::vector<std::uint8_t>> bytes_of(const std::string& s) {
    return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

// Compares the remembered families with a direct font_family call for each block, so an entry
// returned for the wrong font would show.
TEST(StyledBlocks, EachBlockNamesTheFamiliesOfItsOwnFont) {
    // Fonts that come back after others, more of them than are remembered
    // at once, and blank blocks in between.
    std::vector<dovel_edit::text::blocks::TextBlock> blocks;
    std::vector<std::string> fonts;
    for (int i = 0; i < 120; ++i) {
        // The first 40 blocks name 40 different fonts, more than the 32 kept. After that, steps of
        // 7 modulo 45 pass through all 45 numbers before one repeats, so names return after many
        // others have been met.
        const int f = i < 40 ? i : (i * 7) % 45;
        dovel_edit::text::blocks::TextBlock b;
        b.text = i % 13 == 5 ? " " : "word";
        b.font = f % 3 ? "Face" + std::to_string(f) + "-Bold" : "ABCDEF+Serif" + std::to_string(f) + "PSMT";
        b.size = 10;
        b.box = {0, 0, 10, 10};
        // Blank blocks are left out here as styled_blocks leaves them out, so index i means the
        // same block in both lists. Nine of the 120 are blank, which leaves 111.
        if (b.text != " ") fonts.push_back(b.font);
        blocks.push_back(std::move(b));
    }
    dovel_render::inspect::model::PageInfo page;
    page.box = {0, 0, 612, 792};
    page.width = 612;
    page.height = 792;
    const auto got = styled_blocks(blocks, page);
    ASSERT_EQ(got.size(), fonts.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i].style.families, dovel_export::clip::font_family(fonts[i])) << fonts[i];
}

TEST(RichCopyDocument, HeadingAndBodyAsHtml) {
    auto b = dovel_testing::PdfBuilder::helvetica_pages(
        {"BT /F2 18 Tf 72 700 Td (Title) Tj ET "
         "BT /F 12 Tf 72 650 Td (First line of) Tj 0 -14 Td (the body.) Tj ET"});
    // The page maps /F to object 3 and /F2 to object 4, defined next as Helvetica-Bold, so the
    // title's weight comes from its font.
    b.object(10, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F 3 0 R /F2 4 0 R >> >> /Contents 11 0 R >>");
    b.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>");
    session::Session s;
    auto id = s.open("r.pdf", std::nullopt, bytes_of(b.build()), std::nullopt);
    ASSERT_TRUE(id);
    const auto* doc = s.get(*id);
    dovel_render::raster::PageRenderer renderer(doc->display_bytes, doc->render_config);
    auto text = renderer.filtered_text(0, {});
    ASSERT_TRUE(text);
    auto copy = doc->rich_copy(0, *text, all(*text));
    ASSERT_TRUE(copy) << copy.error().message();
    EXPECT_FALSE(copy->styles_incomplete);
    // The title and body differ in size, so they become two paragraphs. The two body lines lie in
    // one block and join with a space.
    EXPECT_EQ(copy->html,
              "<p style=\"margin:0\"><span style=\"font-family:'Helvetica';font-size:18pt\"><strong>Title</strong>"
              "</span></p>\n"
              "<p style=\"margin:0\"><span style=\"font-family:'Helvetica';font-size:12pt\">First line of the "
              "body.</span></p>\n");
    // Past the page list: no paragraphs and complete.
    auto past = doc->rich_copy(5, *text, all(*text));
    // The glyphs are the same but no block is found for them, so each line change becomes a line
    // break and the text has no font styling.
    ASSERT_TRUE(past);
    EXPECT_FALSE(past->styles_incomplete);
    EXPECT_EQ(past->html, "<p style=\"margin:0\">Title<br>First line of<br>the body.</p>\n");
}

TEST(RichCopyDocument, WithoutAnEditorTextIsUnstyled) {
    session::Session s;
    auto id = s.open("r.pdf", std::nullopt, bytes_of(dovel_testing::PdfBuilder::minimal().build()), std::nullopt);
    ASSERT_TRUE(id);
    auto* doc = s.get(*id);
    // Without the editor the blocks cannot be read, while the page is still in the summary. That
    // is the path that reports missing styles.
    doc->editor.reset();
    doc->read_only_reason = "test";
    PageText empty;
    // Without an editor an unencrypted document copies plain text.
    auto plain = doc->rich_copy(0, empty, {});
    ASSERT_TRUE(plain);
    // The selection is empty, so no glyph was walked and no budget spent; the flag can only come
    // from the styles passed in.
    EXPECT_TRUE(plain->styles_incomplete);
}

}  // namespace
}  // namespace dovel_engine::rich_copy
