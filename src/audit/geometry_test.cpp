// The arithmetic of the audit over hand-made text lines: contrast, whether a
// cover hides a line, and which words lie under it.
#include <gtest/gtest.h>

#include "audit/audit.h"
#include "edit/text/lines.h"

namespace dovel_audit {
namespace {

using dovel_edit::text::lines::Run;

// The ratio is (lighter + 0.05) / (darker + 0.05) over relative luminance, so white on black gives
// 1.05 / 0.05 = 21 and pure red on black gives (0.2126 + 0.05) / 0.05 = 5.252.
TEST(Contrast, Wcag20Ratios) {
    struct Case {
        Rgb a, b;
        double want;
    };
    // The first two rows swap the colours to show that their order doesn't matter. The -4 row has
    // to clamp to black and so give 1.
    const Case cases[] = {
        {{0, 0, 0}, {1, 1, 1}, 21.0},
        {{1, 1, 1}, {0, 0, 0}, 21.0},
        {{0.3, 0.3, 0.3}, {0.3, 0.3, 0.3}, 1.0},
        {{-4, 0, 0}, {0, 0, 0}, 1.0},          // clamped
        {{0, 0, 0}, {0.2, 0.2, 0.2}, 1.6612},  // dark grey hides black text
        {{0, 0, 0}, {1, 0, 0}, 5.252},
        {{0, 0, 0}, {0, 0, 1}, 2.444},
    };
    for (const Case& c : cases) EXPECT_NEAR(contrast(c.a, c.b), c.want, 1e-3);
}

// The defaults let a case name only what it tests: the covers cases leave text and runs alone,
// since they turn on boxes.
TextLine line(std::array<double, 4> box, std::vector<std::array<double, 4>> glyphs, std::string text = "x",
              std::vector<Run> runs = {}) {
    TextLine l;
    l.box = box;
    l.glyph_boxes = std::move(glyphs);
    l.text = std::move(text);
    l.runs = std::move(runs);
    return l;
}

// The rows sit on both sides of two limits: half of a single glyph, or forty per cent of the
// glyphs together.
TEST(Covers, GlyphsAndLineBox) {
    struct Case {
        const char* name;
        Rect cover;
        TextLine line;
        bool want;
    };
    // Ten glyphs of 10 x 10 side by side from x 0.
    std::vector<std::array<double, 4>> ten;
    // Glyph 3, for example, spans x 30 to 40. The ten have an area of 1000 together and fill the
    // line box exactly.
    for (int i = 0; i < 10; ++i) ten.push_back({i * 10.0, 0, i * 10.0 + 10, 10});
    const std::array<double, 4> box{0, 0, 100, 10};
    // A cover 4 high takes 40 of each glyph's 100, under half, but 400 of 1000 in total, which is
    // enough; 3.9 high gives 390 and fails. The line box decides only for a line without glyphs:
    // with glyphs from x 60 on, a cover over half the box still counts as a miss.
    const Case cases[] = {
        {"half of one glyph", {0, 0, 5, 10}, line(box, ten), true},
        {"less than half of one glyph", {0, 0, 4.9, 10}, line(box, ten), false},
        {"forty per cent of all glyphs, each under half", {0, 0, 100, 4}, line(box, ten), true},
        {"under forty per cent of all glyphs", {0, 0, 100, 3.9}, line(box, ten), false},
        {"no glyphs, forty per cent of the box", {0, 0, 40, 10}, line(box, {}), true},
        {"no glyphs, under forty per cent of the box", {0, 0, 39, 10}, line(box, {}), false},
        {"box covered but no glyph touched", {0, 0, 50, 10},
         line(box, {{60, 0, 70, 10}, {70, 0, 80, 10}, {80, 0, 90, 10}, {90, 0, 100, 10}}), false},
        {"zero-area glyphs touch nothing", {0, 0, 50, 10}, line(box, {{0, 0, 0, 10}, {10, 0, 10, 10}}), false},
        {"flat line box, glyphs mostly covered", {0, 0, 100, 4}, line({0, 5, 100, 5}, ten), true},
        {"flat line box, nothing else", {0, 0, 100, 10}, line({0, 5, 100, 5}, {}), false},
        {"cover elsewhere", {200, 0, 300, 10}, line(box, ten), false},
    };
    for (const Case& c : cases) EXPECT_EQ(covers(c.cover, c.line), c.want) << c.name;
}

// A run's number is the index one past its last glyph, so "cd" with 4 after "ab" with 2 holds
// glyphs 2 and 3. The flag tells whether a space comes before the run.
TEST(CoveredWords, RunsUnderTheRectangle) {
    // Three shows of two glyphs each: "ab" x 0-20, "cd" x 20-40, "ef" x 40-60.
    const std::vector<std::array<double, 4>> glyphs = {{0, 0, 10, 10},  {10, 0, 20, 10}, {20, 0, 30, 10},
                                                       {30, 0, 40, 10}, {40, 0, 50, 10}, {50, 0, 60, 10}};
    const std::array<double, 4> box{0, 0, 60, 10};
    // Builds the same three runs with or without spaces, so that the text and the flags agree.
    auto three = [&](bool space) {
        return line(box, glyphs, space ? "ab cd ef" : "abcdef",
                    {{"ab", 2, false}, {"cd", 4, space}, {"ef", 6, space}});
    };
    struct Case {
        const char* name;
        Rect rect;
        TextLine line;
        std::string want;
    };
    // The rectangle from x 15 to 35 covers half of glyph 1, all of glyph 2 and half of glyph 3, so
    // it picks "ab" and "cd" but not "ef". The first two rows use a rectangle of one hundredth of
    // a glyph, to show that a line with fewer than two runs gives its trimmed text without a
    // geometry test.
    const Case cases[] = {
        {"no runs: the trimmed text", {0, 0, 1, 1}, line(box, glyphs, "  whole line "), "whole line"},
        {"one run: the whole text", {0, 0, 1, 1}, line(box, glyphs, " one run ", {{"one run", 6, false}}), "one run"},
        {"the middle run", {22, 0, 38, 10}, three(true), "cd"},
        {"adjacent runs without a space", {15, 0, 35, 10}, three(false), "abcd"},
        {"adjacent runs with a space", {15, 0, 35, 10}, three(true), "ab cd"},
        {"runs apart get a space", {0, 0, 60, 10}, line(box, glyphs, "abcdef", {{"ab", 2, false}, {"  ", 4, false}, {"ef", 6, false}}),
         "ab ef"},
        {"no run under it: the whole text", {100, 0, 110, 10}, three(true), "ab cd ef"},
        {"white space already there", {0, 0, 60, 10},
         line(box, glyphs, "ab  ef", {{"ab ", 2, false}, {"  ", 4, false}, {"ef", 6, true}}), "ab ef"},
        {"a range past the last glyph is empty", {0, 0, 60, 10},
         line(box, glyphs, "ab cd", {{"ab", 2, false}, {"cd", 9, true}}), "ab"},
        {"a range ending before it starts is empty", {0, 0, 60, 10},
         line(box, glyphs, "ab cd ef", {{"ab", 4, false}, {"cd", 2, true}, {"ef", 6, true}}), "ab ef"},
        {"no-break space is white space", {0, 0, 60, 10},
         line(box, glyphs, "ab\u00a0cd", {{"ab\u00a0", 2, false}, {"cd", 4, true}}), "ab\u00a0cd"},
    };
    for (const Case& c : cases) {
        // The text starts with a marker to show that covered_words appends, and that its trimming
        // and joining leave alone what the caller already had there.
        std::string out = "<";
        covered_words(c.rect, c.line, out);
        EXPECT_EQ(out, "<" + c.want) << c.name;
    }
}

}  // namespace
}  // namespace dovel_audit
