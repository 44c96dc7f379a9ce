// Page geometry for snapping: what painted paths, curves, forms and the
// graphics-state stack contribute, every collection bound with its
// truncation, the grid, and the snapping queries with their ranking.
#include "measure/snap.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "measure/test_fixture.h"
#include "testing/pdf_builder.h"

namespace dovel_measure {
namespace snap_tests {

using namespace dovel_measure::snap;
using dovel_cos::document::Document;

// One page whose /Contents is `contents` (an object body, e.g. "4 0 R"),
// with the resources and the streams given (number, dictionary entries, data).
struct Streams {
    std::vector<std::pair<std::uint32_t, std::pair<std::string, std::string>>> list;
};

// Objects 1 to 3 are the catalog, the page tree and the page, so streams and objects passed in are
// numbered from 4. An empty `contents` leaves the /Contents key out altogether.
Document page_doc(const std::string& contents, const std::string& resources = "<< >>", const Streams& streams = {},
                  const std::vector<std::pair<std::uint32_t, std::string>>& objects = {}) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + resources +
                    (contents.empty() ? "" : " /Contents " + contents) + " >>");
    for (const auto& [num, s] : streams.list) b.stream(num, s.first, s.second);
    for (const auto& [num, body] : objects) b.object(num, body);
    return test_fixture::open_built(b);
}

// The content becomes object 4, so extra streams must use other numbers. They are taken by value
// because the content is appended to the list.
Document content_doc(const std::string& content, const std::string& resources = "<< >>", Streams streams = {}) {
    streams.list.push_back({4, {"", content}});
    return page_doc("4 0 R", resources, streams);
}

