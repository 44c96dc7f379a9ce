#include <gtest/gtest.h>

#include <cmath>

#include "cos/full_save.h"
#include "edit/text/blocks.h"
#include "edit/text/rewrite.h"
#include "edit/text/session.h"
#include "edit/text/test_pages.h"
#include "testing/corpus.h"
#include "fonts/without_own_faces.h"

namespace dovel_edit::text::rewrite {
namespace {

using blocks::BlockStyle;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_edit::testing::line_texts;
using dovel_edit::testing::open_pdf;
using dovel_edit::testing::page_content;
using dovel_edit::testing::text_page;
using Document = dovel_cos::document::Document;

// Three one-line paragraphs, far apart.
constexpr const char* kThree =
    "BT /F1 10 Tf 20 250 Td (First paragraph here) Tj ET\n"
    "BT /F1 10 Tf 20 150 Td (Second one) Tj ET\n"
    "BT /F1 10 Tf 20 50 Td (Third) Tj ET";

std::vector<blocks::TextBlock> paragraphs(const Document& doc) {
    auto b = blocks::text_blocks(doc, 0);
    return b ? *b : std::vector<blocks::TextBlock>{};
}

const lines::TextLine* line_with(const std::vector<lines::TextLine>& lines, std::string_view text) {
    for (const auto& l : lines)
        if (l.text == text) return &l;
    return nullptr;
}

TEST(RewriteBlock, ReplacesTheParagraphInPlace) {
    const dovel_fonts::WithoutOwnFaces without;  // a build without Dovel's own faces
    struct Case {
        const char* name;
        std::optional<std::string> text;
        BlockStyle style;
        std::string want;            // the first paragraph's text afterwards
        const char* want_content;    // in the new content
        bool resources_written;
        std::optional<std::string> label;
    };
    BlockStyle bigger;
    bigger.size = 14;
    BlockStyle moved;
    moved.move = std::array<double, 2>{0, -20};
    BlockStyle red;
    red.colour = std::array<double, 3>{1, 0, 0};
    BlockStyle times;
    times.standard_font = blocks::RangeStyle::StandardFont{"Times", false, false};
    const Case cases[] = {
        {"shorter", "Short", {}, "Short", "(Short) Tj", false, std::nullopt},
        {"longer", "A longer replacement of the first paragraph", {}, "A longer replacement of the first paragraph",
         "Tj", false, std::nullopt},
        {"Latin outside WinAnsi", "Łódź się", {}, "Łódź się", "/DVLat", true, "Inter Type3"},
        {"Greek", "Καλημέρα κόσμε", {}, "Καλημέρα κόσμε", "/DVLat", true, "Inter Type3"},
        {"Cyrillic", "Привет мир", {}, "Привет мир", "/DVLat", true, "Inter Type3"},
        {"a size change", "Bigger", bigger, "Bigger", "/F1 14 Tf", false, std::nullopt},
        {"a move", "Moved", moved, "Moved", "0 -20 cm", false, std::nullopt},
        {"formatting only", std::nullopt, red, "First paragraph here", "1 0 0 rg", false, std::nullopt},
        {"a standard face", "Serif", times, "Serif", "/DVEdTimesRoman 10 Tf", true, std::nullopt},
    };
    for (const Case& c : cases) {
        Document doc = open_pdf(text_page(kThree).build());
        auto r = rewrite_block(doc, 0, 0, c.text, c.style);
        ASSERT_TRUE(r) << c.name << ": " << r.error().message();
        if (c.label) {
            EXPECT_EQ(r->value_or(""), *c.label) << c.name;
        }
        const std::string content = page_content(doc);
        EXPECT_NE(content.find(c.want_content), std::string::npos) << c.name << "\n" << content;
        auto after = paragraphs(doc);
        ASSERT_EQ(after.size(), 3u) << c.name << "\n" << content;
        EXPECT_EQ(after[0].text, c.want) << c.name;
        EXPECT_EQ(after[1].text, "Second one") << c.name;
        EXPECT_EQ(after[2].text, "Third") << c.name;
        EXPECT_EQ(content.find("(First paragraph here)") == std::string::npos, c.text.has_value()) << c.name;
        auto page = doc.resolve(Object::reference(3, 0));
        EXPECT_EQ(page->as_dict()->get("Resources")->as_dict()->get("Font")->as_dict()->size() > 1,
                  c.resources_written)
            << c.name;
    }
}

TEST(RewriteBlock, KeepsItsPlaceAndTheOtherParagraphs) {
    Document doc = open_pdf(text_page(kThree).build());
    const auto before = *lines::text_lines(doc, 0);
    BlockStyle moved;
    moved.move = std::array<double, 2>{0, -20};
    ASSERT_TRUE(rewrite_block(doc, 0, 0, "Moved words", moved));
    const auto after = *lines::text_lines(doc, 0);
    const auto* fresh = line_with(after, "Moved words");
    ASSERT_TRUE(fresh);
    EXPECT_NEAR(fresh->origin[0], before[0].origin[0], 0.01);
    EXPECT_NEAR(fresh->origin[1], before[0].origin[1] - 20, 0.01);
    for (const char* kept : {"Second one", "Third"}) {
        const auto* b = line_with(before, kept);
        const auto* a = line_with(after, kept);
        ASSERT_TRUE(a && b) << kept;
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(a->box[k], b->box[k], 0.5) << kept;
    }
}

TEST(RewriteBlock, RowsStayInsideTheParagraphsWidth) {
    // A long replacement wraps to the room the rows have: the paragraph's
    // box less an indented first line's indent, the one-line paragraph's
    // widening to the margin, measured with the word spacing the rows are
    // drawn with.
    struct Case {
        const char* name;
        const char* content;
        BlockStyle style;
        double right;  // no new row reaches past this; 0: the paragraph's own right edge
    };
    BlockStyle times;
    times.standard_font = blocks::RangeStyle::StandardFont{"Times", false, false};
    const Case cases[] = {
        {"an indented first line",
         "BT /F1 10 Tf 12 TL 60 250 Td (Indented first line of it) Tj -40 -12 Td (and a second line ending further on) Tj "
         "0 -12 Td (and the last line of the paragraph) Tj ET",
         {}, 0},
        {"word spacing in a standard face", "BT /F1 10 Tf 30 Tw 20 250 Td (One line) Tj ET", times, 300 - kPageMargin},
        {"word spacing in the source font", "BT /F1 10 Tf 30 Tw 20 250 Td (One line) Tj ET", {}, 300 - kPageMargin},
        {"a text matrix stretching text twice as wide", "BT /F1 10 Tf 2 0 0 1 0 0 Tm 10 250 Td (One line) Tj ET", {},
         300 - kPageMargin},
        {"a transform stretching text twice as wide", "q 2 0 0 1 0 0 cm BT /F1 10 Tf 10 250 Td (One line) Tj ET Q",
         times, 300 - kPageMargin},
    };
    const std::string text = "Several short words that take up more than one row of this small page once wrapped";
    for (const Case& c : cases) {
        Document doc = open_pdf(text_page(c.content).build());
        const auto box = paragraphs(doc).at(0).box;
        const double right = c.right == 0 ? box[2] : c.right;
        ASSERT_TRUE(rewrite_block(doc, 0, 0, text, c.style)) << c.name;
        std::size_t rows = 0;
        const auto after = lines::text_lines(doc, 0);
        ASSERT_TRUE(after) << c.name;
        for (const auto& l : *after) {
            if (l.text.find_first_not_of(' ') == std::string::npos) continue;
            ++rows;
            EXPECT_LE(l.box[2], right + 0.5) << c.name << ": " << l.text;
        }
        EXPECT_GT(rows, 1u) << c.name;
    }
}

TEST(RewriteBlock, AWordWiderThanTheRowsStaysWhole) {
    // A heading of two rows as narrow as its words: a first word made
    // longer than the rows' room is not broken between its letters (it
    // would read as two words), it runs past the room on its own row.
    // The same turned a quarter, as a page shown with /Rotate sets it.
    for (const char* content : {"BT /F1 20 Tf 24 TL 20 250 Td (Variatio) Tj T* (Ipsius) Tj ET",
                                "BT /F1 20 Tf 24 TL 0 1 -1 0 100 40 Tm (Variatio) Tj T* (Ipsius) Tj ET"}) {
        Document doc = open_pdf(text_page(content).build());
        ASSERT_EQ(paragraphs(doc).size(), 1u) << content;
        ASSERT_TRUE(rewrite_block(doc, 0, 0, "Variatiooit Ipsius", {})) << content;
        const auto after = lines::text_lines(doc, 0);
        ASSERT_TRUE(after) << content;
        std::vector<std::string> rows;
        for (const auto& l : *after)
            if (l.text.find_first_not_of(' ') != std::string::npos) rows.push_back(l.text);
        EXPECT_EQ(rows, (std::vector<std::string>{"Variatiooit", "Ipsius"})) << content << "\n" << page_content(doc);
    }
    // A word that would run off the 300-point page is broken as before,
    // so none of its letters is lost from view.
    Document doc = open_pdf(text_page("BT /F1 20 Tf 24 TL 20 250 Td (Variatio) Tj T* (Ipsius) Tj ET").build());
    ASSERT_TRUE(rewrite_block(doc, 0, 0, "Variatiooooooooooooooooooooooooooooooo Ipsius", {}));
    const auto after = lines::text_lines(doc, 0);
    ASSERT_TRUE(after);
    std::string all;
    for (const auto& l : *after) {
        EXPECT_LE(l.box[2], 301) << l.text << "\n" << page_content(doc);
        all += l.text;
    }
    EXPECT_NE(all.find("Variatioooo"), std::string::npos);
}

TEST(RewriteBlock, TurnedTextWrapsAlongItsBaseline) {
    // Text turned a quarter (as a page shown with /Rotate sets it): a
    // paragraph of two rows is as wide as its rows reach along their
    // baseline, not as its boxes are across the page.
    const char* const contents[] = {
        "BT /F1 12 Tf 0 1 -1 0 100 40 Tm (This is my second page. It will) Tj 0 -1.2 Td (have a landscape layout.) Tj "
        "ET",
        "BT /F1 1 Tf 0 12 -12 0 100 40 Tm (This is my second page. It will) Tj 0 -1.2 Td (have a landscape layout.) "
        "Tj ET",
    };
    for (const char* content : contents) {
        Document doc = open_pdf(text_page(content).build());
        ASSERT_EQ(paragraphs(doc).size(), 1u) << content;
        ASSERT_TRUE(rewrite_block(doc, 0, 0, "Thiss is my second page. It will have a landscape layout.", {})) << content;
        const auto after = lines::text_lines(doc, 0);
        ASSERT_TRUE(after) << content;
        std::size_t rows = 0;
        bool whole = false;
        for (const auto& l : *after) {
            if (l.text.find_first_not_of(' ') == std::string::npos) continue;
            ++rows;
            whole = whole || l.text.find("Thiss is my") != std::string::npos;
        }
        EXPECT_LE(rows, 3u) << content << "\n" << page_content(doc);
        EXPECT_TRUE(whole) << content << "\n" << page_content(doc);
    }
}

TEST(RewriteBlock, RowsOfSlantedTextStartBelowOneAnother) {
    // An oblique text matrix moves each row down and sideways: the rows are
    // shifted back so that they start where the first one does, and each
    // row's baseline stays straight below the previous one.
    const char* const contents[] = {
        "BT /F1 1 Tf 10 0 3 10 20 250 Tm (Slanted line) Tj ET",
        "BT /F1 1 Tf 10 0 -3 10 20 250 Tm (Slanted line) Tj ET",
        "q 1 0 0.5 1 0 0 cm BT /F1 10 Tf 20 250 Td (Slanted line) Tj ET Q",
    };
    const std::string text = "Several short words that take up more than one row of this small page once wrapped";
    for (const char* content : contents) {
        Document doc = open_pdf(text_page(content).build());
        ASSERT_TRUE(rewrite_block(doc, 0, 0, text, {})) << content;
        const auto after = lines::text_lines(doc, 0);
        ASSERT_TRUE(after) << content;
        std::vector<std::array<double, 2>> starts;
        for (const auto& l : *after)
            if (l.text.find_first_not_of(' ') != std::string::npos) starts.push_back(l.origin);
        ASSERT_GT(starts.size(), 1u) << content;
        std::sort(starts.begin(), starts.end(), [](const auto& a, const auto& b) { return a[1] > b[1]; });
        for (const auto& o : starts) EXPECT_NEAR(o[0], starts.front()[0], 0.01) << content;
    }
}

TEST(RewriteBlock, RefusesBeforeWritingAnything) {
    struct Case {
        const char* name;
        const char* content;
        std::uint64_t paragraph;
        std::optional<std::string> text;
        BlockStyle style;
        std::string want;
    };
    BlockStyle row_align;
    row_align.aligns = {255, 0};
    BlockStyle far;
    far.move = std::array<double, 2>{INFINITY, 0};
    BlockStyle nudge;
    nudge.move = std::array<double, 2>{5, 5};
    BlockStyle ranged;
    blocks::RangeStyle range;
    range.end = 1;
    ranged.ranges.push_back(range);
    BlockStyle justified = ranged;
    justified.align = 3;
    const Case cases[] = {
        {"no such paragraph", kThree, 3, "x", {}, "page 1 has no paragraph 4"},
        {"a row alignment", kThree, 0, "x", row_align, kRowAlignment},
        {"clipping text", "BT /F1 10 Tf 7 Tr 20 250 Td (clip) Tj ET", 0, "x", {}, kClipEdit},
        {"a move that can't be written", kThree, 0, "x", far, kMoveTooFar},
        {"a move in a singular space", "q 1 0 2 0 0 0 cm BT /F1 10 Tf 20 250 Td (flat) Tj ET Q", 0, "x", nudge,
         kMoveSpace},
        {"Hebrew with ranges", kThree, 0, "שלום", ranged, kHebrewStyled},
        {"styled justification", kThree, 0, "x", justified, kJustifyMixed},
        {"no font", "BT 20 250 Td (bare) Tj ET", 0, "x", {}, kParagraphNoFont},
    };
    for (const Case& c : cases) {
        Document doc = open_pdf(text_page(c.content).build());
        auto r = rewrite_block(doc, 0, c.paragraph, c.text, c.style);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), c.want) << c.name;
        EXPECT_EQ(page_content(doc), c.content) << c.name;
        EXPECT_TRUE(doc.modified_objects().empty()) << c.name;
    }
}

