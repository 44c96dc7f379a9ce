// Reading order of one flow: the geometric tests, segments, blocks and their
// order, line assembly, the layout budget's fallbacks and hostile layouts.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "lurra/interpret/interpret/settings.h"
#include "lurra/syntax/pdf.h"
#include "render/text/layout.h"
#include "render/text/rows.h"
#include "testing/corpus.h"

namespace dovel_render::text::layout {
namespace {

using order::Seg;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

struct G {
    std::string text;
    Box box;
};

std::vector<LayoutGlyph> layout_of(const std::vector<G>& gs) {
    std::vector<LayoutGlyph> out;
    for (const auto& g : gs) out.push_back(LayoutGlyph{g.text, g.box, {}, {1, 0}});
    return out;
}

// The text of an arranged flow: a space where flagged, a line feed between
// lines.
std::string read(const std::vector<G>& gs, std::optional<std::uint64_t> budget = std::nullopt) {
    const auto glyphs = layout_of(gs);
    const auto a = arrange(glyphs, budget);
    std::string out;
    for (std::size_t i = 0; i < a.order.size(); ++i) {
        if (i > 0 && a.lines[i] != a.lines[i - 1]) out += "\n";
        else if (a.space_before[i]) out += " ";
        out += gs[a.order[i]].text;
    }
    return out;
}

// Glyphs of `text` (one byte each) of size 10, 5 wide, from x on baseline row y0.
std::vector<G> word(const std::string& text, float x, float y0 = 0, float advance = 5) {
    std::vector<G> out;
    for (char c : text) {
        out.push_back({std::string(1, c), {x, y0, x + 5, y0 + 10}});
        x += advance;
    }
    return out;
}

std::vector<G> cat(std::initializer_list<std::vector<G>> parts) {
    std::vector<G> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(TextLayout, RidesOnTable) {
    const struct {
        const char* name;
        std::string base;
        std::string mark;
        float mark_x0;
        bool want;
    } cases[] = {
        {"an accent over its letter", "e", "\u0301", 1, true},
        {"0.3 x its height left of the letter", "e", "\u0301", -3, true},
        {"a little further left", "e", "\u0301", -3.1f, false},
        {"0.3 x its height right of the letter's end", "e", "\u0301", 8, true},
        {"a little further right", "e", "\u0301", 8.1f, false},
        {"a blank never carries a mark", " ", "\u0301", 1, false},
        {"a right-to-left base never carries one", "\u05E9", "\u0301", 1, false},
        {"a right-to-left mark never rides", "e", "\u05B4", 1, false},
        {"a letter is no mark", "e", "a", 1, false},
        {"an empty text is no mark", "e", "", 1, false},
    };
    for (const auto& c : cases) {
        const LayoutGlyph base{c.base, {0, 0, 5, 10}, {}, {1, 0}};
        const LayoutGlyph mark{c.mark, {c.mark_x0, 0, c.mark_x0 + 4, 10}, {}, {1, 0}};
        EXPECT_EQ(rides_on(base, mark), c.want) << c.name;
    }
}

TEST(TextLayout, IsScriptOfTable) {
    const Box word_box{0, 0, 20, 10};
    const struct {
        const char* name;
        Box a;
        float sa;
        bool want;
    } cases[] = {
        {"a footnote digit raised 0.4 sizes", {20, 0, 23, 6}, 6, true},
        {"a subscript", {20, 4, 24, 12}, 6, true},
        {"the same size, level", {20, 0, 25, 10}, 10, false},
        {"too small", {20, 0, 23, 4}, 4, false},
        {"too wide", {20, 0, 50, 6}, 6, false},
        {"raised clear above", {20, -8, 23, -2}, 6, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_script_of(c.a, c.sa, word_box, 10), c.want) << c.name;
}

TEST(TextLayout, ExtendBoxAndMerge) {
    const struct {
        const char* name;
        Box box;
        float size;
        Box want;
    } cases[] = {
        {"1.2 times the size takes over the extent", {10, -1, 15, 11}, 12, {0, -1, 15, 11}},
        {"equal size, same middle: the union", {10, 0, 15, 10}, 10, {0, 0, 15, 10}},
        {"equal size a little lower: the union", {10, 1, 15, 11}, 10, {0, 0, 15, 11}},
        {"a raised script keeps the line's extent", {10, 0, 13, 6}, 6, {0, 0, 13, 10}},
    };
    for (const auto& c : cases) {
        Seg s{0, 1, {0, 0, 10, 10}, std::nullopt, 10};
        s.extend_box(c.box, c.size);
        EXPECT_EQ(s.bbox, c.want) << c.name;
        EXPECT_EQ(s.size, std::max(10.0f, c.size)) << c.name;
    }
    Seg a{0, 2, {0, 0, 10, 10}, std::nullopt, 10};
    Seg b{2, 4, {10, 0, 20, 10}, order::SegExtra{{6, 8}}, 10};
    a.merge(std::move(b));
    ASSERT_TRUE(a.extra);
    ASSERT_EQ(a.extra->size(), 2u);
    EXPECT_EQ((*a.extra)[0].start, 2u);
    EXPECT_EQ((*a.extra)[1].start, 6u);
    EXPECT_EQ(a.bbox, (Box{0, 0, 20, 10}));
}

TEST(TextLayout, ArrangeTable) {
    std::vector<G> leftward = word("ab", 100);
    const auto cd = word("cd", 0);
    leftward.insert(leftward.begin(), cd.begin(), cd.end());
    const struct {
        const char* name;
        std::vector<G> glyphs;
        std::string want;
    } cases[] = {
        {"nothing", {}, ""},
        {"a glyph drawn twice at one place comes out once", {{"a", {0, 0, 5, 10}}, {"a", {0, 0, 5, 10}}}, "a"},
        {"0.3 sizes to the right it comes out twice", {{"a", {0, 0, 5, 10}}, {"a", {3, 0, 8, 10}}}, "aa"},
        {"a word of eight letters drawn twice comes out once", cat({word("abcdefgh", 0), word("abcdefgh", 0)}),
         "abcdefgh"},
        {"marks follow their letter, also one drawn left of it",
         {{"e", {10, 0, 15, 10}}, {"\u0301", {8, 0, 12, 10}}, {"\u0308", {11, 0, 14, 10}}, {"x", {15, 0, 20, 10}}},
         "e\u0301\u0308x"},
        {"a footnote digit stays on its word's line", cat({word("word", 0), {{"1", {20, 0, 23, 6}}}, word("x", 0, 20)}),
         "word1\nx"},
        {"runs 5 sizes apart: one line", cat({word("ab", 0), word("cd", 60)}), "ab cd"},
        {"runs 10 sizes apart: two lines, the left first", cat({word("ab", 0), word("cd", 110)}), "ab\ncd"},
        {"also when the right one is drawn first", cat({word("cd", 110), word("ab", 0)}), "ab\ncd"},
        {"a run drawn to the left is read first", cat({word("ab", 30), word("cd", 0)}), "cd ab"},
        // A table cell's word set past the cell's clip, the next cell's word
        // drawn over its tail: each keeps its letters.
        {"a word past its cell's clip and the next cell's word over it",
         cat({word("Manufacturer", 0), word("Model", 40)}), "Manufacturer Model"},
        {"also with the next cell's words going on", cat({word("Manufacturer", 0), word("Model", 40), word("Year", 80)}),
         "Manufacturer Model Year"},
        {"a letter kerned back into the one before stays in its word",
         {{"A", {0, 0, 7, 10}}, {"V", {5.5f, 0, 12, 10}}, {"e", {12, 0, 17, 10}}}, "AVe"},
        // A repeat of a two-glyph run beyond the glyph-by-glyph look-back is
        // found as a repeated segment; 2 pt lower (0.2 sizes) it stays and
        // overprints the first.
        {"a segment drawn again 0.1 lower is dropped", cat({word("ab", 0), word("wxyz", 0, 100), word("ab", 0, 0.1f)}),
         "ab\nwxyz"},
        {"exactly 0.2 sizes lower it stays", cat({word("ab", 0), word("wxyz", 0, 100), word("ab", 0, 2)}),
         "ab ab\nwxyz"},
        {"a Hebrew word drawn first letter rightmost",
         {{"\u05E9", {30, 0, 35, 10}}, {"\u05DC", {20, 0, 25, 10}}, {"\u05D5", {10, 0, 15, 10}}, {"\u05DD", {0, 0, 5, 10}}},
         "\u05E9\u05DC\u05D5\u05DD"},
        {"a number inside Hebrew keeps its digit order",
         cat({word("123", 0), {{"\u05D1", {25, 0, 30, 10}}, {"\u05D0", {30, 0, 35, 10}}}}), "\u05D0\u05D1 123"},
        // Drawn left to right in visual order: the blank lies over the start
        // of the letter drawn after it and goes back before it.
        {"a blank drawn over the next Hebrew letter stays between the words",
         {{"\u05D3", {0, 0, 5, 10}},
          {"\u05D2", {5, 0, 10, 10}},
          {" ", {12.5f, 0, 16, 10}},
          {"\u05D1", {12, 0, 17, 10}},
          {"\u05D0", {17, 0, 22, 10}}},
         "\u05D0\u05D1 \u05D2\u05D3"},
        // A new text object set back at a ligature's end, then a kerned
        // space: the letters after it meet the ligature's end.
        {"a space drawn back over a ligature, the next letter at its end, parts no words",
         {{"O", {0, 0, 8, 10}}, {"f", {8, 0, 11, 10}}, {"fi", {11, 0, 16, 10}}, {" ", {13.5f, 0, 16.5f, 10}},
          {"c", {16, 0, 21, 10}}, {"e", {21, 0, 26, 10}}},
         "Office"},
        {"a space drawn back with a gap after it still parts words",
         {{"O", {0, 0, 8, 10}}, {"f", {8, 0, 13, 10}}, {" ", {10.5f, 0, 13.5f, 10}}, {"c", {16, 0, 21, 10}}},
         "Of c"},
        {"a space drawn at the glyph's end parts words",
         cat({word("ab", 0), std::vector<G>{{" ", {10, 0, 13, 10}}}, word("cd", 13)}), "ab cd"},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.glyphs), c.want) << c.name;
}

// A line of `words` (glyphs of size 10, 5 wide) set justified from x0 to x1
// on the row whose top is y0; one word is set from x0.
std::vector<G> justified(const std::vector<std::string>& words, float x0, float x1, float y0) {
    std::size_t letters = 0;
    for (const auto& w : words) letters += w.size();
    const float gap = words.size() > 1 ? (x1 - x0 - 5.0f * static_cast<float>(letters)) / static_cast<float>(words.size() - 1) : 0;
    std::vector<G> out;
    float x = x0;
    for (const auto& w : words) {
        const auto g = word(w, x, y0);
        out.insert(out.end(), g.begin(), g.end());
        x += 5.0f * static_cast<float>(w.size()) + gap;
    }
    return out;
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// Lines of running text `width` wide: row r takes short words of a list
// from a place of its own, as many as fit with gaps of 0.3 sizes, so that
// set justified their gaps stay under 0.8 sizes and fall in different
// places on neighbouring rows.
std::vector<std::vector<std::string>> running_text(std::size_t rows, float width, std::size_t from = 0) {
    static const std::vector<std::string> pool = {"lor", "ips", "dolo", "sit", "am", "eli", "sed", "do", "eiu",
                                                  "tem", "ut", "lab", "et", "mag", "ali", "en", "mi", "ven",
                                                  "qui", "nos", "ex", "ea"};
    std::vector<std::vector<std::string>> out;
    std::size_t k = from * 5;
    for (std::size_t r = 0; r < rows; ++r) {
        std::vector<std::string> line;
        float used = -3;
        for (;; ++k) {
            const std::string w = pool[(k * 7 + r) % pool.size()] + std::to_string(r);
            const float need = 3 + 5.0f * static_cast<float>(w.size());
            if (used + need > width) break;
            used += need;
            line.push_back(w);
        }
        out.push_back(line);
    }
    return out;
}

// Columns of running text with a narrow gutter, tables, key and description
// lists and listings with line numbers, each against its reading.
TEST(TextLayout, ColumnsTablesAndListingsTable) {
    struct Case {
        std::string name;
        std::vector<G> glyphs;
        std::string want;
    };
    std::vector<Case> cases;
    // Two columns of 10 pt text, 150 pt wide, on the same baselines with a
    // gutter of 1.1 text sizes, drawn column by column and row by row.
    for (const float gutter : {11.0f, 12.0f, 25.0f}) {
        const auto left = running_text(5, 150), right = running_text(5, 150, 1);
        std::vector<G> by_column, by_row;
        std::string want;
        for (std::size_t r = 0; r < 5; ++r) {
            const auto l = justified(left[r], 0, 150, 12.0f * static_cast<float>(r));
            by_column.insert(by_column.end(), l.begin(), l.end());
            want += (r ? "\n" : "") + joined(left[r]);
        }
        for (std::size_t r = 0; r < 5; ++r) {
            const auto g = justified(right[r], 150 + gutter, 300 + gutter, 12.0f * static_cast<float>(r));
            by_column.insert(by_column.end(), g.begin(), g.end());
            want += "\n" + joined(right[r]);
        }
        for (std::size_t r = 0; r < 5; ++r) {
            const auto l = justified(left[r], 0, 150, 12.0f * static_cast<float>(r));
            const auto g = justified(right[r], 150 + gutter, 300 + gutter, 12.0f * static_cast<float>(r));
            by_row.insert(by_row.end(), l.begin(), l.end());
            by_row.insert(by_row.end(), g.begin(), g.end());
        }
        cases.push_back({fmt::format("two columns, gutter {}, drawn column by column", gutter), by_column, want});
        cases.push_back({fmt::format("two columns, gutter {}, drawn row by row", gutter), by_row, want});
    }
    {
        // Three columns, 120 pt wide, gutter 10 pt.
        const auto a = running_text(4, 120), b = running_text(4, 120, 2), c = running_text(4, 120, 5);
        std::vector<G> glyphs;
        std::string want;
        for (std::size_t r = 0; r < 4; ++r) {
            const float y = 12.0f * static_cast<float>(r);
            for (const auto& [col, x] : {std::pair{&a, 0.0f}, std::pair{&b, 130.0f}, std::pair{&c, 260.0f}}) {
                const auto g = justified((*col)[r], x, x + 120, y);
                glyphs.insert(glyphs.end(), g.begin(), g.end());
            }
        }
        for (const auto* col : {&a, &b, &c})
            for (std::size_t r = 0; r < 4; ++r) want += (want.empty() ? "" : "\n") + joined((*col)[r]);
        cases.push_back({"three columns, gutter 10, drawn row by row", glyphs, want});
    }
    {
        // Three columns, 120 pt wide, gutter 10 pt, each line ending in a
        // space glyph that reaches into the gutter, drawn row by row and
        // column by column; in the second layout every other line of the
        // third column stands 3.5 pt lower, in a row of its own.
        const std::size_t n = 6;
        const auto a = running_text(n, 120), b = running_text(n, 120, 2), c = running_text(n, 120, 5);
        std::string want;
        for (const auto* col : {&a, &b, &c})
            for (std::size_t r = 0; r < n; ++r) want += (want.empty() ? "" : "\n") + joined((*col)[r]) + " ";
        for (const bool staggered : {false, true}) {
            std::vector<G> glyphs;
            const auto line = [&](const std::vector<std::vector<std::string>>& col, std::size_t r, float x) {
                const float y = 12.0f * static_cast<float>(r) + (staggered && &col == &c && r % 2 ? 3.5f : 0.0f);
                const auto g = justified(col[r], x, x + 120, y);
                glyphs.insert(glyphs.end(), g.begin(), g.end());
                glyphs.push_back({" ", {x + 120, y, x + 125, y + 10}});
            };
            if (staggered) {
                for (const auto& [col, x] : {std::pair{&a, 0.0f}, std::pair{&b, 130.0f}, std::pair{&c, 260.0f}})
                    for (std::size_t r = 0; r < n; ++r) line(*col, r, x);
            } else {
                for (std::size_t r = 0; r < n; ++r)
                    for (const auto& [col, x] : {std::pair{&a, 0.0f}, std::pair{&b, 130.0f}, std::pair{&c, 260.0f}})
                        line(*col, r, x);
            }
            cases.push_back({staggered ? "three columns, gutter 10, trailing spaces, staggered lines, by column"
                                       : "three columns, gutter 10, trailing spaces, drawn row by row",
                             glyphs, want});
        }
    }
    {
        // Two columns, gutter 11, drawn column by column: level for five
        // rows (a short heading in the fifth), then the right column's
        // lines stand 3.7 pt lower, each in a row of its own, and one line
        // of each column is drawn one after the other, joined on its
        // baseline.
        const auto left = running_text(10, 150), right = running_text(10, 150, 1);
        const auto left_line = [&](std::size_t r) {
            return r == 4 ? justified({"Heading", "four"}, 0, 60, 48) : justified(left[r], 0, 150, 12.0f * static_cast<float>(r));
        };
        const auto right_line = [&](std::size_t r) {
            const float y = 12.0f * static_cast<float>(r) + (r >= 5 ? 3.7f : 0.0f);
            return justified(right[r], 161, 311, y);
        };
        std::vector<G> glyphs;
        std::string want;
        for (std::size_t r = 0; r < 10; ++r) {
            const auto l = left_line(r);
            glyphs.insert(glyphs.end(), l.begin(), l.end());
            if (r == 7) {
                const auto g = right_line(7);
                glyphs.insert(glyphs.end(), g.begin(), g.end());
            }
            want += (r ? "\n" : "") + (r == 4 ? std::string("Heading four") : joined(left[r]));
        }
        for (std::size_t r = 0; r < 10; ++r) {
            if (r != 7) {
                const auto g = right_line(r);
                glyphs.insert(glyphs.end(), g.begin(), g.end());
            }
            want += "\n" + joined(right[r]);
        }
        cases.push_back({"two columns, gutter 11, baselines drifting apart below a heading", glyphs, want});
    }
    {
        // Two columns, gutter 11, drawn column by column: the left one a
        // heading and, seven lines lower, a paragraph of eleven lines; the
        // right one two paragraphs of ten lines.
        const auto left = running_text(11, 150), right = running_text(20, 150, 1);
        std::vector<G> glyphs = justified({"Section", "one"}, 0, 60, 0);
        std::string want = "Section one";
        for (std::size_t r = 0; r < 11; ++r) {
            const auto l = justified(left[r], 0, 150, 12.0f * static_cast<float>(r + 8));
            glyphs.insert(glyphs.end(), l.begin(), l.end());
            want += "\n" + joined(left[r]);
        }
        for (std::size_t r = 0; r < 20; ++r) {
            const auto g = justified(right[r], 161, 311, 12.0f * static_cast<float>(r) + (r >= 10 ? 12.0f : 0.0f));
            glyphs.insert(glyphs.end(), g.begin(), g.end());
            want += "\n" + joined(right[r]);
        }
        cases.push_back({"two columns, gutter 11, a paragraph set low under a heading", glyphs, want});
    }
    {
        // One line with a gap as wide as a gutter, and two lines whose word
        // gaps meet: no columns.
        const auto one = cat({justified({"lorem", "ipsum", "dolor", "sit", "amet"}, 0, 150, 0),
                              justified({"elit", "sed", "do", "eiusmod", "tempor"}, 161, 311, 0)});
        cases.push_back({"a single line keeps its wide gap", one,
                         "lorem ipsum dolor sit amet elit sed do eiusmod tempor"});
    }
    {
        // A table of three columns and six rows between two paragraphs,
        // drawn column by column.
        const auto para = [](const std::string& tag, float y) {
            return justified({tag + "a", "paragraph", "line", "running", "across", "the", "whole", "width"}, 0, 300, y);
        };
        std::vector<G> glyphs = cat({para("first", 0), para("second", 12)});
        std::string want = "firsta paragraph line running across the whole width\n"
                           "seconda paragraph line running across the whole width";
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 6; ++r) {
                const auto g = word(fmt::format("r{}c{}", r, c), 60.0f * static_cast<float>(c),
                                    24.0f + 12.0f * static_cast<float>(r));
                glyphs.insert(glyphs.end(), g.begin(), g.end());
            }
        for (int r = 0; r < 6; ++r) want += fmt::format("\nr{0}c0 r{0}c1 r{0}c2", r);
        const auto closing = cat({para("third", 96), para("fourth", 108)});
        glyphs.insert(glyphs.end(), closing.begin(), closing.end());
        want += "\nthirda paragraph line running across the whole width\n"
                "fourtha paragraph line running across the whole width";
        cases.push_back({"a table of three columns between two paragraphs", glyphs, want});
    }
    {
        // A table of temperatures, its columns 10 to 14 text sizes apart, a
        // label and two numbers to a row under a heading row, between two
        // paragraphs, drawn column by column.
        const auto para = [](const std::string& tag, float y) {
            return justified({tag + "a", "paragraph", "line", "running", "across", "the", "whole", "width"}, 0, 400, y);
        };
        const std::vector<std::array<std::string, 3>> rows = {
            {"", "Sydney", "Melbourne"}, {"Monday", "23", "15"}, {"Tuesday", "28", "13"},
            {"Wednesday", "18", "20"},   {"Thursday", "30", "22"}, {"Friday", "17", "19"},
        };
        std::vector<G> glyphs = para("first", 0);
        std::string want = "firsta paragraph line running across the whole width";
        for (std::size_t c = 0; c < 3; ++c)
            for (std::size_t r = 0; r < rows.size(); ++r) {
                const auto g = word(rows[r][c], 150.0f * static_cast<float>(c), 24.0f + 12.0f * static_cast<float>(r));
                glyphs.insert(glyphs.end(), g.begin(), g.end());
            }
        for (const auto& row : rows) want += "\n" + (row[0].empty() ? "" : row[0] + " ") + row[1] + " " + row[2];
        const auto closing = para("second", 108);
        glyphs.insert(glyphs.end(), closing.begin(), closing.end());
        want += "\nseconda paragraph line running across the whole width";
        cases.push_back({"a table of labels and numbers, wide apart", glyphs, want});
    }
    {
        // A table of wage ranges and amounts, drawn cell by cell: the range
        // stands nearer its first amount than the amounts stand to each
        // other, and under the table a centred title and a heading row run
        // wide right of the strip after the first amounts, as the text right
        // of a gutter does.
        std::vector<G> glyphs;
        std::string want;
        const auto put = [&](const std::string& text, float x, float y) {
            const auto g = word(text, x, y);
            glyphs.insert(glyphs.end(), g.begin(), g.end());
        };
        const auto row = [&](std::size_t r, float y) {
            const std::vector<std::string> range = {fmt::format("${}0,000", 10 + r), "-", fmt::format("{}9,999", 10 + r)};
            put(range[0], 0, y), put(range[1], 45, y), put(range[2], 55, y);
            std::string line = joined(range);
            for (std::size_t c = 0; c < 6; ++c) {
                const std::string amount = fmt::format("{},{:03}", 2 + c + r, 40 + 20 * c);
                put(amount, 105.0f + 49.0f * static_cast<float>(c), y);
                line += " " + amount;
            }
            want += (want.empty() ? "" : "\n") + line;
        };
        for (std::size_t r = 0; r < 8; ++r) row(r, 12.0f * static_cast<float>(r));
        const auto title = justified({"Single", "or", "Married", "Filing", "Separately"}, 180, 380, 98);
        glyphs.insert(glyphs.end(), title.begin(), title.end());
        const auto label = justified({"Higher", "Paying", "Job"}, 0, 85, 111);
        glyphs.insert(glyphs.end(), label.begin(), label.end());
        const auto heading = justified({"Lower", "Paying", "Job", "Annual", "Taxable", "Wage"}, 200, 375, 111);
        glyphs.insert(glyphs.end(), heading.begin(), heading.end());
        // (The heading's label, far left of it, is read after it.)
        want += "\nSingle or Married Filing Separately\nLower Paying Job Annual Taxable Wage\nHigher Paying Job";
        cases.push_back({"a table of figures under a title: the strip after its first amounts", glyphs, want});
    }
    {
        // A key and description list: the keys drawn first.
        const std::vector<std::pair<std::string, std::vector<std::string>>> rows = {
            {"-a", {"list", "every", "entry", "of", "the", "folder"}},
            {"-l", {"use", "the", "long", "listing", "form"}},
            {"-r", {"reverse", "the", "order", "of", "the", "sort"}},
            {"-t", {"sort", "by", "time", "newest", "first"}},
        };
        std::vector<G> glyphs;
        std::string want;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const auto g = word(rows[r].first, 0, 12.0f * static_cast<float>(r));
            glyphs.insert(glyphs.end(), g.begin(), g.end());
            want += (r ? "\n" : "") + rows[r].first + " " + joined(rows[r].second);
        }
        for (std::size_t r = 0; r < rows.size(); ++r) {
            std::vector<G> d;
            float x = 40;
            for (const auto& w : rows[r].second) {
                const auto g = word(w, x, 12.0f * static_cast<float>(r));
                d.insert(d.end(), g.begin(), g.end());
                x += 5.0f * static_cast<float>(w.size()) + 4;
            }
            glyphs.insert(glyphs.end(), d.begin(), d.end());
        }
        cases.push_back({"a key and description list", glyphs, want});
    }
    {
        // A listing with its line numbers drawn first, 1.5 sizes before the
        // code.
        const std::vector<std::string> code = {"int main() {", "int x = 1;", "x += 2;", "return x;", "}"};
        std::vector<G> glyphs;
        std::string want;
        for (std::size_t r = 0; r < code.size(); ++r) {
            const auto g = word(std::to_string(r + 1), 0, 12.0f * static_cast<float>(r));
            glyphs.insert(glyphs.end(), g.begin(), g.end());
        }
        for (std::size_t r = 0; r < code.size(); ++r) {
            std::vector<std::string> words;
            std::string w;
            for (char ch : code[r] + " ") {
                if (ch != ' ') w += ch;
                else if (!w.empty()) words.push_back(w), w.clear();
            }
            float x = 20;
            for (const auto& t : words) {
                const auto g = word(t, x, 12.0f * static_cast<float>(r));
                glyphs.insert(glyphs.end(), g.begin(), g.end());
                x += 5.0f * static_cast<float>(t.size()) + 5;
            }
            want += (r ? "\n" : "") + std::to_string(r + 1) + " " + joined(words);
        }
        cases.push_back({"a listing with line numbers", glyphs, want});
    }
    {
        // A chart drawn as text between two paragraphs: its title, the
        // value labels of its axis down the left, the year labels under it.
        const auto para = [](const std::string& tag, float y) {
            return justified({tag + "a", "paragraph", "line", "running", "across", "the", "whole", "width"}, 0, 300, y);
        };
        std::vector<G> glyphs = cat({para("first", 0), para("second", 12)});
        const auto title = word("Sales", 120, 36);
        glyphs.insert(glyphs.end(), title.begin(), title.end());
        for (int k = 0; k < 4; ++k) {
            const auto g = word(std::to_string(300 - 100 * k), 0, 56.0f + 24.0f * static_cast<float>(k));
            glyphs.insert(glyphs.end(), g.begin(), g.end());
        }
        for (int k = 0; k < 3; ++k) {
            const auto g = word(std::to_string(2019 + k), 60.0f + 90.0f * static_cast<float>(k), 140);
            glyphs.insert(glyphs.end(), g.begin(), g.end());
        }
        const auto closing = cat({para("third", 160), para("fourth", 172)});
        glyphs.insert(glyphs.end(), closing.begin(), closing.end());
        cases.push_back({"a chart between two paragraphs", glyphs,
                         "firsta paragraph line running across the whole width\n"
                         "seconda paragraph line running across the whole width\nSales\n300\n200\n100\n0\n"
                         "2019 2020 2021\nthirda paragraph line running across the whole width\n"
                         "fourtha paragraph line running across the whole width"});
    }
    {
        // Dates beside their Hebrew forms: right-to-left text is read as it
        // stands, its rows not joined to the left column's.
        std::vector<G> glyphs;
        for (int r = 0; r < 3; ++r) {
            const float y = 12.0f * static_cast<float>(r);
            const auto g = word("12" + std::to_string(r), 0, y);
            glyphs.insert(glyphs.end(), g.begin(), g.end());
            glyphs.push_back({"\u05D1", {45, y, 50, y + 10}});
            glyphs.push_back({"\u05D0", {50, y, 55, y + 10}});
        }
        cases.push_back({"a Latin column beside a Hebrew one", glyphs,
                         "120\n121\n122\n\u05D0\u05D1\n\u05D0\u05D1\n\u05D0\u05D1"});
    }
    {
        // Two columns with a gutter of 1.5 text sizes: the left one a
        // heading at the top and, far under it, a paragraph that starts
        // beside the last rows of the right column's first paragraph; the
        // right one two paragraphs from the top down. The left column's
        // rows level with the right one's, and 0.4 sizes lower, in rows of
        // their own.
        for (const float drop : {0.0f, 4.0f}) {
            const auto left = running_text(14, 150), first = running_text(12, 150, 1), second = running_text(12, 150, 3);
            std::vector<G> glyphs = word("heading", 0, 0);
            std::string want = "heading";
            const auto lines = [&](const std::vector<std::vector<std::string>>& rows, float x, int from, float y) {
                for (std::size_t r = 0; r < rows.size(); ++r) {
                    const auto g = justified(rows[r], x, x + 150, y + 12.0f * static_cast<float>(from + static_cast<int>(r)));
                    glyphs.insert(glyphs.end(), g.begin(), g.end());
                    want += "\n" + joined(rows[r]);
                }
            };
            lines(left, 0, 8, drop);
            lines(first, 165, 0, 0);
            lines(second, 165, 14, 0);
            cases.push_back({fmt::format("a column's paragraph far under its heading, beside the next column, {} lower",
                                         drop),
                             glyphs, want});
        }
    }
    {
        // A form's step label in its margin, four lines 11.5 apart, beside
        // the step's text, lines 14 apart: the first two rows of each side
        // share their lines, the next ones fall 0.5 and 0.75 sizes apart;
        // then with those two lines of the text led by blanks reaching back
        // under the label.
        for (const bool led : {false, true}) {
            const std::vector<std::vector<std::string>> label = {
                {"Step", "two:"}, {"Multiple", "jobs"}, {"or", "spouse"}, {"works"}};
            const auto body = running_text(6, 200, 2);
            std::vector<G> glyphs;
            std::string want;
            for (std::size_t r = 0; r < label.size(); ++r) {
                std::vector<G> line;
                float x = 0;
                for (const auto& w : label[r]) {
                    const auto g = word(w, x, 11.5f * static_cast<float>(r));
                    line.insert(line.end(), g.begin(), g.end());
                    x += 5.0f * static_cast<float>(w.size()) + 3;
                }
                glyphs.insert(glyphs.end(), line.begin(), line.end());
                want += (want.empty() ? "" : "\n") + joined(label[r]);
            }
            for (std::size_t r = 0; r < body.size(); ++r) {
                const float y = 14.0f * static_cast<float>(r);
                want += "\n";
                if (led && (r == 2 || r == 3)) {
                    for (float x = 40; x < 90; x += 5) glyphs.push_back({" ", {x, y, x + 5, y + 10}});
                    want += std::string(10, ' ');
                }
                const auto g = justified(body[r], 90, 290, y);
                glyphs.insert(glyphs.end(), g.begin(), g.end());
                want += joined(body[r]);
            }
            cases.push_back({led ? "a step label in the margin beside its text, lines led by blanks"
                                 : "a step label in the margin beside its text",
                             glyphs, want});
        }
    }
    {
        // Labels in a form's margin, 10 text sizes high, level with the
        // lines of 7 beside them: "Amount" and "You owe" on the rows of two
        // lines, "Designee" on that of a third drawn a little higher, so
        // that it stands in a row of its own: rows of two sizes on one line,
        // which tell no drift, as the table of the labels and lines is read
        // across its rows.
        std::vector<G> glyphs;
        const auto small = [&](const std::string& text, float x, float middle) {
            for (char ch : text) {
                glyphs.push_back({std::string(1, ch), {x, middle - 3.5f, x + 3.5f, middle + 3.5f}});
                x += 3.5f;
            }
        };
        const auto big = [&](const std::string& text, float middle) {
            const auto g = word(text, 0, middle - 5);
            glyphs.insert(glyphs.end(), g.begin(), g.end());
        };
        big("Amount", 5), big("Youowe", 17), big("Designee", 29);
        small("23Amountyouowe", 60, 5), small("24Estimatedtaxpenalty", 60, 17), small("Doyouwanttoallow", 60, 28.7f);
        cases.push_back({"labels in a margin level with smaller lines", glyphs,
                         "Amount 23Amountyouowe\nYouowe 24Estimatedtaxpenalty\nDesignee Doyouwanttoallow"});
    }
    for (const auto& c : cases) EXPECT_EQ(read(c.glyphs), c.want) << c.name;
}

// A line of `words` set from x0 with gaps of 4 (0.4 text sizes).
std::vector<G> words_at(const std::vector<std::string>& words, float x0, float y0) {
    std::vector<G> out;
    float x = x0;
    for (const auto& w : words) {
        const auto g = word(w, x, y0);
        out.insert(out.end(), g.begin(), g.end());
        x += 5.0f * static_cast<float>(w.size()) + 4;
    }
    return out;
}

// Tables whose columns stand far apart, reference cards, dense indexes and
// listings with line numbers, each against its reading.
TEST(TextLayout, WideTablesIndexesAndListingsTable) {
    struct Case {
        std::string name;
        std::vector<G> glyphs;
        std::string want;
    };
    std::vector<Case> cases;
    const auto para = [](const std::string& tag, float y) {
        return justified({tag + "a", "paragraph", "line", "running", "across", "the", "whole", "width"}, 0, 330, y);
    };
    // A table of three columns and six rows (a heading row and five items),
    // its columns standing 60 to 200 pt apart, drawn column by column, alone
    // (where 60 apart is narrow enough to tell a table) and between two
    // paragraphs.
    for (const float apart : {60.0f, 100.0f, 140.0f, 200.0f})
        for (const bool framed : {false, true}) {
            if (!framed && apart > 60) continue;
            const std::vector<std::array<std::string, 3>> rows = {
                {"Name", "Colour", "Size"},    {"item1", "red", "small"},  {"item2", "green", "large"},
                {"item3", "blue", "medium"}, {"item4", "yellow", "tiny"}, {"item5", "black", "huge"},
            };
            std::vector<G> glyphs;
            std::string want;
            if (framed) {
                glyphs = para("first", 0);
                want = "firsta paragraph line running across the whole width";
            }
            for (std::size_t c = 0; c < 3; ++c)
                for (std::size_t r = 0; r < rows.size(); ++r) {
                    const auto g = word(rows[r][c], apart * static_cast<float>(c), 24.0f + 12.0f * static_cast<float>(r));
                    glyphs.insert(glyphs.end(), g.begin(), g.end());
                }
            for (const auto& row : rows) want += (want.empty() ? "" : "\n") + row[0] + " " + row[1] + " " + row[2];
            if (framed) {
                const auto closing = para("second", 108);
                glyphs.insert(glyphs.end(), closing.begin(), closing.end());
                want += "\nseconda paragraph line running across the whole width";
            }
            cases.push_back({fmt::format("a table, its columns {} apart{}", apart, framed ? ", between paragraphs" : ""),
                             glyphs, want});
        }
    {
        // A reference card: commands and what they do, 15 sizes apart, the
        // commands drawn first.
        const std::vector<std::pair<std::string, std::vector<std::string>>> rows = {
            {"C-x C-f", {"find", "a", "file"}},        {"C-x C-s", {"save", "the", "buffer"}},
            {"C-x b", {"switch", "to", "a", "buffer"}}, {"C-g", {"quit", "the", "command"}},
            {"M-x", {"run", "a", "command", "by", "name"}}, {"C-x u", {"undo", "the", "last", "change"}},
        };
        // Under a heading that runs across the card.
        std::vector<G> glyphs = words_at({"Editing", "files", "and", "buffers", "in", "the", "editor"}, 0, 0);
        std::string want = "Editing files and buffers in the editor";
        for (std::size_t r = 0; r < rows.size(); ++r) {
            std::vector<std::string> key;
            std::string w;
            for (char ch : rows[r].first + " ") {
                if (ch != ' ') w += ch;
                else key.push_back(w), w.clear();
            }
            const auto g = words_at(key, 0, 18.0f + 12.0f * static_cast<float>(r));
            glyphs.insert(glyphs.end(), g.begin(), g.end());
            want += "\n" + rows[r].first + " " + joined(rows[r].second);
        }
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const auto g = words_at(rows[r].second, 190, 18.0f + 12.0f * static_cast<float>(r));
            glyphs.insert(glyphs.end(), g.begin(), g.end());
        }
        cases.push_back({"a reference card, its descriptions far right of the commands", glyphs, want});
    }
    {
        // Three columns of running text, 120 pt wide, with a gutter of 0.8
        // text sizes, drawn row by row.
        const auto a = running_text(6, 120), b = running_text(6, 120, 2), c = running_text(6, 120, 5);
        std::vector<G> glyphs;
        std::string want;
        for (std::size_t r = 0; r < 6; ++r) {
            const float y = 12.0f * static_cast<float>(r);
            for (const auto& [col, x] : {std::pair{&a, 0.0f}, std::pair{&b, 128.0f}, std::pair{&c, 256.0f}}) {
                const auto g = justified((*col)[r], x, x + 120, y);
                glyphs.insert(glyphs.end(), g.begin(), g.end());
            }
        }
        for (const auto* col : {&a, &b, &c})
            for (std::size_t r = 0; r < 6; ++r) want += (want.empty() ? "" : "\n") + joined((*col)[r]);
        cases.push_back({"three columns, gutter 0.8 sizes, drawn row by row", glyphs, want});
    }
    for (const float gutter : {8.0f, 10.0f}) {
        // An index in three columns, 130 pt wide, gutters of 0.8 and 1 text
        // sizes: entries with their page numbers, ragged, some of them
        // subentries set in by 1 size, under a heading, drawn row by row.
        const std::vector<std::string> words = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot",
                                                "golf", "hotel", "india", "juliet", "kilo", "lima"};
        std::vector<G> glyphs = word("Index", 0, 0);
        std::string want = "Index";
        std::vector<std::vector<std::string>> cols(3);
        for (std::size_t c = 0; c < 3; ++c)
            for (std::size_t r = 0; r < 14; ++r) {
                const std::size_t k = c * 14 + r;
                std::string line = words[(k * 5) % words.size()];
                if (k % 3 == 1) line += "," + std::to_string(10 + k);
                if (k % 4 == 0) line += "," + std::to_string(100 + 3 * k) + "," + std::to_string(200 + k);
                if (k % 7 == 3) line += "," + std::to_string(300 + k) + "-" + std::to_string(310 + k) + "," + std::to_string(400 + k);
                cols[c].push_back(line);
            }
        for (std::size_t r = 0; r < 14; ++r)
            for (std::size_t c = 0; c < 3; ++c) {
                const float x = (130.0f + gutter) * static_cast<float>(c) + ((c * 14 + r) % 5 == 2 ? 10.0f : 0.0f);
                const auto g = word(cols[c][r], x, 20.0f + 11.0f * static_cast<float>(r));
                glyphs.insert(glyphs.end(), g.begin(), g.end());
            }
        for (const auto& col : cols)
            for (const auto& line : col) want += "\n" + line;
        cases.push_back({fmt::format("an index in three columns, gutter {}", gutter), glyphs, want});
    }
    for (const float gutter : {8.0f, 10.0f, 14.0f}) {
        // An index in three columns, 130 pt wide, gutters of 0.8 to 1.4
        // text sizes: entries of one to four words, their page numbers set
        // 0.8 sizes after them, subentries set in by 1.2 sizes, ragged, the
        // middle column's baselines a point lower, drawn row by row.
        const std::vector<std::string> pool = {"query", "report", "table", "panel", "rows", "command", "data",
                                               "column", "format", "saving", "prompt", "session", "values"};
        std::vector<std::vector<std::string>> cols(3);
        std::vector<G> glyphs;
        for (std::size_t r = 0; r < 20; ++r)
            for (std::size_t c = 0; c < 3; ++c) {
                const std::size_t k = c * 20 + r;
                const std::size_t n = 1 + (k * 7) % 4;
                std::vector<std::string> entry;
                for (std::size_t w = 0; w < n; ++w) entry.push_back(pool[(k * 5 + w * 3) % pool.size()]);
                const float x = (130.0f + gutter) * static_cast<float>(c) + (k % 3 == 1 ? 12.0f : 0.0f);
                const float y = 11.0f * static_cast<float>(r) + (c == 1 ? 1.0f : 0.0f);
                const std::string page = k % 4 == 2 ? std::to_string(100 + k) + "," : std::to_string(10 + k);
                std::vector<G> g, p;
                // The longest entries end at the column's right edge.
                for (;; entry.pop_back()) {
                    g = words_at(entry, x, y);
                    p = word(page, g.back().box[2] + 8, y);
                    if (k % 4 == 2) {
                        const auto more = word(std::to_string(200 + k), p.back().box[2] + 3, y);
                        p.insert(p.end(), more.begin(), more.end());
                    }
                    if (p.back().box[2] <= (130.0f + gutter) * static_cast<float>(c) + 130 || entry.size() == 1) break;
                }
                glyphs.insert(glyphs.end(), g.begin(), g.end());
                glyphs.insert(glyphs.end(), p.begin(), p.end());
                cols[c].push_back(joined(entry) + " " + page + (k % 4 == 2 ? " " + std::to_string(200 + k) : ""));
            }
        std::string want;
        for (const auto& col : cols)
            for (const auto& line : col) want += (want.empty() ? "" : "\n") + line;
        cases.push_back({fmt::format("an index in three columns, page numbers apart, gutter {}", gutter), glyphs, want});
    }
    {
        // An index in three columns, 130 pt wide, gutters of 2 sizes, drawn
        // column by column: the first column led by headings of 1.7 sizes,
        // "Symbols" with one entry under it and then "A" a line lower, its
        // baselines half a line under those of the other two, which start
        // level with the first heading; entries with their page numbers a
        // size after them, two in five subentries set in by 1.2 and 2.4
        // sizes, those of the middle column short but on every sixth line.
        const std::vector<std::string> pool = {"query", "report", "table", "panel", "rows", "command", "data",
                                               "column", "format", "saving", "prompt", "session", "values"};
        std::vector<G> glyphs;
        std::string want;
        const auto heading = [&](const std::string& text, float y) {
            float x = 0;
            for (const char ch : text) {
                glyphs.push_back({std::string(1, ch), {x, y, x + 8, y + 17}});
                x += 8;
            }
            want += (want.empty() ? "" : "\n") + text;
        };
        // The longest entries end within a size of the column's edge.
        const auto entry = [&](std::size_t k, float x, float y) {
            std::vector<std::string> words;
            const std::size_t count = k / 30 == 1 && k % 6 != 0 ? 1 + k % 2 : 1 + (k * 7) % 4;
            for (std::size_t w = 0; w < count; ++w) words.push_back(pool[(k * 5 + w * 3) % pool.size()]);
            const float in = k % 5 == 1 ? 12.0f : k % 5 == 3 ? 24.0f : 0.0f;
            std::vector<G> g, n;
            for (;; words.pop_back()) {
                g = words_at(words, x + in, y);
                n = word(std::to_string(10 + 7 * k), g.back().box[2] + 10, y);
                if (n.back().box[2] <= x + 130 || words.size() == 1) break;
            }
            glyphs.insert(glyphs.end(), g.begin(), g.end());
            glyphs.insert(glyphs.end(), n.begin(), n.end());
            want += "\n" + joined(words) + " " + std::to_string(10 + 7 * k);
        };
        heading("Symbols", 0);
        entry(0, 0, 19);
        heading("A", 34);
        for (std::size_t r = 0; r < 18; ++r) entry(2 + r, 0, 53 + 11.0f * static_cast<float>(r));
        for (std::size_t c = 1; c < 3; ++c)
            for (std::size_t r = 0; r < 22; ++r) entry(c * 30 + r, 150.0f * static_cast<float>(c), 4 + 11.0f * static_cast<float>(r));
        cases.push_back({"an index in three columns, the first one's lines half a line off the others", glyphs, want});
    }
    {
        // Three columns of running text, 120 pt wide, with a gutter of 0.8
        // text sizes, a page of 30 rows drawn row by row, the last line of
        // each paragraph short.
        const auto a = running_text(30, 120), b = running_text(30, 120, 2), c = running_text(30, 120, 5);
        std::vector<G> glyphs;
        std::string want;
        for (std::size_t r = 0; r < 30; ++r) {
            const float y = 12.0f * static_cast<float>(r);
            for (const auto& [col, x] : {std::pair{&a, 0.0f}, std::pair{&b, 128.0f}, std::pair{&c, 256.0f}}) {
                const bool last = r % 7 == 6;
                const auto& line = last ? std::vector<std::string>((*col)[r].begin(), (*col)[r].begin() + 2) : (*col)[r];
                const auto g = last ? words_at(line, x, y) : justified(line, x, x + 120, y);
                glyphs.insert(glyphs.end(), g.begin(), g.end());
            }
        }
        for (const auto* col : {&a, &b, &c})
            for (std::size_t r = 0; r < 30; ++r) {
                const auto& line = r % 7 == 6 ? std::vector<std::string>((*col)[r].begin(), (*col)[r].begin() + 2) : (*col)[r];
                want += (want.empty() ? "" : "\n") + joined(line);
            }
        cases.push_back({"three columns, gutter 0.8 sizes, a page of 30 rows drawn row by row", glyphs, want});
    }
    {
        // Two columns, gutter 10, drawn row by row: on the left a listing
        // of an interpreter session, its lines set in by their nesting, on
        // the right running text.
        const std::vector<std::vector<std::string>> code = {
            {">>>", "import", "cppyy"}, {">>>", "cppyy.include('v.h')"}, {">>>", "from", "cppyy.gbl", "import", "std"},
            {">>>", "v", "=", "std.vector[int]()"}, {">>>", "for", "i", "in", "range(3):"}, {"...", "v.push_back(i)"},
            {"...", "print(i)"}, {">>>", "issubclass(A,", "B)"}, {"True"}, {">>>", "len(v)"}, {"3"},
            {">>>", "class", "C(A):"}, {"...", "pass"}, {">>>", "c", "=", "C()"},
        };
        const auto right = running_text(14, 150, 3);
        std::vector<G> glyphs;
        std::string want;
        for (std::size_t r = 0; r < code.size(); ++r) {
            const float y = 12.0f * static_cast<float>(r);
            const float indent = code[r][0] == "..." && r % 2 ? 20.0f : 0.0f;
            const auto l = words_at(code[r], indent, y);
            glyphs.insert(glyphs.end(), l.begin(), l.end());
            const auto g = justified(right[r], 160, 310, y);
            glyphs.insert(glyphs.end(), g.begin(), g.end());
        }
        for (const auto& line : code) want += (want.empty() ? "" : "\n") + joined(line);
        for (const auto& line : right) want += "\n" + joined(line);
        cases.push_back({"two columns, a listing on the left", glyphs, want});
    }
    {
        // A table of contents in two columns, 180 pt wide, gutter 10, 24
        // rows: numbered titles, their page numbers 0.8 sizes after them,
        // drawn row by row.
        std::vector<G> glyphs;
        std::vector<std::string> left, right;
        const std::vector<std::string> titles = {"Results", "Methods of the study", "Discussion", "Related work"};
        for (std::size_t r = 0; r < 24; ++r)
            for (std::size_t c = 0; c < 2; ++c) {
                const float x0 = 190.0f * static_cast<float>(c) + (r % 4 ? 10.0f : 0.0f), y = 12.0f * static_cast<float>(r);
                const std::string number = r % 4 ? fmt::format("{}.{}", c * 6 + r / 4 + 1, r % 4) : std::to_string(c * 6 + r / 4 + 1);
                std::vector<std::string> line = {number};
                std::string title = titles[(r + c) % titles.size()];
                for (std::size_t at = 0, next; at <= title.size(); at = next + 1) {
                    next = std::min(title.find(' ', at), title.size());
                    line.push_back(title.substr(at, next - at));
                }
                const std::string page = std::to_string(3 + 7 * (c * 24 + r));
                auto g = words_at(line, x0, y);
                const auto p = word(page, g.back().box[2] + 8, y);
                g.insert(g.end(), p.begin(), p.end());
                glyphs.insert(glyphs.end(), g.begin(), g.end());
                (c ? right : left).push_back(joined(line) + " " + page);
            }
        std::string want;
        for (const auto* col : {&left, &right})
            for (const auto& line : *col) want += (want.empty() ? "" : "\n") + line;
        cases.push_back({"a table of contents in two columns, page numbers after the titles", glyphs, want});
    }
    {
        // A table of contents in two columns, 180 pt wide, gutter 20, whose
        // entries of one or two lines stand a blank line apart, the right
        // column's lines half a line off the left one's: titles, leaders
        // and page numbers at the column's right edge, drawn row by row.
        const std::vector<std::vector<std::string>> titles = {
            {"Getting", "acquainted"}, {"Three", "quick", "lessons"}, {"Displaying", "a", "list", "of", "objects"},
            {"Viewing", "the", "data"}, {"Customizing", "your", "reports"}, {"Making", "objects", "reusable"},
        };
        std::vector<std::pair<float, std::vector<G>>> lines;
        std::vector<std::string> left, right;
        for (std::size_t c = 0; c < 2; ++c) {
            float y = c ? 6.0f : 0.0f;
            for (std::size_t e = 0; e < 8; ++e) {
                const float x0 = 200.0f * static_cast<float>(c);
                const auto& words = titles[(e + 3 * c) % titles.size()];
                std::vector<std::string> first = {"Chapter", std::to_string(c * 8 + e + 1) + "."};
                std::vector<std::string> second;
                // Long titles go on to a second line.
                for (const auto& w : words) (first.size() < 4 ? first : second).push_back(w);
                const std::string page = std::to_string(3 + 17 * (c * 8 + e));
                const auto entry_line = [&](const std::vector<std::string>& ws, bool last) {
                    auto g = words_at(ws, x0, y);
                    std::string line = joined(ws);
                    if (last) {
                        const float end = x0 + 180 - 5.0f * static_cast<float>(page.size()) - 4;
                        for (float x = g.back().box[2] + 6; x + 3 <= end; x += 8) g.push_back({".", {x, y, x + 3, y + 10}}), line += " .";
                        const auto p = word(page, x0 + 180 - 5.0f * static_cast<float>(page.size()), y);
                        g.insert(g.end(), p.begin(), p.end());
                        line += " " + page;
                    }
                    lines.push_back({y, g});
                    (c ? right : left).push_back(line);
                    y += 12;
                };
                entry_line(first, second.empty());
                if (!second.empty()) entry_line(second, true);
                y += 12;
            }
        }
        std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<G> glyphs;
        for (const auto& [top, g] : lines) glyphs.insert(glyphs.end(), g.begin(), g.end());
        std::string want;
        for (const auto* col : {&left, &right})
            for (const auto& line : *col) want += (want.empty() ? "" : "\n") + line;
        cases.push_back({"a table of contents in two columns, entries a blank line apart, the columns' lines not level",
                         glyphs, want});
    }
    {
        // A table of contents in two columns, 180 pt wide, gutter 10:
        // numbered titles, leaders and page numbers set at the column's
        // right edge, drawn row by row.
        std::vector<G> glyphs;
        std::vector<std::string> left, right;
        for (std::size_t r = 0; r < 10; ++r)
            for (std::size_t c = 0; c < 2; ++c) {
                const float x0 = 190.0f * static_cast<float>(c), y = 12.0f * static_cast<float>(r);
                const std::string number = fmt::format("{}.{}", c * 10 + r / 3 + 1, r % 3 + 1);
                const std::string title = r % 2 ? "Methods" : "Results";
                const std::string page = std::to_string(3 + 7 * (c * 10 + r));
                auto g = words_at({number, title}, x0, y);
                float x = g.back().box[2] + 6;
                const float end = x0 + 180 - 5.0f * static_cast<float>(page.size()) - 2;
                std::string line = number + " " + title;
                for (; x + 3 <= end; x += 8) g.push_back({".", {x, y, x + 3, y + 10}}), line += " .";
                const auto p = word(page, x0 + 180 - 5.0f * static_cast<float>(page.size()), y);
                g.insert(g.end(), p.begin(), p.end());
                glyphs.insert(glyphs.end(), g.begin(), g.end());
                (c ? right : left).push_back(line + " " + page);
            }
        std::string want;
        for (const auto* col : {&left, &right})
            for (const auto& line : *col) want += (want.empty() ? "" : "\n") + line;
        cases.push_back({"a table of contents in two columns", glyphs, want});
    }
    for (const bool numbers_last : {false, true})
        for (const float gap : {15.0f, 40.0f}) {
            // A listing of fourteen lines, its numbers set right-aligned in a
            // narrow column 1.5 and 4 sizes before the code, some lines set
            // in, drawn numbers first and last, under a paragraph.
            std::vector<G> glyphs = para("first", 0);
            std::string want = "firsta paragraph line running across the whole width";
            std::vector<G> numbers, code;
            for (std::size_t r = 0; r < 14; ++r) {
                const float y = 18.0f + 12.0f * static_cast<float>(r);
                const std::string n = std::to_string(r + 1);
                const auto g = word(n, 10 - 5.0f * static_cast<float>(n.size()), y);
                numbers.insert(numbers.end(), g.begin(), g.end());
                std::vector<std::string> line = {"x" + std::to_string(r), "=", "f(" + std::to_string(r * 7) + ");"};
                if (r % 4 == 0) line = {"for", "(int", "i", "=", "0;", "i", "<", std::to_string(r) + ";", "++i)", "{"};
                const auto l = words_at(line, 10 + gap + (r % 4 == 0 ? 0.0f : 20.0f), y);
                code.insert(code.end(), l.begin(), l.end());
                want += "\n" + n + " " + joined(line);
            }
            glyphs.insert(glyphs.end(), (numbers_last ? code : numbers).begin(), (numbers_last ? code : numbers).end());
            glyphs.insert(glyphs.end(), (numbers_last ? numbers : code).begin(), (numbers_last ? numbers : code).end());
            cases.push_back({fmt::format("a listing, its numbers {} before the code{}", gap,
                                         numbers_last ? ", drawn after it" : ""),
                             glyphs, want});
        }
    for (const bool small : {false, true})
        for (const bool deep : {false, true})
            for (const bool numbers_last : {false, true}) {
                if (!small && !deep) continue;
                // A listing of twelve lines under a paragraph, its numbers
                // right-aligned in a narrow column 1.2 sizes before the code:
                // set at half the code's size on its baseline, or with some
                // lines of code set in 10 sizes (further from their numbers
                // than a table's cells stand), one line a number alone (a
                // blank line of code); drawn numbers first and last.
                std::vector<G> glyphs = para("first", 0);
                std::string want = "firsta paragraph line running across the whole width";
                std::vector<G> numbers, code;
                for (std::size_t r = 0; r < 12; ++r) {
                    const float y = 18.0f + 12.0f * static_cast<float>(r);
                    const std::string n = std::to_string(r + 11);
                    float x = 10 - (small ? 2.5f : 5.0f) * static_cast<float>(n.size());
                    for (const char ch : n) {
                        numbers.push_back({std::string(1, ch), small ? Box{x, y + 4, x + 2.5f, y + 9} : Box{x, y, x + 5, y + 10}});
                        x += small ? 2.5f : 5.0f;
                    }
                    want += "\n" + n;
                    if (r == 6) continue;
                    std::vector<std::string> line = {"y" + std::to_string(r), "=", "g(y" + std::to_string(r) + ");"};
                    if (r % 3 == 0) line = {"while", "(y", "<", std::to_string(r * 3) + ")", "{"};
                    const auto l = words_at(line, 22 + (r % 3 == 1 && deep ? 100.0f : r % 3 == 0 ? 0.0f : 20.0f), y);
                    code.insert(code.end(), l.begin(), l.end());
                    want += " " + joined(line);
                }
                glyphs.insert(glyphs.end(), (numbers_last ? code : numbers).begin(), (numbers_last ? code : numbers).end());
                glyphs.insert(glyphs.end(), (numbers_last ? numbers : code).begin(), (numbers_last ? numbers : code).end());
                cases.push_back({fmt::format("a listing, its numbers {}{}{}", small ? "half the code's size" : "of its size",
                                             deep ? ", code set in 10 sizes" : "", numbers_last ? ", drawn after it" : ""),
                                 glyphs, want});
            }
    for (const float drop : {18.0f, 30.0f, 120.0f}) {
        // Two columns, 150 pt wide, gutter 11, drawn column by column: the
        // left one has a displayed formula centred in it, set `drop` below
        // the line before it and above the line after it, or a figure's
        // caption under the figure's room, the text going on under it.
        const auto left = running_text(16, 150), right = running_text(24, 150, 1);
        std::vector<G> glyphs;
        std::string want;
        float y = 0;
        for (std::size_t r = 0; r < 16; ++r) {
            if (r == 8) {
                y += drop - 12;
                const std::vector<std::string> formula = drop > 100 ? std::vector<std::string>{"Figure", "1:", "results"}
                                                                    : std::vector<std::string>{"E", "=", "mc2", "(1)"};
                const auto f = words_at(formula, drop > 100 ? 0.0f : 50.0f, y);
                glyphs.insert(glyphs.end(), f.begin(), f.end());
                want += "\n" + joined(formula);
                y += drop > 100 ? 16.0f : drop;
            }
            const auto l = justified(left[r], 0, 150, y);
            glyphs.insert(glyphs.end(), l.begin(), l.end());
            want += (want.empty() ? "" : "\n") + joined(left[r]);
            y += 12;
        }
        for (std::size_t r = 0; r < 24; ++r) {
            const auto g = justified(right[r], 161, 311, 12.0f * static_cast<float>(r));
            glyphs.insert(glyphs.end(), g.begin(), g.end());
            want += "\n" + joined(right[r]);
        }
        cases.push_back({fmt::format("two columns, a formula or caption {} below in the left one", drop), glyphs, want});
    }
    {
        // Two columns, 150 pt wide, gutter 11, on the same baselines: one of
        // them has a displayed formula or a figure set in it, the text
        // going on under it; drawn column by column or row by row. A
        // formula's pieces: its parts, their place in the column and how far
        // under the line before they stand.
        struct Piece {
            std::vector<std::string> words;
            float x, down;
        };
        struct Insert {
            std::string name;
            std::vector<Piece> pieces;
            float after;  // room under the last piece
        };
        const std::vector<Insert> inserts = {
            {"a formula numbered at the column's edge", {{{"E", "=", "mc2"}, 50, 18}, {{"(1)"}, 135, 0}}, 18},
            {"a fraction over two lines", {{{"(a+b)"}, 60, 14}, {{"(c-d)"}, 60, 10}}, 19},
            {"a figure with labels inside it",
             {{{"100"}, 5, 20}, {{"50"}, 10, 40}, {{"0"}, 15, 40}, {{"0", "5", "10", "15"}, 25, 12},
              {{"Figure", "2:", "speed", "by", "load"}, 20, 20}},
             18},
            {"a figure's room and its caption", {{{"Figure", "3:", "the", "set-up"}, 30, 130}}, 16},
            {"a formula with limits over three rows",
             {{{"n"}, 40, 16}, {{"S", "=", "sum", "f(i)", "+", "g(i)"}, 34, 11}, {{"(2)"}, 135, 0}, {{"i=1"}, 36, 11}},
             18},
        };
        for (const auto& ins : inserts)
            for (const bool right_column : {false, true})
                for (const bool by_rows : {false, true}) {
                    const auto text = running_text(16, 150), other = running_text(30, 150, 1);
                    const float x0 = right_column ? 161.0f : 0.0f, ox = right_column ? 0.0f : 161.0f;
                    std::vector<std::pair<float, std::vector<G>>> lines;  // by their tops
                    std::string first_col, second_col;
                    float y = 0;
                    for (std::size_t r = 0; r < 16; ++r) {
                        if (r == 8) {
                            for (const auto& pc : ins.pieces) {
                                y += pc.down;
                                lines.push_back({y, words_at(pc.words, x0 + pc.x, y)});
                                first_col += (pc.down == 0 ? " " : "\n") + joined(pc.words);
                            }
                            y += ins.after;
                        }
                        lines.push_back({y, justified(text[r], x0, x0 + 150, y)});
                        first_col += (first_col.empty() ? "" : "\n") + joined(text[r]);
                        y += 12;
                    }
                    for (std::size_t r = 0; r < 30 && 12.0f * static_cast<float>(r) < y; ++r) {
                        lines.push_back({12.0f * static_cast<float>(r), justified(other[r], ox, ox + 150, 12.0f * static_cast<float>(r))});
                        second_col += (second_col.empty() ? "" : "\n") + joined(other[r]);
                    }
                    if (by_rows)
                        std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
                    std::vector<G> glyphs;
                    for (const auto& [top, g] : lines) glyphs.insert(glyphs.end(), g.begin(), g.end());
                    const std::string want = right_column ? second_col + "\n" + first_col : first_col + "\n" + second_col;
                    cases.push_back({fmt::format("two columns, {} in the {} one, drawn {}", ins.name,
                                                 right_column ? "right" : "left", by_rows ? "row by row" : "column by column"),
                                     glyphs, want});
                }
    }
    {
        // An index in two columns, drawn column by column: short entries,
        // their letter groups parted by blank lines, the left column's
        // lower groups holding longer entries that reach nearer the right
        // column than the lines beside which the gutter shows.
        const std::vector<std::string> names = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf"};
        std::vector<G> glyphs;
        std::string want;
        const auto column = [&](float x, std::size_t from, const std::vector<std::size_t>& groups, bool longer) {
            float y = 0;
            std::size_t k = from;
            for (const std::size_t n : groups) {
                for (std::size_t r = 0; r < n; ++r, ++k) {
                    std::string line = names[k % names.size()] + "," + std::to_string(k + 2);
                    if (longer && k >= from + 12 && k % 3 == 0) line += ",subgroup" + std::to_string(k) + ",2" + std::to_string(k);
                    const auto g = word(line, x, y);
                    glyphs.insert(glyphs.end(), g.begin(), g.end());
                    want += (want.empty() ? "" : "\n") + line;
                    y += 11;
                }
                y += 30;
            }
        };
        column(0, 0, {6, 5, 6, 5}, true);
        column(170, 40, {9, 8, 7}, false);
        cases.push_back({"an index in two columns, longer entries low in the left one", glyphs, want});
    }
    for (const auto& c : cases) EXPECT_EQ(read(c.glyphs), c.want) << c.name;
}

