/*
 * Checks how page text is grouped into paragraphs, and how an edited paragraph's words are matched
 * back to the drawn lines they came from. Tests of reading build a small PDF in memory and open
 * it, while tests of the rules alone fill TextLine or TextBlock values by hand and skip parsing.
 * Row wrapping, line break offsets, bidirectional order, Indic vowel order and centring are
 * checked directly on strings and boxes. Many tests are tables whose failure message names the
 * row, and no state is carried from one test to the next.
 */
#include "edit/text/blocks.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <map>

#include "edit/linebreak.h"
#include "edit/test_util.h"
#include "edit/text/bidi.h"
#include "edit/text/grouping.h"
#include "edit/text/indic.h"
#include "testing/pdf_builder.h"

namespace dovel_edit::text::blocks {
namespace {

using dovel_edit::testing::flate;
using dovel_edit::testing::open_pdf;
using dovel_testing::PdfBuilder;

// The objects refer to each other by number, so the numbers must stay in step: the page draws
// stream 4 and finds its fonts in 5 and 6. Content passed in can therefore select /F1 (regular) or
// /F2 (bold) and nothing else. Returning the builder rather than bytes lets a test replace an
// object before building.
PdfBuilder text_page(std::string_view content) {
    PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
        .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R /Resources "
                   "<</Font <</F1 5 0 R /F2 6 0 R>>>>>>")
        .stream(4, "", content)
        .object(5, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>")
        .object(6, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold>>");
    return b;
}

// Uses EXPECT rather than ASSERT because an ASSERT can't be used in a function that returns a
// value. After a failed read the caller gets an empty list, so its own comparison still runs.
std::vector<TextBlock> blocks_of(std::string_view content) {
    auto doc = open_pdf(text_page(content).build());
    auto got = text_blocks(doc, 0);
    EXPECT_TRUE(got) << got.error().message();
    return got ? std::move(*got) : std::vector<TextBlock>{};
}

std::vector<std::string> texts(const std::vector<TextBlock>& blocks) {
    std::vector<std::string> out;
    for (const auto& b : blocks) out.push_back(b.text);
    return out;
}

TEST(GroupLayout, LinesIntoParagraphs) {
    struct Case {
        const char* name;
        const char* content;
        std::vector<std::string> want;
    };
    // Baselines decide most rows. In the gap case T* steps 14 down from 700 to 686, then Td drops
    // 40 to 646 and T* goes on to 632, so the larger step splits two paragraphs. In the bottom-up
    // case the text at 686 is drawn before the text at 700, yet is read second. In the touching
    // case "touch" at 12 points ends near x 101.4 and "ing" starts at 100.5, so no space is put
    // between them.
    const Case cases[] = {
        {"rows of one paragraph", "BT /F1 12 Tf 14 TL 72 700 Td (one) Tj T* (two) Tj T* (three) Tj ET", {"one two three"}},
        {"a gap between paragraphs",
         "BT /F1 12 Tf 14 TL 72 700 Td (one) Tj T* (two) Tj 0 -40 Td (three) Tj T* (four) Tj ET", {"one two", "three four"}},
        {"two columns",
         "BT /F1 12 Tf 14 TL 72 700 Td (left) Tj T* (side) Tj ET BT /F1 12 Tf 14 TL 300 700 Td (right) Tj T* (side) Tj ET",
         {"left side", "right side"}},
        {"heading above text",
         "BT /F1 24 Tf 72 720 Td (Title) Tj ET BT /F1 12 Tf 14 TL 72 700 Td (body) Tj T* (text) Tj ET",
         {"Title", "body text"}},
        {"bold word inside a row",
         "BT /F1 12 Tf 72 700 Td (a ) Tj /F2 12 Tf (bold) Tj /F1 12 Tf ( word) Tj ET", {"a bold word"}},
        {"drawn bottom up", "BT /F1 12 Tf 72 686 Td (second) Tj 0 14 Td (first) Tj ET", {"first second"}},
        {"markers stand for their breaks",
         "BT /F1 12 Tf 72 700 Td (wrapped) Tj /DVSoft <</N 2>> BDC EMC 0 -14 Td (row) Tj "
         "/DVHard BMC EMC 0 -14 Td (new) Tj ET",
         {"wrapped  row\nnew"}},
        {"blank lines left out", "BT /F1 12 Tf 72 700 Td (   ) Tj 0 -14 Td (text) Tj ET", {"text"}},
        {"a line laid over the middle of another",
         "BT /F1 12 Tf 72 700 Td (a long line of body text) Tj ET BT /F1 12 Tf 100 700 Td (Overlay) Tj ET",
         {"a long line of body text Overlay"}},
        {"a line touching the one before", "BT /F1 12 Tf 72 700 Td (touch) Tj ET BT /F1 12 Tf 100.5 700 Td (ing) Tj ET",
         {"touching"}},
        {"no text", "0 0 m 1 1 l S", {}},
    };
    // The page is built and read anew for each row. A page without text must give an empty list,
    // not an error.
    for (const Case& c : cases) EXPECT_EQ(texts(blocks_of(c.content)), c.want) << c.name;
}

TEST(GroupLayout, FieldsOfAParagraph) {
    auto blocks = blocks_of("1 0 0 rg BT /F1 12 Tf 14 TL 72 700 Td (one ) Tj /F2 12 Tf (two) Tj /F1 12 Tf T* (three) Tj ET");
    ASSERT_EQ(blocks.size(), 1u);
    const TextBlock& b = blocks[0];
    EXPECT_EQ(b.text, "one two three");
    // Differs from text only where a row ends: the space at offset 7 is a line feed here, so
    // offsets agree between the two strings.
    EXPECT_EQ(b.editor_text, "one two\nthree");
    EXPECT_EQ(b.lines, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(b.rows, (std::vector<std::vector<std::size_t>>{{0, 1}, {2}}));
    // Spans are half-open byte ranges of text followed by a line index. "one " keeps its own
    // trailing space (0 to 4), while the space put in at offset 7 to join the rows belongs to no
    // span.
    EXPECT_EQ(b.spans, (std::vector<Span>{{0, 4, 0}, {4, 7, 1}, {8, 13, 2}}));
    EXPECT_EQ(b.font, "Helvetica");
    EXPECT_EQ(b.font_resource, "F1");
    EXPECT_DOUBLE_EQ(b.size, 12);
    EXPECT_EQ(b.colour, (std::array<double, 3>{1, 0, 0}));
    EXPECT_TRUE(b.reveal);
    EXPECT_FALSE(b.invisible);
    EXPECT_NEAR(b.box[0], 72, 1e-9);
    // The box must reach past both baselines, below 686 for descenders and above 700 for the
    // height of the letters, so the exact font metrics are not pinned.
    EXPECT_LT(b.box[1], 686);
    EXPECT_GT(b.box[3], 700);
    EXPECT_DOUBLE_EQ(b.angle, 0);
}

TEST(GroupLayout, RightToLeftRowsReadFromTheRight) {
    std::vector<lines::TextLine> lines(2);
    lines[0].text = "\xD7\x90\xD7\x91";  // אב
    lines[0].box = {100, 0, 120, 10};
    lines[0].origin = {100, 0};
    lines[0].size = 10;
    // Copying the first line keeps size and the remaining fields equal, so text and position are
    // all that tell the two apart.
    lines[1] = lines[0];
    lines[1].text = "\xD7\x92\xD7\x93";  // גד
    lines[1].box = {125, 0, 145, 10};
    lines[1].origin = {125, 0};
    auto blocks = group_layout(lines, true);
    ASSERT_EQ(blocks.size(), 1u);
    // The pieces share a baseline and stand 5 units apart, 100 to 120 and 125 to 145. Read as
    // Hebrew the right-hand piece comes first, hence index 1 before 0.
    EXPECT_EQ(blocks[0].lines, (std::vector<std::size_t>{1, 0}));
}

TEST(GroupLayout, AParagraphLooksLikeItsLongestLine) {
    // Three rows of one paragraph drawn from the bottom up, so that reading
    // order (top first) runs against the drawing order.
    struct Case {
        const char* name;
        std::array<const char*, 3> texts;  // drawn bottom to top
        const char* font;
    };
    const Case cases[] = {
        {"the first line read is the longest", {"ab", "abc", "abcdef"}, "F2"},
        {"a later line is the longest", {"abcdef", "abc", "ab"}, "F0"},
        {"two later lines tie: the earliest drawn", {"abcdef", "uvwxyz", "ab"}, "F0"},
        {"the first line read ties with a later one", {"abcdef", "abc", "uvwxyz"}, "F2"},
        {"all three equal", {"abc", "def", "ghi"}, "F2"},
    };
    for (const Case& c : cases) {
        std::vector<lines::TextLine> lines(3);
        for (std::size_t i = 0; i < 3; ++i) {
            // Baselines are 0, 14 and 28, so a higher index is higher on the page.
            const double y = 14.0 * static_cast<double>(i);
            lines[i].text = c.texts[i];
            // Six units a character makes the box width follow the text length. The boxes are 12
            // tall and leave a gap of 2 between rows, close enough to stay one paragraph.
            lines[i].box = {72, y - 3, 72 + 6.0 * static_cast<double>(lines[i].text.size()), y + 9};
            lines[i].origin = {72, y};
            lines[i].size = 12;
            // The font name carries the line's index, so the paragraph's font tells which line its
            // look was taken from.
            lines[i].font_name = "F" + std::to_string(i);
        }
        const auto blocks = group_layout(lines, true);
        ASSERT_EQ(blocks.size(), 1u) << c.name;
        EXPECT_EQ(blocks[0].lines, (std::vector<std::size_t>{2, 1, 0})) << c.name;
        EXPECT_EQ(blocks[0].font, c.font) << c.name;
    }
}

TEST(ReadingBlocks, DamagedContentIsAnError) {
    PdfBuilder b = text_page("");
    // Defines object 4 again with its compressed data cut to 12 bytes, so decoding ends early.
    // This must surface as an error and not as a page with less text.
    b.stream(4, "/Filter /FlateDecode", flate("BT /F1 12 Tf 72 700 Td (text) Tj ET").substr(0, 12));
    auto doc = open_pdf(b.build());
    auto got = reading_blocks_checked(doc, 0);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), kIncomplete);
    auto sound = open_pdf(text_page("BT /F1 12 Tf 72 700 Td (text) Tj ET").build());
    auto read = reading_blocks_checked(sound, 0);
    ASSERT_TRUE(read);
    EXPECT_EQ(texts(read->blocks), std::vector<std::string>{"text"});
    EXPECT_FALSE(read->truncated);
    // Page arguments count from zero while the message counts from one, so index 1 is reported as
    // page 2.
    EXPECT_EQ(reading_blocks_checked(sound, 1).error().message(), "page 2 does not exist");
}

// The fields of a paragraph its look is taken from, as text (a zero's sign
// shows).
std::string look_fields(const TextBlock& b) {
    // The default format writes the shortest digits that read back to the same double, so equal
    // strings mean equal values with no tolerance. Lines are included as well, which makes a
    // different grouping show up even when the text is the same.
    return fmt::format("{}|{}|{} {} {} {}|{}|{}|{} {}|{} {} {}|{} {}", b.text, fmt::join(b.lines, ","), b.box[0],
                       b.box[1], b.box[2], b.box[3], b.font, b.size, b.bold, b.italic, b.colour[0], b.colour[1],
                       b.colour[2], b.reveal, b.invisible);
}

// Holds two routes to the same answer: group_layout over the lines of page_lines, and
// reading_blocks_checked on the same page. A change to the grouping or to the choice of look has
// to reach both, or this test fails.
TEST(ReadingBlocks, GiveTheGroupingsTextAndLookOfEachParagraph) {
    const char* const cases[] = {
        // A bold heading, then a paragraph whose longest line (its look) is
        // neither its first nor in its first line's font.
        "BT /F2 16 Tf 72 700 Td (Heading) Tj ET BT /F1 10 Tf 72 670 Td (short) Tj 0 -12 Td "
        "/F2 10 Tf (a much longer second line) Tj 0 -12 Td /F1 10 Tf (third line) Tj ET",
        // Two columns of two rows, coloured, one row of two shows with a gap.
        "BT /F1 10 Tf 0 0 1 rg 72 600 Td (left one) Tj 0 -12 Td (left two) Tj ET "
        "BT /F1 10 Tf 1 0 0 rg 320 600 Td (right one) Tj 0 -12 Td (right) Tj 40 0 Td (two) Tj ET",
        // Invisible text over visible text, and turned and mirrored text.
        "BT 3 Tr /F1 12 Tf 72 500 Td (hidden words) Tj ET BT /F1 12 Tf 72 480 Td (shown) Tj ET "
        "BT /F1 12 Tf 0 1 -1 0 300 300 Tm (turned) Tj ET BT /F1 12 Tf -1 0 0 1 500 200 Tm (mirrored) Tj ET",
        // Blank lines, lines of spaces only and empty shows.
        "BT /F1 10 Tf 72 400 Td ( ) Tj 0 -12 Td () Tj 0 -12 Td (x) Tj ( ) Tj 0 -12 Td (  y) Tj ET",
        "",
    };
    for (const char* content : cases) {
        auto doc = open_pdf(text_page(content).build());
        auto page = lines::page_dict(doc, 0);
        ASSERT_TRUE(page);
        auto full = lines::page_lines(doc, *page, true, false);
        ASSERT_TRUE(full) << content;
        std::vector<std::string> want, got;
        for (const TextBlock& b : group_layout(full->lines, true)) want.push_back(look_fields(b));
        auto read = reading_blocks_checked(doc, 0);
        ASSERT_TRUE(read) << content;
        for (const TextBlock& b : read->blocks) {
            got.push_back(look_fields(b));
            // The reading route leaves these fields empty, so code that needs rows or spans for an
            // edit can't take its blocks from there.
            EXPECT_TRUE(b.editor_text.empty() && b.rows.empty() && b.spans.empty() && b.font_resource.empty())
                << content;
        }
        // Comparing whole lists also pins the number of paragraphs and their order. For the empty
        // page both lists must be empty.
        EXPECT_EQ(got, want) << content;
    }
}
// The hint is tried first and settles which of two identical paragraphs is meant: blocks 1 and 2
// both match, and hint 2 gives 2. When the hinted block does not match, or the hint is past the
// end, the first match from the start is taken, so hints 0 and 99 give 1.
TEST(BlockKey, FindsByHintThenInOrder) {
    std::vector<TextBlock> blocks(3);
    blocks[0].text = "a";
    blocks[1].text = "b";
    blocks[2].text = "b";
    blocks[1].box = {0, 0, 10, 10};
    blocks[2].box = {0, 0, 10, 10};
    const BlockKey key{"b", {0, 0, 10, 10}};
    EXPECT_EQ(key.find(blocks, 2), std::optional<std::size_t>(2));
    EXPECT_EQ(key.find(blocks, 0), std::optional<std::size_t>(1));
    EXPECT_EQ(key.find(blocks, 99), std::optional<std::size_t>(1));
    // Each box edge may differ by up to 0.01. A shift of 0.01 still matches and 0.0101 does not,
    // while the text has to be equal to the last space.
    EXPECT_EQ((BlockKey{"b", {0.01, 0, 10, 9.99}}).find(blocks, 0), std::optional<std::size_t>(1));
    EXPECT_EQ((BlockKey{"b", {0.0101, 0, 10, 10}}).find(blocks, 0), std::nullopt);
    EXPECT_EQ((BlockKey{"b ", {0, 0, 10, 10}}).find(blocks, 0), std::nullopt);
    // No comparison with NaN holds, so block 1 stops matching even as the hint and the search
    // moves on to block 2.
    blocks[1].box[0] = NAN;
    EXPECT_EQ(key.find(blocks, 1), std::optional<std::size_t>(2));
}

TEST(BlockOverlapping, PicksTheLargestOverlap) {
    std::vector<TextBlock> blocks(2);
    blocks[0].box = {0, 0, 100, 20};
    blocks[1].box = {0, 30, 100, 50};
    // This box misses block 0, which ends at 20, and covers 10 by 15 of block 1. The next one
    // covers 150 units of block 0 (5 to 20) against 50 of block 1 (30 to 35), so block 0 wins.
    // Without any overlap there is no answer, not a nearest block.
    EXPECT_EQ(block_overlapping(blocks, {10, 25, 20, 45}), std::optional<std::size_t>(1));
    EXPECT_EQ(block_overlapping(blocks, {10, 5, 20, 35}), std::optional<std::size_t>(0));
    EXPECT_EQ(block_overlapping(blocks, {200, 200, 300, 300}), std::nullopt);
    EXPECT_EQ(block_overlapping(blocks, {20, 10, 10, 5}), std::optional<std::size_t>(0));  // corners either way
}

// Makes one word of each byte, so the tables can write word lists as short ASCII strings.
std::vector<std::string> split(std::string_view s) {
    std::vector<std::string> out;
    for (char c : s) out.emplace_back(1, c);
    return out;
}

TEST(KeptWords, PairsByShortestEdit) {
    using Pairing = std::vector<std::optional<std::size_t>>;
    struct Case {
        const char* old_words;
        const char* new_words;
        std::optional<Pairing> want;
    };
    const std::optional<std::size_t> none;
    // The result has one entry for each old word: the index of the new word it is paired with, or
    // none. For "abc" to "abxc" the inserted x moves c from 2 to 3, giving 0, 1, 3. An empty old
    // list gives an empty pairing, which is still a result and not a refusal.
    const Case cases[] = {
        {"abc", "abc", Pairing{0, 1, 2}},
        {"abc", "axc", Pairing{0, none, 2}},
        {"abc", "abxc", Pairing{0, 1, 3}},
        {"abc", "", Pairing{none, none, none}},
        {"", "abc", Pairing{}},
    };
    for (const Case& c : cases) {
        auto got = kept_words(split(c.old_words), split(c.new_words));
        ASSERT_TRUE(got) << c.old_words;
        EXPECT_EQ(*got, *c.want) << c.old_words << " → " << c.new_words;
        // Every pairing keeps equal words in order.
        std::optional<std::size_t> last;
        for (std::size_t i = 0; i < got->size(); ++i)
            if ((*got)[i]) {
                // Paired words must be equal, and the new indices must strictly rise, so no two
                // old words share a new one and no pair crosses another.
                EXPECT_EQ(std::string(1, c.old_words[i]), std::string(1, c.new_words[*(*got)[i]]));
                if (last) {
                    EXPECT_LT(*last, *(*got)[i]);
                }
                last = (*got)[i];
            }
    }
    // The longest common part of abcabba and cbabac has four words.
    auto longest = kept_words(split("abcabba"), split("cbabac"));
    ASSERT_TRUE(longest);
    // Several pairings of four words exist, so the count is checked and not which words were
    // chosen.
    EXPECT_EQ(std::count_if(longest->begin(), longest->end(), [](const auto& k) { return k.has_value(); }), 4);
    // 64 edits are searched; 65 are past the bound.
    std::vector<std::string> a(32, "x"), b(32, "y"), c(33, "y");
    EXPECT_TRUE(kept_words(a, b));
    EXPECT_FALSE(kept_words(a, c));
}

// Words drawn in pieces on lines of their own (a raised letter, a capital
// set apart) keep each piece on its line; changed words take the lines of
// the words they stand for one for one where as many stand between kept
// words; two words swapped across lines stay on their lines word for word.
TEST(TextBlock, EditedSpansKeepPiecesAndSwapsOnTheirLines) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<Span> spans;
        std::string replacement;
        std::optional<std::vector<Span>> edited;  // unchecked where the kept words could pair either way
        std::optional<std::vector<Span>> word_for_word;
    };
    const Case cases[] = {
        // "bibT" ends line 0, a raised "E" is line 1, "X" line 2.
        {"raised letters stay on their lines", "It is bibT EX here", {{0, 10, 0}, {11, 12, 1}, {12, 13, 2}, {14, 18, 3}},
         "is It bibT EX here", std::vector<Span>{{0, 11, 0}, {11, 12, 1}, {12, 14, 2}, {14, 18, 3}},
         std::vector<Span>{{0, 11, 0}, {11, 12, 1}, {12, 14, 2}, {14, 18, 3}}},
        // "G" and "O" set apart on lines 0 and 1, the rest on line 2.
        {"a word in two pieces kept", "GO is new", {{0, 1, 0}, {1, 2, 1}, {3, 9, 2}}, "GO was new",
         std::vector<Span>{{0, 1, 0}, {1, 3, 1}, {3, 10, 2}}, std::vector<Span>{{0, 1, 0}, {1, 3, 1}, {3, 10, 2}}},
        // The last word of line 0 and the first of line 1 swapped.
        {"swapped across lines", "AWAY again1 AWAY again2", {{0, 11, 0}, {12, 23, 1}}, "AWAY AWAY again1 again2",
         std::nullopt, std::vector<Span>{{0, 10, 0}, {10, 23, 1}}},
        {"one word for one across a line end", "ab cd ef", {{0, 5, 0}, {6, 8, 1}}, "ab xy ef",
         std::vector<Span>{{0, 6, 0}, {6, 8, 1}}, std::vector<Span>{{0, 6, 0}, {6, 8, 1}}},
        {"as many words needed word for word", "ab cd ef", {{0, 5, 0}, {6, 8, 1}}, "ab cd", std::vector<Span>{{0, 5, 0}}, std::nullopt},
    };
    for (const auto& c : cases) {
        TextBlock b;
        b.text = c.text;
        b.spans = c.spans;
        // An empty optional means different things in the two columns: here it skips the check,
        // while for word_for_word_spans it is the expected answer, given when the number of words
        // differs.
        if (c.edited) EXPECT_EQ(b.edited_spans(c.replacement), *c.edited) << c.name;
        EXPECT_EQ(b.word_for_word_spans(c.replacement), c.word_for_word) << c.name;
    }
}

