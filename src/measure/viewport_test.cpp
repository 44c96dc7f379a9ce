// Viewports: the deciding viewport at a point, the fallback scale with the
// user unit, storing viewports (direct, through a reference, shared between
// pages) and converting points between the displayed page and user space.
#include "measure/viewport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "measure/test_fixture.h"

namespace dovel_measure {
namespace viewport_tests {

using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using test_fixture::one_page;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The factor sits on X only, while D and A stay at 1. Tests give each viewport a different factor
// and see from the resulting x which one decided.
std::string ft_measure(double factor) {
    return "<< /Type /Measure /Subtype /RL /R (r) /X [<< /U (ft) /C " + std::to_string(factor) +
           " >>] /D [<< /U (ft) /C 1 >>] /A [<< /U (sq ft) /C 1 >>] >>";
}

// An empty measure leaves the Measure key out, which gives a viewport that can hold a point but
// has no scale. The bbox text goes in unchecked, so malformed boxes can be written as well.
std::string viewport(const std::string& bbox, const std::string& measure) {
    return "<< /Type /Viewport /BBox " + bbox + (measure.empty() ? "" : " /Measure " + measure) + " >>";
}

// Folds a scale or an error into one string, so a table column can expect either. to_string keeps
// six decimals, which is why 1/72 appears as 0.013889.
std::string outcome(const std::expected<Scale, MeasureError>& s) {
    if (!s) return s.error().message();
    return s->unit + " " + std::to_string(s->x);
}

TEST(MeasureViewport, DecidingViewportTable) {
    struct Case {
        const char* name;
        std::string vp;
        Point at;
        std::string want;
    };
    // The two boxes overlap from 50 to 100 on both axes: (75, 75) lies in both, (25, 25) only in
    // the first. Their factors 1 and 2 show which was chosen.
    const std::string a = viewport("[0 0 100 100]", ft_measure(1));
    const std::string b = viewport("[50 50 200 200]", ft_measure(2));
    const Case cases[] = {
        {"inside the only one", "[" + a + "]", {10, 10}, "ft 1.000000"},
        {"on its edge", "[" + a + "]", {100, 50}, "ft 1.000000"},
        {"on its corner", "[" + a + "]", {0, 0}, "ft 1.000000"},
        {"outside: fallback", "[" + a + "]", {101, 50}, "in 0.013889"},
        {"swapped corners", "[" + viewport("[100 100 0 0]", ft_measure(3)) + "]", {40, 60}, "ft 3.000000"},
        {"later overlapping decides", "[" + a + " " + b + "]", {75, 75}, "ft 2.000000"},
        {"earlier where only it holds", "[" + a + " " + b + "]", {25, 25}, "ft 1.000000"},
        {"deciding one without Measure", "[" + a + " " + viewport("[0 0 100 100]", "") + "]", {10, 10},
         "viewport has no measurement scale"},
        {"three numbers skipped", "[" + a + " " + viewport("[0 0 100]", ft_measure(5)) + "]", {10, 10}, "ft 1.000000"},
        {"string entry skipped", "[" + a + " " + viewport("[0 0 (1) 100]", ft_measure(5)) + "]", {10, 10}, "ft 1.000000"},
        {"non-dictionary skipped", "[" + a + " 5 (x)]", {10, 10}, "ft 1.000000"},
        {"bad scale passes its message", "[" + viewport("[0 0 100 100]", "<< /Subtype /GEO >>") + "]", {1, 1},
         "only rectilinear measurement scales are supported"},
        {"VP not an array", "5", {1, 1}, "invalid page viewports"},
        {"VP through a reference", "10 0 R", {10, 10}, "ft 7.000000"},
        {"empty VP", "[]", {1, 1}, "in 0.013889"},
    };
    for (const auto& c : cases) {
        // Object 10 is present in every document, but only the case with "10 0 R" names it; its
        // factor 7 occurs in no other case, so that result can only come through the reference.
        const auto doc = one_page("/VP " + c.vp, {"[" + viewport("[0 0 100 100]", ft_measure(7)) + "]"});
        EXPECT_EQ(outcome(scale_at(doc, 0, c.at)), c.want) << c.name;
    }
}

TEST(MeasureViewport, OnlyTheLast1024AreLookedAt) {
    // This makes 1025 entries, with the factor 9 viewport first and so just out of reach. The
    // point (5, 5) lies only in that one and gets the fallback, while (505, 505) lies in the 1024
    // others.
    std::string many = "[" + viewport("[0 0 10 10]", ft_measure(9));
    for (int i = 0; i < 1024; ++i) many += " " + viewport("[500 500 510 510]", ft_measure(1));
    many += "]";
    const auto doc = one_page("/VP " + many);
    EXPECT_EQ(outcome(scale_at(doc, 0, {5, 5})), "in 0.013889");
    EXPECT_EQ(outcome(scale_at(doc, 0, {505, 505})), "ft 1.000000");
}

TEST(MeasureViewport, FallbackWithUserUnit) {
    struct Case {
        std::string entries;
        double factor;
    };
    // The expected factor is the effective user unit over 72. A unit of 0.5 and a name both count
    // as 1, the two large values are held at 75000, and the last case reads the 3 stored in object
    // 10.
    const Case cases[] = {
        {"", 1.0 / 72}, {"/UserUnit 2", 2.0 / 72}, {"/UserUnit 0.5", 1.0 / 72},
        {"/UserUnit 100000", 75000.0 / 72}, {"/UserUnit 1000000000", 75000.0 / 72}, {"/UserUnit /Big", 1.0 / 72},
        {"/UserUnit 10 0 R", 3.0 / 72},
    };
    for (const auto& c : cases) {
        const auto doc = one_page(c.entries, {"3"});
        const auto s = scale_at(doc, 0, {1, 1});
        ASSERT_TRUE(s) << c.entries;
        // The factor is compared as a double here because outcome() would round it to six
        // decimals.
        EXPECT_DOUBLE_EQ(s->x, c.factor) << c.entries;
        EXPECT_EQ(s->unit, "in");
        EXPECT_EQ(s->precision, 2);
    }
    const auto s = scale_at(one_page(""), 0, {1, 1});
    EXPECT_EQ(s->ratio, "1 pt = 0.013888888888888888 in");
    EXPECT_EQ(s->area_unit, "in^2");
    // With no UserUnit the page's factor is 1, so the given 0.5 and "cm" come back unchanged.
    EXPECT_EQ(outcome(scale_at_or(one_page(""), 0, {1, 1}, 0.5, "cm")), "cm 0.500000");
}

TEST(MeasureViewport, RefusalsBeforeAnyPageIsRead) {
    const auto doc = one_page("");
    EXPECT_EQ(scale_at(doc, 0, {2e9, 0}).error().message(), kGeometryMessage);
    EXPECT_EQ(scale_at(doc, 0, {kNaN, 0}).error().message(), kGeometryMessage);
    // Both the index and the point are bad here, and the geometry message shows that the point is
    // checked first. Index 1 below is the first one past the end of a one-page document.
    EXPECT_EQ(scale_at(doc, 7, {2e9, 0}).error().message(), kGeometryMessage);
    EXPECT_EQ(view_to_user(doc, 7, {2e9, 0}).error().message(), kGeometryMessage);
    EXPECT_EQ(scale_at(doc, 1, {0, 0}).error().message(), "measurement page does not exist");
    EXPECT_EQ(view_to_user(doc, 1, {0, 0}).error().message(), "measurement page does not exist");
    EXPECT_EQ(user_to_view(doc, 1, {0, 0}).error().message(), "measurement page does not exist");
}

TEST(MeasureViewport, SetScaleTable) {
    const Scale ft = *Scale::make(2, "ft", 1);
    struct Case {
        const char* name;
        std::string entries;
        Rect rect;
        std::string name_text;
        std::string message;
    };
    std::string full = "[";
    // These viewports need no Measure, because set_scale counts the stored entries without reading
    // them.
    for (int i = 0; i < 1024; ++i) full += viewport("[0 0 1 1]", "") + " ";
    full += "]";
    // An empty message stands for success. The name cases sit on either side of the limit, 256
    // bytes accepted and 257 refused.
    const Case cases[] = {
        {"no VP", "", {0, 0, 100, 100}, "Plan", ""},
        {"x0 = x1", "", {10, 0, 10, 100}, "Plan", "viewport needs a positive rectangle and a name of at most 256 bytes"},
        {"y0 > y1", "", {0, 100, 10, 0}, "Plan", "viewport needs a positive rectangle and a name of at most 256 bytes"},
        {"256-byte name", "", {0, 0, 1, 1}, std::string(256, 'n'), ""},
        {"257-byte name", "", {0, 0, 1, 1}, std::string(257, 'n'), "viewport needs a positive rectangle and a name of at most 256 bytes"},
        {"NaN corner", "", {kNaN, 0, 1, 1}, "Plan", kGeometryMessage},
        {"2e9 corner", "", {0, 0, 2e9, 1}, "Plan", kGeometryMessage},
        {"VP not an array", "/VP 5", {0, 0, 1, 1}, "Plan", "invalid page viewports"},
        {"1024 viewports", "/VP " + full, {0, 0, 1, 1}, "Plan", "page has too many measurement viewports"},
    };
    for (const auto& c : cases) {
        auto doc = one_page(c.entries);
        // Taken before the call, so that a refusal can be shown to have left the page dictionary,
        // object 3, equal to what it was.
        const auto before = doc.get(3, 0);
        const auto r = set_scale(doc, 0, c.rect, c.name_text, ft);
        EXPECT_EQ(r ? std::string() : r.error().message(), c.message) << c.name;
        if (!r) {
            EXPECT_EQ(*doc.get(3, 0), *before) << c.name;
        }
    }
    Scale bad = ft;
    // Setting the field directly gets past whatever Scale::make checks, so the refusal has to come
    // from set_scale's own path when it builds the scale's dictionary.
    bad.precision = 9;
    auto doc = one_page("");
    EXPECT_EQ(set_scale(doc, 0, {0, 0, 1, 1}, "x", bad).error().message(),
              "precision must be between 0 and 6 decimal places");
    EXPECT_EQ(set_scale(doc, 4, {0, 0, 1, 1}, "x", ft).error().message(), "measurement page does not exist");
}

TEST(MeasureViewport, StoredViewportRoundTripsAndWins) {
    auto doc = one_page("/VP [" + viewport("[0 0 500 500]", ft_measure(1)) + "]");
    const Scale m = *Scale::make(0.25, "m", 3);
    // The new box lies inside the existing one. At (150, 150) both hold the point and the appended
    // one must win; at (50, 50) only the old one does.
    ASSERT_TRUE(set_scale(doc, 0, {100, 100, 200, 200}, "Detail", m));
    // The whole scale is compared, not just its factor, so whatever Scale's equality covers has to
    // survive being written to the dictionary and read back.
    EXPECT_EQ(*scale_at(doc, 0, {150, 150}), m);
    EXPECT_EQ(outcome(scale_at(doc, 0, {50, 50})), "ft 1.000000");
    const auto page = doc.get(3, 0);
    const auto* vp = page->as_dict()->get("VP")->as_array();
    ASSERT_EQ(vp->size(), 2u);
    // The first 60 characters fix the order of the keys and show that whole coordinates are
    // written without decimals; the cut falls inside the word Measure, so the scale's own text
    // isn't tested here.
    EXPECT_EQ(test_fixture::written(vp->back()).substr(0, 60),
              "<</Type /Viewport/BBox [100 100 200 200]/Name (Detail)/Measu");
}

TEST(MeasureViewport, ReferencedArrayReplacedInPlace) {
    auto doc = one_page("/VP 10 0 R", {"[]"});
    ASSERT_TRUE(set_scale(doc, 0, {0, 0, 10, 10}, "A", *Scale::make(1, "ft", 2)));
    // The page must still name object 10, and that object must have grown from an empty array to
    // one viewport.
    EXPECT_EQ(doc.get(3, 0)->as_dict()->get("VP")->as_ref(), (ObjRef{10, 0}));
    EXPECT_EQ(doc.get(10, 0)->as_array()->size(), 1u);
    EXPECT_EQ(outcome(scale_at(doc, 0, {5, 5})), "ft 1.000000");
}

TEST(MeasureViewport, SharedArrayStaysWithTheOtherPages) {
    // Built by hand because one_page makes a single page. Both pages name object 10 as VP and
    // inherit their MediaBox from the Pages node.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /VP 10 0 R >>");
    b.object(4, "<< /Type /Page /Parent 2 0 R /VP 10 0 R >>");
    b.object(10, "[" + viewport("[0 0 50 50]", ft_measure(4)) + "]");
    auto doc = test_fixture::open_built(b);
    ASSERT_TRUE(set_scale(doc, 0, {100, 100, 200, 200}, "A", *Scale::make(1, "m", 2)));
    // Object 10 keeps its single viewport for the second page, while the first page now has a
    // direct array of two: the copied one and the new one.
    EXPECT_EQ(doc.get(10, 0)->as_array()->size(), 1u);
    const auto* own = doc.get(3, 0)->as_dict()->get("VP")->as_array();
    ASSERT_TRUE(own);
    EXPECT_EQ(own->size(), 2u);
    EXPECT_EQ(outcome(scale_at(doc, 0, {150, 150})), "m 1.000000");
    EXPECT_EQ(outcome(scale_at(doc, 0, {10, 10})), "ft 4.000000");
    // The second page doesn't see the new viewport, so this point falls back to inches there, yet
    // it still finds the shared one at (10, 10).
    EXPECT_EQ(outcome(scale_at(doc, 1, {150, 150})), "in 0.013889");
    EXPECT_EQ(outcome(scale_at(doc, 1, {10, 10})), "ft 4.000000");
}

TEST(MeasureViewport, ViewCoordinates) {
    const auto upright = one_page("/CropBox [0 0 612 792]");
    EXPECT_EQ(*view_to_user(upright, 0, {0, 0}), (Point{0, 792}));
    EXPECT_EQ(*view_to_user(upright, 0, {0, 792}), (Point{0, 0}));
    // The flip alone is at work here: x stays 100 and y becomes 792 - 700 = 92.
    EXPECT_EQ(*user_to_view(upright, 0, {100, 700}), (Point{100, 92}));

    struct Case {
        std::string entries;
        Point view;
        Point user;
    };
    // With a rotation of 90 the displayed page is 792 wide and 612 high, and its top-left corner
    // is the user origin. With a user unit of 2 the displayed page is doubled, so (100, 100)
    // halves to x = 50 and y = 792 - 50 = 742.
    const Case cases[] = {
        {"/Rotate 90", {0, 0}, {0, 0}},
        {"/Rotate 90", {792, 612}, {612, 792}},
        {"/Rotate 90", {100, 0}, {0, 100}},
        {"/Rotate 180", {0, 0}, {612, 0}},
        {"/Rotate 270", {0, 0}, {612, 792}},
        {"/Rotate 270", {100, 0}, {612, 692}},
        {"/CropBox [10 20 110 220]", {0, 0}, {10, 220}},
        {"/UserUnit 2", {0, 0}, {0, 792}},
        {"/UserUnit 2", {100, 100}, {50, 742}},
    };
    for (const auto& c : cases) {
        const auto doc = one_page(c.entries);
        const auto user = view_to_user(doc, 0, c.view);
        ASSERT_TRUE(user) << c.entries;
        EXPECT_NEAR((*user)[0], c.user[0], 1e-9) << c.entries;
        EXPECT_NEAR((*user)[1], c.user[1], 1e-9) << c.entries;
        // Converting the result back must return the view point, which ties the inverse matrix in
        // user_to_view to each rotation, crop and unit above.
        const auto back = user_to_view(doc, 0, *user);
        ASSERT_TRUE(back);
        EXPECT_NEAR((*back)[0], c.view[0], 1e-9) << c.entries;
        EXPECT_NEAR((*back)[1], c.view[1], 1e-9) << c.entries;
    }
    // A converted point beyond the limit is refused.
    const auto beyond = view_to_user(one_page("/MediaBox [999999000 0 1000000000 792]"), 0, {2000, 0});
    // The box starts at x = 999999000, so a view x of 2000 lands on 1000001000 and is refused,
    // although 2000 itself is usable. With 500 the result is 999999500 and passes.
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error().message(), std::string(kGeometryMessage));
    EXPECT_TRUE(view_to_user(one_page("/MediaBox [999999000 0 1000000000 792]"), 0, {500, 0}));
}

}  // namespace viewport_tests
}  // namespace dovel_measure