Seg seg(std::uint64_t at, Box box, float size = 10) { return Seg{at, at + 1, box, std::nullopt, size}; }

std::vector<std::vector<std::uint64_t>> blocks_of(const std::vector<Seg>& segs, std::uint64_t budget = ~0ull) {
    return read_blocks(segs, budget);
}

TEST(TextLayout, BlockOrderTable) {
    using Blocks = std::vector<std::vector<std::uint64_t>>;
    const Box L1{0, 0, 100, 10}, L2{0, 12, 100, 22}, R1{200, 0, 300, 10}, R2{200, 12, 300, 22};
    const struct {
        const char* name;
        std::vector<Seg> segs;
        Blocks want;
    } cases[] = {
        {"two columns, left drawn first", {seg(0, L1), seg(1, L2), seg(2, R1), seg(3, R2)}, {{0, 1}, {2, 3}}},
        {"two columns, right drawn first", {seg(0, R1), seg(1, R2), seg(2, L1), seg(3, L2)}, {{2, 3}, {0, 1}}},
        {"a heading across two columns", {seg(0, {0, -30, 300, -14}, 16), seg(1, L1), seg(2, L2), seg(3, R1), seg(4, R2)},
         {{0}, {1, 2}, {3, 4}}},
        // A paragraph 1.5 line heights below continues the column; 2.5 below,
        // the top-most block of the rest comes first.
        {"a paragraph gap of 1.5 lines",
         {seg(0, L1), seg(1, L2), seg(2, {0, 37, 100, 47}), seg(3, {0, 49, 100, 59}), seg(4, {200, 30, 300, 40}),
          seg(5, {200, 42, 300, 52})},
         {{0, 1}, {2, 3}, {4, 5}}},
        {"a paragraph gap of 2.5 lines",
         {seg(0, L1), seg(1, L2), seg(2, {0, 47, 100, 57}), seg(3, {0, 59, 100, 69}), seg(4, {200, 30, 300, 40}),
          seg(5, {200, 42, 300, 52})},
         {{0, 1}, {4, 5}, {2, 3}}},
        {"a line 1.6 times smaller than the one above", {seg(0, L1), seg(1, {0, 12, 100, 18.25f}, 6.25f)}, {{0}, {1}}},
        {"a line 2.5 times larger than the one above", {seg(0, L1), seg(1, {0, 12, 100, 37}, 25)}, {{0}, {1}}},
        {"a line 1.5 times smaller joins", {seg(0, L1), seg(1, {0, 12, 100, 18.7f}, 6.7f)}, {{0, 1}}},
        {"a segment 0.3 wide never joins", {seg(0, L1), seg(1, {10, 12, 10.25f, 22})}, {{0}, {1}}},
        // Under a heading across both columns, rows of the right column 0.6
        // lines below those of the left: each column stays one block.
        {"columns with rows out of level under a heading",
         {seg(0, {0, -12, 300, -2}), seg(1, L1), seg(2, L2), seg(3, {0, 24, 100, 34}), seg(4, {200, 6, 300, 16}),
          seg(5, {200, 18, 300, 28}), seg(6, {200, 30, 300, 40})},
         {{0, 1, 2, 3}, {4, 5, 6}}},
        // A form's labels, one to a block: each row read across before the
        // label under the first (the second row's right label a little
        // lower than its left one).
        {"a form's labels two to a row",
         {seg(0, {0, 0, 20, 7}, 7), seg(1, {300, 0, 380, 7}, 7), seg(2, {0, 21.5f, 54, 28.5f}, 7),
          seg(3, {300, 22.2f, 415, 29.2f}, 7), seg(4, {0, 44, 28, 51}, 7), seg(5, {0, 66, 86, 73}, 7)},
         {{0}, {1}, {2}, {3}, {4}, {5}}},
        // A displayed formula's right side, drawn after the limit under its
        // left side, stands level with it in a block of its own: it does not
        // hold up the paragraph below, which is read before the column
        // beside (the right side itself is read once the blocks above it
        // are).
        {"the right side of a formula drawn after its limit",
         {seg(0, L1), seg(1, L2), seg(2, {20, 24, 50, 34}), seg(3, {33, 34, 47, 41}, 7), seg(4, {56, 24, 80, 34}),
          seg(5, {0, 43, 100, 53}), seg(6, {0, 73, 100, 83}), seg(7, {0, 85, 100, 95}), seg(8, R1), seg(9, R2)},
         {{0, 1, 2, 3, 5}, {6, 7}, {8, 9}, {4}}},
        // A table whose title overhangs its first column: the first column's
        // cells stay together, the second's below the header row too.
        {"a table under a title wider than its first column",
         {seg(0, {50, -24, 300, -14}), seg(1, {0, -12, 40, -2}), seg(2, {100, -12, 300, -2}), seg(3, {0, 0, 40, 10}),
          seg(4, {120, 0, 140, 10}), seg(5, {0, 12, 90, 22}), seg(6, {120, 12, 140, 22})},
         {{0, 2, 4, 6}, {1, 3, 5}}},
    };
    for (const auto& c : cases) EXPECT_EQ(blocks_of(c.segs), c.want) << c.name;
}

