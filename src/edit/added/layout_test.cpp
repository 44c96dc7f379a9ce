// Rows of added text boxes, shaped widths without faces, the drawability
// check, and where pasted copies land.
#include "edit/added/layout.h"

#include <gtest/gtest.h>

#include <cmath>

#include "cos/document/document.h"
#include "edit/test_util.h"
#include "fonts/without_own_faces.h"

namespace dovel_edit::added::layout {
namespace {

using types::AddedImage;

// Builds a text item whose corner sits at the origin and whose rect is `width` wide. Fields not
// set here keep the defaults of AddedText, so the widths quoted in these tests hold only while
// those defaults mean plain Helvetica without extra character spacing.
AddedText box(std::string text, double width, double size = 10) {
    AddedText t;
    t.text = std::move(text);
    t.size = size;
    t.rect = {0, 0, width, 10};
    return t;
}

TEST(AddedLayout, WordRows) {
    // Helvetica 10: "a" 5.56, a space 2.78.
    const struct {
        std::string text;
        double width;
        std::vector<std::string> rows;
    } cases[] = {
        {"", 100, {""}},
        {"a\n\na", 100, {"a", "", "a"}},
        {"a\n", 100, {"a", ""}},
        {"  a", 100, {"a"}},
        {"a ", 100, {"a "}},
        // "a a" is exactly 13.9: a candidate equal to the width still fits.
        {"a a a", 13.9, {"a a", "a"}},
        // The first word and one space already overflow: (a) (a).
        {"aa  aa", 12, {"aa", "aa"}},
        // Only the second space overflows: (aa and one space) (aa).
        {"aa  aa", 16, {"aa ", "aa"}},
        {"aaaaaaaaaa b", 20, {"aaaaaaaaaa", "b"}},
        // A box narrower than one em is measured one em wide.
        {"a a", 1, {"a", "a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(lines(box(c.text, c.width)), c.rows);
    }
    // The last field of a row is the zero-based number of its paragraph, so the row after the line
    // feed carries 1.
    const auto rows = wrapped(box("x\ny z", 100));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1], (Row{"y z", false, 1}));
}

// The first strongly directional character decides a paragraph's direction. Digits don't count, so
// "12" leaves the choice to the Arabic after it. Text inside an isolate (U+2067 to U+2069) is
// passed over as well, which is why Latin isolated ahead of a Hebrew letter still gives a
// right-to-left row.
TEST(AddedLayout, DirectionOfShapedParagraphs) {
    const struct {
        std::string text;
        bool rtl;
    } cases[] = {
        {"abc \u05D0\u05D1", false},
        {"\u05D0\u05D1 abc", true},
        {"12 \u0645\u0631", true},
        {"\u2067abc\u2069 \u05D0", true},
        {"\u2067\u05D0\u2069 abc", false},
    };
    for (const auto& c : cases) {
        const auto rows = wrapped(box(c.text, 300));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].rtl, c.rtl) << c.text;
    }
}

TEST(AddedLayout, ShapedWidthsWithoutFaces) {
    const dovel_fonts::WithoutOwnFaces without;  // a build without Dovel's own faces
    AddedText t = box("", 100);
    // A spacing other than zero makes the width comparisons below cover the spacing added per
    // character too.
    t.char_spacing = 1;
    auto empty = shaped_layout(t, "", 0);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->pieces.empty());
    auto latin = shaped_layout(t, "ab c", 1);
    ASSERT_TRUE(latin.has_value());
    ASSERT_EQ(latin->pieces.size(), 1u);
    EXPECT_EQ(std::get<std::string>(latin->pieces[0].value), "ab c");
    EXPECT_DOUBLE_EQ(latin->width, plain_width(t, "ab c"));
    // A lone direction mark yields no piece and a width of exactly 0, so it isn't charged the
    // character spacing of 1 either.
    auto marks = shaped_layout(t, "\u200F", 0);
    ASSERT_TRUE(marks.has_value());
    EXPECT_TRUE(marks->pieces.empty());
    EXPECT_EQ(marks->width, 0);
    EXPECT_FALSE(shaped_layout(t, "\u05D0", 1).has_value());
    // A Thai word without a Thai face measures as question marks.
    EXPECT_DOUBLE_EQ(shaped_width(t, "\u0E01\u0E02", 0), plain_width(t, "??"));
    // Without a Thai face a Thai paragraph is laid out by words.
    EXPECT_EQ(lines(box("\u0E01\u0E01 \u0E01\u0E01", 12)), (std::vector<std::string>{"\u0E01\u0E01", "\u0E01\u0E01"}));
}

