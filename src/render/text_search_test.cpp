// Search over page text and plain text: folding, the needle, whole words,
// line joins, hyphen wraps and the order of matches; and column text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cos/utf8.h"
#include "render/text/column.h"
#include "render/text/search.h"

namespace dovel_render::text {
namespace {

using search::Match;

// One glyph per character, 6 points wide and 10 high; lines 14 points
// apart. A space in a line sets the next glyph's space flag.
PageText page_of(const std::vector<std::string>& rows, float x = 0, float pitch = 14) {
    // Spaces in a row never become glyphs, so the glyph indices the tests expect count the other
    // characters: "hello world" has 10 glyphs, and its second word is the range 5 to 10. Every
    // glyph carries one whole character, however many bytes that takes.
    PageText p;
    for (std::size_t row = 0; row < rows.size(); ++row) {
        auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(rows[row].data()), rows[row].size());
        bool space = false;
        float at = x;
        while (!bytes.empty()) {
            const auto s = dovel_cos::utf8::step(bytes);
            const std::string piece(reinterpret_cast<const char*>(bytes.data()), s.used);
            bytes = bytes.subspan(s.used);
            // The pen moves before the test for a space, so the first glyph starts at x + 6 and a
            // space leaves a hole one glyph wide. With x = 0, "a b" puts its glyphs at 6 and 18.
            at += 6;
            if (piece == " ") {
                space = true;
                continue;
            }
            TextGlyph g;
            g.text = piece;
            const float y0 = 100 + pitch * static_cast<float>(row), y1 = y0 + 10;
            g.bbox = {at, y0, at + 6, y1};
            // Corners run bottom left, bottom right, top right, top left, with y growing downward.
            g.quad = {at, y1, at + 6, y1, at + 6, y0, at, y0};
            p.glyphs.push_back(g);
            // The three vectors run in parallel: a glyph needs its line number and its space flag
            // at the same index.
            p.lines.push_back(static_cast<std::uint32_t>(row));
            p.space_before.push_back(space ? 1 : 0);
            // One flag serves one glyph. Since it is also reset per row, a space at the end of a
            // row leaves no trace.
            space = false;
        }
    }
    return p;
}

// Pairs are half-open, start included and end excluded. They count bytes where plain text is
// searched and glyphs where a page is.
std::vector<TextRange> R(std::initializer_list<std::pair<std::size_t, std::size_t>> v) {
    std::vector<TextRange> out;
    for (auto [a, b] : v) out.push_back({a, b});
    return out;
}

// Folding can change the length in bytes: the second case goes from 6 bytes to 4, because both
// U+0130 and U+0131 become a plain "i". Offsets in folded text therefore can't be used as offsets
// in the source.
TEST(FoldCase, Table) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Hello WORLD", "hello world"},
        {"I\xC4\xB0\xC4\xB1i", "iiii"},                             // I, U+0130, U+0131, i
        {"\xCE\xA3\xCF\x82\xCF\x83", "\xCF\x83\xCF\x83\xCF\x83"},   // sigma forms
        {"\xC3\x9F", "\xC3\x9F"},                                   // sharp s stays
        {"\xC2\xB5\xC2\xAA", "\xC2\xB5\xC2\xAA"},                   // below U+00C0 unchanged
        {"\xC3\x80\xC3\x89", "\xC3\xA0\xC3\xA9"},                   // A grave, E acute
        {"\xD0\x96", "\xD0\xB6"},                                   // Cyrillic Zhe
    };
    for (const auto& c : cases) EXPECT_EQ(fold_case(c.in), c.out) << c.in;
}

// Thai, Khmer, kana and Han letters count as no word characters, while digits do, even the Thai
// digit U+0E51 and U+3007. Whole-word search depends on this: a kana between two others still
// matches as a word, and "foo" matches in "foo_bar" because the underscore is no word character.
TEST(IsWordChar, Table) {
    struct Case {
        char32_t c;
        bool word;
    } cases[] = {{U'a', true},  {U'Z', true},   {U'7', true},    {U'_', false},  {U'-', false},
                 {0xA9, false}, {0xAA, true},   {0xB0, false},   {0xB2, true},   {0x663, true},
                 {0xE01, false}, {0xE51, true}, {0x3042, false}, {0x4E2D, false}, {0x3007, true},
                 {0x1780, false}, {0x3B1, true}, {0x5D0, true}};
    for (const auto& c : cases) EXPECT_EQ(search::is_word_char(c.c), c.word) << std::hex << static_cast<std::uint32_t>(c.c);
}

// The fields are start, end and pass. The smaller start comes first, then the larger end, so {3,
// 7} precedes {3, 5}. The pass takes no part, which makes equal ranges from two passes compare
// equal; a sort has to be stable to keep them in pass order.
TEST(MatchOrder, SortAndKeep) {
    EXPECT_TRUE(search::match_order({3, 7, 1}, {3, 5, 0}) < 0);
    EXPECT_TRUE(search::match_order({2, 3, 2}, {3, 9, 0}) < 0);
    EXPECT_TRUE(search::match_order({3, 5, 0}, {3, 5, 2}) == 0);
}

// White space is trimmed at the ends and collapsed to one space inside, and ligatures are spelled
// out even when case matters. The third query holds ignorable characters around one space, so
// nothing is left of it and the needle is empty.
TEST(Needle, Normalised) {
    EXPECT_TRUE(search::needle("  Hello \t  World  ", false) == std::u32string(U"hello world"));
    EXPECT_TRUE(search::needle("\xEF\xAC\x81le", true) == std::u32string(U"file"));
    EXPECT_TRUE(search::needle("\xC2\xAD\xE2\x80\x8B \xEF\xBB\xBF", false) == std::u32string(U""));
    EXPECT_TRUE(search::needle("", false) == std::u32string(U""));
}

