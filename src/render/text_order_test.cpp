// The order of the glyphs inside one segment: orders of positions, rows and
// units, placement of zero-width glyphs and colliding runs, word spaces and
// the direction of glyph texts.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "render/text/order.h"

namespace dovel_render::text::order {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Kept glyphs built from boxes and texts; bases default to themselves.
struct Glyphs {
    std::vector<Box> boxes;
    std::vector<std::string> owned;
    std::vector<std::string_view> texts;
    std::vector<std::uint64_t> base;

    Glyphs(std::vector<Box> b, std::vector<std::string> t = {}, std::vector<std::uint64_t> bases = {})
        : boxes(std::move(b)), owned(std::move(t)), base(std::move(bases)) {
        owned.resize(boxes.size(), "x");
        for (const auto& s : owned) texts.push_back(s);
        for (std::size_t i = base.size(); i < boxes.size(); ++i) base.push_back(i);
    }
    Kept kept() const { return Kept{boxes, texts, base}; }
};

std::vector<std::uint64_t> sorted(std::vector<std::uint64_t> v, const Kept& k) {
    std::sort(v.begin(), v.end(), [&](auto a, auto b) { return glyph_order(a, b, k) == Cmp::Less; });
    return v;
}

TEST(TextOrder, TotalOrderTable) {
    const float neg_nan = -kNaN;
    ASSERT_TRUE(std::signbit(neg_nan));
    const struct {
        float a, b;
        Cmp want;
    } cases[] = {
        {-0.0f, 0.0f, Cmp::Less},   {0.0f, -0.0f, Cmp::Greater}, {neg_nan, -kInf, Cmp::Less},
        {kInf, kNaN, Cmp::Less},    {kNaN, kNaN, Cmp::Equal},    {1.0f, 2.0f, Cmp::Less},
        {-2.0f, -1.0f, Cmp::Less},  {3.0f, 3.0f, Cmp::Equal},    {neg_nan, 0.0f, Cmp::Less},
    };
    for (const auto& c : cases) EXPECT_EQ(total_order(c.a, c.b), c.want) << c.a << " " << c.b;
}

TEST(TextOrder, GlyphOrderTable) {
    const struct Case {
        const char* name;
        std::vector<float> x0;
        std::vector<std::uint64_t> base;
        std::vector<std::uint64_t> want;
    } cases[] = {
        {"equal keys keep content order", {5, 5, 1}, {}, {2, 0, 1}},
        {"-0.0 before +0.0 whatever the content order", {0.0f, -0.0f}, {}, {1, 0}},
        {"negative NaN first, positive NaN last", {kNaN, 3, -kNaN, -kInf}, {}, {2, 3, 1, 0}},
        // Glyph 1 and 2 are marks on glyph 0 drawn left of it: they follow it
        // in content order.
        {"marks after their letter even when drawn to its left", {10, 2, 1, 12}, {0, 0, 0, 3}, {0, 1, 2, 3}},
        {"a base past the kept glyphs gives key 0", {10, 20}, {0, 7}, {1, 0}},
    };
    for (const auto& c : cases) {
        std::vector<Box> boxes;
        for (float x : c.x0) boxes.push_back({x, 0, x + 5, 10});
        Glyphs g(boxes, {}, c.base);
        std::vector<std::uint64_t> all(c.x0.size());
        std::iota(all.begin(), all.end(), 0);
        EXPECT_EQ(sorted(all, g.kept()), c.want) << c.name;
        std::reverse(all.begin(), all.end());
        EXPECT_EQ(sorted(all, g.kept()), c.want) << c.name << " (reversed input)";
    }
}

TEST(TextOrder, RowAndUnitOrders) {
    EXPECT_EQ(row_order({0, 1, 5, 0, 1.0f, 2}, {0, 1, 3, 0, 1.0f, 2}), Cmp::Greater);
    EXPECT_EQ(row_order({0, 1, 5, 0, -0.0f, 2}, {0, 1, 3, 0, 0.0f, 2}), Cmp::Less);
    // A glyph unit and a group unit with equal left edges: by lead.
    EXPECT_EQ(unit_order({0, 1, 4, 2.0f}, {1, 3, 2, 2.0f}), Cmp::Greater);
    EXPECT_EQ(unit_order({0, 1, 4, kNaN}, {1, 3, 2, kInf}), Cmp::Greater);
}

TEST(TextOrder, PlaceGlyphsTable) {
    struct Case {
        const char* name;
        std::vector<Box> boxes;
        std::vector<order::Run> runs;
        std::vector<std::uint64_t> want;
        std::vector<std::uint64_t> overlap;
        std::vector<std::uint64_t> base = {};
        std::vector<std::string> texts = {};
    };
    const Case cases[] = {
        {"a run drawn right to left comes out in increasing x",
         {{20, 0, 30, 10}, {10, 0, 20, 10}, {0, 0, 10, 10}}, {{0, 3}}, {2, 1, 0}, {}},
        // Glyph 0 is zero-width at the key of glyph 1: it goes after it.
        {"zero-width at an equal key goes after", {{0, 0, 0.5f, 10}, {0, 0, 10, 10}, {10, 0, 20, 10}},
         {{0, 1}, {1, 3}}, {1, 0, 2}, {}},
        {"width 0.05 x height is zero-width, a little more is not", {{0, 0, 0.51f, 10}, {0, 0, 10, 10}},
         {{0, 1}, {1, 2}}, {0, 1}, {}},
        {"a height below 0.1 is judged against 0.1", {{0, 0, 0.005f, 0.05f}, {0, 0, 10, 10}}, {{0, 1}, {1, 2}},
         {1, 0}, {}},
        {"a zero-width key below every other comes first", {{-5, 0, -5, 10}, {0, 0, 10, 10}, {10, 0, 20, 10}},
         {{1, 3}, {0, 1}}, {0, 1, 2}, {}},
        {"a zero-width key above every other comes last", {{0, 0, 10, 10}, {10, 0, 20, 10}, {50, 0, 50, 10}},
         {{0, 2}, {2, 3}}, {0, 1, 2}, {}},
        {"a NaN key places the zero-width glyph first", {{kNaN, 0, 10, 10}, {5, 0, 5, 10}}, {{0, 1}, {1, 2}},
         {1, 0}, {}},
        {"zero-width runs only: glyph order", {{5, 0, 5, 10}, {1, 0, 1, 10}, {3, 0, 3, 10}}, {{0, 1}, {1, 3}},
         {1, 2, 0}, {}},
        {"two runs that do not collide are woven by x",
         {{0, 0, 10, 10}, {20, 0, 30, 10}, {10, 0, 20, 10}, {30, 0, 40, 10}}, {{0, 2}, {2, 4}}, {0, 2, 1, 3}, {}},
        // The second run starts 16 before the end of the first (more than
        // half a size): run after run, and its first glyph is an overprint.
        {"two runs overprinting each other stay whole",
         {{0, 0, 10, 10}, {10, 0, 20, 10}, {4, 0, 14, 10}, {14, 0, 24, 10}}, {{0, 2}, {2, 4}}, {0, 1, 2, 3}, {2}},
        {"overprinting runs at equal left: the earlier run first",
         {{0, 0, 10, 10}, {10, 0, 20, 10}, {0, 0, 10, 10}, {10, 0, 20, 10}}, {{2, 4}, {0, 2}}, {0, 1, 2, 3}, {2}},
        // A superscript run over the word's first letter never collides with it.
        {"a superscript run is no collision", {{0, 0, 10, 10}, {10, 0, 20, 10}, {4, -3, 9, 3}},
         {{0, 2}, {2, 3}}, {0, 2, 1}, {}},
        // A mark rides on glyph 0 and sorts with it although it lies left.
        {"a mark stays after its letter", {{10, 0, 20, 10}, {4, 0, 9, 10}, {0, 0, 8, 10}}, {{0, 2}, {2, 3}},
         {2, 0, 1}, {}, {0, 0, 2}},
    };
    for (const auto& c : cases) {
        Glyphs g(c.boxes, c.texts, c.base);
        const auto placed = place_glyphs(c.runs, g.kept(), 10);
        EXPECT_EQ(placed.order, c.want) << c.name;
        EXPECT_EQ(placed.overlap, c.overlap) << c.name;
    }
}

// Past 16 scans per pair the runs of a segment count as one colliding group:
// run after run instead of woven by x.
TEST(TextOrder, CollisionBudgetFallsBackToOneGroup) {
    for (const std::size_t stacked : {8, 40}) {
        std::vector<Box> boxes;
        for (std::size_t i = 0; i < stacked; ++i) boxes.push_back({0, 0, 10, 10});
        boxes.push_back({50, 0, 60, 10});  // still run A, far right
        boxes.push_back({20, 0, 30, 10});  // run B
        Glyphs g(boxes);
        const order::Run runs[] = {{0, stacked + 1}, {stacked + 1, stacked + 2}};
        const auto placed = place_glyphs(runs, g.kept(), 10);
        ASSERT_EQ(placed.order.size(), stacked + 2);
        // Stacked glyphs scan each other: 8 of them stay within the budget,
        // 40 spend it.
        const auto b_at = std::find(placed.order.begin(), placed.order.end(), stacked + 1) - placed.order.begin();
        EXPECT_EQ(static_cast<std::size_t>(b_at), stacked == 8 ? stacked : stacked + 1) << stacked;
    }
}

TEST(TextOrder, DirectionOfTable) {
    const struct {
        const char* text;
        Direction want;
    } cases[] = {
        {"abc", Direction::LeftToRight},
        {"\u05E9\u05DC\u05D5\u05DD", Direction::RightToLeft},
        {"\u05E9\u05DCx\u05D5", Direction::LeftToRight},
        {"2024", Direction::RightToLeft},
        {"\u0661\u0662", Direction::RightToLeft},
        {".", Direction::None},
        {" ", Direction::None},
        {"", Direction::None},
        {"\u0301\u0308", Direction::None},
        {"\u4E2D", Direction::LeftToRight},
    };
    for (const auto& c : cases) EXPECT_EQ(direction_of(c.text), c.want) << c.text;
}

// Word spaces of one segment of size 10 from its glyph boxes and texts.
std::string spaced(const std::vector<Box>& boxes, const std::vector<std::string>& texts,
                   std::vector<std::uint64_t> overlap = {}) {
    Glyphs g(boxes, texts);
    std::vector<std::uint64_t> list(boxes.size());
    std::iota(list.begin(), list.end(), 0);
    const auto flags = space_flags(list, g.kept(), 10, overlap);
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) out += (flags[i] ? " " : "") + texts[i];
    return out;
}