// A failed collection is recorded and an empty Geometry is returned, so the calling test goes on.
// A fatal assertion cannot be used in a function that returns a value.
Geometry collect(const Document& doc, GeometryLimits limits = {}) {
    auto g = geometry_with_limits(doc, 0, limits);
    EXPECT_TRUE(g.has_value());
    return g ? std::move(*g) : Geometry{};
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Starts from 0, so geometry without segments, or with negative coordinates only, gives 0.
float max_coordinate(const Geometry& g) {
    float m = 0;
    for (const auto& s : g.segments)
        for (float v : s) m = std::max(m, v);
    return m;
}

TEST(MeasureGeometry, ContentTable) {
    // Written out, this is 1e300. Applying the huge matrix twice multiplies to 1e600, beyond the
    // range of a double, which is how the infinite and NaN case gets its coordinates.
    const std::string big = "1" + std::string(300, '0');
    const std::string huge_cm = big + " 0 0 " + big + " 0 0 cm ";
    struct Case {
        const char* name;
        std::string content;
        std::size_t segments;
        std::size_t targets;
        bool truncated;
    };
    // A painted edge gives one segment and one target, and filling adds a closing edge to each
    // open subpath: the case with two subpaths has 1 + 2 edges plus 2 closing ones, 5 in all. Some
    // cases come in pairs around a limit, such as 256 and 257 nested q, where only the second is
    // truncated.
    const Case cases[] = {
        {"re f", "0 0 100 50 re f", 4, 4, false},
        {"re S", "0 0 100 50 re S", 4, 4, false},
        {"open path stroked", "10 10 m 50 10 l 50 40 l S", 2, 2, false},
        {"open path filled gets its closing edge", "10 10 m 50 10 l 50 40 l f", 3, 3, false},
        {"s closes", "10 10 m 50 10 l 50 40 l s", 3, 3, false},
        {"b closes once", "10 10 m 50 10 l 50 40 l h b", 3, 3, false},
        {"two open subpaths filled", "10 10 m 50 10 l 20 20 m 60 20 l 60 30 l f*", 5, 5, false},
        {"clipping path", "10 10 m 50 50 l W n", 0, 0, false},
        {"unpainted path", "10 10 m 50 50 l", 0, 0, false},
        {"l without current point", "50 10 l S", 0, 0, false},
        {"c without current point", "1 2 3 4 5 6 c S", 0, 0, false},
        {"v and y without current point", "1 2 3 4 v 1 2 3 4 y S", 0, 0, false},
        {"zero length", "10 10 m 10 10 l S", 0, 0, false},
        {"end beyond 1e9", "100000000 0 0 100000000 0 0 cm 0 0 m 20 0 l S", 0, 0, false},
        {"flat curve", "0 0 m 10 0.1 20 0.1 30 0 c S", 1, 1, false},
        {"curve by v", "0 0 m 50 50 100 0 v S", 0, 1, false},
        {"non-numbers ignored", "0 0 m /a 10 l 0 0 /x re S", 0, 0, false},
        {"text and images add nothing", "BT /F1 12 Tf (x) Tj ET /Im Do 0 0 m S", 0, 0, false},
        {"256 nested q", "0 0 m 10 0 l S " + repeat("q ", 256) + "0 0 m 20 0 l S", 2, 2, false},
        {"257 nested q", "0 0 m 10 0 l S " + repeat("q ", 257) + "0 0 m 20 0 l S", 1, 1, true},
        {"q without Q", repeat("q 0 0 m 5 5 l S ", 10), 10, 10, false},
        {"1e300 control point", "0 0 m " + big + " 0 5 5 10 0 c 20 0 l S", 1, 1, false},
        {"infinite and NaN coordinates", "0 0 m " + huge_cm + huge_cm + "0 1 1 0 1 1 c 0 0 l 5 5 l S", 0, 0, false},
        {"tiny segments", repeat("0 0 m 0.0000000001 0 l ", 20000) + "S", 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Geometry g = collect(content_doc(c.content));
        // The number of pieces depends on how the curve is flattened, so only more than one is
        // required, and the 0 in the table is not compared. The curve still gives a single target.
        if (std::string(c.name) == "curve by v") {
            EXPECT_GT(g.segments.size(), 1u);
        } else {
            EXPECT_EQ(g.segments.size(), c.segments);
        }
        EXPECT_EQ(g.targets.size(), c.targets);
        EXPECT_EQ(g.truncated, c.truncated);
    }
}

TEST(MeasureGeometry, ShapesAndOrder) {
    // Closing edges of two open subpaths come in the order the subpaths were begun.
    Geometry g = collect(content_doc("10 10 m 50 10 l 20 20 m 60 20 l f"));
    // Fatal, because the lines below index into the vectors.
    ASSERT_EQ(g.segments.size(), 4u);
    EXPECT_EQ(g.segments[2], (Segment{50, 10, 10, 10}));
    EXPECT_EQ(g.segments[3], (Segment{60, 20, 20, 20}));
    // A target holds the two ends and then the middle point, here halfway between x = 50 and x =
    // 10.
    EXPECT_EQ(g.targets[2], (Target{50, 10, 10, 10, 30, 10}));

    // The scale doubles 10 to 20, and Q takes it back to 10. The third line expects a Q without a
    // matching q to drop the scale as well.
    EXPECT_EQ(max_coordinate(collect(content_doc("2 0 0 2 0 0 cm 0 0 10 10 re S"))), 20);
    EXPECT_EQ(max_coordinate(collect(content_doc("q 2 0 0 2 0 0 cm Q 0 0 10 10 re S"))), 10);
    EXPECT_EQ(max_coordinate(collect(content_doc("2 0 0 2 0 0 cm Q 0 0 10 10 re S"))), 10);

    // A curve leaving 1e9 is left out and the current point stays.
    g = collect(content_doc("0 0 m 100000000 0 0 100000000 0 0 cm 100 100 200 200 300 300 c 10 0 l S"));
    ASSERT_EQ(g.segments.size(), 1u);
    EXPECT_EQ(g.segments[0], (Segment{0, 0, 1e9f, 0}));

    // Any curve: at most 4096 pieces and one target at its parameter 1/2.
    g = collect(content_doc("0 0 m 0 100000000 100000000 100000000 100000000 0 c S"));
    EXPECT_LE(g.segments.size(), 4096u);
    EXPECT_GT(g.segments.size(), 1000u);
    ASSERT_EQ(g.targets.size(), 1u);
    // The middle point lies on the curve, not on the chord: x = (3e8 + 1e8) / 8 = 5e7 and y = (3e8
    // + 3e8) / 8 = 7.5e7.
    EXPECT_EQ(g.targets[0], (Target{0, 0, 1e8f, 0, 5e7f, 7.5e7f}));
}

// A page without contents is a valid, empty result, while a page index past the end is an error.
// The only page has index 0. The grid keeps zero columns and rows because build_grid returns early
// when there is nothing to file.
TEST(MeasureGeometry, NoContentsAndMissingPage) {
    const Document doc = page_doc("");
    const Geometry g = collect(doc);
    EXPECT_TRUE(g.segments.empty());
    EXPECT_TRUE(g.targets.empty());
    EXPECT_EQ(g.grid.columns, 0u);
    EXPECT_EQ(g.grid.rows, 0u);
    EXPECT_FALSE(g.truncated);
    auto missing = geometry(doc, 1);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "measurement page does not exist");
}

TEST(MeasureGeometry, Limits) {
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += fmt::format("0 {} m 100 {} l S ", i, i);
    // The tenth line would reach the cap, and reaching it already counts as truncation, so 9 lines
    // remain.
    Geometry g = collect(content_doc(hundred), {.max_segments = 10});
    EXPECT_EQ(g.segments.size(), 9u);
    EXPECT_TRUE(g.truncated);

    // This limit counts points, three per target: 30 points are 10 targets, and again the one that
    // reaches the cap is left out.
    g = collect(content_doc(hundred), {.max_target_points = 30});
    EXPECT_EQ(g.targets.size(), 9u);
    EXPECT_TRUE(g.truncated);

    // Oversized limits are lowered so that indices fit in 32 bits.
    g = collect(content_doc("S"), {.max_segments = UINT64_MAX, .max_target_points = UINT64_MAX});
    EXPECT_EQ(g.max_segments, kMaxCount);
    EXPECT_EQ(g.max_target_points, kMaxCount);
    EXPECT_EQ(g.decode_budget, kDefaultDecodeBudget);

    // A path that reaches the cap is dropped with the run.
    g = collect(content_doc("0 0 5 5 re S 0 0 10 10 re 20 20 10 10 re S"), {.max_segments = 10});
    EXPECT_EQ(g.segments.size(), 4u);
    EXPECT_TRUE(g.truncated);
}

TEST(MeasureGeometry, ContentsArrays) {
    Streams s;
    s.list = {{4, {"", "0 0 m 10 0 l"}}, {5, {"/Filter /NoSuchFilter", "junk"}}, {6, {"", "S 0 5 m 10 5 l S"}}};
    // The line begun in object 4 is painted by the S in object 6, so a path carries on across the
    // streams of the array. The unknown filter and the object that is no stream are passed over
    // without counting as truncation.
    Geometry g = collect(page_doc("[4 0 R 5 0 R 7 0 R 6 0 R]", "<< >>", s, {{7, "(not a stream)"}}));
    EXPECT_EQ(g.segments.size(), 2u);
    EXPECT_FALSE(g.truncated);

    // The stream beyond the allowance is left out and spends it; the next
    // stream reached is then a truncation.
    const std::string big = "0 0 m 10 0 l S" + std::string(200, ' ');
    // Stream 4 takes 15 of the 100 bytes. Stream 5 has 14 + 200 = 214 bytes and does not fit in
    // the 85 left. Whether the result is truncated then depends on stream 6 being in the array.
    s.list = {{4, {"", "0 0 m 10 0 l S "}}, {5, {"", big}}, {6, {"", "0 5 m 10 5 l S"}}};
    g = collect(page_doc("[4 0 R 5 0 R]", "<< >>", s), {.decode_budget = 100});
    EXPECT_EQ(g.segments.size(), 1u);
    EXPECT_FALSE(g.truncated);
    g = collect(page_doc("[4 0 R 5 0 R 6 0 R]", "<< >>", s), {.decode_budget = 100});
    EXPECT_EQ(g.segments.size(), 1u);
    EXPECT_TRUE(g.truncated);
}

TEST(MeasureGeometry, Forms) {
    // The box is 1 by 1, far smaller than what form 10 draws, so clipping to it would show up in
    // the expected maximum.
    const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 1 1]";
    Streams s;
    s.list = {{10, {form + " /Matrix [2 0 0 2 5 5]", "0 0 100 100 re S"}},
              {11, {form + " /Resources << /XObject << /Me 11 0 R >> >>", "0 0 m 7 0 l S /Me Do"}},
              {12, {"/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray",
                    "x"}},
              {13, {form, "/Box Do"}}};
    // Form 13 has no resources of its own and draws /Box by the name found here. Form 11 names
    // itself /Me in its own resources.
    const std::string res = "<< /XObject << /Box 10 0 R /Self 11 0 R /Img 12 0 R /Outer 13 0 R >> >>";
    struct Case {
        const char* name;
        std::string content;
        std::size_t segments;
        float max;
    };
    // Form 10 maps 100 to 2 * 100 + 5 = 205, and the shift of 10 on the page makes it 215, which
    // also checks the order of the two matrices. The form that draws itself gives its line once,
    // and the inner draw is skipped without truncation.
    const Case cases[] = {
        {"matrix and ctm", "1 0 0 1 10 0 cm /Box Do", 4, 215},
        {"bbox does not clip, drawn twice", "/Box Do /Box Do", 8, 205},
        {"draws itself once", "/Self Do", 1, 7},
        {"image", "/Img Do", 0, 0},
        {"missing name", "/Nope Do 5 Do", 0, 0},
        {"form without resources uses the drawing resources", "/Outer Do", 4, 205},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Geometry g = collect(content_doc(c.content, res, s));
        EXPECT_EQ(g.segments.size(), c.segments);
        EXPECT_EQ(max_coordinate(g), c.max);
        EXPECT_FALSE(g.truncated);
    }
}