TEST(TextBlock, SameWordsEditedSpansAndReplaced) {
    TextBlock b;
    b.text = "hello old world";
    b.spans = {{0, 9, 0}, {10, 15, 1}};
    // Words are compared without regard to the white space between them, so a doubled space or a
    // line feed is no change, but a missing word is.
    EXPECT_TRUE(b.same_words("hello  old\nworld"));
    EXPECT_FALSE(b.same_words("hello world"));
    EXPECT_EQ(b.edited_spans("hello new world"), (std::vector<Span>{{0, 10, 0}, {10, 15, 1}}));
    EXPECT_EQ(b.edited_spans("brand new"), (std::vector<Span>{{0, 9, 0}}));
    EXPECT_EQ(b.edited_spans("world hello"), (std::vector<Span>{{0, 11, 1}}));
    EXPECT_EQ(b.edited_spans("hello \xC3\xA9 world"), (std::vector<Span>{{0, 9, 0}, {9, 14, 1}}));

    // Ranges are half-open byte offsets into text, so 6 to 9 is "old".
    const std::pair<std::size_t, std::size_t> one[] = {{6, 9}};
    auto r = b.replaced(one, "new");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, "hello new world");
    EXPECT_EQ(r->spans, (std::vector<Span>{{0, 10, 0}, {10, 15, 1}}));
    const std::pair<std::size_t, std::size_t> into_second[] = {{10, 15}};
    EXPECT_EQ(b.replaced(into_second, "earth")->spans, (std::vector<Span>{{0, 10, 0}, {10, 15, 1}}));
    // Ranges have to come in text order, and must end within the text: 16 is one past the 15 bytes
    // of "hello old world". Either fault gives no result instead of a partial edit.
    const std::pair<std::size_t, std::size_t> out_of_order[] = {{6, 9}, {0, 2}};
    EXPECT_FALSE(b.replaced(out_of_order, "x"));
    const std::pair<std::size_t, std::size_t> past_end[] = {{6, 16}};
    EXPECT_FALSE(b.replaced(past_end, "x"));
    TextBlock accented;
    accented.text = "\xC3\xA9t\xC3\xA9";
    accented.spans = {{0, 5, 0}};
    // The first letter takes bytes 0 and 1, so a range starting at 1 would cut it in half and
    // leave invalid UTF-8.
    const std::pair<std::size_t, std::size_t> inside_char[] = {{1, 3}};
    EXPECT_FALSE(accented.replaced(inside_char, "x"));

    // Text between two lines' spans, and after the last, goes with the line
    // before it; in a block of many lines every piece keeps its own line.
    TextBlock gaps;
    gaps.text = "ab cd ef";
    gaps.spans = {{0, 2, 4}, {3, 5, 5}, {6, 7, 6}};
    // Replaces the two spaces between spans and the final f, which lies after the last span's end
    // at 7. The result "ab_cd_e_" gives each underscore to the line on its left.
    const std::pair<std::size_t, std::size_t> each[] = {{2, 3}, {5, 6}, {7, 8}};
    EXPECT_EQ(gaps.replaced(each, "_")->spans, (std::vector<Span>{{0, 3, 4}, {3, 6, 5}, {6, 8, 6}}));
    TextBlock many;
    std::vector<Span> want;
    for (std::size_t i = 0; i < 5000; ++i) {
        // Each piece is a digit and a space, two bytes, with the span on the digit alone. One
        // digit in ten is a 1, and those are the ones replaced.
        many.text += i % 10 == 1 ? "1 " : "0 ";
        many.spans.push_back({2 * i, 2 * i + 1, i});
        // Each expected span starts where the one before ended. A piece with its digit replaced by
        // "bb" is 3 bytes with its space, the others are 2.
        want.push_back({i == 0 ? 0 : want.back().end, 0, i});
        want.back().end = want.back().start + (i % 10 == 1 ? 3 : 2);
    }
    std::vector<std::pair<std::size_t, std::size_t>> ones;
    for (std::size_t i = 1; i < 5000; i += 10) ones.push_back({2 * i, 2 * i + 1});
    auto r_many = many.replaced(ones, "bb");
    ASSERT_TRUE(r_many);
    EXPECT_EQ(r_many->spans, want);
    // Spans out of text order are read as they stand.
    TextBlock unordered;
    unordered.text = "ab cd";
    unordered.spans = {{3, 5, 1}, {0, 2, 0}};
    const std::pair<std::size_t, std::size_t> first[] = {{0, 2}};
    EXPECT_EQ(unordered.replaced(first, "xyz")->spans, (std::vector<Span>{{0, 4, 0}, {4, 6, 1}}));
}