// Boxes of width 5 and height 10, each after the gap before it.
std::vector<Box> row(const std::vector<float>& gaps) {
    std::vector<Box> out;
    float x = 0;
    for (float gap : gaps) {
        x += gap;
        out.push_back({x, 0, x + 5, 10});
        x += 5;
    }
    return out;
}

TEST(TextOrder, SpaceFlagsTable) {
    const std::string dots(10, '.');
    std::vector<std::string> leader = {"a", "b"};
    for (int i = 0; i < 10; ++i) leader.push_back(".");
    leader.insert(leader.end(), {"c", "d"});
    std::vector<float> leader_gaps = {0, 0.5f, 3};
    for (int i = 0; i < 9; ++i) leader_gaps.push_back(2);
    leader_gaps.insert(leader_gaps.end(), {3, 0.5f});
    const struct Case {
        const char* name;
        std::vector<float> gaps;
        std::vector<std::string> texts;
        std::string want;
        std::vector<std::uint64_t> overlap = {};
    } cases[] = {
        {"ordinary spacing: letters 0.05 S, words 0.35 S", {0, 0.5f, 3.5f, 0.5f, 0.5f, 3.5f, 0.5f},
         {"a", "b", "c", "d", "e", "f", "g"}, "ab cde fg"},
        {"a dot leader's gaps stay out of the statistics", leader_gaps, leader, "ab " + dots + " cd"},
        {"CJK glyphs 0.4 S apart", {0, 0.2f, 4, 0.2f, 0.2f}, {"\u4E2D", "\u6587", "\u5B57", "\u4E2D", "\u6587"},
         "\u4E2D\u6587\u5B57\u4E2D\u6587"},
        {"a Thai vowel 0.5 S after its letter", {0, 0.2f, 5, 0.2f}, {"\u0E01", "\u0E01", "\u0E34", "\u0E01"},
         "\u0E01\u0E01\u0E34\u0E01"},
        {"a combining accent 0.5 S after its letter", {0, 0.2f, 5, 0.2f}, {"a", "e", "\u0301", "b"}, "ae\u0301b"},
        {"a glyph starting an overprint gets a space at a negative gap", {0, 0.5f, -8, 0.5f},
         {"a", "b", "c", "d"}, "ab cd", {2}},
        {"no space next to a blank", {0, 0.2f, 8, 0.2f, 0.2f}, {"a", "b", " ", "c", "d"}, "ab cd"},
        {"single letters a full em apart", {0, 10, 10, 10}, {"a", "a", "a", "a"}, "a a a a"},
        {"a heading spaced 0.3 S: letters stay together", {0, 3, 3, 3, 9, 3, 3},
         {"H", "E", "A", "D", "T", "O", "P"}, "HEAD TOP"},
        {"Hangul words parted by 0.3 S", {0, 0.2f, 3, 0.2f, 0.2f, 3, 0.2f},
         {"\uB098", "\uB294", "\uC5EC", "\uB984", "\uBC29", "\uD559", "\uC774"},
         "\uB098\uB294 \uC5EC\uB984\uBC29 \uD559\uC774"},
        {"Japanese kana 0.3 S apart stay together", {0, 0.2f, 3, 0.2f}, {"\u306B", "\u307B", "\u3093", "\u3054"},
         "\u306B\u307B\u3093\u3054"},
    };
    for (const auto& c : cases) EXPECT_EQ(spaced(row(c.gaps), c.texts, c.overlap), c.want) << c.name;
}

}  // namespace
}  // namespace dovel_render::text::order