TEST(MeasureGeometry, FormNesting) {
    // Forms 10, 11, ... each draw a line and the next one.
    for (const int depth : {31, 32}) {
        SCOPED_TRACE(depth);
        Streams s;
        for (int k = 0; k < depth; ++k) {
            // The last form has no resources and so uses those of the form drawing it, where /N is
            // the last form itself. That draw adds nothing, so each form gives exactly one line.
            const std::string next = k + 1 < depth ? fmt::format("/Resources << /XObject << /N {} 0 R >> >>", 11 + k) : "";
            s.list.push_back({static_cast<std::uint32_t>(10 + k),
                              {"/Subtype /Form /BBox [0 0 1 1] " + next, "0 0 m 1 0 l S /N Do"}});
        }
        const Geometry g = collect(content_doc("/N Do", "<< /XObject << /N 10 0 R >> >>", s));
        // A chain of 31 forms is drawn in full. With 32 the innermost one is refused, so the line
        // count stays 31 but the result is truncated.
        EXPECT_EQ(g.truncated, depth == 32);
        EXPECT_EQ(g.segments.size(), 31u);
    }
    // Runs: a form drawn 5,000 times stops at the 4,096th run.
    Streams s;
    s.list = {{10, {"/Subtype /Form /BBox [0 0 1 1]", "0 0 m 1 0 l S"}}};
    const Geometry g = collect(content_doc(repeat("/F Do ", 5000), "<< /XObject << /F 10 0 R >> >>", s));
    EXPECT_TRUE(g.truncated);
    EXPECT_EQ(g.segments.size(), 4095u);
}