// Expected ranges are byte offsets into the text as given, not into its folded form. In "hello
// \n world" the white space takes 5 bytes, so the match runs from 0 to 5 + 5 + 5 = 15. Ignorable
// characters inside a match count as well: the soft hyphen in "cooperate" makes 9 letters 11 bytes
// long. Matches do not overlap, and a zero-width space parts words although it matches nothing.
TEST(FindInText, Table) {
    struct Case {
        const char* text;
        const char* query;
        bool match_case;
        bool whole;
        std::uint64_t limit;
        std::vector<TextRange> want;
    } cases[] = {
        {"ab\xC3\xA9"
         "b",
         "b", false, false, 10, R({{1, 2}, {4, 5}})},
        {"aaaa", "aa", false, false, 10, R({{0, 2}, {2, 4}})},
        {"aaaa", "aa", false, false, 1, R({{0, 2}})},
        {"aaaa", "aa", false, false, 0, R({})},
        {"concatenate the cat, cat", "cat", false, true, 10, R({{16, 19}, {21, 24}})},
        {"foo_bar foobar", "foo", false, true, 10, R({{0, 3}})},
        {"Hello hello", "Hello", true, false, 10, R({{0, 5}})},
        {"Hello hello", "Hello", false, false, 10, R({{0, 5}, {6, 11}})},
        {"hello   \n world", "Hello World", false, false, 10, R({{0, 15}})},
        {"co\xC2\xAD"
         "operate",
         "cooperate", false, false, 10, R({{0, 11}})},
        {"a\xE2\x80\x8D"
         "b",
         "ab", false, false, 10, R({{0, 5}})},
        {"one\xE2\x80\x8Btwo", "two", false, true, 10, R({{6, 9}})},
        {"onetwo", "two", false, true, 10, R({})},
        {"\xC3\x9F", "ss", false, false, 10, R({})},
        {"\xC4\xB0stanbul", "istanbul", false, false, 10, R({{0, 9}})},
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xE1\xBD\x81\xCE\xB4\xCE\xBF\xCF\x82", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82",
         false, false, 10, R({{0, 8}})},
        {"\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86", "\xE3\x81\x84", false, true, 10, R({{3, 6}})},
        {"\xE0\xB8\x81\xE0\xB8\xB2\xE0\xB8\xA3", "\xE0\xB8\xB2", false, true, 10, R({{3, 6}})},
        {"text", "   ", false, false, 10, R({})},
        {"text", "", false, false, 10, R({})},
        {"ab", "abc", false, false, 10, R({})},
        // A ligature's letters are one character: matched once.
        {"\xEF\xAC\x83", "f", false, false, 10, R({{0, 3}})},
        {"\xEF\xAC\x80\xEF\xAC\x80", "f", true, false, 10, R({{0, 3}, {3, 6}})},
        {"\xEF\xAC\x80\xEF\xAC\x80", "ff", false, false, 10, R({{0, 3}, {3, 6}})},
        {"\xEF\xAC\x80\xEF\xAC\x80", "fff", false, false, 10, R({{0, 6}})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_in_text(c.text, c.query, c.match_case, c.whole, c.limit), c.want) << c.text << " / " << c.query;
}

// Ranges count glyphs. In "the co-" / "operation" the glyphs 0 to 3 are "the", 3 to 6 "co-" and 6
// to 15 the second line, so all three spellings of the wrapped word give {3, 15}. The query
// "operation" matches however the line end is read, yet it is expected once.
TEST(PageFind, Table) {
    struct Case {
        std::vector<std::string> rows;
        const char* query;
        bool match_case;
        bool whole;
        std::uint64_t limit;
        std::vector<TextRange> want;
    } cases[] = {
        {{"hello world"}, "  Hello   World ", false, false, 10, R({{0, 10}})},
        {{"say hello", "world now"}, "hello world", false, false, 10, R({{3, 13}})},
        {{"hello"}, "Hello", true, false, 10, R({})},
        {{"the co-", "operation"}, "cooperation", false, false, 10, R({{3, 15}})},
        {{"the co-", "operation"}, "co-operation", false, false, 10, R({{3, 15}})},
        {{"the co-", "operation"}, "co- operation", false, false, 10, R({{3, 15}})},
        {{"the co-", "operation"}, "operation", false, false, 10, R({{6, 15}})},
        {{"a cat concatenate", "cat"}, "cat", false, true, 10, R({{1, 4}, {15, 18}})},
        {{"aaaa"}, "aa", false, false, 10, R({{0, 2}, {2, 4}})},
        {{"aaaa"}, "aa", false, false, 1, R({{0, 2}})},
        {{"aaaa"}, "aa", false, false, 0, R({})},
        {{"aaaa"}, " \t", false, false, 10, R({})},
        // A line ending in a digit and a hyphen is no wrap point.
        {{"ab 3-", "ab"}, "3-ab", false, false, 10, R({})},
        // One glyph of a ligature's letters is one match.
        {{"\xEF\xAC\x83x"}, "f", false, false, 10, R({{0, 1}})},
        {{"\xEF\xAC\x83x f"}, "f", false, false, 10, R({{0, 1}, {2, 3}})},
    };
    for (const auto& c : cases) {
        const PageText p = page_of(c.rows);
        EXPECT_EQ(p.find_opts_limited(c.query, c.match_case, c.whole, c.limit), c.want) << c.rows[0] << " / " << c.query;
    }
}

