/*
 * Checks page geometry on pages built by hand, with no page tree walked. Tables of entries and
 * expected results cover defaults, clipping, odd rotations and unit limits, and the matrix tests
 * compare coefficients and mapped corner points. The memory source matters only where a value is a
 * reference.
 */
#include <gtest/gtest.h>

#include "model/memory_source.h"
#include "model/pages.h"

namespace dovel_model {
namespace {

using dovel_cos::object::Array;

Page page_with(std::initializer_list<std::pair<const char*, Object>> entries) {
    Page p;
    for (const auto& [k, v] : entries) p.dict.set(k, v);
    return p;
}

Object box(double a, double b, double c, double d) { return Object(Array{a, b, c, d}); }

TEST(Geometry, CropBox) {
    MemorySource doc;
    // A width of 0.0001 is under the 1/4096 minimum and falls back to the default; a crop box from
    // 700 to 800 misses the 612-wide page and is ignored.
    struct Case {
        Page page;
        Rect expected;
    } cases[] = {
        {page_with({}), {0, 0, 612, 792}},
        {page_with({{"MediaBox", box(0, 0, 0, 0)}}), {0, 0, 612, 792}},
        {page_with({{"MediaBox", box(0, 0, 0.0001, 792)}}), {0, 0, 612, 792}},
        {page_with({{"MediaBox", box(0, 0, 612, 792)}, {"CropBox", box(-100, -100, 100, 100)}}),
         {0, 0, 100, 100}},
        {page_with({{"MediaBox", box(0, 0, 612, 792)}, {"CropBox", box(700, 0, 800, 100)}}),
         {0, 0, 612, 792}},
        {page_with({{"MediaBox", box(612, 792, 10, 20)}}), {10, 20, 612, 792}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.page.crop(doc), c.expected);
}

TEST(Geometry, RotationAndUserUnit) {
    MemorySource doc;
    doc.put(5, Object(-90));
    // The smallest 64-bit integer leaves -8 after the division by 360, which becomes 352, no
    // quarter turn, so 0.
    struct Case {
        Object rotate;
        unsigned expected;
    } rotations[] = {{Object(-90), 270}, {Object(450), 90}, {Object(45), 0}, {Object(90.0), 90},
                     {Object(90.5), 0},  {Object::name("R"), 0}, {Object::reference(5, 0), 270},
                     {Object(std::numeric_limits<std::int64_t>::min()), 0}};
    for (const auto& c : rotations) EXPECT_EQ(page_with({{"Rotate", c.rotate}}).rotation(doc), c.expected);
    EXPECT_EQ(page_with({}).rotation(doc), 0u);
    struct Unit {
        Object value;
        double expected;
    } units[] = {{Object(0.5), 1}, {Object(100000), 75000}, {Object(2), 2}, {Object::name("x"), 1}};
    for (const auto& u : units) EXPECT_EQ(page_with({{"UserUnit", u.value}}).user_unit(doc), u.expected);
}

TEST(Geometry, DisplaySizeAndViewMatrix) {
    MemorySource doc;
    Page rotated = page_with({{"MediaBox", box(0, 0, 612, 792)}, {"Rotate", 90}, {"UserUnit", 2}});
    // The sides double to 1224 by 1584 and then swap for the quarter turn.
    EXPECT_EQ(rotated.display_size(doc), (std::pair<double, double>{1584, 1224}));

    Page p = page_with({{"MediaBox", box(0, 0, 612, 792)}, {"Rotate", 90}});
    auto m = p.view_matrix(doc);
    auto map = [&](double x, double y) {
        return std::pair<double, double>{m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f};
    };
    // The displayed lower-left corner is the page's lower-right one after a clockwise quarter
    // turn.
    EXPECT_EQ(map(0, 0), (std::pair<double, double>{612, 0}));
    EXPECT_EQ(map(792, 612), (std::pair<double, double>{0, 792}));

    // A box away from the origin gives each of the four turns a different translation, so a mix-up
    // of corners shows.
    Page offset = page_with({{"MediaBox", box(10, 20, 110, 220)}});
    const dovel_content::Matrix expected[] = {{1, 0, 0, 1, 10, 20},
                                              {0, 1, -1, 0, 110, 20},
                                              {-1, 0, 0, -1, 110, 220},
                                              {0, -1, 1, 0, 10, 220}};
    for (int k = 0; k < 4; ++k) {
        offset.dict.set("Rotate", k * 90);
        EXPECT_EQ(offset.view_matrix(doc), expected[k]) << k * 90;
    }
    offset.dict.set("UserUnit", 2);
    offset.dict.set("Rotate", 0);
    // The unit halves the coefficients but leaves the corner (10, 20) alone.
    EXPECT_EQ(offset.view_matrix(doc), (dovel_content::Matrix{0.5, 0, 0, 0.5, 10, 20}));
}

}  // namespace
}  // namespace dovel_model