// The last sum, 5 + UINT32_MAX, must stay at UINT32_MAX instead of wrapping to 4. The empty second
// cell shows as two equal starts. The cursors have one entry per cell and lack the final total.
TEST(MeasureGrid, Starts) {
    const std::vector<std::uint32_t> counts = {2, 0, 3, UINT32_MAX};
    auto [starts, cursors] = Grid::starts(counts);
    EXPECT_EQ(starts, (std::vector<std::uint32_t>{0, 2, 2, 5, UINT32_MAX}));
    EXPECT_EQ(cursors, (std::vector<std::uint32_t>{0, 2, 2, 5}));
}

TEST(MeasureGrid, FilingAndNear) {
    // 1,000 short lines on a diagonal and one long line across them.
    std::string content;
    // Line i runs from (i, i) to (i + 1, i), so its index can be told from its position.
    for (int i = 0; i < 1000; ++i) content += fmt::format("{} {} m {} {} l S ", i, i, i + 1, i);
    // The box of this line covers the whole grid, at least 12 * 12 = 144 cells. That is over the
    // largest limit of 64, so it is a long segment whichever limit is chosen.
    content += "0 999 m 1000 0 l S";
    const Geometry g = collect(content_doc(content));
    ASSERT_EQ(g.segments.size(), 1001u);
    // d = ceil(sqrt(1001 / 8)) = 12 cells along the longer side.
    EXPECT_NEAR(g.grid.cell, 1000.0 / 12, 1e-3);
    // The height is 999, and 999 / 83.33 is just under 12, which gives 12 rows. The width is
    // exactly 12 cells, so float rounding decides between 12 and 13 columns.
    EXPECT_EQ(g.grid.rows, 12u);
    EXPECT_GE(g.grid.columns, 12u);
    EXPECT_LE(g.grid.columns, 13u);
    EXPECT_EQ(g.grid.long_segments, (std::vector<std::uint32_t>{1000}));
    // One start more than there are cells, so the last cell has an end as well.
    EXPECT_EQ(g.grid.segment_starts.size(), g.grid.columns * g.grid.rows + 1);
    EXPECT_EQ(g.grid.segment_starts.back(), g.grid.segment_items.size());
    EXPECT_EQ(g.grid.origin, (std::array<float, 2>{0, 0}));

    const Candidates near = g.grid.near(g, {400.5, 400}, 1);
    EXPECT_LT(near.segments.size(), 200u);
    EXPECT_TRUE(std::is_sorted(near.segments.begin(), near.segments.end()));
    EXPECT_NE(std::find(near.segments.begin(), near.segments.end(), 400u), near.segments.end());
    EXPECT_NE(std::find(near.segments.begin(), near.segments.end(), 1000u), near.segments.end());
    EXPECT_NE(std::find(near.targets.begin(), near.targets.end(), 400u), near.targets.end());

    // Off the grid: the long segments only; a huge box or a point beyond
    // floats: everything.
    const Candidates away = g.grid.near(g, {-5000, -5000}, 1);
    EXPECT_EQ(away.segments, (std::vector<std::uint32_t>{1000}));
    EXPECT_TRUE(away.targets.empty());
    EXPECT_EQ(g.grid.near(g, {500, 500}, 10000).segments.size(), 1001u);
    EXPECT_EQ(g.grid.near(g, {1e300, 0}, 1).targets.size(), 1001u);
}