// An OCR layer's line-end hyphen followed by a space glyph on its line.
TEST(PageFind, WrapPointFollowedByBlankGlyphs) {
    // Inserts one blank per flag behind glyph at - 1, copying that glyph's box and line, so at
    // must be 1 or more. Later glyphs move up by flags.size(), and all three vectors are changed
    // together to keep their indices in step.
    const auto with_blanks = [](std::vector<std::string> rows, std::size_t at, std::vector<std::uint8_t> flags) {
        PageText p = page_of(rows);
        for (std::size_t k = 0; k < flags.size(); ++k) {
            TextGlyph blank = p.glyphs[at - 1];
            blank.text = " ";
            p.glyphs.insert(p.glyphs.begin() + static_cast<std::ptrdiff_t>(at + k), blank);
            p.lines.insert(p.lines.begin() + static_cast<std::ptrdiff_t>(at + k), p.lines[at - 1]);
            p.space_before.insert(p.space_before.begin() + static_cast<std::ptrdiff_t>(at + k), flags[k]);
        }
        return p;
    };
    // One blank without a space flag, one with it, and two blanks of which the second has it.
    for (const auto& flags : {std::vector<std::uint8_t>{0}, std::vector<std::uint8_t>{1}, std::vector<std::uint8_t>{0, 1}}) {
        const PageText p = with_blanks({"the co-", "operation"}, 6, flags);
        // The page has 15 glyphs before the blanks go in, so with two blanks the match ends at 17.
        const std::size_t end = 15 + flags.size();
        EXPECT_EQ(p.find("cooperation"), R({{3, end}})) << flags.size();
        EXPECT_EQ(p.find("co-operation"), R({{3, end}})) << flags.size();
        EXPECT_EQ(p.find("co- operation"), R({{3, end}})) << flags.size();
        // Blanks lie before this match and are not part of it: with one blank it starts at 7, not
        // 6.
        EXPECT_EQ(p.find("operation"), R({{6 + flags.size(), end}})) << flags.size();
    }
    // A blank glyph before other letters of the line: the hyphen is no
    // wrap point.
    const PageText inside = with_blanks({"the co-x", "operation"}, 6, {0});
    EXPECT_EQ(inside.find("cooperation"), R({}));
}

// The soft hyphen is a glyph of its own, so "coop" covers 5 glyphs. The ligature is glyph 5 and
// stands for two letters, hence "file" is the three glyphs 5 to 8.
TEST(PageFind, IgnorablesAndLigatureGlyphs) {
    PageText p = page_of({"co\xC2\xAD"
                          "op",
                          "\xEF\xAC\x81le"});
    EXPECT_EQ(p.find("coop"), R({{0, 5}}));
    // The ligature glyph matches the letters, with match case too.
    EXPECT_EQ(p.find_opts("file", true, false), R({{5, 8}}));
    EXPECT_EQ(p.find_opts("FILE", false, false), R({{5, 8}}));
    // A line ending in a soft hyphen joins without a space.
    PageText q = page_of({"co\xC2\xAD", "op"});
    EXPECT_EQ(q.find("coop"), R({{0, 5}}));
}

// Glyph 1 ends the first line and glyph 2 starts the second, so {1, 3} is a match across the line
// break. The two pages differ in their line pitch alone, 14 against 40 for glyphs 10 high.
TEST(PageFind, CloseSetLinesJoin) {
    // Two lines of kana, the second just below the first.
    const PageText p = page_of({"\xE3\x81\x82\xE3\x81\x84", "\xE3\x81\x86\xE3\x81\x88"});
    EXPECT_EQ(p.find("\xE3\x81\x84\xE3\x81\x86"), R({{1, 3}}));
    // Lines far apart (more than three heights) keep their space.
    const PageText far = page_of({"\xE3\x81\x82\xE3\x81\x84", "\xE3\x81\x86\xE3\x81\x88"}, 0, 40);
    EXPECT_EQ(far.find("\xE3\x81\x84\xE3\x81\x86"), R({}));
    EXPECT_EQ(far.find("\xE3\x81\x84 \xE3\x81\x86"), R({{1, 3}}));
}

TEST(LastVisibleOnLine, Table) {
    PageText p = page_of({"ab", "c"});
    // Append glyphs to line 0: soft hyphen, zero-width space, empty, variation selector.
    auto add = [&](const char* text, std::uint32_t line) {
        TextGlyph g;
        g.text = text;
        p.glyphs.insert(p.glyphs.begin() + 2, g);
        p.lines.insert(p.lines.begin() + 2, line);
        p.space_before.insert(p.space_before.begin() + 2, 0);
    };
    add("\xC2\xAD", 0);
    add("\xE2\x80\x8B", 0);
    add("", 0);
    add("\xEF\xB8\x8F", 0);
    // The walk back from the soft hyphen passes all four added glyphs and stops at the "b".
    EXPECT_EQ(search::last_visible_on_line(p, 5), std::optional<std::size_t>(1));
    EXPECT_EQ(search::last_visible_on_line(p, 6), std::optional<std::size_t>(6));
    // An index past the glyphs gives no result instead of a read out of bounds.
    EXPECT_EQ(search::last_visible_on_line(p, 99), std::nullopt);
    PageText blank = page_of({"a"});
    blank.glyphs[0].text = "\xC2\xAD";
    EXPECT_EQ(search::last_visible_on_line(blank, 0), std::nullopt);
    PageText spaced = page_of({"a"});
    // A blank counts as visible here, unlike an ignorable character.
    spaced.glyphs[0].text = " ";
    EXPECT_EQ(search::last_visible_on_line(spaced, 0), std::optional<std::size_t>(0));
}

