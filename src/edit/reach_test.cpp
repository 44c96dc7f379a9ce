/*
 * Checks the placement helpers with small tables of inputs and expected results. Text reach and
 * backdrop lookup run over named or numbered cases, so a failure prints which one broke. The
 * stencil and wrapper tests build dictionaries in memory, and the last test compares formatted
 * matrix numbers as exact strings. No state is shared between the tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "edit/backdrop.h"
#include "edit/place.h"
#include "edit/test_util.h"

namespace dovel_edit::place {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr Rect kAll = {-kInf, -kInf, kInf, kInf};

// Each case gives the box, shift, width, row count, row height and whether the text is upright.
// Results are compared exactly, so the inputs are chosen to give exact doubles.
TEST(Reach, BoundsOfRewrittenText) {
    const double nan = std::nan("");
    struct Case {
        const char* name;
        Reach reach;
        Rect want;
    };
    // In the first case the shifted box is 5, -5, 15, 5. Width 12 from its left edge reaches 17,
    // and the union with the unshifted box gives 0, -5, 17, 10. In the turned case, width 3 and 4
    // rows of height 1 give a diagonal of 5 on every side.
    const std::vector<Case> cases = {
        {"no rows, upright: union with the displaced copy", {{0, 0, 10, 10}, {5, -5}, 12, 0, 2, true},
         {0, -5, 17, 10}},
        {"rows extend downwards", {{0, 0, 10, 10}, {0, 0}, 4, 3, 2, true}, {0, 0, 10, 12}},
        {"a wide row sticks out left", {{0, 0, 10, 10}, {0, 0}, 30, 1, 1, true}, {-20, 0, 30, 11}},
        {"negative width and height count by size", {{0, 0, 10, 10}, {0, 0}, -30, 20, -1, true},
         {-20, -10, 30, 11}},
        {"turned rows reach every way", {{0, 0, 10, 10}, {0, 0}, 3, 4, 1, false}, {-5, -5, 15, 15}},
        {"infinite shift", {{0, 0, 10, 10}, {kInf, 0}, 1, 1, 1, true}, kAll},
        {"NaN width", {{0, 0, 10, 10}, {0, 0}, nan, 1, 1, true}, kAll},
        {"overflowing result", {{0, 0, 1e308, 10}, {1e308, 0}, 1, 1, 1, true}, kAll},
    };
    for (const Case& c : cases) EXPECT_EQ(c.reach.bounds(), c.want) << c.name;
}

// Each case lists the position, the stream ends and the stream starts.
TEST(Found, PlaceInItsStream) {
    using dovel_edit::backdrop::Found;
    struct Case {
        Found found;
        std::optional<std::pair<std::size_t, std::size_t>> want;
    };
    // Position 250 lies past the last end and is kept in the last stream, 150 after its start at
    // 100. Position 50 comes before the first start at 60, so it has no place. With no ends the
    // first start alone decides, and with no starts there is nothing to return.
    const std::vector<Case> cases = {
        {{250, {100, 200}, {0, 100}}, std::pair<std::size_t, std::size_t>{1, 150}},
        {{100, {100, 200}, {0, 100}}, std::pair<std::size_t, std::size_t>{1, 0}},
        {{99, {100, 200}, {0, 100}}, std::pair<std::size_t, std::size_t>{0, 99}},
        {{50, {100, 200}, {60, 100}}, std::nullopt},
        {{5, {}, {0}}, std::pair<std::size_t, std::size_t>{0, 5}},
        {{5, {}, {}}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(c.found.place(), c.want) << c.found.position;
}

TEST(Stencil, OnlyATrueBooleanMarksAStencil) {
    auto dict = [](const char* key, Object v) {
        Dict d;
        d.set(key, std::move(v));
        return d;
    };
    EXPECT_TRUE(is_stencil(dict("IM", Object(true))));
    EXPECT_TRUE(is_stencil(dict("ImageMask", Object(true))));
    // The integer 1 is not accepted as true.
    EXPECT_FALSE(is_stencil(dict("ImageMask", Object(1))));
    EXPECT_FALSE(is_stencil(dict("IM", Object(false))));
    EXPECT_FALSE(is_stencil(Dict{}));
}

TEST(Wrapper, OnlyStreamsTaggedWrap) {
    auto doc = dovel_cos::document::Document::new_empty();
    auto stream = [](const char* tag) {
        Dict d;
        // A null tag leaves the key out altogether, which covers a stream with no mark.
        if (tag) d.set("DVMark", Object::name(tag));
        return Object(dovel_cos::object::Stream::from_raw(std::move(d), {}));
    };
    EXPECT_TRUE(is_wrapper(doc, stream("Wrap")));
    // The tag comparison is case-sensitive.
    EXPECT_FALSE(is_wrapper(doc, stream("wrap")));
    EXPECT_FALSE(is_wrapper(doc, stream("Added")));
    EXPECT_FALSE(is_wrapper(doc, stream(nullptr)));
}

// Non-finite values must come out as 0. 3e9 is beyond the 32-bit integer range and is expected
// with a trailing point, while 2147483647, the largest such integer, has none.
TEST(MatrixNumber, PageMarkForms) {
    const std::vector<std::pair<double, std::string>> cases = {
        {1, "1"},           {0.5, "0.5"},     {-2, "-2"},  {3e9, "3000000000."},
        {2147483647, "2147483647"}, {kInf, "0"}, {std::nan(""), "0"}, {0.1, "0.1"},
    };
    for (const auto& [v, want] : cases) EXPECT_EQ(marks::matrix_number(v), want) << v;
}

}  // namespace
}  // namespace dovel_edit::place