// The character reported is the first one in text order, so a Thai letter ahead of an arrow is the
// one returned. Tab and line feed pass while a carriage return doesn't, and the euro sign and
// curly quotes pass because the standard fonts' encoding holds them.
TEST(AddedLayout, FirstUndrawable) {
    const dovel_fonts::WithoutOwnFaces without;  // a build without Dovel's own faces
    const struct {
        std::string text;
        std::optional<char32_t> found;
    } cases[] = {
        {"", std::nullopt},
        {"caf\u00E9\t\nnext", std::nullopt},
        {"a\r\nb", U'\r'},
        {"\u20AC\u201C\u201D", std::nullopt},
        {"go \u2192", U'\u2192'},
        {"\u05E9\u05DC", U'\u05E9'},
        {"\u0E01\u2192", U'\u0E01'},
        {"\u061C", U'\u061C'},
    };
    for (const auto& c : cases) EXPECT_EQ(first_undrawable(box(c.text, 100)), c.found) << c.text;
    EXPECT_TRUE(shaped_arabic(U'\u0645'));
    EXPECT_FALSE(shaped_arabic(U'\u061C'));
    EXPECT_FALSE(shaped_arabic(U'\u200F'));
}

// The first case has its y values swapped: one paste puts the corners in order and moves the box
// 18 right and 18 down. A position at x = 600 is pulled back to 412 so that 200 points fit into
// 612. A box too large for the page keeps its left or top edge on the page, so 900 points of
// height run from 792 to -108. With a page size that isn't finite the rect comes back untouched.
TEST(AddedLayout, PasteRect) {
    const double nan = std::nan("");
    const struct {
        Rect rect;
        std::pair<double, double> page;
        std::uint32_t n;
        std::optional<std::pair<double, double>> at;
        Rect want;
    } cases[] = {
        {{100, 700, 300, 650}, {612, 792}, 1, std::nullopt, {118, 632, 318, 682}},
        {{0, 0, 200, 50}, {612, 792}, 0, std::pair{600.0, 10.0}, {412, 0, 612, 50}},
        {{0, 0, 700, 50}, {612, 792}, 0, std::pair{30.0, 100.0}, {0, 50, 700, 100}},
        {{300, 10, 100, 20}, {612, nan}, 1, std::nullopt, {300, 10, 100, 20}},
        {{0, 0, 10, 900}, {612, 792}, 0, std::nullopt, {0, -108, 10, 792}},
    };
    for (const auto& c : cases) EXPECT_EQ(paste_rect(c.rect, c.page, c.n, c.at), c.want);
}

TEST(AddedLayout, PastePlaceAndCopyKey) {
    AddedText t = box("hi", 100);
    t.rect = {100, 650, 300, 700};
    const std::pair<double, double> page{612, 792};
    EXPECT_EQ(paste_place({}, t, page), (Rect{100, 650, 300, 700}));
    std::vector<Rect> copies = {{100, 650, 300, 700}};
    EXPECT_EQ(paste_place(copies, t, page), (Rect{118, 632, 318, 682}));
    copies.push_back({118, 632, 318, 682});
    copies.push_back({136, 614, 336, 664});
    EXPECT_EQ(paste_place(copies, t, page), (Rect{154, 596, 354, 646}));
    // An offset of 0.4 still counts as the same place and causes a step, while 0.5 counts as a
    // different place.
    EXPECT_EQ(paste_place(std::vector<Rect>{{100.4, 650, 300, 700}}, t, page), (Rect{118, 632, 318, 682}));
    EXPECT_EQ(paste_place(std::vector<Rect>{{100.5, 650, 300, 700}}, t, page), (Rect{100, 650, 300, 700}));
    // Near the right edge the steps are pushed back inside the page.
    t.rect = {412, 650, 612, 700};
    EXPECT_EQ(paste_place(std::vector<Rect>{{412, 650, 612, 700}, {412, 632, 612, 682}}, t, page),
              (Rect{412, 614, 612, 664}));
    EXPECT_EQ(paste_place(copies, t, {612, std::nan("")}), t.rect);

    AddedText moved = t;
    moved.rect = {1, 2, 3, 4};
    EXPECT_EQ(copy_key(t), copy_key(moved));
    // Two pictures that differ only in place and image object share a key, but a flip sets them
    // apart.
    AddedImage a, b;
    a.image = {5, 0};
    b.image = {9, 0};
    b.rect = {1, 1, 5, 5};
    EXPECT_EQ(copy_key(a), copy_key(b));
    b.flip_h = true;
    EXPECT_NE(copy_key(a), copy_key(b));
}

// Elements that aren't numbers are skipped without failing the array. A lone number or a null
// pointer gives an empty list.
TEST(AddedLayout, Nums) {
    auto b = testing::page_with("[]");
    b.object(4, "[1 /X 2.5 (s) 3]");
    auto doc = testing::open_pdf(b.build());
    using dovel_cos::object::Object;
    const Object ref(dovel_cos::object::ObjRef{4, 0});
    EXPECT_EQ(nums(doc, &ref), (std::vector<double>{1, 2.5, 3}));
    const Object number(5);
    EXPECT_TRUE(nums(doc, &number).empty());
    EXPECT_TRUE(nums(doc, nullptr).empty());
}

}  // namespace
}  // namespace dovel_edit::added::layout