// A glyph its font gives no characters for (a CID font without a map to
// Unicode) is not in the paragraph's text, so setting the paragraph again
// from its text would drop it from the page: such a paragraph is refused,
// on one row as on several.
TEST(RewriteBlock, GlyphsThatReadAsNothingAreNotSetAgain) {
    // F2: a CID font with no map to Unicode.
    const auto page_of = [](std::string_view content) {
        auto b = text_page(content, "<</Font <</F1 5 0 R /F2 6 0 R>>>>");
        b.object(6, "<</Type /Font /Subtype /Type0 /BaseFont /Helvetica /Encoding /Identity-H /DescendantFonts [7 0 R]>>")
            .object(7, "<</Type /Font /Subtype /CIDFontType2 /BaseFont /Helvetica /CIDSystemInfo <</Registry (Adobe) "
                       "/Ordering (Identity) /Supplement 0>> /DW 1000>>");
        return open_pdf(b.build());
    };
    const char* const contents[] = {
        "BT /F1 10 Tf 20 250 Td (ISSUE Date) Tj /F2 10 Tf <02d6> Tj /F1 10 Tf (2019-4-25 Buyer) Tj ET",
        "BT /F1 10 Tf 20 250 Td (ISSUE Date 2019-4-25) Tj 0 -12 Td (Buyer) Tj /F2 10 Tf <02d654fe> Tj ET",
    };
    for (const char* content : contents) {
        Document doc = page_of(content);
        const auto before = paragraphs(doc);
        ASSERT_EQ(before.size(), 1u) << content;
        auto r = rewrite_block(doc, 0, 0, "ISSUE Date 2019-4-25 Seller", {});
        ASSERT_FALSE(r) << content;
        EXPECT_EQ(r.error().message(), lines::kUnreadGlyphs) << content;
        EXPECT_EQ(page_content(doc), content);
        EXPECT_TRUE(doc.modified_objects().empty()) << content;
    }
    Document doc = page_of(contents[0]);
    // A line written again whole is refused the same way; one whose changed
    // glyphs alone are written keeps the others.
    auto whole = replace_line(doc, 0, 0, "Nothing alike");
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().message(), lines::kUnreadGlyphs);
    EXPECT_TRUE(doc.modified_objects().empty());
    const std::string was = line_texts(doc).front();
    std::string now = was;
    now.replace(now.find("Buyer"), 5, "Seller");
    ASSERT_TRUE(replace_line(doc, 0, 0, now));
    EXPECT_NE(page_content(doc).find("<02d6> Tj"), std::string::npos) << page_content(doc);
    EXPECT_EQ(line_texts(doc).front(), now);
}