TEST(PageFind, HyperlongHyphenatedPageIsLinear) {
    // Every line ends with a hyphen: three passes over a long page.
    std::vector<std::string> rows(20000, "ab-");
    const PageText p = page_of(rows);
    // The limit is reached after six lines, but the result still has to be put together from all
    // three readings of the line ends.
    EXPECT_EQ(p.find_opts_limited("abab", false, false, 3).size(), 3u);
    // Each match uses up two lines, and the next one can't start inside it, so 20000 lines give
    // 10000 matches.
    EXPECT_EQ(p.find("ab-ab").size(), 10000u);
}

// ---- column text ----

PageText glyph_page(const std::vector<std::tuple<std::string, Rect, std::uint32_t, std::uint8_t>>& glyphs) {
    // Tuples hold text, box, line and space flag. Quads keep their default, as these tests work
    // from the boxes.
    PageText p;
    for (const auto& [text, box, line, space] : glyphs) {
        TextGlyph g;
        g.text = text;
        g.bbox = box;
        p.glyphs.push_back(g);
        p.lines.push_back(line);
        p.space_before.push_back(space);
    }
    return p;
}

// Selects the whole page in content order, as the index list that column_text takes.
std::vector<std::size_t> all(const PageText& p) {
    std::vector<std::size_t> v(p.glyphs.size());
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = i;
    return v;
}

// Pieces of one band are parted by tabs and bands by line feeds. Two glyphs of a line belong to
// one piece while the gap is small: from 6 to 35 is 29, under three heights of 10, so they join,
// whereas from 6 to 100 they do not. In "bounds never grow" the band stays at 0 to 10 after "b" (0
// to 20, centre 10) joined it; the centre of "c" is 12, which would fall inside a band grown to
// 20.
TEST(ColumnText, Table) {
    const char* heb = "\xD7\x90";    // alef
    const char* arab = "\xD8\xA8";   // beh
    const char* arab_digit = "\xD9\xA1";
    struct Case {
        const char* name;
        std::vector<std::tuple<std::string, Rect, std::uint32_t, std::uint8_t>> glyphs;
        std::string want;
    } cases[] = {
        {"two pieces of one band", {{"a", {0, 0, 6, 10}, 0, 0}, {"b", {100, 0, 106, 10}, 0, 0}}, "a\tb"},
        {"gap below three heights joins", {{"a", {0, 0, 6, 10}, 0, 0}, {"b", {35, 0, 41, 10}, 0, 0}}, "ab"},
        {"hebrew band right to left", {{heb, {0, 0, 6, 10}, 0, 0}, {"\xD7\x91", {100, 0, 106, 10}, 0, 0}},
         std::string("\xD7\x91\t") + heb},
        {"mixed band left to right", {{heb, {0, 0, 6, 10}, 0, 0}, {"x", {100, 0, 106, 10}, 0, 0}},
         std::string(heb) + "\tx"},
        {"ascii digits make it left to right", {{arab, {0, 0, 6, 10}, 0, 0}, {"1", {100, 0, 106, 10}, 0, 0}},
         std::string(arab) + "\t1"},
        {"arabic-indic digits are right to left",
         {{arab, {0, 0, 6, 10}, 0, 0}, {arab_digit, {100, 0, 106, 10}, 0, 0}},
         std::string(arab_digit) + "\t" + arab},
        {"rows top down", {{"low", {0, 50, 6, 60}, 1, 0}, {"high", {0, 0, 6, 10}, 0, 0}}, "high\nlow"},
        {"centre on the band edge joins",
         {{"a", {0, 0, 6, 10}, 0, 0}, {"b", {100, 5, 106, 15}, 1, 0}, {"c", {200, 10, 206, 10.5f}, 2, 0}},
         "a\tb"
         "\n"
         "c"},
        {"bounds never grow",
         {{"a", {0, 0, 6, 10}, 0, 0}, {"b", {100, 0, 106, 20}, 1, 0}, {"c", {200, 11, 206, 13}, 2, 0}}, "a\tb\nc"},
        {"equal centres keep their order",
         {{"x", {50, 0, 56, 10}, 0, 0}, {"y", {50, 0, 56, 10}, 1, 0}}, "x\ty"},
        {"rotated text joins pieces by line feeds",
         {{"a", {0, 0, 6, 10}, 0, 0}, {"b", {100, 0, 106, 10}, 0, 0}}, "a\nb"},
    };
    for (auto& c : cases) {
        PageText p = glyph_page(c.glyphs);
        // The case is picked by the start of its name, so renaming it would drop the rotation. Its
        // boxes equal those of the first case, which gives a tab; turning one of the two glyphs is
        // enough to get a line feed.
        if (std::string(c.name).starts_with("rotated")) p.glyphs[1].dir = {0, 1};
        EXPECT_EQ(p.column_text(all(p)), c.want) << c.name;
    }
}