// The budget's fallbacks on hand-built segments: once it is spent merging
// stops, every further segment starts its own block and the remaining
// blocks are read top-most first.
TEST(TextLayout, BudgetFallbacks) {
    using Blocks = std::vector<std::vector<std::uint64_t>>;
    const std::vector<Seg> columns = {seg(0, {200, 0, 300, 10}), seg(1, {0, 0, 100, 10}), seg(2, {200, 12, 300, 22}),
                                      seg(3, {0, 12, 100, 22})};
    const struct {
        std::uint64_t budget;
        Blocks want;
    } stacking[] = {
        {0, {{0}, {1}, {2}, {3}}},     // no stacking test: a block per segment
        {1, {{0}, {1}, {2}, {3}}},     // spent while the third segment is offered
        {4, {{0, 2}, {1, 3}}},         // stacked; ordering falls back to top-most first
        {10, {{1, 3}, {0, 2}}},        // enough for all: left column first
    };
    for (const auto& c : stacking) EXPECT_EQ(blocks_of(columns, c.budget), c.want) << c.budget;

    // Two overlapping segments and a raised script: each candidate near a
    // segment costs one.
    const struct {
        std::uint64_t budget;
        std::size_t want;
    } merging[] = {{0, 3}, {1, 3}, {2, 2}, {4, 2}, {5, 1}};
    for (const auto& c : merging) {
        std::vector<Seg> segs = {seg(0, {0, 0, 10, 10}), seg(1, {5, 0, 20, 10}), seg(2, {10, 0, 13, 6}, 6)};
        std::uint64_t units = c.budget;
        EXPECT_EQ(merge_segments(std::move(segs), units).size(), c.want) << c.budget;
    }
    EXPECT_EQ(layout_budget(0), 64u + 16'777'216u);
    EXPECT_EQ(layout_budget(1000), 64u * 1001 + 16'777'216u);
    // Through `arrange`: nothing is lost when the budget is spent.
    const auto glyphs = cat({word("cd", 20), word("ab", 0)});
    EXPECT_EQ(read(glyphs), "ab cd");
    EXPECT_EQ(read(glyphs, 0), "cd\nab");
}

