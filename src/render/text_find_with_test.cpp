// The search text that character finders run over, and their ranges mapped
// back to glyphs.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "render/text.h"

namespace dovel_render::text {
namespace find_with_test {

// Marks a character that belongs to no glyph, so the expected glyph lists below can tell an
// inserted space from one in a glyph's own text.
constexpr std::size_t S = SearchText::kSeparator;

// Glyphs with the given texts, lines and space flags (either list may be
// shorter than the glyphs).
PageText page(std::vector<std::string> texts, std::vector<std::uint32_t> lines, std::vector<std::uint8_t> spaces) {
    // Glyph i gets the box from x = 6i to 6i + 5, and all glyphs share the same height, so a line
    // change in these cases comes from the line list and not from the boxes.
    PageText p;
    float x = 0;
    for (auto& t : texts) {
        TextGlyph g;
        g.text = std::move(t);
        g.bbox = {x, 0, x + 5, 10};
        x += 6;
        p.glyphs.push_back(std::move(g));
    }
    // The lists are stored unpadded, so a short or empty one reaches the code under test as it is.
    p.lines = std::move(lines);
    p.space_before = std::move(spaces);
    return p;
}

TEST(SearchText, SeparatorsAndWhiteSpace) {
    struct Case {
        const char* name;
        PageText page;
        std::u32string chars;
        // Runs parallel to chars: one entry per character, holding the index of its glyph or S. A
        // glyph with several characters repeats its index.
        std::vector<std::size_t> glyph;
    } cases[] = {
        {"one line, a flagged word space", page({"a", "b", "c"}, {0, 0, 0}, {0, 0, 1}), U"ab c", {0, 1, S, 2}},
        {"a new line is one space", page({"a", "b"}, {0, 1}, {0, 0}), U"a b", {0, S, 1}},
        {"flag and new line together give one space", page({"a", "b"}, {0, 1}, {0, 1}), U"a b", {0, S, 1}},
        {"never leading: empty first glyphs", page({"", "a"}, {0, 1}, {0, 1}), U"a", {1}},
        {"never doubled after a glyph's own space", page({"a ", "b"}, {0, 1}, {0, 1}), U"a b", {0, 0, 1}},
        {"spaces inside a glyph are kept", page({"a  b"}, {0}, {0}), U"a  b", {0, 0, 0, 0}},
        {"white space characters become spaces",
         page({"a\t\u00a0\u3000\u2028b"}, {0}, {0}), U"a    b", {0, 0, 0, 0, 0, 0}},
        {"the first glyph past the line list starts a line", page({"a", "b", "c"}, {0}, {}), U"a bc", {0, S, 1, 2}},
        {"no line list at all", page({"a", "b"}, {}, {}), U"ab", {0, 1}},
        {"space flags past their list count as none", page({"a", "b"}, {0, 0}, {}), U"ab", {0, 1}},
        {"ill-formed UTF-8 as U+FFFD", page({"\xff"}, {0}, {0}), U"\uFFFD", {0}},
    };
    for (const auto& c : cases) {
        const SearchText t = c.page.search_text();
        EXPECT_EQ(t.chars, c.chars) << c.name;
        // The text alone can't show where a space came from: "a b" is {0, S, 1} with a separator,
        // but {0, 0, 1} when the space is the first glyph's own.
        EXPECT_EQ(t.glyph, c.glyph) << c.name;
    }
}

TEST(SearchText, RangesMappedToGlyphs) {
    // "ab cd": glyphs a, b, c, d; the space is a separator.
    const PageText p = page({"a", "b", "c", "d"}, {0, 0, 0, 0}, {0, 0, 1, 0});
    struct Case {
        const char* name;
        // Half-open character ranges as a finder would return them; the expected ones below are
        // half-open too, but count glyphs. With characters mapped to {0, 1, S, 2, 3}, {1, 4}
        // covers b, the separator and c, which gives glyphs {1, 3}.
        std::vector<TextRange> ranges;
        std::vector<TextRange> glyphs;
    } cases[] = {
        {"one character", {{1, 2}}, {{1, 2}}},
        {"across the separator", {{1, 4}}, {{1, 3}}},
        {"the separator alone is skipped", {{2, 3}}, {}},
        {"a separator at either end is left off", {{2, 5}}, {{2, 4}}},
        {"empty and reversed ranges are skipped", {{1, 1}, {3, 2}}, {}},
        {"a range past the end is skipped", {{3, 6}}, {}},
        {"order kept", {{3, 5}, {0, 1}}, {{2, 4}, {0, 1}}},
    };
    for (const auto& c : cases) {
        // The finder ignores its text and returns the fixed ranges, so only the mapping back to
        // glyphs is tested.
        EXPECT_EQ(p.find_with([&](std::u32string_view) { return c.ranges; }), c.glyphs) << c.name;
    }
}

TEST(SearchText, FinderSeesTheSearchText) {
    const PageText p = page({"Jo", "hn", "Smith"}, {0, 0, 1}, {0, 0, 0});
    std::u32string seen;
    const auto found = p.find_with([&](std::u32string_view t) {
        // Copies the characters, so the check after the call doesn't depend on how long the view
        // stays valid.
        seen = t;
        // The match starts at 3 and ends at 6, across the separator that the line change puts at
        // 4.
        const auto at = t.find(U"n S");
        return std::vector<TextRange>{{at, at + 3}};
    });
    EXPECT_EQ(seen, U"John Smith");
    // The match holds one character of "hn" and of "Smith": both glyphs.
    EXPECT_EQ(found, (std::vector<TextRange>{{1, 3}}));
}

}  // namespace find_with_test
}  // namespace dovel_render::text
