// Measurement annotations: the geometry rules, the reading, the entries and
// Rect of an added measurement, refusals that leave the document alone, and
// finding the annotation again.
#include "measure/annotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "measure/test_fixture.h"

namespace dovel_measure {
namespace annotation_tests {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using test_fixture::one_page;
using test_fixture::written;
using K = MeasurementKind;

// A coordinate that fails the limits whatever the other rules say, used below to see which check
// comes first.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Fixed values make the written entries predictable: the id comes back as the NM entry "(id-1)" in
// the add test.
const dovel_annot::types::Meta kMeta{"id-1", "D:20240102030405Z"};

// One unit of user space is 1/72 in, so 72 units read as "1.00 in". The result of make is
// dereferenced unchecked because these arguments are valid.
Scale inches() { return *Scale::make(1.0 / 72, "in", 2); }

// Success becomes the empty string, so one table column can hold both the accepted cases and the
// exact refusal text.
std::string outcome(std::expected<void, MeasureError> r) { return r ? std::string() : r.error().message(); }

// Page stays 0 and the label empty, so each test changes only the field it is about. The points
// are taken as given, broken geometry included, because refusing them is the job of the code under
// test.
NewMeasurement measurement(K kind, std::vector<Point> points) {
    NewMeasurement m;
    m.kind = kind;
    m.points = std::move(points);
    m.scale = inches();
    m.author = "Ann";
    m.style.color = {0, 0.47, 0.84};
    return m;
}

// Joins the keys in the dictionary's own iteration order, so a comparison fails on a moved entry
// as well as on a missing or extra one.
std::string keys(const Dict& d) {
    std::string out;
    for (const auto& [k, v] : d) out += (out.empty() ? "" : " ") + k.str();
    return out;
}

// An absent key gives "-", which keeps it apart from an entry that holds an empty string, written
// as "()".
std::string value(const Dict& d, const char* key) {
    const Object* v = d.get(key);
    return v ? written(*v) : "-";
}

TEST(MeasureGeometry, RulesInOrder) {
    const std::string adjacent = "adjacent measurement vertices must be distinct";
    const std::string crossing = "area boundary must not intersect itself";
    std::vector<Point> too_many(2049, Point{0, 0});
    // Neighbours are 1 apart, so the adjacency rule cannot be what refuses these points; only
    // their number, one over the 2048 that are accepted, is wrong.
    for (std::size_t i = 0; i < too_many.size(); ++i) too_many[i] = {double(i), 0};
    std::vector<Point> most(2048);
    for (std::size_t i = 0; i < most.size(); ++i) most[i] = {double(i), double(i % 2)};
    struct Case {
        const char* name;
        K kind;
        std::vector<Point> points;
        std::string message;
    };
    // Several rows break two rules at once and so fix the order: a lone NaN point also has the
    // wrong count, yet the limit message must win. Rows in pairs mark a boundary from both sides,
    // such as 5e-7 and 1e-6 for the smallest gap. An area's last point is also compared with its
    // first: (5e-7, 0) next to (0, 0) is refused as adjacent, while an exact closing point after a
    // square is accepted. The collinear area passes here and is refused only by add.
    const Case cases[] = {
        {"distance", K::Distance, {{0, 0}, {72, 0}}, ""},
        {"distance of three", K::Distance, {{0, 0}, {1, 0}, {2, 0}}, "distance needs exactly two points"},
        {"distance of one", K::Distance, {{0, 0}}, "distance needs exactly two points"},
        {"perimeter of one", K::Perimeter, {{0, 0}}, "perimeter needs at least two points"},
        {"area of two", K::Area, {{0, 0}, {1, 0}}, "area needs at least three points"},
        {"NaN before count", K::Distance, {{kNaN, 0}}, kGeometryMessage},
        {"2e9", K::Perimeter, {{0, 0}, {2e9, 0}}, kGeometryMessage},
        {"1e9 allowed", K::Perimeter, {{0, 0}, {1e9, 0}}, ""},
        {"2049 points", K::Perimeter, too_many, kGeometryMessage},
        {"2048 points", K::Perimeter, most, ""},
        {"square with closing point", K::Area, {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, ""},
        {"square", K::Area, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, ""},
        {"three points closing", K::Area, {{0, 0}, {10, 0}, {0, 0}}, adjacent},
        {"closing pair of a triangle", K::Area, {{0, 0}, {10, 0}, {5e-7, 0}}, adjacent},
        {"5e-7 apart", K::Perimeter, {{0, 0}, {5e-7, 0}}, adjacent},
        {"1e-6 apart", K::Perimeter, {{0, 0}, {1e-6, 0}}, ""},
        {"repeat in a perimeter", K::Perimeter, {{0, 0}, {1, 1}, {1, 1}}, adjacent},
        {"perimeter back to start", K::Perimeter, {{0, 0}, {100, 0}, {100, 100}, {0, 0}}, ""},
        {"bow tie area", K::Area, {{0, 0}, {10, 10}, {10, 0}, {0, 10}}, crossing},
        {"bow tie perimeter", K::Perimeter, {{0, 0}, {10, 10}, {10, 0}, {0, 10}}, ""},
        {"vertex touching an edge", K::Area, {{0, 0}, {10, 0}, {10, 10}, {5, 0}, {0, 10}}, crossing},
        {"collinear passes", K::Area, {{0, 0}, {5, 0}, {10, 0}}, ""},
        {"concave", K::Area, {{0, 0}, {10, 0}, {10, 10}, {5, 3}, {0, 10}}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(validate_geometry(c.kind, c.points)), c.message) << c.name;
}

TEST(MeasureReading, ValuesAndLabels) {
    const auto d = reading(K::Distance, {{0, 0}, {72, 0}}, inches());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->value, 1);
    EXPECT_EQ(d->label, "1.00 in");
    EXPECT_EQ(d->unit, "in");
    EXPECT_EQ(d->delta_x, 1);
    EXPECT_EQ(d->delta_y, 0);
    EXPECT_EQ(d->angle, 0);
    EXPECT_EQ(d->area, 0);

    // The square covers 100 square units, and the factor applies once per axis: 100 * 0.5 * 0.5 =
    // 25. Its boundary is 40 units, hence a length of 20. The repeated closing point must add
    // nothing to either.
    Scale half = *Scale::make(0.5, "m", 2);
    const std::vector<Point> square{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    const auto a = reading(K::Area, square, half);
    EXPECT_EQ(a->value, 25);
    EXPECT_EQ(a->unit, "m^2");
    EXPECT_EQ(a->label, "25.00 m^2");
    EXPECT_EQ(a->length, 20);
    const auto p = reading(K::Perimeter, {{0, 0}, {100, 0}, {100, 100}, {0, 0}}, inches());
    // The sides are 100, 100 and about 141.42 units, so the sum is divided with a small tolerance.
    // A perimeter that returns to its start also reports the area it encloses, 100 * 100 / 2 =
    // 5000 square units.
    EXPECT_NEAR(p->value, (200 + std::hypot(100, 100)) / 72, 1e-12);
    EXPECT_EQ(p->area, 5000.0 / 72 / 72);

    // Different factors per axis show where each one applies. From (1, 1) to (4, 5) the deltas are
    // 3 * 2 = 6 and 4 * 3 = 12. The distance factor multiplies the length only, not the deltas,
    // and the angle is taken from the scaled deltas.
    Scale xy = *Scale::make(2, "ft", 3);
    xy.y = 3;
    xy.distance_factor = 10;
    xy.area_factor = 0.5;
    const auto s = reading(K::Perimeter, {{1, 1}, {4, 5}}, xy);
    EXPECT_EQ(s->delta_x, 6);
    EXPECT_EQ(s->delta_y, 12);
    EXPECT_EQ(s->value, std::hypot(6, 12) * 10);
    EXPECT_EQ(s->angle, std::atan2(12.0, 6.0) * 57.29577951308232);
    // Angles are signed: a line going down the y axis gives -90, not 270.
    EXPECT_EQ(reading(K::Distance, {{0, 0}, {0, -72}}, inches())->angle, -90);
    // A 3 by 4 triangle far from the origin. Products of such coordinates are near 1e16, beyond
    // the 2^53 up to which a double holds every integer, so summing them directly could lose the
    // small area of 6. The exact comparison with 6 * 2 * 3 * 0.5 = 18 demands that this does not
    // happen.
    const auto tri = reading(K::Area, {{1e8, 1e8}, {1e8 + 3, 1e8}, {1e8, 1e8 + 4}}, xy);
    EXPECT_EQ(tri->value, 6 * 2 * 3 * 0.5);
    EXPECT_EQ(reading(K::Distance, {{0, 0}, {1, 0}}, *Scale::make(0.0123456, "in", 0))->label, "0 in");
    EXPECT_EQ(reading(K::Distance, {{0, 0}, {12.3456, 0}}, *Scale::make(1, "ft", 2))->label, "12.35 ft");

    // Counts that validate_geometry would refuse still give a reading of zero here, even with no
    // points at all.
    const auto one = reading(K::Perimeter, {{5, 5}}, inches());
    EXPECT_EQ(one->value, 0);
    EXPECT_EQ(one->label, "0.00 in");
    EXPECT_EQ(reading(K::Perimeter, {}, inches())->value, 0);

    // The unit is emptied after make has accepted the scale, so reading has to check the scale
    // itself. With a NaN point added, the geometry message comes first.
    Scale bad = inches();
    bad.unit = "";
    EXPECT_EQ(reading(K::Distance, {{0, 0}, {1, 0}}, bad).error().message(),
              "unit labels must be 1 to 24 printable characters");
    EXPECT_EQ(reading(K::Distance, {{kNaN, 0}, {1, 0}}, bad).error().message(), kGeometryMessage);
    // The triangle has legs of 2e9, so 2e18 square units. Two axis factors and the area factor of
    // 1e12 each bring that to about 2e54, far below the largest double.
    Scale huge = *Scale::make(1e12, "ft", 2);
    huge.area_factor = 1e12;
    // The largest geometry under the largest factors stays finite.
    const auto widest = reading(K::Area, {{-1e9, -1e9}, {1e9, -1e9}, {1e9, 1e9}}, huge);
    ASSERT_TRUE(widest);
    EXPECT_TRUE(std::isfinite(widest->value));
}

TEST(MeasureAdd, DistanceEntriesInOrder) {
    auto doc = one_page("");
    auto m = measurement(K::Distance, {{0, 0}, {72, 0}});
    m.label = "Wall";
    const auto index = add(doc, m, kMeta);
    ASSERT_TRUE(index) << index.error().message();
    EXPECT_EQ(*index, 0u);
    const auto found = annot(doc, 0, 0);
    ASSERT_TRUE(found);
    // A reference into the pair held by found, which therefore has to outlive every check below.
    const Dict& d = found->second;
    const std::string k = keys(d);
    // Subj and LE were written by the comment layer and keep their places.
    EXPECT_EQ(k, "Type Subtype Rect Contents T M CreationDate NM P F Subj C L LE BS AP IT Measure DVMeasureLabel "
                 "DVMeasureValue Cap CP");
    EXPECT_EQ(value(d, "Subtype"), "/Line");
    EXPECT_EQ(value(d, "IT"), "/LineDimension");
    EXPECT_EQ(value(d, "Subj"), "(distance)");
    EXPECT_EQ(value(d, "Contents"), "(1.00 in)");
    EXPECT_EQ(value(d, "DVMeasureValue"), "(1.00 in)");
    EXPECT_EQ(value(d, "DVMeasureLabel"), "(Wall)");
    EXPECT_EQ(value(d, "T"), "(Ann)");
    EXPECT_EQ(value(d, "LE"), "[/OpenArrow /OpenArrow]");
    EXPECT_EQ(value(d, "Cap"), "true");
    EXPECT_EQ(value(d, "CP"), "/Top");
    EXPECT_EQ(value(d, "NM"), "(id-1)");
    EXPECT_TRUE(d.get("AP"));
    // The Measure dictionary is read back through Scale::read, so writer and reader are checked
    // against each other.
    EXPECT_EQ(Scale::read(doc, *d.get("Measure")).value(), inches());
    // The caption "1.00 in" is 7 bytes: 42 wide around the centre, 16 higher.
    const auto* rect = d.get("Rect")->as_array();
    ASSERT_EQ(rect->size(), 4u);
    // The line runs from 0 to 72, so the caption is centred on x = 36 and needs 15 to 57. The line
    // itself lies on y = 0, so the top edge has to make room for the caption above it.
    const double x0 = *(*rect)[0].as_f64(), x1 = *(*rect)[2].as_f64();
    EXPECT_LE(x0, 36 - 21);
    EXPECT_GE(x1, 36 + 21);
    EXPECT_GE(*(*rect)[3].as_f64(), 16);
}

TEST(MeasureAdd, PerimeterAndAreaKeepTheirVertices) {
    auto doc = one_page("");
    // The closing point is given explicitly and must come back in Vertices, since the entry keeps
    // the points as drawn. The area is 100 * 100 / 5184, about 1.93 in^2.
    auto area = measurement(K::Area, {{100, 100}, {200, 100}, {200, 200}, {100, 200}, {100, 100}});
    ASSERT_TRUE(add(doc, area, kMeta));
    auto perimeter = measurement(K::Perimeter, {{0, 0}, {100, 0}, {100, 100}});
    ASSERT_TRUE(add(doc, perimeter, kMeta));
    // Copied, not bound by reference: the pair belongs to a temporary that is gone at the end of
    // the statement.
    const auto a = annot(doc, 0, 0)->second;
    EXPECT_EQ(value(a, "Subtype"), "/Polygon");
    EXPECT_EQ(value(a, "IT"), "/PolygonDimension");
    EXPECT_EQ(value(a, "Subj"), "(area)");
    EXPECT_EQ(value(a, "Vertices"), "[100 100 200 100 200 200 100 200 100 100]");
    EXPECT_EQ(value(a, "DVMeasureValue"), "(1.93 in^2)");
    EXPECT_EQ(value(a, "LE"), "-");
    EXPECT_EQ(value(a, "Cap"), "-");
    const auto p = annot(doc, 0, 1)->second;
    EXPECT_EQ(value(p, "Subtype"), "/PolyLine");
    EXPECT_EQ(value(p, "IT"), "/PolyLineDimension");
    EXPECT_EQ(value(p, "Subj"), "(perimeter)");
    EXPECT_EQ(value(p, "DVMeasureValue"), "(2.78 in)");
    // An empty label is still written as an entry, so it reads "()" and not "-".
    EXPECT_EQ(value(p, "DVMeasureLabel"), "()");
}

TEST(MeasureAdd, RefusalsLeaveNoAnnotation) {
    struct Case {
        const char* name;
        NewMeasurement m;
        std::string message;
    };
    auto long_label = measurement(K::Distance, {{0, 0}, {72, 0}});
    // One byte over kMaxTextBytes; the label of exactly 512 bytes further down must be accepted.
    long_label.label = std::string(513, 'l');
    auto long_author = measurement(K::Distance, {{0, 0}, {72, 0}});
    long_author.author = std::string(513, 'a');
    auto at_most = measurement(K::Distance, {{0, 0}, {72, 0}});
    at_most.label = std::string(512, 'l');
    auto no_page = measurement(K::Distance, {{0, 0}, {72, 0}});
    // Pages are 0-based in the structure but 1-based in the message, so 3 is reported as page 4.
    no_page.page = 3;
    auto bad_scale = measurement(K::Distance, {{0, 0}, {72, 0}});
    // Set on the field after the scale was made, so add has to check the scale again.
    bad_scale.scale.precision = 8;
    auto undrawable = measurement(K::Distance, {{0, 0}, {72, 0}});
    // The UTF-8 bytes of one CJK character. Scale::make accepts it as a unit, and the refusal
    // comes later, from the label that would contain it.
    undrawable.scale = *Scale::make(1, "\xE4\xB8\x80", 2);
    const Case cases[] = {
        {"three points", measurement(K::Distance, {{0, 0}, {1, 0}, {2, 0}}), "distance needs exactly two points"},
        {"collinear area", measurement(K::Area, {{0, 0}, {5, 0}, {10, 0}}), "measurement must have a positive length or area"},
        {"513-byte label", long_label, "measurement label and author must be at most 512 bytes"},
        {"513-byte author", long_author, "measurement label and author must be at most 512 bytes"},
        {"512-byte label", at_most, ""},
        {"missing page", no_page, "page 4 does not exist"},
        {"bad scale", bad_scale, "precision must be between 0 and 6 decimal places"},
        {"undrawable unit", undrawable, "the measurement label"},
    };
    for (const auto& c : cases) {
        // A new document for each case, so an accepted one leaves nothing behind for the next.
        auto doc = one_page("");
        const auto r = add(doc, c.m, kMeta);
        const std::string got = r ? std::string() : r.error().message();
        // Searching for an empty message would match any text, so acceptance is compared exactly.
        // Refusals are matched by a part of their message.
        if (c.message.empty()) {
            EXPECT_EQ(got, "") << c.name;
        } else {
            EXPECT_NE(got.find(c.message), std::string::npos) << c.name << ": " << got;
        }
    }
}

TEST(MeasureAnnot, FindingRefusals) {
    struct Case {
        std::string entries;
        std::uint64_t page, index;
        std::string message;
    };
    // Each row gets one step further than the last few: the page, its Annots, the index, then the
    // entry itself. An Annots that is no array counts as a missing annotation. An inline
    // dictionary is refused, as it has no reference to return.
    const Case cases[] = {
        {"", 1, 0, "measurement page does not exist"},
        {"", 0, 0, "page has no annotations"},
        {"/Annots 5", 0, 0, "measurement annotation does not exist"},
        {"/Annots [10 0 R]", 0, 1, "measurement annotation does not exist"},
        {"/Annots [<< /Subtype /Line >>]", 0, 0, "inline measurement annotations cannot be edited yet"},
        {"/Annots [11 0 R]", 0, 0, "invalid annotation dictionary"},
        {"/Annots [10 0 R]", 0, 0, ""},
    };
    for (const auto& c : cases) {
        // Two further objects are supplied for the rows to point at: 10 is a Line annotation, 11
        // is the number 42 and so no dictionary.
        const auto doc = one_page(c.entries, {"<< /Type /Annot /Subtype /Line >>", "42"});
        const auto r = annot(doc, c.page, c.index);
        EXPECT_EQ(r ? std::string() : r.error().message(), c.message) << c.entries;
    }
}

}  // namespace annotation_tests
}  // namespace dovel_measure