// Turns the three outcomes into one string each: the error message, "none", or kind, point and
// distance. The tables can then compare a single value, with the distance rounded to six decimals.
std::string snapped(const Geometry& g, Point at, double tolerance, SnapOptions o = {}) {
    auto s = g.snap(at, tolerance, o);
    if (!s) return s.error().message();
    if (!*s) return "none";
    return fmt::format("{} {} {} {:.6f}", kind_name((*s)->kind), (*s)->point[0], (*s)->point[1], (*s)->distance);
}

TEST(MeasureSnap, RectangleTable) {
    const Geometry g = collect(content_doc("0 0 100 50 re S"));
    SnapOptions no_paths;
    no_paths.paths = false;
    // Midpoints stay on here, but the closest to (2, 1) is (0, 25), 24 away and outside the
    // tolerance of 5.
    SnapOptions no_ends;
    no_ends.endpoints = false;
    struct Case {
        Point at;
        double tolerance;
        SnapOptions options;
        std::string want;
    };
    // At (2, 1) the bottom edge is only 1 away, yet the corner at 2.236 wins, because paths are
    // tried last. With endpoints off, the same corner is found as the crossing of two edges. The
    // tolerance 10000 and the coordinate 1e9 are both still accepted, and the rows after them step
    // just past each bound.
    const Case cases[] = {
        {{2, 1}, 5, {}, fmt::format("endpoint 0 0 {:.6f}", std::sqrt(5.0))},
        {{50, 1}, 5, {}, "midpoint 50 0 1.000000"},
        {{30, 2}, 5, {}, "path 30 0 2.000000"},
        {{30, 2}, 5, no_paths, "none"},
        {{30, 2}, 1, {}, "none"},
        {{2, 1}, 5, no_ends, fmt::format("intersection 0 0 {:.6f}", std::sqrt(5.0))},
        {{2, 1}, 10000, {}, fmt::format("endpoint 0 0 {:.6f}", std::sqrt(5.0))},
        {{2, 1}, 10000.5, {}, kToleranceMessage},
        {{2, 1}, -0.1, {}, kToleranceMessage},
        {{2, 1}, std::numeric_limits<double>::quiet_NaN(), {}, kToleranceMessage},
        {{1e9, 0}, 1, {}, "none"},
        {{1000000001, 0}, 1, {}, kGeometryMessage},
        {{std::numeric_limits<double>::infinity(), 0}, 1, {}, kGeometryMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} {}", c.at[0], c.at[1], c.tolerance));
        EXPECT_EQ(snapped(g, c.at, c.tolerance, c.options), c.want);
    }
}

