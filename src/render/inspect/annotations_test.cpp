/*
 * Checks the rectangle helpers with plain values and the two annotation lookups with a small built
 * document. The rotation test runs each case both ways, so `shown_rect` and `rect_for_shown` are
 * held to be inverses.
 */
#include "render/inspect/annotations.h"

#include <gtest/gtest.h>

#include "render/inspect/core.h"
#include "render/test_util.h"

namespace {

using namespace dovel_render::inspect;
using dovel_render::test_util::lazy;
using dovel_render::test_util::pages_doc;
using Object = dovel_render::structure::Object;

TEST(Rect4, Normalises) {
    using A = dovel_render::structure::Array;
    // Each axis is sorted by itself: x from 10 and 5, y from 20 and 8.
    EXPECT_EQ(annotations::rect4(Object(A{Object(10), Object(20), Object(5), Object(8)})),
              (model::Rect4{5, 8, 10, 20}));
    // The name reads as 0 and the other three numbers stay in use.
    EXPECT_EQ(annotations::rect4(Object(A{Object(0), Object(0), Object::name("A"), Object(5.0f)})),
              (model::Rect4{0, 0, 0, 5}));
    EXPECT_EQ(annotations::rect4(Object(A{Object(1), Object(2), Object(3)})), (model::Rect4{0, 0, 0, 0}));
    // A bare reference is no array, so it gives zeros.
    EXPECT_EQ(annotations::rect4(Object(carbel::ObjectId{4, 0})), (model::Rect4{0, 0, 0, 0}));
}

TEST(ShownRect, NoRotateTurnsAroundTheUpperLeftCorner) {
    model::Annotation a;
    a.rect = {100, 700, 130, 720};
    a.no_rotate = true;
    struct Case {
        std::uint16_t rotation;
        model::Rect4 shown;
    };
    // The width is 30, the height 20 and the fixed corner (100, 720). At 180 the box runs left to
    // 70 and up to 740; at 270 it runs left to 80 and down to 690. 45 takes the default branch,
    // like 0.
    const Case cases[] = {{90, {100, 720, 120, 750}}, {180, {70, 720, 100, 740}}, {270, {80, 690, 100, 720}},
                          {0, {100, 700, 130, 720}},  {45, {100, 700, 130, 720}}};
    for (const auto& c : cases) {
        EXPECT_EQ(a.shown_rect(c.rotation), c.shown) << c.rotation;
        std::array<double, 4> s{c.shown[0], c.shown[1], c.shown[2], c.shown[3]};
        // Exact comparison works because these whole numbers have exact float and double values.
        EXPECT_EQ(a.rect_for_shown(s, c.rotation), (std::array<double, 4>{100, 700, 130, 720})) << c.rotation;
    }
    model::Annotation plain;
    plain.rect = {1, 2, 3, 4};
    EXPECT_EQ(plain.shown_rect(90), plain.rect);
    // Without `no_rotate` the corners are returned as given, not even sorted.
    EXPECT_EQ(plain.rect_for_shown({5, 6, 1, 2}, 90), (std::array<double, 4>{5, 6, 1, 2}));
}

TEST(AnnotationLookups, PagesAndWidgets) {
    auto pdf = pages_doc(5);
    // Pages 2 and 5 list annotation 20; pages 3 and 4 share one /Annots array.
    pdf.object(4, "<< /Type /Page /Parent 2 0 R /Annots [20 0 R] >>");
    pdf.object(5, "<< /Type /Page /Parent 2 0 R /Annots 30 0 R >>");
    pdf.object(6, "<< /Type /Page /Parent 2 0 R /Annots 30 0 R >>");
    // The direct /Link dictionary has no object id, so it adds nothing to the map and three
    // entries remain: 20, 21 and 22.
    pdf.object(7, "<< /Type /Page /Parent 2 0 R /Annots [20 0 R << /Subtype /Link >>] >>");
    pdf.object(30, "[21 0 R 22 0 R]");
    pdf.object(20, "<< /Subtype /Text >>");
    // This widget has its own /T, so `widget_naming` passes over it and answers 22 for field 40,
    // although 21 is listed first.
    pdf.object(21, "<< /Subtype /Widget /T (own) /Parent 40 0 R >>");
    pdf.object(22, "<< /Subtype /Widget /Parent 40 0 R >>");
    pdf.object(40, "<< /T (field) /Kids [21 0 R 22 0 R] >>");
    auto s = lazy(pdf.build());
    core::Inspector inspector(*s);
    auto pages = inspector.annotation_pages();
    EXPECT_EQ(pages.size(), 3u);
    // Page indexes count from zero, and the second page wins over the fifth.
    EXPECT_EQ(pages.at({20, 0}), 1u);
    EXPECT_EQ(pages.at({22, 0}), 2u);
    EXPECT_EQ(inspector.widget_naming(Object(carbel::ObjectId{40, 0})), (carbel::ObjectId{22, 0}));
    // A number is not a reference, so no widget can be looked up.
    EXPECT_FALSE(inspector.widget_naming(Object(5)).has_value());
}

}  // namespace