// Every row of a long two-column page names a block of its own (the rows
// looked at each way from it): the stretches its text covers are sorted once
// for the page, not once a block.
TEST(TextLayout, LongColumnsSortTheirCoveredStretchesOnce) {
    std::vector<G> page;
    constexpr int kLines = 300;
    for (int i = 0; i < kLines; ++i) {
        const float y = 12.0f * static_cast<float>(i);
        const std::string a = fmt::format("l{:03}", i), b = fmt::format("r{:03}", i);
        page = cat({page, word(a, 0, y), word("text", 23, y), word("more", 46, y), word(b, 200, y),
                    word("text", 223, y), word("more", 246, y)});
    }
    const std::uint64_t before = testing_hooks::stretches_sorted();
    const std::string text = read(page);
    const std::uint64_t sorted = testing_hooks::stretches_sorted() - before;
    // Read down the left column first.
    EXPECT_EQ(text.substr(0, 29), "l000 text more\nl001 text more") << text.substr(0, 200);
    EXPECT_LT(text.find("l299"), text.find("r000"));
    // Six stretches a row (each word), sorted no more than once.
    EXPECT_LE(sorted, 6u * kLines);
}

TEST(TextLayout, TurnBoxesAndFlows) {
    const Rect b{10, 20, 30, 50};
    const struct {
        unsigned turn;
        Box want;
    } cases[] = {{0, {10, 20, 30, 50}}, {1, {20, 570, 50, 590}}, {2, {570, 742, 590, 772}}, {3, {742, 10, 772, 30}}};
    for (const auto& c : cases) EXPECT_EQ(turn_box(b, c.turn, 600, 792), c.want) << c.turn;

    std::vector<device::GlyphEntry> page(3);
    page[0].glyph = {"a", {0, kNaN, 5, 10}, {}, {1, 0}};
    page[1].glyph = {"b", {5, 7, 10, 10}, {}, {1, 0}};
    page[2].glyph = {"c", {10, 3, 15, 10}, {}, {1, 0}};
    const Flow none = arrange_flow(page, {7, 9}, {{0, 0, 1, 1}, {0, 0, 1, 1}}, true, 2);
    EXPECT_TRUE(none.order.empty());
    EXPECT_EQ(none.top, kInf);
    EXPECT_TRUE(none.flag);
    EXPECT_EQ(none.tag, 2);
    const Flow f = arrange_flow(page, {0, 1, 9}, {{0, 0, 5, 10}, {5, 0, 10, 10}}, false, 0);
    EXPECT_EQ(f.top, 7.0f);
    EXPECT_EQ(f.order, (std::vector<std::uint64_t>{0, 1}));
}