TEST(RewriteBlock, StyledRequestsTakeTheStyledRoad) {
    // Ranges, a line break, or a paragraph of several lines in different
    // sizes: the paragraph is written through the styled road, which marks
    // it as a paragraph (or its rows with row-break markers) and reads back.
    struct Case {
        const char* name;
        const char* content;
        std::optional<std::string> text;
        BlockStyle style;
        std::vector<std::string> want;  // the page's paragraphs afterwards
        const char* marker;             // in the new content
    };
    BlockStyle ranged;
    blocks::RangeStyle range;
    range.start = 0;
    range.end = 3;
    range.colour = std::array<double, 3>{1, 0, 0};
    ranged.ranges.push_back(range);
    BlockStyle plain_ranged;
    blocks::RangeStyle first_character;
    first_character.end = 1;
    plain_ranged.ranges.push_back(first_character);
    const char* const mixed = "BT /F1 10 Tf 20 250 Td (Big) Tj /F1 8 Tf ( small) Tj ET";
    const Case cases[] = {
        {"a coloured range", kThree, "Red words", ranged, {"Red words", "Second one", "Third"}, " rg"},
        {"an empty range style", kThree, "x", plain_ranged, {"x", "Second one", "Third"}, "/P BMC"},
        {"a line break", kThree, "two\nrows", {}, {"two\nrows", "Second one", "Third"}, "/DVHard BMC"},
        {"mixed sizes", mixed, "Big new words", {}, {"Big new words"}, "/P BMC"},
    };
    for (const Case& c : cases) {
        Document doc = open_pdf(text_page(c.content).build());
        auto r = rewrite_block(doc, 0, 0, c.text, c.style);
        ASSERT_TRUE(r) << c.name << ": " << r.error().message();
        const std::string content = page_content(doc);
        EXPECT_NE(content.find(c.marker), std::string::npos) << c.name << "\n" << content;
        std::vector<std::string> texts;
        for (const auto& p : paragraphs(doc)) texts.push_back(p.text);
        EXPECT_EQ(texts, c.want) << c.name << "\n" << content;
        dovel_edit::testing::expect_checker_passes(doc);
    }
}

