#include "sprent/common/clip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "sprent/common/strip_generator.h"

namespace sprent_common::clip {
namespace {

using strip::Strip;
constexpr std::uint16_t kEnd = strip::kEndStripX;

struct List {
    std::vector<Strip> strips;
    std::vector<std::uint8_t> alphas;
    StripsRef ref() const { return {strips, alphas}; }
};

TEST(ClipIntersect, RunsMeetRowByRow) {
    struct Case {
        const char* name;
        List a, b;
        std::vector<Strip> strips;
        std::vector<std::uint8_t> alphas;
    };
    std::vector<std::uint8_t> half16(16, 128), half32(32, 128), full16(16, 255);
    std::vector<std::uint8_t> want_products(16, 64);
    want_products.insert(want_products.end(), 16, 128);
    const Case cases[] = {
        {"partial under partial multiplies, a solid run passes bytes through",
         {{Strip::make(0, 0, 0, false), Strip::make(kEnd, 0, 16, true)}, half16},
         {{Strip::make(0, 0, 0, false), Strip::make(kEnd, 0, 32, false)}, half32},
         {Strip::make(0, 0, 0, false), Strip::make(kEnd, 0, 32, false)},
         want_products},
        {"two solid runs stay a solid gap",
         {{Strip::make(0, 0, 0, false), Strip::make(kEnd, 0, 16, true)}, full16},
         {{Strip::make(8, 0, 0, false), Strip::make(kEnd, 0, 16, true)}, half16},
         {Strip::make(8, 0, 0, false), Strip::make(kEnd, 0, 16, true)},
         half16},
        {"rows that do not meet give only the end strip",
         {{Strip::make(0, 0, 0, false), Strip::make(kEnd, 0, 16, false)}, half16},
         {{Strip::make(0, 8, 0, false), Strip::make(kEnd, 8, 16, false)}, half16},
         {Strip::make(kEnd, 0, 0, false)},
         {}},
        {"an empty list gives nothing", {}, {{Strip::make(0, 0, 0, false), Strip::make(kEnd, 0, 16, false)}, half16},
         {}, {}},
    };
    for (const auto& c : cases) {
        strip_generator::StripStorage out;
        intersect(kLevelScalar, c.a.ref(), c.b.ref(), out);
        EXPECT_EQ(out.strips, c.strips) << c.name;
        EXPECT_EQ(out.alphas, c.alphas) << c.name;
    }
}

TEST(ClipIntersect, ControlPointBox) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    const auto empty = control_point_bbox({}, {});
    EXPECT_EQ(empty.x0, inf);
    EXPECT_EQ(empty.x1, -inf);
    const std::vector<flatten::PathEl> p = {flatten::PathEl::move_to(1, 2),
                                            flatten::PathEl::curve_to(nan, 5, 3, -1, 2, 2),
                                            flatten::PathEl::close()};
    const auto b = control_point_bbox(p, {{2, 0, 0, 2, 10, 0}});
    EXPECT_EQ(b.x0, 12);
    EXPECT_EQ(b.y0, -2);
    EXPECT_EQ(b.x1, 16);
    EXPECT_EQ(b.y1, 4);  // the NaN point maps to NaN on both axes (0 · NaN)
}

}  // namespace
}  // namespace sprent_common::clip