// A page glyph of turn `turn` with box `b` and writing direction `dir`.
device::GlyphEntry entry(const std::string& text, Rect b, unsigned turn, std::array<float, 2> dir = {1, 0}) {
    device::GlyphEntry e;
    e.turn = turn;
    e.dir = {dir[0], dir[1]};
    e.glyph = {text, b, {}, dir};
    return e;
}

TEST(TextLayout, FlowTopOrderTable) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float a, b;
        order::Cmp want;
    } cases[] = {
        {-0.0f, 0.0f, order::Cmp::Less},   {0.0f, -0.0f, order::Cmp::Greater}, {3, 5, order::Cmp::Less},
        {5, 3, order::Cmp::Greater},       {4, 4, order::Cmp::Equal},          {nan, kInf, order::Cmp::Greater},
        {-nan, -kInf, order::Cmp::Less},   {kInf, 1e30f, order::Cmp::Greater},
    };
    for (const auto& c : cases) {
        Flow a, b;
        a.top = c.a;
        b.top = c.b;
        EXPECT_EQ(flow_top_order(a, b), c.want) << c.a << " " << c.b;
    }
}

TEST(TextLayout, QuadrantFlowsReadFromTheTopDown) {
    const struct {
        const char* name;
        std::vector<device::GlyphEntry> page;
        std::vector<std::uint8_t> want;  // the turns of the flows in order
    } cases[] = {
        {"upside-down text above upright text",
         {entry("u", {10, 100, 15, 110}, 0), entry("d", {10, 20, 15, 30}, 2, {-1, 0})},
         {2, 0}},
        {"upright text above upside-down text",
         {entry("u", {10, 10, 15, 20}, 0), entry("d", {10, 200, 15, 210}, 2, {-1, 0})},
         {0, 2}},
        {"equal tops keep turn order",
         {entry("c", {10, 50, 20, 55}, 3, {0, -1}), entry("a", {30, 50, 40, 55}, 1, {0, 1})},
         {1, 3}},
        {"a top of -0 before +0", {entry("u", {10, 0.0f, 15, 10}, 0), entry("c", {30, -0.0f, 40, 5}, 3, {0, -1})}, {3, 0}},
        {"a NaN top counts as none", {entry("u", {10, 400, 15, 410}, 0), entry("c", {30, kNaN, 40, 5}, 3, {0, -1})}, {0, 3}},
    };
    for (const auto& c : cases) {
        std::array<std::vector<std::uint64_t>, 4> buckets;
        for (std::size_t i = 0; i < c.page.size(); ++i) buckets[c.page[i].turn].push_back(i);
        const auto flows = quadrant_flows(c.page, buckets, 600, 800);
        std::vector<std::uint8_t> got;
        for (const auto& f : flows) {
            EXPECT_TRUE(f.flag) << c.name;
            got.push_back(f.tag);
        }
        EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST(TextLayout, FlowWriterEmitsEachGlyphOnce) {
    std::vector<device::GlyphEntry> page;
    for (char c : std::string("abcdefg")) page.push_back(entry(std::string(1, c), {0.1f, 0.3f, 5.7f, 10.9f}, 0));
    PageText out;
    FlowWriter w(page, out, 612.3f, 791.7f);
    const std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
    // The first piece keeps its own numbers.
    w.emit_flow(std::vector<std::uint64_t>{0, 1}, std::vector<std::uint32_t>{0, 1}, std::vector<std::uint8_t>{0, 1});
    // A glyph already written and an index past the page are skipped.
    w.emit_flow(std::vector<std::uint64_t>{1, 2, 70}, std::vector<std::uint32_t>{0, 0, 0},
                std::vector<std::uint8_t>{0, 1, 0});
    // The shortest list decides: glyph 4 stays for a later piece.
    w.emit_flow(std::vector<std::uint64_t>{3, 4}, std::vector<std::uint32_t>{5}, std::vector<std::uint8_t>{0, 0});
    // Line numbers saturate.
    w.emit_flow(std::vector<std::uint64_t>{4}, std::vector<std::uint32_t>{max - 2}, std::vector<std::uint8_t>{0});
    w.emit_flow(std::vector<std::uint64_t>{5}, std::vector<std::uint32_t>{0}, std::vector<std::uint8_t>{1});
    w.emit_flow(std::vector<std::uint64_t>{6}, std::vector<std::uint32_t>{0}, std::vector<std::uint8_t>{0});
    std::string texts;
    for (const auto& g : out.glyphs) texts += g.text;
    EXPECT_EQ(texts, "abcdefg");
    EXPECT_EQ(out.lines, (std::vector<std::uint32_t>{0, 1, 2, 8, max, max, max}));
    EXPECT_EQ(out.space_before, (std::vector<std::uint8_t>{0, 1, 1, 0, 0, 1, 0}));
    for (const auto& g : out.glyphs) EXPECT_EQ(g.bbox, (Rect{0.1f, 0.3f, 5.7f, 10.9f}));
}

TEST(TextLayout, FlowWriterPassesTurnedBoxesThroughTheirFrame) {
    const float W = 612.3f, H = 791.7f;
    const Rect b{0.1f, 0.3f, 5.7f, 10.9f};
    const Rect x_back{W - (W - b[0]), b[1], W - (W - b[2]), b[3]};
    const Rect y_back{b[0], H - (H - b[1]), b[2], H - (H - b[3])};
    const Rect both{x_back[0], y_back[1], x_back[2], y_back[3]};
    ASSERT_NE(x_back, b);  // the round trip loses bits here
    ASSERT_NE(y_back, b);
    const struct {
        bool flag;
        std::uint8_t tag;
        Rect want;
    } cases[] = {{true, 0, b}, {true, 1, x_back}, {true, 2, both}, {true, 3, y_back}, {false, 0, b}, {false, 2, b}};
    for (const auto& c : cases) {
        std::vector<device::GlyphEntry> page{entry("a", b, c.tag)};
        PageText out;
        FlowWriter(page, out, W, H).emit_flow(std::vector<std::uint64_t>{0}, std::vector<std::uint32_t>{0},
                                              std::vector<std::uint8_t>{0}, c.flag, c.tag);
        ASSERT_EQ(out.glyphs.size(), 1u);
        EXPECT_EQ(out.glyphs[0].bbox, c.want) << c.flag << " " << int(c.tag);
    }
}

TEST(TextLayout, PageTextOfTurnedFlows) {
    const struct {
        const char* name;
        std::vector<device::GlyphEntry> page;
        std::string want;
    } cases[] = {
        {"horizontal text: one flow, lines numbered down the page",
         {entry("a", {10, 10, 15, 20}, 0), entry("b", {15, 10, 20, 20}, 0), entry("c", {10, 30, 15, 40}, 0)},
         "ab\nc"},
        {"upside-down text at the top reads first",
         {entry("b", {10, 100, 15, 110}, 0), entry("o", {15, 100, 20, 110}, 0), entry("x", {110, 10, 115, 20}, 2, {-1, 0}),
          entry("y", {105, 10, 110, 20}, 2, {-1, 0})},
         "xy\nbo"},
        {"a label turned 90 degrees: its lines stack from the right edge",
         {entry("l", {480, 100, 490, 105}, 1, {0, 1}), entry("m", {480, 105, 490, 110}, 1, {0, 1}),
          entry("r", {500, 100, 510, 105}, 1, {0, 1}), entry("s", {500, 105, 510, 110}, 1, {0, 1})},
         "rs\nlm"},
        {"a label turned 90 degrees the other way: its lines stack from the left edge",
         {entry("r", {500, 110, 510, 115}, 3, {0, -1}), entry("s", {500, 105, 510, 110}, 3, {0, -1}),
          entry("l", {480, 110, 490, 115}, 3, {0, -1}), entry("m", {480, 105, 490, 110}, 3, {0, -1})},
         "lm\nrs"},
    };
    for (const auto& c : cases) {
        const PageText text = page_text(c.page, 600, 800);
        EXPECT_EQ(text.plain_text(), c.want) << c.name;
        EXPECT_TRUE(std::is_sorted(text.lines.begin(), text.lines.end())) << c.name;
        ASSERT_FALSE(text.lines.empty()) << c.name;
        EXPECT_EQ(text.lines.front(), 0u) << c.name;
    }
}

// Upright glyphs of `text` (5 wide, 10 tall) from x on the row at y0.
std::vector<device::GlyphEntry> upright(const std::string& text, float x, float y0) {
    std::vector<device::GlyphEntry> out;
    for (char c : text) {
        out.push_back(entry(std::string(1, c), {x, y0, x + 5, y0 + 10}, 0));
        x += 5;
    }
    return out;
}

// A two-glyph turned cell "hv" at x: turn 3 runs up the page, turn 1 down.
std::vector<device::GlyphEntry> turned_cell(unsigned turn, float x) {
    const Rect upper{x, 119, x + 6, 125}, lower{x, 125, x + 6, 131};
    if (turn == 3) return {entry("h", lower, 3, {0, -1}), entry("v", upper, 3, {0, -1})};
    return {entry("h", upper, 1, {0, 1}), entry("v", lower, 1, {0, 1})};
}

std::vector<device::GlyphEntry> joined(std::initializer_list<std::vector<device::GlyphEntry>> parts) {
    std::vector<device::GlyphEntry> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(TextLayout, TurnedLinesReadInPlaceTable) {
    const struct {
        const char* name;
        std::vector<device::GlyphEntry> page;
        std::string want;
    } cases[] = {
        {"a turn-3 header cell inside the body reads where it stands",
         joined({upright("aaaaaa", 100, 100), upright("cccccc", 100, 140), turned_cell(3, 100)}), "aaaaaa\nhv\ncccccc"},
        {"a turn-1 cell inside the body reads where it stands",
         joined({upright("aaaaaa", 100, 100), upright("cccccc", 100, 140), turned_cell(1, 100)}), "aaaaaa\nhv\ncccccc"},
        {"the same cell in the margin is its own flow in top order",
         joined({upright("aaaaaa", 100, 100), upright("cccccc", 100, 140), turned_cell(3, 300)}), "aaaaaa\ncccccc\nhv"},
        {"a turned flow as large as the upright one moves nothing",
         joined({upright("a", 100, 100), upright("b", 100, 140), turned_cell(3, 100)}), "a\nb\nhv"},
        {"a turned flow smaller than the upright one moves",
         joined({upright("a", 100, 100), upright("bc", 100, 140), turned_cell(3, 100)}), "a\nhv\nbc"},
        {"upside-down text is never moved",
         joined({upright("aaaaaa", 100, 100), upright("cccccc", 100, 140),
                 {entry("x", {110, 120, 115, 130}, 2, {-1, 0}), entry("y", {105, 120, 110, 130}, 2, {-1, 0})}}),
         "aaaaaa\ncccccc\nxy"},
    };
    for (const auto& c : cases) {
        const PageText text = page_text(c.page, 600, 800);
        EXPECT_EQ(text.plain_text(), c.want) << c.name;
        EXPECT_EQ(text.glyphs.size(), c.page.size()) << c.name;
        EXPECT_TRUE(std::is_sorted(text.lines.begin(), text.lines.end())) << c.name;
    }
}

TEST(TextLayout, TurnedLinesInPlaceRecords) {
    // Two turn-3 lines: one inside the body (moved), one in the margin (kept).
    const auto page = joined({upright("aaaaaa", 100, 100), upright("cccccc", 100, 140), turned_cell(3, 100),
                              turned_cell(3, 300)});
    std::array<std::vector<std::uint64_t>, 4> buckets;
    for (std::size_t i = 0; i < page.size(); ++i) buckets[page[i].turn].push_back(i);
    auto flows = quadrant_flows(page, buckets, 600, 800);
    ASSERT_EQ(flows.size(), 2u);
    const auto moved = device::turned_lines_in_place(page, flows);
    EXPECT_EQ(moved.main, 0u);
    ASSERT_EQ(moved.records.size(), 1u);
    const auto& r = moved.records[0];
    EXPECT_EQ(r.order, (std::vector<std::uint64_t>{12, 13}));
    EXPECT_EQ(r.space_before.size(), 2u);
    EXPECT_TRUE(r.flag);
    EXPECT_EQ(r.tag, 3);
    EXPECT_EQ(r.key, 6u);  // after the six glyphs of the first row
    EXPECT_EQ(flows[1].order, (std::vector<std::uint64_t>{14, 15}));
    EXPECT_EQ(flows[1].lines.size(), 2u);

    // No upright flow: nothing moves and the flows stay.
    std::array<std::vector<std::uint64_t>, 4> turned_only;
    turned_only[3] = buckets[3];
    auto only_turned = quadrant_flows(page, turned_only, 600, 800);
    EXPECT_TRUE(device::turned_lines_in_place(page, only_turned).records.empty());
    EXPECT_EQ(only_turned[0].order.size(), 4u);
}

// A glyph of `text` with its origin (on the baseline) at (x, y), drawn in
// direction `degrees` (clockwise on the page, 0 = left to right), w wide
// and h tall: its cell from 0.2 h below the baseline to 0.8 h above.
device::GlyphEntry oriented(const std::string& text, double x, double y, double degrees, double w = 5, double h = 10) {
    const double a = degrees * std::numbers::pi / 180;
    const double dx = std::cos(a), dy = std::sin(a), ux = dy, uy = -dx;  // up: the ascent side
    const double p0x = x - 0.2 * h * ux, p0y = y - 0.2 * h * uy;
    const double px[4] = {p0x, p0x + w * dx, p0x + w * dx + h * ux, p0x + h * ux};
    const double py[4] = {p0y, p0y + w * dy, p0y + w * dy + h * uy, p0y + h * uy};
    device::GlyphEntry e;
    e.dir = {dx, dy};
    e.turn = device::turn_of(dx, dy);
    e.glyph.text = text;
    e.glyph.dir = {static_cast<float>(dx), static_cast<float>(dy)};
    for (int k = 0; k < 4; ++k) {
        e.glyph.quad[2 * k] = static_cast<float>(px[k]);
        e.glyph.quad[2 * k + 1] = static_cast<float>(py[k]);
    }
    e.glyph.bbox = {static_cast<float>(*std::min_element(px, px + 4)), static_cast<float>(*std::min_element(py, py + 4)),
                    static_cast<float>(*std::max_element(px, px + 4)), static_cast<float>(*std::max_element(py, py + 4))};
    return e;
}

// Glyphs of `text` in a straight run at `degrees` from (x, y), 6 apart.
std::vector<device::GlyphEntry> slanted(const std::string& text, double x, double y, double degrees) {
    std::vector<device::GlyphEntry> out;
    const double a = degrees * std::numbers::pi / 180;
    for (std::size_t i = 0; i < text.size(); ++i)
        out.push_back(oriented(std::string(1, text[i]), x + 6.0 * i * std::cos(a), y + 6.0 * i * std::sin(a), degrees));
    return out;
}

// Glyphs of `text` on a circle around (cx, cy) of radius r, the first at
// `from` degrees (clockwise from the x axis), each `step` degrees further,
// upright towards the outside.
std::vector<device::GlyphEntry> on_circle(const std::string& text, double cx, double cy, double r, double from,
                                          double step) {
    std::vector<device::GlyphEntry> out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const double t = (from + step * static_cast<double>(i)) * std::numbers::pi / 180;
        out.push_back(oriented(std::string(1, text[i]), cx + r * std::cos(t), cy + r * std::sin(t),
                               (from + step * static_cast<double>(i)) + 90));
    }
    return out;
}

TEST(TextLayout, DirectionsTable) {
    const double slack = static_cast<double>(0.15f);
    const struct {
        std::array<double, 2> a, b;
        bool oblique_a, aligned;
    } cases[] = {
        {{1, 0}, {1, 0}, false, true},
        {{1, 0}, {-1, 0}, false, false},  // opposite ways
        {{std::sqrt(1 - slack * slack), slack}, {1, 0}, false, true},  // the slack itself: on the axis, aligned
        {{std::sqrt(1 - 0.16 * 0.16), 0.16}, {1, 0}, true, false},
        {{0.8, 0.6}, {0.6, 0.8}, true, false},
        {{0, 1}, {0, 1}, false, true},
        {{0.866, 0.5}, {0.866, -0.5}, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_oblique(c.a), c.oblique_a) << c.a[0] << "," << c.a[1];
        EXPECT_EQ(aligned(c.a, c.b), c.aligned) << c.a[0] << "," << c.a[1] << " " << c.b[0] << "," << c.b[1];
        EXPECT_EQ(aligned(c.b, c.a), c.aligned);
    }
}

TEST(TextLayout, GroupingTable) {
    std::vector<device::GlyphEntry> mixed = slanted("ab", 100, 100, 20);
    mixed.push_back(oriented("c", 112, 100 + 12 * std::tan(20 * std::numbers::pi / 180), 25));
    const struct {
        const char* name;
        std::vector<device::GlyphEntry> page;
        std::vector<std::size_t> curved;  // glyphs per curved run
        std::array<std::size_t, 4> buckets;
        std::vector<std::size_t> rows;  // glyphs per row
    } cases[] = {
        {"horizontal text: one turn bucket", slanted("abc", 100, 100, 0), {}, {3, 0, 0, 0}, {}},
        {"a label turned 90 degrees clockwise", slanted("abc", 100, 100, 90), {}, {0, 3, 0, 0}, {}},
        {"upside down and turned up", joined({slanted("ab", 300, 100, 180), slanted("cd", 100, 500, -90)}), {},
         {0, 0, 2, 2}, {}},
        {"text at 30 degrees: one row", slanted("abcd", 100, 100, 30), {}, {0, 0, 0, 0}, {4}},
        {"at 30 and -30 degrees: two rows", joined({slanted("abc", 100, 100, 30), slanted("de", 100, 400, -30)}), {},
         {0, 0, 0, 0}, {3, 2}},
        {"the same angle again later joins its row",
         joined({slanted("abc", 100, 100, 30), slanted("de", 100, 400, -30), slanted("f", 400, 700, 31)}), {},
         {0, 0, 0, 0}, {4, 2}},
        {"20 degrees with one glyph at 25: aligned with the first, so a row", mixed, {}, {0, 0, 0, 0}, {3}},
        {"text on a circle: one curved run", on_circle("abcdefghijklmnopqrstuvwxyz", 300, 300, 60, -180, 6), {26},
         {0, 0, 0, 0}, {}},
        {"a gap of more than three heights on the curve: two runs",
         joined({on_circle("abcde", 300, 300, 60, -150, 6), on_circle("fghij", 300, 300, 60, -60, 6)}), {5, 5},
         {0, 0, 0, 0}, {}},
        {"a single oblique glyph is a row", slanted("a", 100, 100, 45), {}, {0, 0, 0, 0}, {1}},
        {"an arc through upright text bends: curved", on_circle("abcdefghijk", 300, 600, 200, -105, 3), {11},
         {0, 0, 0, 0}, {}},
        {"an arc whose first glyphs run along the page: the whole arc is one run",
         joined({slanted("xy", 100, 100, 0), on_circle("abcdefghijk", 300, 600, 200, -95, 3)}), {11}, {2, 0, 0, 0}, {}},
        {"a turn without an oblique glyph is no curve",
         joined({slanted("ab", 100, 100, 0), slanted("cd", 112, 100, 8)}), {}, {4, 0, 0, 0}, {}},
    };
    for (const auto& c : cases) {
        const Groups g = group_glyphs(c.page);
        std::vector<std::size_t> curved, rows;
        std::array<std::size_t, 4> buckets{};
        std::vector<std::uint64_t> seen;
        for (const auto& r : g.curved) curved.push_back(r.size()), seen.insert(seen.end(), r.begin(), r.end());
        for (const auto& r : g.rows) rows.push_back(r.glyphs.size()), seen.insert(seen.end(), r.glyphs.begin(), r.glyphs.end());
        for (int t = 0; t < 4; ++t) buckets[t] = g.buckets[t].size(), seen.insert(seen.end(), g.buckets[t].begin(), g.buckets[t].end());
        EXPECT_EQ(curved, c.curved) << c.name;
        EXPECT_EQ(buckets, c.buckets) << c.name;
        EXPECT_EQ(rows, c.rows) << c.name;
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen.size(), c.page.size()) << c.name;
        EXPECT_TRUE(std::adjacent_find(seen.begin(), seen.end()) == seen.end()) << c.name;
    }
}

TEST(TextLayout, ChainBoxes) {
    // A curve unrolled: the first box starts at along 0 centred on across 0,
    // each keeps its width and height; straight glyphs unroll as they stand.
    const auto circle = on_circle("abcdefgh", 300, 300, 60, -180, 6);
    std::vector<std::uint64_t> all(circle.size());
    std::iota(all.begin(), all.end(), 0);
    const auto boxes = curve_boxes(circle, all);
    ASSERT_EQ(boxes.size(), 8u);
    EXPECT_EQ(boxes[0][0], 0.0f);
    EXPECT_NEAR((boxes[0][1] + boxes[0][3]) / 2, 0.0f, 1e-6);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_NEAR(boxes[i][2] - boxes[i][0], 5.0f, 1e-4) << i;
        EXPECT_NEAR(boxes[i][3] - boxes[i][1], 10.0f, 1e-4) << i;
        if (i > 0) {
            // The step along the arc at the height of the cells' middles.
            EXPECT_NEAR(boxes[i][0] - boxes[i - 1][0], 63 * 6 * std::numbers::pi / 180, 0.05) << i;
            EXPECT_NEAR(boxes[i][1], boxes[i - 1][1], 1.0f) << i;         // drifting only a little across
        }
    }
    const auto straight = slanted("abc", 100, 100, 30);
    const std::vector<std::uint64_t> three{0, 1, 2};
    const auto unrolled = curve_boxes(straight, three);
    const auto row = row_boxes(straight, three, straight[0].dir);
    for (std::size_t i = 0; i < 3; ++i)
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(unrolled[i][k] - unrolled[0][k], row[i][k] - row[0][k], 1e-3) << i;
    // The row frame: along the direction from the run's start, across its height.
    EXPECT_NEAR(row[1][0] - row[0][0], 6.0f, 1e-3);
    EXPECT_NEAR(row[0][3] - row[0][1], 10.0f, 1e-3);
    // An index past the glyphs gets an empty box and keeps its place.
    const std::vector<std::uint64_t> past{0, 99, 1};
    EXPECT_EQ(curve_boxes(straight, past).size(), 3u);
    EXPECT_EQ(row_boxes(straight, past, straight[0].dir)[1], (Box{}));
}