TEST(RewriteBlock, SingularSpaceWithoutAMoveIsRewritten) {
    Document doc = open_pdf(text_page("q 1 0 2 0 0 0 cm BT /F1 10 Tf 20 250 Td (flat) Tj ET Q").build());
    auto r = rewrite_block(doc, 0, 0, "x", {});
    EXPECT_TRUE(r) << r.error().message();
}

TEST(RewriteBlock, KeptTextBeforeTheParagraphReopensTheTextObject) {
    // One text object: a line that stays, then the paragraph far below.
    Document doc = open_pdf(text_page("BT /F1 10 Tf 20 250 Td (Kept line) Tj 0 -200 Td (Edited) Tj ET").build());
    ASSERT_EQ(paragraphs(doc).size(), 2u);
    ASSERT_TRUE(rewrite_block(doc, 0, 1, "Rewritten", {}));
    const std::string content = page_content(doc);
    EXPECT_NE(content.find("(Kept line) Tj"), std::string::npos) << content;
    EXPECT_EQ(line_texts(doc), (std::vector<std::string>{"Kept line", "Rewritten"})) << content;
}

TEST(RewriteBlock, TextScaledInsideItsTextObjectStaysPut) {
    // Some typesetters scale the page down and their text up again inside
    // the text object: set again, the paragraph lands where it stood, in its
    // own size, on the plain road and on the styled one.
    constexpr const char* kScaled =
        "q .1 0 0 .1 0 0 cm BT /F1 1 Tf 10 0 0 10 0 0 cm 12 0 0 12 20 260 Tm (Header of the page) Tj ET Q\n"
        "q .1 0 0 .1 0 0 cm BT /F1 1 Tf 10 0 0 10 0 0 cm 10 0 0 10 20 200 Tm (The quick brown fox) Tj ET Q";
    BlockStyle ranged;
    blocks::RangeStyle range;
    range.end = 3;
    range.colour = std::array<double, 3>{1, 0, 0};
    ranged.ranges.push_back(range);
    // A picture painted over the paragraph afterwards: the new text goes on
    // top of the page, placed by the full CTM once.
    const std::string covered = std::string(kScaled) + "\nq 150 0 0 20 15 195 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q";
    const struct {
        const char* name;
        BlockStyle style;
        std::string content;
    } cases[] = {{"plain", {}, kScaled},
                 {"styled", ranged, kScaled},
                 {"plain, on top", {}, covered},
                 {"styled, on top", ranged, covered}};
    for (const auto& c : cases) {
        Document doc = open_pdf(text_page(c.content).build());
        ASSERT_TRUE(rewrite_block(doc, 0, 1, "The slow green turtle", c.style)) << c.name;
        auto lines = lines::text_lines(doc, 0);
        ASSERT_TRUE(lines) << c.name;
        const lines::TextLine* header = line_with(*lines, "Header of the page");
        ASSERT_NE(header, nullptr) << c.name;
        EXPECT_NEAR(header->size, 12, 0.01) << c.name;
        std::string text;
        double x0 = INFINITY, top = -INFINITY, size = 0;
        for (const auto& l : *lines) {
            if (&l == header) continue;
            text += l.text;
            x0 = std::min(x0, l.origin[0]);
            top = std::max(top, l.origin[1]);
            size = std::max(size, l.size);
        }
        EXPECT_EQ(text, "The slow green turtle") << c.name << "\n" << page_content(doc);
        EXPECT_NEAR(x0, 20, 0.5) << c.name;
        EXPECT_NEAR(top, 200, 0.5) << c.name;
        EXPECT_NEAR(size, 10, 0.01) << c.name;
        if (c.content != kScaled) {
            const std::string content = page_content(doc);
            ASSERT_NE(content.find("turtle"), std::string::npos) << c.name << "\n" << content;
            EXPECT_GT(content.find("turtle"), content.find(" EI")) << c.name << ": not drawn on top\n" << content;
        }
        dovel_edit::testing::expect_checker_passes(doc);
    }
}