TEST(MeasureSnap, Ranking) {
    // Crossing lines: the intersection, both midpoints being too far.
    Geometry g = collect(content_doc("0 0 m 100 100 l S 0 90 m 60 30 l S"));
    EXPECT_EQ(snapped(g, {46, 45}, 3), "intersection 45 45 1.000000");
    // A midpoint as close as the intersection wins.
    g = collect(content_doc("0 0 m 100 100 l S 0 90 m 60 30 l S 47 40 m 47 50 l S"));
    EXPECT_EQ(snapped(g, {46, 45}, 3), "midpoint 47 45 1.000000");
    // Overlapping collinear segments do not intersect.
    g = collect(content_doc("0 0 m 50 0 l S 20 0 m 80 0 l S"));
    // Only the third option, intersections, is on. The cross product of the two directions is 0,
    // so the pair is skipped, and no path fallback hides that.
    SnapOptions only_crossings{false, false, true, false};
    EXPECT_EQ(snapped(g, {30, 0}, 3, only_crossings), "none");
    // Equal distances: the earlier kind and lower index stay.
    g = collect(content_doc("0 0 m 10 0 l S 0 0 m 0 10 l S"));
    EXPECT_EQ(snapped(g, {1, 1}, 5), fmt::format("endpoint 0 0 {:.6f}", std::sqrt(2.0)));
    // Empty geometry.
    g = collect(content_doc(""));
    EXPECT_EQ(snapped(g, {1, 1}, 5), "none");
    EXPECT_FALSE(g.intersection_limited({1, 1}, 5));
}

TEST(MeasureSnap, IntersectionLimit) {
    // 300 vertical lines within the tolerance, one horizontal line crossing
    // them last: its crossings are beyond the 256 nearest searched.
    std::string content;
    // The lines stand at x = 100 to 102.99, all within 1.5 of the point queried. They are
    // parallel, so none of them cross each other.
    for (int i = 0; i < 300; ++i) content += fmt::format("{} -10 m {} 10 l S ", 100 + i * 0.01, 100 + i * 0.01);
    // The horizontal line gets index 300. Nearby segments are taken in index order, so the cap is
    // reached before it and its crossings are never computed.
    const Geometry g = collect(content_doc(content + "90 0 m 110 0 l S"));
    EXPECT_TRUE(g.intersection_limited({101.5, 0}, 5));
    // A negative tolerance gives a plain false here, while snap() reports it as an error.
    EXPECT_FALSE(g.intersection_limited({101.5, 0}, -1));
    SnapOptions only_crossings{false, false, true, false};
    EXPECT_EQ(snapped(g, {101.5, 0}, 5, only_crossings), "none");
    const Geometry few = collect(content_doc("0 0 m 10 0 l S"));
    EXPECT_FALSE(few.intersection_limited({5, 0}, 5));
}

TEST(MeasureSnap, GridAgreesWithFullSearch) {
    // Random-looking lines: a snap through the grid equals one through a
    // grid of a single cell (every item a candidate).
    std::string content;
    // The fixed seed and the unsigned arithmetic, which wraps by definition, give the same numbers
    // on each run. They lie from 0 to 999.
    unsigned seed = 7;
    const auto next = [&] { return (seed = seed * 1103515245u + 12345u) % 1000; };
    // The order in which the four arguments are evaluated is not fixed, so the lines may differ
    // between compilers. The test holds either way, because both geometries share the same lines.
    for (int i = 0; i < 2000; ++i) content += fmt::format("{} {} m {} {} l S ", next(), next(), next(), next());
    const Geometry g = collect(content_doc(content));
    Geometry flat = g;
    // An empty grid makes near() return each index, so this copy is searched in full.
    flat.grid = Grid{};
    for (int i = 0; i < 200; ++i) {
        const Point at{static_cast<double>(next()), static_cast<double>(next())};
        // The kind and the point are compared as well as the distance. Ties go to the lower index,
        // so this also relies on the grid returning its candidates in sorted order.
        EXPECT_EQ(snapped(g, at, 4), snapped(flat, at, 4));
    }
}

}  // namespace snap_tests
}  // namespace dovel_measure