// Glyphs 4, 5 and 7 are "e", "f" and "h". A space appears where the next index is not the previous
// one plus one, or where the glyph has its space flag. An index past the page is passed over
// without breaking the run, so {4, 99, 5} still reads "ef".
TEST(ColumnText, PieceTextSpaces) {
    PageText p;
    for (int i = 0; i < 8; ++i) {
        TextGlyph g;
        g.text = std::string(1, static_cast<char>('a' + i));
        p.glyphs.push_back(g);
        p.lines.push_back(0);
        p.space_before.push_back(0);
    }
    EXPECT_EQ(column::piece_text(p, {4, 5, 7}), "ef h");
    EXPECT_EQ(column::piece_text(p, {7, 5}), "h f");
    EXPECT_EQ(column::piece_text(p, {4, 99, 5}), "ef");
    p.space_before[5] = 1;
    EXPECT_EQ(column::piece_text(p, {4, 5, 7}), "e f h");
}

TEST(ColumnText, NegativeZeroAndNaN) {
    std::vector<column::Piece> pieces(2);
    // Both centres are zero and differ in sign alone. A plain < would call them equal; the order
    // wanted here puts -0.0 first.
    pieces[0].box = {0, -0.0f, 0, -0.0f};
    pieces[1].box = {0, 0.0f, 0, 0.0f};
    EXPECT_TRUE(column::band_order(0, 1, pieces) < 0);
    EXPECT_TRUE(column::band_order(5, 1, pieces) == 0);  // out of range has key 0
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Where glyphs with NaN boxes land is left open. The test asks that their text is not lost.
    PageText p = glyph_page({{"a", {nan, nan, nan, nan}, 0, 0}, {"b", {0, 0, 6, 10}, 0, 0}, {"c", {nan, 0, 6, nan}, 1, 0}});
    const std::string out = p.column_text(all(p));
    EXPECT_NE(out.find('a'), std::string::npos);
    EXPECT_NE(out.find('c'), std::string::npos);
}

// ---- hostile input ----

// Glyphs of the given text, `per_line` to a line, each 6 points wide.
PageText repeated_page(const std::string& glyph, std::size_t count, std::size_t per_line) {
    // per_line must not be 0, as it divides the index. Space flags stay 0, so a space in the
    // searched text can come from a line break but not from a glyph.
    PageText p;
    p.glyphs.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto line = static_cast<std::uint32_t>(i / per_line);
        // With a million lines the largest y is 14 * 999,999 = 13,999,986, still below 2^24, so a
        // float holds every line position exactly.
        const float x = 6.0f * static_cast<float>(i % per_line), y = 14.0f * static_cast<float>(line);
        TextGlyph g;
        g.text = glyph;
        g.bbox = {x, y, x + 6, y + 10};
        g.quad = {x, y + 10, x + 6, y + 10, x + 6, y, x, y};
        p.glyphs.push_back(std::move(g));
        p.lines.push_back(line);
        p.space_before.push_back(0);
    }
    return p;
}

// Appends whole pieces until the size is reached, so the result may be longer than asked for by up
// to one byte less than a piece. An empty piece would loop forever for any size above 0.
std::string repeat(std::string_view piece, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() < bytes) out += piece;
    return out;
}

TEST(SearchHostile, QueriesOfSixteenMebibytes) {
    constexpr std::size_t kBig = 16u << 20;
    const PageText page = page_of({"aaaa aaaa", "aaaa"});
    // The first query is a real needle far longer than the text. The other four consist of
    // ignorable characters and white space and normalise to an empty needle, which must match
    // nothing.
    for (const std::string& query : {repeat("a", kBig), repeat("\xE2\x80\x8B", kBig), repeat("\xC2\xAD", kBig),
                                     repeat(" \t\n\xE3\x80\x80", kBig), repeat("\xE2\x80\x8D \xEF\xBB\xBF", kBig)}) {
        EXPECT_TRUE(find_in_text("aaaa aaaa", query, false, false, search::kNoLimit).empty());
        EXPECT_TRUE(page.find(query).empty());
        EXPECT_TRUE(search::find(page, search::prepare(query, false), true, search::kNoLimit).empty());
    }
    // A query as long as the text it matches.
    const std::string text = repeat("ab ", kBig / 4);
    // The text ends in a space, which the needle loses by trimming, so the match stops one byte
    // before the end. That size is 4,194,306 bytes: the first multiple of 3 not below 4,194,304.
    EXPECT_EQ(find_in_text(text, text, false, false, search::kNoLimit), R({{0, text.size() - 1}}));
}