TEST(TextLayout, ObliqueRowsStayFew) {
    // 10,000 glyphs at distinct angles, each too far from the last for a
    // curve: every new row is more than the slack away from all earlier ones.
    std::vector<device::GlyphEntry> page;
    for (int k = 0; k < 10'000; ++k)
        page.push_back(oriented("x", 100.0 * (k % 100), 100.0 * (k / 100), 360.0 * k / 10'000));
    const Groups g = group_glyphs(page);
    EXPECT_TRUE(g.curved.empty());
    EXPECT_LT(g.rows.size(), 64u);
    EXPECT_GT(g.rows.size(), 8u);
    std::size_t total = g.buckets[0].size() + g.buckets[1].size() + g.buckets[2].size() + g.buckets[3].size();
    for (const auto& r : g.rows) total += r.glyphs.size();
    EXPECT_EQ(total, page.size());
}

TEST(TextLayout, FlowRankTable) {
    Flow f;
    const std::vector<std::uint64_t> ranks{7, 3, kNone, 5};
    const struct {
        std::vector<std::uint64_t> order;
        std::uint64_t want;
    } cases[] = {{{0, 3}, 5}, {{1, 0}, 3}, {{2}, kNone}, {{}, kNone}, {{9, 0}, 7}, {{9}, kNone}};
    for (const auto& c : cases) {
        f.order = c.order;
        EXPECT_EQ(flow_rank(f, ranks), c.want);
    }
}

TEST(TextLayout, ChainFlowsInNaturalRankOrder) {
    // Four rows at 20, -20, 35 and -35 degrees, each of one glyph. Read by
    // turn alone, the second and fourth repeat the first and third at their
    // places and are dropped: without a rank they sort last, keeping their
    // order.
    const Rect a{100, 100, 110, 110}, b{100, 300, 110, 310};
    std::vector<device::GlyphEntry> page = {oriented("x", 0, 500, 20), oriented("x", 1000, 500, -20),
                                            oriented("z", 2000, 500, 35), oriented("z", 3000, 500, -35)};
    page[0].glyph.bbox = page[1].glyph.bbox = a;
    page[2].glyph.bbox = page[3].glyph.bbox = b;
    const PageFlows flows = page_flows(page, 600, 800);
    EXPECT_TRUE(flows.turns.empty());
    std::vector<std::vector<std::uint64_t>> orders;
    for (const auto& c : flows.chains) {
        EXPECT_FALSE(c.flag);
        EXPECT_EQ(c.tag, 0);
        orders.push_back(c.order);
    }
    EXPECT_EQ(orders, (std::vector<std::vector<std::uint64_t>>{{0}, {2}, {1}, {3}}));
    EXPECT_EQ(flows.natural, (std::vector<std::uint64_t>{0, kNone, 1, kNone}));
    // Without chains no natural ranks are made.
    EXPECT_TRUE(page_flows(upright("abc", 10, 10), 600, 800).natural.empty());
}

TEST(TextLayout, HostileGroupsAreBounded) {
    std::vector<device::GlyphEntry> page;
    // A circle drawn round three times, so the curve doubles back over itself.
    for (int turn = 0; turn < 3; ++turn) {
        auto c = on_circle("abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnop", 300, 300, 60, 0, 5.2);
        page.insert(page.end(), c.begin(), c.end());
    }
    // Close glyphs each at its own angle; zero-height ones; NaN corners.
    for (int k = 0; k < 5'000; ++k) page.push_back(oriented("q", 100 + (k % 50), 100 + (k / 50), 7.3 * k));
    for (int k = 0; k < 200; ++k) page.push_back(oriented("h", 50 + 3 * k, 700 + k, 30 + k, 5, 0));
    for (int k = 0; k < 200; ++k) {
        auto e = oriented("n", 50 + 6 * k, 750, 40);
        e.glyph.quad[k % 8] = kNaN;
        page.push_back(e);
    }
    // Each glyph in one flow at most (repeats drawn at one place are
    // dropped), and every glyph of a flow written once.
    const PageFlows flows = page_flows(page, 600, 800);
    std::vector<std::uint64_t> named;
    for (const auto* list : {&flows.turns, &flows.chains})
        for (const auto& f : *list) named.insert(named.end(), f.order.begin(), f.order.end());
    std::sort(named.begin(), named.end());
    EXPECT_TRUE(std::adjacent_find(named.begin(), named.end()) == named.end());
    EXPECT_GT(named.size(), page.size() / 3);
    const PageText first = page_text(page, 600, 800), again = page_text(page, 600, 800);
    EXPECT_EQ(first.glyphs.size(), named.size());
    EXPECT_EQ(first.plain_text(), again.plain_text());
    EXPECT_EQ(first.lines, again.lines);
    EXPECT_TRUE(std::is_sorted(first.lines.begin(), first.lines.end()));
    EXPECT_LT(group_glyphs(page).rows.size(), 64u);
}

TEST(TextLayout, PageTextOfChainFlows) {
    const struct {
        const char* name;
        std::vector<device::GlyphEntry> page;
        std::string want;
    } cases[] = {
        {"text on a circle reads as one line in drawing order",
         on_circle("abcdefghijklmnopqrstuvwxyz", 300, 300, 60, -180, 6), "abcdefghijklmnopqrstuvwxyz"},
        {"an arc between two paragraphs reads between them",
         joined({upright("top", 100, 100), on_circle("arcing", 300, 500, 280, -100, 2), upright("end", 100, 300)}),
         "top\narcing\nend"},
        {"a slanted row below everything comes last",
         joined({slanted("row", 100, 700, 30), upright("top", 100, 100), upright("end", 100, 300)}), "top\nend\nrow"},
        {"a slanted row above the text comes first",
         joined({upright("top", 100, 100), upright("end", 100, 300), slanted("row", 100, 20, -30)}), "row\ntop\nend"},
        {"two rows in page order, each its own line",
         joined({slanted("low", 100, 600, 30), slanted("high", 100, 200, -30)}), "high\nlow"},
    };
    for (const auto& c : cases) {
        const PageText text = page_text(c.page, 600, 800);
        EXPECT_EQ(text.plain_text(), c.want) << c.name;
        EXPECT_EQ(text.glyphs.size(), c.page.size()) << c.name;
        EXPECT_TRUE(std::is_sorted(text.lines.begin(), text.lines.end())) << c.name;
    }
}

// Every glyph kept is read once, lines never go back.
void expect_each_once(const std::vector<LayoutGlyph>& glyphs, std::size_t at_least, const char* name) {
    const auto a = arrange(glyphs);
    std::set<std::uint64_t> seen(a.order.begin(), a.order.end());
    EXPECT_EQ(seen.size(), a.order.size()) << name;
    EXPECT_GE(a.order.size(), at_least) << name;
    EXPECT_TRUE(a.order.empty() || *seen.rbegin() < glyphs.size()) << name;
    EXPECT_TRUE(std::is_sorted(a.lines.begin(), a.lines.end())) << name;
    EXPECT_EQ(a.lines.size(), a.order.size()) << name;
    EXPECT_EQ(a.space_before.size(), a.order.size()) << name;
}

TEST(TextLayout, HostileLayoutsAreBounded) {
    static const std::string marks[] = {"\u0301", "\u0302", "\u0303", "\u0304", "\u0308"};
    std::vector<LayoutGlyph> scattered, marked, overprinted, colliding, odd;
    // Scattered glyphs, each its own segment: the budget ends the merging.
    for (std::uint32_t i = 0; i < 100'000; ++i) {
        const float x = static_cast<float>((i * 7919u) % 600), y = static_cast<float>((i * 104729u) % 800);
        scattered.push_back({"x", {x, y, x + 0.5f, y + 0.5f}, {}, {1, 0}});
    }
    // A letter carrying 100,000 marks.
    marked.push_back({"e", {0, 0, 5, 10}, {}, {1, 0}});
    for (std::size_t i = 0; i < 100'000; ++i) marked.push_back({marks[i % 5], {1, 0, 4, 10}, {}, {1, 0}});
    static const std::string letters[] = {"a", "b", "c", "d", "e", "f", "g"};
    // One word drawn 5,000 times at one place.
    for (int i = 0; i < 5'000; ++i)
        for (int k = 0; k < 4; ++k) overprinted.push_back({letters[k], {5.0f * k, 0, 5.0f * k + 5, 10}, {}, {1, 0}});
    // 10,000 runs on one baseline, each over the one before.
    for (int i = 0; i < 10'000; ++i)
        for (int k = 0; k < 3; ++k) {
            const float x = static_cast<float>(i % 50) + 5.0f * k;
            colliding.push_back({letters[(i + k) % 7], {x, 0, x + 5, 10}, {}, {1, 0}});
        }
    // Boxes that are NaN, infinite or empty.
    const Box odd_boxes[] = {{kNaN, 0, 5, 10}, {0, kNaN, kNaN, 10}, {-kInf, 0, kInf, 10}, {0, 0, 0, 0}, {3, 3, 3, 3}};
    for (int i = 0; i < 1'000; ++i) odd.push_back({"q", odd_boxes[i % 5], {}, {1, 0}});
    expect_each_once(scattered, 1, "scattered");
    expect_each_once(marked, marked.size(), "marked");
    expect_each_once(overprinted, 1, "overprinted");
    expect_each_once(colliding, 1, "colliding");
    expect_each_once(odd, 1, "odd boxes");
}

// Real pages never reach the layout budget: every page of the text
// categories reads the same with an unlimited one.
class TextLayoutCorpus : public testing::TestWithParam<const char*> {};

TEST_P(TextLayoutCorpus, SameTextWithAnUnlimitedBudget) {
    const std::string category = GetParam();
    if (dovel_testing::corpus_pdfs(category).empty()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::size_t files = 0, pages = 0;
    for (const auto& row : dovel_testing::read_manifest()) {
        if (row.get("category") != category || !row.get("path").ends_with(".pdf")) continue;
        std::ifstream in(row.path(), std::ios::binary);
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                                       std::istreambuf_iterator<char>());
        const auto password = dovel_testing::manifest_password(row.get("notes"));
        const std::string pw = password ? *password : std::string();
        auto doc = lurra_syntax::pdf::Pdf::new_with_password(
            bytes, std::span(reinterpret_cast<const std::uint8_t*>(pw.data()), pw.size()));
        if (!doc) continue;
        ++files;
        const lurra_interpret::interpret::InterpreterSettings settings;
        const lurra_interpret::cache::InterpreterCache cache;
        for (std::size_t i = 0; i < (*doc)->pages.len(); ++i) {
            auto recorded = device::record_page_glyphs(**doc, i, settings, {}, &cache);
            if (!recorded) continue;
            ++pages;
            const PageText bounded = page_text(recorded->glyphs, recorded->width, recorded->height);
            const PageText unlimited = page_text(std::move(recorded->glyphs), recorded->width, recorded->height,
                                                 std::numeric_limits<std::uint64_t>::max());
            ASSERT_EQ(bounded.glyphs.size(), unlimited.glyphs.size()) << row.get("path") << " page " << i + 1;
            EXPECT_EQ(bounded.plain_text(), unlimited.plain_text()) << row.get("path") << " page " << i + 1;
            EXPECT_EQ(bounded.lines, unlimited.lines) << row.get("path") << " page " << i + 1;
        }
    }
    std::cout << category << ": " << files << " files, " << pages << " pages\n";
    EXPECT_GT(pages, 0u);
}

INSTANTIATE_TEST_SUITE_P(Categories, TextLayoutCorpus,
                         testing::Values("basic", "text", "fonts", "large", "annotations", "forms-acro", "tagged",
                                         "linearized", "xref-streams", "incremental", "pdf20", "signatures"),
                         [](const auto& info) {
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

}  // namespace
}  // namespace dovel_render::text::layout