// Stands in for a font's metrics so that the expected rows can be worked out by hand. Characters
// missing from the table are 10 wide.
struct Widths {
    std::map<char, double> width;
    double of(std::string_view text) const {
        double w = 0;
        // UTF-8 continuation bytes (10xxxxxx) add nothing, so a three-byte ideograph is 10 wide
        // and not 30.
        for (char c : text)
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) w += width.contains(c) ? width.at(c) : 10;
        return w;
    }
};

TEST(Wrap, RowsWithinTheWidth) {
    const Widths m{{{' ', 5}, {'i', 4}}};
    struct Case {
        const char* name;
        const char* text;
        double width;
        std::vector<Row> want;
    };
    // The flag in a row is true when wrapping started it and false at the start of the text or
    // after a line feed; the number counts the spaces dropped at that break. "ab cd" is 20 + 5 +
    // 20 = 45, too wide for 30, so it breaks and drops one space. "iiii iii" is 7 × 4 + 5 = 33 and
    // fits a width of exactly 33. Keeping the flag and the count lets a wrapped break be told from
    // a typed one.
    const Case cases[] = {
        {"fits", "ab cd", 100, {{"ab cd", false, 0}}},
        {"breaks at a space", "ab cd", 30, {{"ab", false, 0}, {"cd", true, 1}}},
        {"two spaces removed", "ab  cd", 30, {{"ab", false, 0}, {"cd", true, 2}}},
        {"widths of the table", "iiii iii", 33, {{"iiii iii", false, 0}}},
        {"line feed", "ab\ncd", 100, {{"ab", false, 0}, {"cd", false, 0}}},
        {"empty paragraph", "ab\n\ncd", 100, {{"ab", false, 0}, {"", false, 0}, {"cd", false, 0}}},
        {"long word broken", "abcdefg", 30, {{"abc", false, 0}, {"def", true, 0}, {"g", true, 0}}},
        {"ideographs break between them", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 25,
         {{"\xE6\x97\xA5\xE6\x9C\xAC", false, 0}, {"\xE8\xAA\x9E", true, 0}}},
        {"leading spaces kept", "  ab", 100, {{"  ab", false, 0}}},
    };
    for (const Case& c : cases) EXPECT_EQ(wrap(c.text, c.width, m), c.want) << c.name;
    // Any row but one holding a single broken character fits.
    for (const Row& r : wrap("the quick brown fox jumps over the lazy dog", 60, m)) EXPECT_LE(m.of(r.text), 60) << r.text;
}