TEST(RewriteBlock, RowsKeepTheParagraphsEdges) {
    // A paragraph of two rows set again with more words wraps inside its
    // own left and right edges, one colour or several.
    const struct {
        const char* name;
        const char* content;
    } cases[] = {
        {"one colour",
         "BT /F1 10 Tf 1 0 0 1 20 270 Tm 12 TL (The quick brown fox jumps over the) Tj T* "
         "(lazy dog, and then it runs away.) Tj ET"},
        {"a red run",
         "BT /F1 10 Tf 1 0 0 1 20 270 Tm 12 TL (The quick brown ) Tj 1 0 0 rg (fox) Tj 0 g ( jumps over the) Tj T* "
         "(lazy dog, and then it runs away.) Tj ET"},
    };
    const std::string longer = "The quick brown fox jumps over the lazy old dog, and then it runs far away from here.";
    for (const auto& c : cases) {
        Document doc = open_pdf(text_page(c.content).build());
        const auto before = paragraphs(doc);
        ASSERT_EQ(before.size(), 1u) << c.name;
        const auto box = before[0].box;
        ASSERT_TRUE(rewrite_block(doc, 0, 0, longer, {})) << c.name;
        const auto after = paragraphs(doc);
        ASSERT_EQ(after.size(), 1u) << c.name;
        EXPECT_EQ(after[0].text, longer) << c.name;
        EXPECT_GE(after[0].rows.size(), 3u) << c.name;
        EXPECT_GE(after[0].box[0], box[0] - 0.5) << c.name;
        EXPECT_LE(after[0].box[2], box[2] + 0.5) << c.name << "\n" << page_content(doc);
        dovel_edit::testing::expect_checker_passes(doc);
    }
}

