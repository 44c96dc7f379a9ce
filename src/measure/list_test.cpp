// Listing measurements back: kinds by intent, reasons of unreadable ones,
// shared Measure objects read once, repeated entries, the three limits, and
// the CSV text with its guarded cells.
#include "measure/list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "measure/test_fixture.h"

namespace dovel_measure {
namespace list_tests {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// X turns user units into inches, 72 times 0.0138888 being 1, and the number formats lack F, so
// each is read as decimal with D 100 giving two places. D carries the same label as X because
// Scale::read refuses a scale whose two labels differ.
const std::string kMeasure =
    "<< /Type /Measure /Subtype /RL /R (1 in = 1 in) /X [<< /U (in) /C 0.013888888888888888 /D 100 >>] "
    "/D [<< /U (in) /C 1 /D 100 >>] /A [<< /U (in^2) /C 1 /D 100 >>] >>";

std::string line(const std::string& more) { return "<< /Subtype /Line /IT /LineDimension " + more + " >>"; }

// Each case annotation is object 10, listed beside a Text annotation and a Line whose IT is
// /Other. Since exactly one result is expected, in one of the two lists, the test also shows that
// those two neighbours are skipped without a reason.
TEST(MeasureList, KindsAndReasons) {
    struct Case {
        const char* name;
        std::string annot;
        std::string reason;  // empty: listed
    };
    // The Square case is listed as its IT names a line dimension, so the Subtype doesn't decide
    // the kind. The bow tie is refused because its edge from (0,0) to (10,10) crosses the one from
    // (10,0) to (0,10) at (5,5).
    const Case cases[] = {
        {"distance", line("/L [0 0 72 0] /Measure " + kMeasure + " /NM (n1) /T (Ann) /DVMeasureLabel (Wall)"), ""},
        {"no Measure", line("/L [0 0 72 0]"), "measurement has no scale"},
        {"five numbers", line("/L [0 0 72 0 5] /Measure " + kMeasure), "invalid measurement vertex count"},
        {"GEO", line("/L [0 0 72 0] /Measure << /Subtype /GEO >>"), "only rectilinear measurement scales are supported"},
        {"no L", line("/Measure " + kMeasure), "measurement has no vertices"},
        {"L a number", line("/L 5 /Measure " + kMeasure), "invalid measurement vertices"},
        {"L with a name", line("/L [0 0 /X 0] /Measure " + kMeasure), "invalid vertex"},
        {"same point twice", line("/L [0 0 0 0] /Measure " + kMeasure), "adjacent measurement vertices must be distinct"},
        {"square subtype", "<< /Subtype /Square /IT /LineDimension /L [0 0 72 0] /Measure " + kMeasure + " >>", ""},
        {"bow tie area", "<< /IT /PolygonDimension /Vertices [0 0 10 10 10 0 0 10] /Measure " + kMeasure + " >>",
         "area boundary must not intersect itself"},
        {"perimeter", "<< /IT /PolyLineDimension /Vertices [0 0 72 0 72 72] /Measure " + kMeasure + " >>", ""},
        {"area without scale", "<< /IT /PolygonDimension /Vertices [0 0 1 0 1 1] >>", "measurement has no scale"},
    };
    for (const auto& c : cases) {
        const auto doc = test_fixture::one_page("/Annots [10 0 R << /Subtype /Text >> 11 0 R]",
                                                {c.annot, "<< /Subtype /Line /IT /Other /L [0 0 1 1] >>"});
        const auto l = list(doc);
        EXPECT_FALSE(l.truncated);
        if (c.reason.empty()) {
            // A fatal check, since the element read below it would not exist in an empty vector.
            ASSERT_EQ(l.measurements.size(), 1u) << c.name;
            EXPECT_TRUE(l.unsupported.empty()) << c.name;
            EXPECT_EQ(l.measurements[0].index, 0u);
        } else {
            ASSERT_EQ(l.unsupported.size(), 1u) << c.name;
            EXPECT_EQ(l.unsupported[0].reason, c.reason) << c.name;
            EXPECT_TRUE(l.measurements.empty()) << c.name;
        }
    }
    const auto doc = test_fixture::one_page("/Annots [10 0 R]", {cases[0].annot});
    const auto m = list(doc).measurements.at(0);
    EXPECT_EQ(m.name, "n1");
    EXPECT_EQ(m.author, "Ann");
    EXPECT_EQ(m.label, "Wall");
    EXPECT_EQ(m.reading.kind, MeasurementKind::Distance);
    EXPECT_EQ(m.reading.label, "1.00 in");
    EXPECT_EQ(m.points, (std::vector<Point>{{0, 0}, {72, 0}}));
    EXPECT_EQ(m.scale.ratio, "1 in = 1 in");
}

TEST(MeasureList, RepeatedEntriesAndSharedScales) {
    // The same reference twice lists it once; the next entry's index counts
    // both positions.
    const auto doc = test_fixture::one_page(
        "/Annots [10 0 R 10 0 R 11 0 R]",
        {line("/L [0 0 72 0] /Measure " + kMeasure), line("/L [0 0 144 0] /Measure " + kMeasure)});
    const auto l = list(doc);
    ASSERT_EQ(l.measurements.size(), 2u);
    EXPECT_EQ(l.measurements[1].index, 2u);
    // 144 units read as 2 in, which tells the second object from a repeat of the first, whose 72
    // units read as 1 in.
    EXPECT_EQ(l.measurements[1].reading.value, 2);

    // 201 polygons sharing one invalid Measure: all unsupported with its reason.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    std::string annots;
    for (int i = 0; i < 201; ++i) {
        annots += std::to_string(100 + i) + " 0 R ";
        b.object(100 + i, "<< /Subtype /Polygon /IT /PolygonDimension /Vertices [0 0 1 0 1 1] /Measure 9 0 R >>");
    }
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" + annots + "] >>");
    // Scale::read refuses the Subtype before it looks for X, D or A, so the object needs no number
    // formats.
    b.object(9, "<< /Subtype /GEO >>");
    const auto shared = test_fixture::open_built(b);
    const auto ls = list(shared);
    ASSERT_EQ(ls.unsupported.size(), 201u);
    for (const auto& u : ls.unsupported) EXPECT_EQ(u.reason, "only rectilinear measurement scales are supported");
    ScaleCache cache;
    const auto annot = *dict_of(shared, Object(ObjRef{100, 0}));
    // The refusal takes a cache entry just as a scale would; the second call fails again and adds
    // none.
    EXPECT_FALSE(scale_of(shared, annot, cache));
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_FALSE(scale_of(shared, annot, cache));
    EXPECT_EQ(cache.size(), 1u);
}

// A document with the given number of annotation entries on one page, each
// a direct copy of `annot`.
dovel_cos::document::Document many(std::size_t count, const Dict& annot) {
    auto doc = test_fixture::one_page("");
    // Direct copies keep the entries apart: references to one object would be listed once, as the
    // repeated entry test shows, and the limits would not be reached.
    Array entries(count, Object(annot));
    // Object 3 is the page. The change is made on a copy, so it has no effect until set puts the
    // copy back.
    auto page = *doc.get(3, 0);
    page.as_dict_mut()->set("Annots", Object(std::move(entries)));
    doc.set(3, 0, std::move(page));
    return doc;
}

TEST(MeasureList, Limits) {
    const auto measured = test_fixture::one_page("", {line("/L [0 0 72 0] /Measure " + kMeasure)});
    const Dict distance = *dict_of(measured, Object(ObjRef{10, 0}));
    // The entry limit is inclusive. A distance weighs 2, so these weigh 200,000 and stay far from
    // the work limit, but the byte limit leaves at most 335 bytes for each: a larger estimate per
    // measurement would truncate this list.
    const auto at_limit = list(many(100'000, distance));
    EXPECT_FALSE(at_limit.truncated);
    EXPECT_EQ(at_limit.measurements.size(), 100'000u);
    const auto past = list(many(100'001, distance));
    EXPECT_TRUE(past.truncated);
    EXPECT_EQ(past.measurements.size(), 100'000u);

    // Areas of 2048 vertices weigh 4,194,304 each: the 12th passes the work limit.
    std::string vertices;
    // Points on a circle of radius 200 give a boundary that doesn't cross itself, at the most
    // vertices a measurement may have. Neighbours lie about 0.61 apart, so six printed decimals
    // keep them distinct.
    for (int i = 0; i < 2048; ++i) {
        const double t = 6.283185307179586 * i / 2048;
        vertices += std::to_string(300 + 200 * std::cos(t)) + " " + std::to_string(400 + 200 * std::sin(t)) + " ";
    }
    const auto area_doc =
        test_fixture::one_page("", {"<< /IT /PolygonDimension /Vertices [" + vertices + "] /Measure " + kMeasure + " >>"});
    const Dict area = *dict_of(area_doc, Object(ObjRef{10, 0}));
    // Eleven areas weigh 46,137,344 and twelve 50,331,648, on either side of the limit of
    // 50,000,000.
    const auto areas = list(many(12, area));
    EXPECT_TRUE(areas.truncated);
    EXPECT_EQ(areas.measurements.size(), 11u);
    EXPECT_FALSE(list(many(11, area)).truncated);

    // Long labels pass the byte estimate.
    Dict labelled = distance;
    labelled.set("DVMeasureLabel", Object(dovel_cos::object::PdfString::text(std::string(1'000'000, 'l'))));
    // 33 labels take 33,000,000 of the 33,554,432 bytes, and the 554,432 left can't hold another.
    const auto bytes = list(many(40, labelled));
    EXPECT_TRUE(bytes.truncated);
    EXPECT_EQ(bytes.measurements.size(), 33u);
}

TEST(MeasureCsv, CellsAndValues) {
    Measurement m;
    m.reading.kind = MeasurementKind::Distance;
    m.reading.value = 1;
    m.reading.unit = "in";
    m.label = "Wall";
    m.author = "Ann";
    m.scale.ratio = "1 in = 10 ft";
    // Page and index are stored from 0 and written from 1. The text cells from the unit on are
    // quoted; the type and the value are not.
    EXPECT_EQ(csv({m}), "Page,Index,Type,Value,Unit,Label,Author,Scale\r\n1,1,distance,1,\"in\",\"Wall\",\"Ann\",\"1 in = 10 ft\"\r\n");
    EXPECT_EQ(csv({}), "Page,Index,Type,Value,Unit,Label,Author,Scale\r\n");
    struct Case {
        std::string label;
        std::string cell;
    };
    // An apostrophe is put before a cell whose first character after white space is =, +, - or @,
    // U+2003 counting as white space, and before one that starts with a tab or a carriage return.
    // The same signs further in, as in 5-3, change nothing.
    const Case cases[] = {
        {"=SUM(A1)", "\"'=SUM(A1)\""}, {"  -5", "\"'  -5\""},      {"a\"b", "\"a\"\"b\""},
        {"\t-5", "\"'\t-5\""},         {"", "\"\""},              {"5-3", "\"5-3\""},
        {"+1", "\"'+1\""},             {"@x", "\"'@x\""},          {"\tplain", "\"'\tplain\""},
        {"\rplain", "\"'\rplain\""},   {"\xE2\x80\x83=1", "\"'\xE2\x80\x83=1\""}, {" x=1", "\" x=1\""},
    };
    for (const auto& c : cases) {
        Measurement one = m;
        one.label = c.label;
        one.author = "";
        const std::string text = csv({one});
        EXPECT_NE(text.find(",\"in\"," + c.cell + ",\"\","), std::string::npos) << c.label << ": " << text;
    }
    Measurement sum = m;
    // The sum isn't the double nearest 0.3, so the text shows that the value is written in full
    // and not rounded to the scale's precision.
    sum.reading.value = 0.1 + 0.2;
    sum.page = 2;
    sum.index = 4;
    sum.reading.kind = MeasurementKind::Area;
    EXPECT_NE(csv({sum}).find("\r\n3,5,area,0.30000000000000004,"), std::string::npos);
}

}  // namespace list_tests
}  // namespace dovel_measure