TEST(LineBreak, Opportunities) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::size_t> want;
    };
    // Results are byte offsets, so three-byte characters give multiples of 3. Breaks at spaces are
    // not reported, which is why two Latin words give none. Some characters may not start a row,
    // such as a full stop, a closing bracket, the prolonged sound mark and small kana, and an
    // opening bracket may not end one. So the bracketed pair breaks only at 6, between its two
    // ideographs.
    const Case cases[] = {
        {"latin words", "two words", {}},
        {"ideographs", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", {3, 6}},
        {"no break before full stop", "\xE6\x97\xA5\xE6\x9C\xAC\xE3\x80\x82", {3}},
        {"brackets", "\xE3\x80\x8C\xE6\x97\xA5\xE6\x9C\xAC\xE3\x80\x8D", {6}},
        {"ideograph then latin", "\xE6\x97\xA5\xE6\x9C\xAC" "A", {3, 6}},
        {"latin then ideograph", "A\xE6\x97\xA5", {1}},
        {"prolonged sound mark", "\xE3\x82\xAB\xE3\x83\xBC\xE3\x83\x89", {6}},
        {"small kana", "\xE3\x82\xAD\xE3\x83\x83\xE3\x83\x88", {6}},
        {"one character", "\xE6\x97\xA5", {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(linebreak::breaks(c.text), c.want) << c.name;
}

TEST(LineBreak, ThaiWordsKeepTheirMarks) {
    // สวัสดีครับ: a greeting of two words.
    const std::string thai = "\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5"
                             "\xE0\xB8\x84\xE0\xB8\xA3\xE0\xB8\xB1\xE0\xB8\x9A";
    const auto got = linebreak::breaks(thai);
    // Thai is written without spaces between words, so at least one break has to be found here.
    // Where it falls is left open, within the limits checked below.
    ASSERT_FALSE(got.empty());
    for (std::size_t at : got) {
        ASSERT_GT(at, 0u);
        ASSERT_LT(at, thai.size());
        EXPECT_EQ(at % 3, 0u);  // three-byte characters: every offset on a boundary
        // Joins the last two bytes of the character after the break. U+0E30 is E0 B8 B0 in UTF-8,
        // so it compares as 0xB8B0.
        const unsigned next = (static_cast<unsigned char>(thai[at + 1]) << 8) | static_cast<unsigned char>(thai[at + 2]);
        // Never before a vowel sign or tone mark (U+0E30..U+0E3A, U+0E45..U+0E4E).
        EXPECT_FALSE(next >= 0xB8B0 && next <= 0xB8BA) << at;
    }
    // The first 18 bytes are six Thai characters, so a break at 18 is between the scripts and a
    // larger offset would split "abc".
    const std::string mixed = thai.substr(0, 18) + "abc";
    for (std::size_t at : linebreak::breaks(mixed)) EXPECT_LE(at, 18u);
}

TEST(Bidi, DirectionAndOrder) {
    const std::string hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";  // שלום
    const std::string reversed = "\xD7\x9D\xD7\x95\xD7\x9C\xD7\xA9";
    EXPECT_TRUE(bidi::rtl_base(hebrew));
    // Five Latin letters against four Hebrew ones read left to right, while two against the same
    // four read right to left below, although Latin comes first in both. The first letter
    // therefore does not decide, and text without letters is not right to left.
    EXPECT_FALSE(bidi::rtl_base("abcde " + hebrew));
    EXPECT_FALSE(bidi::rtl_base("123"));
    EXPECT_FALSE(bidi::rtl_base(""));
    EXPECT_TRUE(bidi::rtl_base("ab 12 " + hebrew));
    // Right-to-left letters outside Hebrew and Arabic: Samaritan (U+0800)
    // and Cypriot (U+10800), after ASCII.
    EXPECT_TRUE(bidi::rtl_base("a \xE0\xA0\x80\xE0\xA0\x81"));
    EXPECT_TRUE(bidi::rtl_base("a \xF0\x90\xA0\x80\xF0\x90\xA0\x81"));
    EXPECT_EQ(bidi::to_visual(hebrew), reversed);
    EXPECT_EQ(bidi::to_logical(reversed), hebrew);
    // Only the Hebrew run is reversed; the Latin word before it keeps its place and order.
    EXPECT_EQ(bidi::to_visual("abcde " + hebrew), "abcde " + reversed);
    EXPECT_EQ(bidi::to_logical(bidi::to_visual(hebrew + " 12")), hebrew + " 12");
    EXPECT_EQ(bidi::to_visual("plain"), "plain");
    // Three million characters in one direction must come through with none lost, so the
    // conversion can't rely on a small limit to the length.
    const std::string long_run(3 * 1000000, 'x');
    EXPECT_EQ(bidi::to_visual(long_run).size(), long_run.size());
}

TEST(Indic, PreBaseVowelSigns) {
    struct Case {
        const char* logical;
        const char* visual;
    };
    // Text is stored with the vowel sign after its consonant, but this sign is drawn to the left
    // of it. Each row is checked in both directions, so to_logical has to undo to_visual exactly.
    const Case cases[] = {
        {"\xE0\xA4\x95\xE0\xA4\xBF", "\xE0\xA4\xBF\xE0\xA4\x95"},  // कि
        // क्षि: the sign goes before the whole conjunct.
        {"\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7\xE0\xA4\xBF", "\xE0\xA4\xBF\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7"},
        {"\xE0\xA4\x95\xE0\xA4\xBE", "\xE0\xA4\x95\xE0\xA4\xBE"},  // का: a post-base sign stays
        {"abc", "abc"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(indic::to_visual(c.logical), c.visual) << c.logical;
        EXPECT_EQ(indic::to_logical(c.visual), c.logical) << c.logical;
    }
}

TEST(Grouping, IsCentred) {
    std::vector<lines::TextLine> lines(3);
    // The first two boxes have their middle at 300, (250 + 350) / 2 and (200 + 400) / 2, but
    // differ in width. The third has the same edges as the second.
    lines[0].box = {250, 700, 350, 712};
    lines[1].box = {200, 686, 400, 698};
    lines[2].box = {200, 672, 400, 684};
    TextBlock b;
    // Rows hold indices into lines, so changing them picks other boxes without building new ones.
    b.rows = {{0}, {1}};
    EXPECT_TRUE(grouping::is_centred(b, lines, 300, 12));
    EXPECT_FALSE(grouping::is_centred(b, lines, 250, 12));
    b.rows = {{1}, {2}};
    EXPECT_FALSE(grouping::is_centred(b, lines, 300, 12));  // same edges: justified
    b.rows = {{0}};
    EXPECT_FALSE(grouping::is_centred(b, lines, 300, 12));  // one row
}

}  // namespace
}  // namespace dovel_edit::text::blocks
