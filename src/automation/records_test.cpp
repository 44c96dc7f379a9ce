// The listing records: their keys, rectangles in the page view and the
// rounding of each.
#include "automation/records.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "automation/json.h"
#include "automation/view.h"
#include "edit/images/listing.h"
#include "edit/text/blocks.h"
#include "edit/text/lines.h"

namespace dovel_automation::records {
namespace {

using nlohmann::json;

// An unrotated US Letter page whose view is its box.
PageInfo letter() {
    // Box and view have the same size, so a user-space y becomes 792 - y and x stays as it is. The
    // expected numbers in the tests below rest on this.
    PageInfo p;
    p.box = {0, 0, 612, 792};
    p.width = 612;
    p.height = 792;
    return p;
}

std::string compact(const json& v) { return dovel_automation::json::write_compact(v); }

TEST(Records, TextLineKeys) {
    dovel_edit::text::lines::TextLine line;
    line.font_name = "Helvetica";
    // The resource name is set to differ from font_name, so the expected "Helvetica" proves which
    // of the two is reported.
    line.font = "F1";
    // The top edge turns into 792 - 712.004 = 79.996 and rounds to 80; the bottom edge gives 792 -
    // 700 = 92.
    line.box = {72, 700, 200, 712.004};
    line.size = 11.995;
    line.text = "Hello";
    EXPECT_EQ(compact(text_line(line, 3, letter())),
              R"({"font":"Helvetica","line":3,"rect":[72.0,80.0,200.0,92.0],"size":12.0,"text":"Hello"})");
}

TEST(Records, ParagraphKeys) {
    dovel_edit::text::blocks::TextBlock block;
    block.text = "first row second row";
    block.editor_text = "first row\nsecond row";
    block.font = "Times-Roman";
    block.lines = {0, 1};
    block.rows = {{0}, {1}};
    // Here 300.004 rounds to 300, and the y range 680 to 712 turns into 80 to 112.
    block.box = {72, 680, 300.004, 712};
    block.size = 10;
    EXPECT_EQ(compact(paragraph(block, 2, letter())),
              R"({"editor_text":"first row\nsecond row","font":"Times-Roman","lines":[1,2],"paragraph":2,)"
              R"("rect":[72.0,80.0,300.0,112.0],"rows":[[1],[2]],"size":10.0,"text":"first row second row"})");
}

dovel_edit::images::PageImage form_at(const dovel_edit::images::Rect& r) {
    dovel_edit::images::PageImage img;
    img.form = true;
    img.name = "Fm1";
    img.rect = r;
    // The item counts as fully visible until a test resets this field.
    img.visible_rect = r;
    return img;
}

TEST(Records, PageImageKeysFormsAndHiddenItems) {
    const PageInfo page = letter();
    auto picture = form_at({10, 600, 110, 700});
    picture.form = false;
    picture.name = "Im1";
    picture.width = 640;
    picture.height = 480;
    // This maps the unit square to x 10 to 110 and y 600 to 700, the same square as rect, so the
    // visible part is not cut.
    picture.matrix = {100, 0, 0, 100, 10, 600};
    EXPECT_EQ(compact(page_image(picture, 1, &page)),
              R"({"has_editor_crop":false,"image":1,"kind":"image","name":"Im1","pixels":[640,480],)"
              R"("rect":[10.0,92.0,110.0,192.0],"visible_rect":[10.0,92.0,110.0,192.0]})");
    auto hidden = form_at({0, 0, 50, 50});
    hidden.visible_rect.reset();
    const json form = page_image(hidden, 2, &page);
    EXPECT_EQ(form["kind"], "form");
    // form_at leaves width and height alone, so a form reports their zero defaults.
    EXPECT_EQ(form["pixels"], json::array({0, 0}));
    EXPECT_TRUE(form["visible_rect"].is_null());
    // Without a page view the rectangles stay in user space.
    EXPECT_EQ(page_image(hidden, 2, nullptr)["rect"], json::array({0.0, 0.0, 50.0, 50.0}));
}

TEST(Records, ImageHitsInDrawingOrder) {
    auto hidden = form_at({0, 0, 612, 792});
    // The item spans the whole page but has nothing visible, so it must not be hit even where its
    // rect holds the point.
    hidden.visible_rect.reset();
    const std::vector<dovel_edit::images::PageImage> images = {form_at({0, 0, 100, 100}), hidden,
                                                               form_at({50, 50, 200, 200}), form_at({300, 300, 400, 400})};
    // The point lies in the first square (0 to 100) and the third (50 to 200). The hidden second
    // item is passed over but keeps its number, hence 3 and not 2.
    EXPECT_EQ(image_hits(images, {60, 60}), json::array({1, 3}));
    EXPECT_EQ(image_hits(images, {150, 150}), json::array({3}));
    // This point lies in the hidden item's rect alone, so the list is empty.
    EXPECT_EQ(image_hits(images, {500, 10}), json::array());
    EXPECT_EQ(image_hits(images, {std::nanf(""), 10}), json::array());
}

TEST(Records, LayoutRectanglesAreUnroundedSinglePrecision) {
    const PageInfo page = letter();
    // 712.3 has no exact single-precision form, so 792 minus its nearest value shows as
    // 79.70001220703125 and not 79.7.
    EXPECT_EQ(compact(exact_view_rect(page, {72.125, 700, 200, 712.3})),
              R"([72.125,79.70001220703125,200.0,92.0])");
    const float inf = std::numeric_limits<float>::infinity();
    // A null takes the place of each infinite x alone; the y values beside it are still reported.
    EXPECT_EQ(compact(exact_view_rect(page, {inf, 700, inf, 712})), R"([null,80.0,null,92.0])");
}

TEST(Records, CornersRoundInSinglePrecision) {
    const PageInfo page = letter();
    // 10.004 rounds to 10; 20.345 is rounded as a single-precision value,
    // so it reads back widened.
    EXPECT_EQ(compact(view_corners(page, {{{10.004, 782}, {20.345, 782}, {600, 10}, {10, 10}}})),
              "[10.0,10.0," + compact(json(std::round(20.345f * 100.0f) / 100.0f)) + ",10.0,600.0,782.0,10.0,782.0]");
    const json second = view_corners(page, {{{20.345, 782}, {0, 0}, {0, 0}, {0, 0}}})[0];
    // In single precision the product with 100 falls below 2034.5, so it rounds down to 2034 and
    // gives 20.34f.
    EXPECT_EQ(static_cast<float>(second.get<double>()), 20.34f);
    EXPECT_NE(second.get<double>(), 20.34);  // not rounded again in double precision
    EXPECT_TRUE(view_corners(page, {{{std::nan(""), 782}, {0, 0}, {0, 0}, {0, 0}}})[0].is_null());
}

TEST(Records, OneBasedNumbers) {
    // The order of the input is kept; the numbers are not sorted.
    EXPECT_EQ(one_based(std::vector<std::uint64_t>{0, 4, 2}), json::array({1, 5, 3}));
    EXPECT_EQ(one_based(std::vector<std::uint64_t>{}), json::array());
}

}  // namespace
}  // namespace dovel_automation::records