TEST(RewriteBlock, SavedFilePassesTheChecker) {
    Document doc = open_pdf(text_page(kThree).build());
    ASSERT_TRUE(rewrite_block(doc, 0, 1, "Ελληνικά and more", {}));
    dovel_edit::testing::expect_checker_passes(doc);
}

// ---- the small decisions ----

TEST(ParagraphText, Normalises) {
    const std::pair<const char*, const char*> cases[] = {
        {"a\r\nb", "a\nb"}, {"a\rb\u2028c", "a\nb\nc"}, {"a\tb", "a b"},
        {"a\u00A0b", "a b"}, {"a\u3000b", "a\u3000b"},   {"plain", "plain"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(paragraph_text(in), want) << in;
}

TEST(LineLead, FromSpacingRowsLeadingOrSize) {
    Document doc = open_pdf(text_page("BT /F1 10 Tf 20 250 Td (one) Tj 0 -14 Td (two) Tj ET").build());
    const auto lines = *lines::text_lines(doc, 0);
    const std::vector<std::vector<std::size_t>> two_rows{{0}, {1}}, one_row{{0}};
    const LeadGeometry g{1, 10, 10, 0};
    EXPECT_DOUBLE_EQ(line_lead(one_row, lines, 10.0, g), 50);
    EXPECT_DOUBLE_EQ(line_lead(one_row, lines, 0.1, g), 5);
    EXPECT_NEAR(line_lead(two_rows, lines, std::nullopt, g), 14, 1e-9);
    EXPECT_NEAR(line_lead(two_rows, lines, std::nullopt, {1, 20, 10, 0}), 28, 1e-9);
    EXPECT_DOUBLE_EQ(line_lead(one_row, lines, std::nullopt, {1, 10, 10, 13}), 13);
    EXPECT_DOUBLE_EQ(line_lead(one_row, lines, std::nullopt, g), 12);
}

TEST(DrawnMovement, InTheDrawingSpace) {
    EXPECT_EQ(*drawn_movement({1, 0, 0, 1, 5, 5}, 0, 0), std::nullopt);
    EXPECT_EQ(**drawn_movement({2, 0, 0, 2, 0, 0}, 10, -4), (std::array<double, 2>{5, -2}));
    EXPECT_EQ(**drawn_movement({0, 1, -1, 0, 0, 0}, 1, 0), (std::array<double, 2>{0, -1}));
    EXPECT_EQ(drawn_movement({1, 0, 2, 0, 0, 0}, 1, 0).error().message(), kMoveSpace);
}

TEST(ShowsBeforeParagraph, CountsKeptShowsOnly) {
    const auto bytes = dovel_edit::testing::bytes_of("BT (a) Tj [(b)] TJ (c) tj ET");
    auto ops = dovel_content::parse(bytes).ops;
    EXPECT_FALSE(shows_before_paragraph(ops, 0, 0, {}));
    EXPECT_TRUE(shows_before_paragraph(ops, 0, 3, {}));
    EXPECT_FALSE(shows_before_paragraph(ops, 0, 3, {1, 2}));
    EXPECT_TRUE(shows_before_paragraph(ops, 0, 3, {1}));
    EXPECT_FALSE(shows_before_paragraph(ops, 3, 4, {}));  // "tj" is no show
    EXPECT_FALSE(shows_before_paragraph(ops, 3, 1, {}));
}

// ---- the editing session ----

TEST(TextSession, MeasuresWithoutChangingAndCommitsOnlyOnItsDocument) {
    Document doc = open_pdf(text_page(kThree).build());
    auto missing = session::TextSession::open(doc, 0, 5);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "page 1 has no paragraph 6");

    auto s = session::TextSession::open(doc, 0, 0);
    ASSERT_TRUE(s) << s.error().message();
    const auto box = s->paragraph().box;
    auto same = s->layout(s->paragraph().editor_text, {});
    ASSERT_TRUE(same);
    EXPECT_EQ(same->draft, box);
    EXPECT_FALSE(same->overflow);

    BlockStyle bigger;
    bigger.size = 20;
    auto grown = s->layout(s->paragraph().editor_text, bigger);
    ASSERT_TRUE(grown) << grown.error().message();
    ASSERT_TRUE(grown->draft);
    EXPECT_TRUE(grown->overflow);
    EXPECT_GT((*grown->draft)[3] - (*grown->draft)[1], box[3] - box[1]);
    auto shorter = s->layout("First", {});
    ASSERT_TRUE(shorter);
    ASSERT_TRUE(shorter->draft);
    EXPECT_FALSE(shorter->overflow);
    EXPECT_LT((*shorter->draft)[2], box[2]);
    EXPECT_TRUE(doc.modified_objects().empty());
    EXPECT_EQ(page_content(doc), kThree);

    // Committing after another edit refuses and changes nothing.
    Document edited = doc.clone();
    ASSERT_TRUE(replace_line(edited, 0, 2, "changed"));
    const std::string content = page_content(edited);
    auto refused = s->commit_with_limit(edited, "x", {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), session::kParagraphChanged);
    EXPECT_EQ(page_content(edited), content);

    ASSERT_TRUE(s->commit_with_limit(doc, "Committed", {}));
    EXPECT_EQ(paragraphs(doc)[0].text, "Committed");
}

TEST(TextSession, NoNewLineMeansNoDraft) {
    // An empty replacement shows no line at all.
    Document doc = open_pdf(text_page(kThree).build());
    auto s = session::TextSession::open(doc, 0, 2);
    ASSERT_TRUE(s);
    auto blank = s->layout("", {});
    ASSERT_TRUE(blank) << blank.error().message();
    EXPECT_FALSE(blank->draft);
    EXPECT_FALSE(blank->overflow);
}

// A font whose space glyph has no width: the words stay parted by gaps of
// the width the page gave them, which both readers read as spaces.
TEST(RewriteBlock, WordGapsOfAFontWithoutAWideSpace) {
    const dovel_fonts::WithoutOwnFaces without;  // a build without Dovel's own faces
    std::string widths = "0";
    for (int c = 33; c <= 122; ++c) widths += " 500";
    const std::string font = "<</Type /Font /Subtype /Type1 /BaseFont /Courier /FirstChar 32 /LastChar 122 /Widths [" +
                             widths + "] /Encoding /WinAnsiEncoding>>";
    const std::string text = "The packagingformat name is given here in the second row of text.";
    Document doc = open_pdf(text_page("BT /F1 10 Tf 20 250 Td [(The)-600(package)-600(name)-600(is)-600(given)"
                                      "-600(here)] TJ 0 -12 Td [(in)-600(the)-600(second)-600(row)-600(of)"
                                      "-600(text.)] TJ ET")
                                .object(5, font)
                                .build());
    ASSERT_TRUE(rewrite_block(doc, 0, 0, std::string_view(text), {}));
    const std::string content = page_content(doc);
    EXPECT_EQ(content.find("(The packagingformat name is) Tj"), std::string::npos) << content;
    EXPECT_NE(content.find("[-600] TJ"), std::string::npos) << content;
    std::string read;
    for (const auto& l : line_texts(doc)) read += (read.empty() ? "" : " ") + l;
    EXPECT_EQ(read, text);
    if (dovel_testing::have_tool("pdftotext")) EXPECT_EQ(dovel_edit::testing::read_by_pdftotext(doc), text);
    dovel_edit::testing::expect_checker_passes(doc);
}

// A page number drawn last into the gap of its row ("2/", ". oldal", then
// "3" between them): the paragraph reads its pieces in their order along
// the row, and set again, with its own text or a new one, draws them so,
// through a text matrix that turns or scales the row as much as upright.
TEST(RewriteBlock, RowDrawnOutOfOrderIsSetAgainInItsOrderAlongTheRow) {
    const dovel_fonts::WithoutOwnFaces without;  // a build without Dovel's own faces
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"upright", "BT /F1 10 Tf 1 0 0 1 120 180 Tm (2/) Tj ET BT /F1 10 Tf 1 0 0 1 133.9 180 Tm (. oldal) Tj ET "
                    "BT /F1 10 Tf 1 0 0 1 128.34 180 Tm (3) Tj ET"},
        {"one text object", "BT /F1 10 Tf 1 0 0 1 120 180 Tm (2/) Tj 13.9 0 Td (. oldal) Tj -5.56 0 Td (3) Tj ET"},
        {"scaled by a cm", ".1 0 0 .1 0 0 cm BT /F1 10 Tf 10 0 0 10 1200 1800 Tm (2/) Tj ET "
                           "BT /F1 10 Tf 10 0 0 10 1339 1800 Tm (. oldal) Tj ET "
                           "BT /F1 10 Tf 10 0 0 10 1283.4 1800 Tm (3) Tj ET"},
        {"turned", "BT /F1 10 Tf 0 1 -1 0 180 120 Tm (2/) Tj ET BT /F1 10 Tf 0 1 -1 0 180 133.9 Tm (. oldal) Tj ET "
                   "BT /F1 10 Tf 0 1 -1 0 180 128.34 Tm (3) Tj ET"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc = open_pdf(text_page(c.content).build());
        const auto before = paragraphs(doc);
        ASSERT_EQ(before.size(), 1u);
        EXPECT_EQ(before[0].text, "2/3. oldal");
        EXPECT_EQ(before[0].editor_text, "2/3. oldal");
        BlockStyle bigger;
        bigger.size = 12;
        ASSERT_TRUE(rewrite_block(doc, 0, 0, std::nullopt, bigger));
        ASSERT_EQ(paragraphs(doc).size(), 1u);
        EXPECT_EQ(paragraphs(doc)[0].text, "2/3. oldal");
        ASSERT_TRUE(rewrite_block(doc, 0, 0, std::string_view("2/3. oldalak"), {}));
        EXPECT_EQ(paragraphs(doc)[0].text, "2/3. oldalak");
        if (dovel_testing::have_tool("pdftotext"))
            EXPECT_EQ(dovel_edit::testing::read_by_pdftotext(doc), "2/3. oldalak");
        dovel_edit::testing::expect_checker_passes(doc);
    }
}

}  // namespace
}  // namespace dovel_edit::text::rewrite