TEST(SearchHostile, PageOfOneRepeatedLetter) {
    const PageText p = repeated_page("a", 1'000'000, 1'000);
    EXPECT_EQ(p.find("a").size(), 1'000'000u);
    // 1,000 letters to a line hold 500 pairs, times 1,000 lines.
    EXPECT_EQ(p.find("aa").size(), 500'000u);  // no match across a line's space
    // One match for each of the 999 line breaks. Neighbouring matches share no letter, since a
    // line is far longer than the two letters they take from it.
    EXPECT_EQ(p.find("a a").size(), 999u);
    // Each letter has another beside it on its line, so none is a whole word.
    EXPECT_TRUE(p.find_opts("a", false, true).empty());
    EXPECT_EQ(p.find_opts_limited("A", false, false, 10), R({{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7},
                                                            {7, 8}, {8, 9}, {9, 10}}));
    const std::string text(8u << 20, 'a');
    // 8 MiB of letters cut into groups of four gives 2 Mi matches.
    EXPECT_EQ(find_in_text(text, "aaaa", false, false, search::kNoLimit).size(), 2u << 20);
    EXPECT_TRUE(find_in_text(text, "a", false, true, search::kNoLimit).empty());
}

TEST(SearchHostile, AMillionLineBreaksEachWithAHyphen) {
    // Each glyph "a-" on a line of its own: every line end is a wrap point.
    const PageText p = repeated_page("a-", 1'000'000, 1);
    // A match ends with a whole glyph. "a-a" takes glyph 0 and the letter of glyph 1, and the next
    // match has to start at glyph 2, so all three queries pair up the million glyphs into 500,000
    // matches.
    EXPECT_EQ(p.find("aa").size(), 500'000u);   // the hyphens left out
    EXPECT_EQ(p.find("a-a").size(), 500'000u);  // hyphens kept, no space
    EXPECT_EQ(p.find("a- a").size(), 500'000u);
    EXPECT_EQ(p.find_opts_limited("aaa", false, false, 3), R({{0, 3}, {3, 6}, {6, 9}}));
}

TEST(SearchHostile, ColumnTextOfNaNBoxes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    PageText p = repeated_page("x", 200'000, 7);
    // Every third box is NaN throughout; the loop below spoils just the top edge of every fifth,
    // counted from glyph 1. Sorting and banding thus meet both wholly and partly unordered boxes.
    for (std::size_t i = 0; i < p.glyphs.size(); i += 3) p.glyphs[i].bbox = {nan, nan, nan, nan};
    for (std::size_t i = 1; i < p.glyphs.size(); i += 5) p.glyphs[i].bbox[1] = nan;
    const std::string out = p.column_text(all(p));
    // Separators contain no "x", so an equal count shows that no glyph was dropped or written
    // twice.
    EXPECT_EQ(static_cast<std::size_t>(std::count(out.begin(), out.end(), 'x')), p.glyphs.size());
    EXPECT_TRUE(p.glyphs_in({0, 0, 1e9f, 1e9f}).size() < p.glyphs.size());
}

}  // namespace
}  // namespace dovel_render::text

namespace dovel_render::text {
namespace {

// The page search written the plain way, every glyph's form a string of
// its own and every character through the general tests: the reference the
// page search must agree with on any page.
struct ReferenceHaystack {
    // Each item pairs a character with the index of its glyph, which is how a match in the text
    // turns back into a glyph range. boundary runs parallel to items and marks characters that
    // follow a zero-width space.
    std::vector<search::Item> items;
    std::vector<std::uint8_t> boundary;
    bool pending = false;
    char32_t last = 0;
    void space(std::uint64_t pos) {
        // No space is stored at the start or after another one. Runs collapse just as they do in
        // the needle, so the two can be compared character by character.
        if (items.empty() || items.back().c == U' ') return;
        items.push_back({U' ', pos});
        boundary.push_back(0);
        last = U' ';
    }
    void add(char32_t c, std::uint64_t pos) {
        if (search::is_ignorable(c)) {
            // The zero-width space is not stored, but it leaves a word boundary for the next
            // stored character that is no space. Thus "one", U+200B, "two" reads "onetwo" and
            // still has "two" as a whole word.
            if (c == 0x200B) pending = true;
            return;
        }
        if (search::is_white_space(c)) return space(pos);
        items.push_back({c, pos});
        boundary.push_back(pending ? 1 : 0);
        pending = false;
        // A variation selector is stored but does not become last, so the decision whether two
        // lines join sees the character it modifies.
        if (!search::is_variation_selector(c)) last = c;
    }
};

std::u32string reference_form(std::string_view text, bool match_case) {
    // Ligatures spelled out, then folded as `fold_case` folds.
    std::u32string out;
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    while (!bytes.empty()) {
        const auto s = dovel_cos::utf8::step(bytes);
        // At least one byte is taken and no more than remain, so ill-formed input can neither
        // stall the loop nor push the subspan past the end.
        const std::size_t used = std::min(std::max<std::size_t>(s.used, 1), bytes.size());
        bytes = bytes.subspan(used);
        std::u32string piece;
        if (s.c >= 0xFB00 && s.c <= 0xFB06) {
            // Indexed by distance from U+FB00: U+FB03 is entry 3, "ffi". The last two ligatures
            // both give "st".
            static constexpr std::u32string_view kLetters[] = {U"ff", U"fi", U"fl", U"ffi", U"ffl", U"st", U"st"};
            piece = kLetters[s.c - 0xFB00];
        } else {
            piece = s.c;
        }
        // Ligatures are already letters at this point, so folding sees each letter by itself.
        // Every character goes through UTF-8 to fold_case and back, slow but the same folding as
        // the public function.
        for (const char32_t c : piece) {
            if (match_case) {
                out.push_back(c);
                continue;
            }
            std::string one;
            dovel_cos::utf8::append(c, one);
            const std::string folded = fold_case(one);
            auto f = std::span(reinterpret_cast<const std::uint8_t*>(folded.data()), folded.size());
            while (!f.empty()) {
                const auto t = dovel_cos::utf8::step(f);
                out.push_back(t.c);
                f = f.subspan(t.used);
            }
        }
    }
    return out;
}

bool reference_wrap_point(const PageText& page, const std::vector<std::u32string>& forms, std::size_t g) {
    const std::u32string& f = forms[g];
    // Ignorable characters behind the hyphen are stepped over, so "-" followed by a soft hyphen
    // still ends in a hyphen. Both U+002D and U+2010 are accepted.
    std::size_t k = f.size();
    while (k > 0 && search::is_ignorable(f[k - 1])) --k;
    if (k == 0 || (f[k - 1] != U'-' && f[k - 1] != 0x2010)) return false;
    std::size_t j = k - 1;
    while (j > 0 && search::is_ignorable(f[j - 1])) --j;
    // The letter before the hyphen may be in the same glyph, as in "co-", or in the glyph before
    // when the hyphen stands alone. That glyph has to be on the same line with no space between.
    // If nothing is found, before stays 0.
    char32_t before = 0;
    if (j > 0) {
        before = f[j - 1];
    } else if (g > 0 && page.space_before[g] == 0 && page.lines[g] == page.lines[g - 1]) {
        for (auto it = forms[g - 1].rbegin(); it != forms[g - 1].rend(); ++it)
            if (!search::is_ignorable(*it)) {
                before = *it;
                break;
            }
    }
    if (!search::is_letter(before)) return false;
    if (g + 1 >= forms.size() || page.lines[g + 1] == page.lines[g]) return false;
    for (const char32_t c : forms[g + 1])
        if (!search::is_ignorable(c)) return search::is_letter(c);
    return false;
}

// Builds the page's text up to three times, searches each version and merges the matches. Pass 0
// reads line ends as spaces unless the lines join, pass 1 leaves out the hyphens at wrap points,
// and pass 2 keeps those hyphens but adds no space after them.
std::vector<TextRange> reference_find(const PageText& page, std::string_view query, bool match_case,
                                      bool whole_word, std::uint64_t limit) {
    const std::u32string wanted = search::needle(query, match_case);
    if (limit == 0 || wanted.empty()) return {};
    const std::size_t n = page.glyphs.size();
    std::vector<std::u32string> forms;
    for (const auto& g : page.glyphs) forms.push_back(reference_form(g.text, match_case));
    // joined is filled in pass 0 and reused by the others. It depends on the last character read,
    // which differs in pass 1 where hyphens are missing, so working it out again could give
    // another answer.
    std::vector<std::uint8_t> wrap(n, 0), joined(n, 0);
    bool any_wrap = false;
    for (std::size_t g = 0; g < n; ++g) {
        wrap[g] = reference_wrap_point(page, forms, g) ? 1 : 0;
        any_wrap = any_wrap || wrap[g] != 0;
    }
    const auto prefix = search::prefix_table(wanted);
    std::vector<Match> all;
    // Without a wrap point passes 1 and 2 would build the same text as pass 0, so one pass is
    // enough.
    const int passes = any_wrap ? 3 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        ReferenceHaystack hay;
        for (std::size_t g = 0; g < n; ++g) {
            const bool at_break = g > 0 && page.lines[g] != page.lines[g - 1];
            if (at_break && pass == 0) joined[g] = search::wraps(page, forms, g - 1, hay.last) ? 1 : 0;
            // A space flag on the glyph takes precedence: it gives a space even right after a wrap
            // point.
            if (g > 0 && page.space_before[g] != 0) {
                hay.space(g);
            } else if (at_break && joined[g] == 0 && !(pass > 0 && wrap[g - 1] != 0)) {
                hay.space(g);
            }
            const std::u32string& f = forms[g];
            // f.size() means that nothing is skipped. For a wrap point in pass 1 the index moves
            // back over trailing ignorable characters to the hyphen: "ab-" gives 2. The hyphen is
            // known to be there, so the decrement can't go below 0.
            std::size_t skip = f.size();
            if (pass == 1 && wrap[g] != 0) {
                while (skip > 0 && search::is_ignorable(f[skip - 1])) --skip;
                --skip;
            }
            for (std::size_t k = 0; k < f.size(); ++k)
                if (k != skip) hay.add(f[k], g);
        }
        for (const auto& r : search::search(hay.items, hay.boundary, wanted, prefix, whole_word, limit))
            all.push_back({r.start, r.end, static_cast<std::uint64_t>(pass)});
    }
    std::vector<TextRange> out;
    if (passes == 1) {
        for (const auto& m : all) out.push_back({static_cast<std::size_t>(m.start), static_cast<std::size_t>(m.end)});
        return out;
    }
    // Equal ranges compare equal whatever their pass, so stability is what leaves the lowest pass
    // in front.
    std::stable_sort(all.begin(), all.end(), [](const Match& a, const Match& b) { return search::match_order(a, b) < 0; });
    // For each pass, the end of the furthest match kept so far.
    std::uint64_t kept_end[3] = {0, 0, 0};
    for (const auto& m : all) {
        // A match is dropped if it starts before the end of a match kept from another pass. For
        // "operation" in "the co-" / "operation" all passes find {6, 15}: pass 0 is kept and sets
        // its end to 15, then the other two fail on 6 < 15. A match is not held against its own
        // pass.
        bool keep = true;
        for (std::uint64_t p = 0; p < 3; ++p)
            if (p != m.pass && m.start < kept_end[p]) keep = false;
        if (!keep) continue;
        kept_end[m.pass] = std::max(kept_end[m.pass], m.end);
        out.push_back({static_cast<std::size_t>(m.start), static_cast<std::size_t>(m.end)});
        if (out.size() >= limit) break;
    }
    return out;
}

// Pages of random glyphs over pieces that take every path of the search
// (ASCII and other letters, capitals, ligatures, ignorables, white space
// of both kinds, hyphens at line ends, kana lines that join, variation selectors,
// ill-formed bytes, empty glyphs), searched for random queries made of the
// same pieces, with each option and limit: the same ranges as the
// reference.
TEST(PageFind, AgreesWithThePlainSearchOnRandomPages) {
    // Several pieces hold more than one character, so a hyphen, a letter and an ignorable
    // character can share a glyph or be spread over neighbours. The empty piece and the truncated
    // bytes give glyphs with no text or broken text.
    static const char* const kPieces[] = {
        "a", "b", "c", "o", "p", "A", "B", "I", "i", "-", "co", "op", "Co-", "ab-", "\xE2\x80\x90", " ", "\t", "1",
        "\xC2\xAD", "\xE2\x80\x8B", "\xE2\x80\x8D", "\xEF\xBB\xBF", "\xEF\xAC\x81", "\xEF\xAC\x83", "\xC3\xA9",
        "\xC3\x89", "\xC4\xB0", "\xC4\xB1", "\xCE\xA3", "\xCF\x82", "\xC3\x9F", "\xE3\x81\x82", "\xE3\x81\x84",
        "\xE4\xB8\x80", "\xEF\xB8\x8F", "\xF0\x9F\x98\x80", "\xFF", "\xE3\x81", "\xC2", "", ".", ",", "x\xC2\xAD",
        "\xE2\x80\x8B-", "\xC2\xA0", "\xE3\x80\x80"};
    constexpr std::size_t kCount = sizeof kPieces / sizeof kPieces[0];
    // The seed is fixed, so each run builds the same pages and a round number in a failure message
    // can be reproduced. It must not be 0, since the shifts and xors below would then yield 0
    // forever.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&](std::uint64_t bound) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state % bound;
    };
    std::size_t compared = 0;
    for (int round = 0; round < 1500; ++round) {
        PageText p;
        const std::size_t glyphs = 1 + next(40);
        std::uint32_t line = 0;
        float x = 0;
        for (std::size_t g = 0; g < glyphs; ++g) {
            // About one glyph in five starts a new line, but never the first glyph, so line
            // numbers begin at 0 and rise by one.
            if (g > 0 && next(5) == 0) {
                ++line;
                x = static_cast<float>(next(3));
            }
            TextGlyph t;
            t.text = kPieces[next(kCount)];
            if (next(6) == 0) t.text += kPieces[next(kCount)];
            // A random shift of 30 points per glyph varies the distance between neighbouring
            // lines, so that both near and far lines occur.
            const float y0 = 100 + 14 * static_cast<float>(line) + static_cast<float>(next(2)) * 30;
            t.bbox = {x, y0, x + 6, y0 + 10};
            t.quad = {x, y0 + 10, x + 6, y0 + 10, x + 6, y0, x, y0};
            if (next(20) == 0) t.dir = {0, 1};
            x += 6;
            p.glyphs.push_back(std::move(t));
            p.lines.push_back(line);
            p.space_before.push_back(next(4) == 0 ? 1 : 0);
        }
        for (int q = 0; q < 5; ++q) {
            std::string query;
            if (q < 3) {
                // A stretch of the page itself, so that most rounds match:
                // as printed, with its lines joined, and with the hyphens at
                // their ends left out too.
                const std::size_t from = next(glyphs), to = std::min(glyphs, from + 1 + next(8));
                query = p.text_of(from, to);
                // The cuts with a hyphen come before the bare line feed, which would otherwise
                // remove the line feeds they look for. For "co-\nop" the three queries are the
                // text unchanged, "co-op" and "coop".
                for (const std::string& cut : {std::string("-\n"), std::string("\xE2\x80\x90\n"), std::string("\n")}) {
                    if (q == 0 || (q == 1 && cut != "\n")) continue;
                    // The search starts over after each removal because a removal can bring a new
                    // occurrence together. It ends, as every step shortens the query.
                    for (std::size_t at; (at = query.find(cut)) != std::string::npos;) query.erase(at, cut.size());
                }
            } else {
                // One to four pieces put together at random, whether or not the page contains
                // them.
                for (std::size_t k = 1 + next(4); k-- > 0;) query += kPieces[next(kCount)];
            }
            for (const bool match_case : {false, true})
                for (const bool whole : {false, true})
                    for (const std::uint64_t limit : {std::uint64_t{1}, std::uint64_t{2}, search::kNoLimit}) {
                        ASSERT_EQ(p.find_opts_limited(query, match_case, whole, limit),
                                  reference_find(p, query, match_case, whole, limit))
                            << "round " << round << " query \"" << query << "\" " << match_case << whole << limit;
                        ++compared;
                    }
        }
    }
    // 1,500 rounds with 5 queries each, and 2 * 2 * 3 = 12 settings of case, whole word and limit
    // per query, make 90,000 comparisons. The total guards against loops that quietly run less
    // than intended.
    EXPECT_EQ(compared, 1500u * 5 * 12);
}

TEST(MatchForm, AsciiAndOtherCharactersAsTheGeneralFolding) {
    // Some literals are split because a hex escape takes in all hex digits that follow: without
    // the break, the "B" after \xFF and the "e" after \x9F would be read as part of the escape.
    const char* const texts[] = {"Hello World", "IiJj", "\xC4\xB0stanbul", "\xCE\xA3\xCF\x82", "\xEF\xAC\x81nd",
                                 "A\xFF" "B", "\xE2\x82", "Stra\xC3\x9F" "e", "\t\r\n ~\x7F", "", "\xC3\x80\xC3\xA0Z"};
    for (const char* t : texts)
        for (const bool match_case : {false, true})
            EXPECT_EQ(search::match_form(t, match_case), reference_form(t, match_case)) << t << match_case;
}

}  // namespace
}  // namespace dovel_render::text
