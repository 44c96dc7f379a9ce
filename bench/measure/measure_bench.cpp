// Measurement hot paths: adding 1,000 distance measurements to one page, one
// add each, against adding 1,000 plain Line comments through the comment
// layer in the same run; the area geometry check of 1,024 and 2,048 points
// (quadratic by design); and the reading of 204 and 2,040 points.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "annot/create.h"
#include "annot/types.h"
#include "cos/document/document.h"
#include "engine/session.h"
#include "measure/annotation.h"
#include "testing/pdf_builder.h"

namespace {

// Shared by the four add benchmarks below, so a measurement row and a comment row cover the same
// number of adds. The reported time is for a whole iteration, setup and all 1,000 adds, not for
// one add.
constexpr int kAdds = 1000;

// Builds the smallest useful file as text and opens it from those bytes: catalog, page tree and
// one Letter-sized page without annotations or content. The add benchmarks call this inside the
// timed loop, so its cost is part of both rows.
dovel_cos::document::Document one_page() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    const std::string text = b.build();
    return *dovel_cos::document::Document::open(
        std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
}

dovel_annot::types::Style line_style() {
    dovel_annot::types::Style s;
    s.color = {0, 0.47, 0.84};
    return s;
}

// The i-th line: 72 points long, on a grid over the page.
std::pair<dovel_measure::Point, dovel_measure::Point> segment(int i) {
    // Six columns 95 points apart and forty rows 19 points apart. For i = 7 this gives x = 115, y
    // = 39, and the line ends at (187, 39). The largest values are x + 72 = 567 and y = 761,
    // inside the 612 x 792 page. There are 240 places, so i = 240 lands on the first one again and
    // 1,000 adds go round the grid a little over four times.
    const double x = 20 + (i % 6) * 95, y = 20 + (i / 6 % 40) * 19;
    return {{x, y}, {x + 72, y}};
}

void BM_AddDistances(benchmark::State& state) {
    const dovel_annot::types::Meta meta{"id", "D:20240101000000Z"};
    for (auto _ : state) {
        // A fresh document for each iteration: otherwise every pass would start on a page already
        // carrying the annotations of the passes before it.
        auto doc = one_page();
        for (int i = 0; i < kAdds; ++i) {
            dovel_measure::NewMeasurement m;
            const auto [a, b] = segment(i);
            m.points = {a, b};
            // One point is 1/72 inch, so each 72-point segment measures 72 * 1/72 = 1 inch. That
            // matches the "1.00 in" which the Line benchmarks write as fixed text. The scale is
            // made anew for each add and counts towards the time.
            m.scale = *dovel_measure::Scale::make(1.0 / 72, "in", 2);
            m.style = line_style();
            m.author = "Dovel";
            benchmark::DoNotOptimize(dovel_measure::add(doc, m, meta));
        }
    }
}
BENCHMARK(BM_AddDistances)->Unit(benchmark::kMillisecond);

void BM_AddLineComments(benchmark::State& state) {
    const dovel_annot::types::Meta meta{"id", "D:20240101000000Z"};
    for (auto _ : state) {
        auto doc = one_page();
        for (int i = 0; i < kAdds; ++i) {
            dovel_annot::types::NewAnnotation na;
            const auto [a, b] = segment(i);
            // The same segments and style as the measurements, but the text is given ready-made,
            // so this row has no scale to make and no value to work out.
            na.shape = dovel_annot::types::shapes::Line{a, b, dovel_annot::types::LineEnding::None,
                                                        dovel_annot::types::LineEnding::OpenArrow};
            na.style = line_style();
            na.contents = "1.00 in";
            na.author = "Dovel";
            benchmark::DoNotOptimize(dovel_annot::create::add_annotation(doc, na, meta));
        }
    }
}
BENCHMARK(BM_AddLineComments)->Unit(benchmark::kMillisecond);

// The same through the session: one edit each (working copy, undo entry,
// display refresh), measurements against plain Line comments.
std::shared_ptr<const std::vector<std::uint8_t>> one_page_file() {
    // The same page as one_page(), handed over as bytes because the session opens the document
    // itself.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

void BM_SessionDistances(benchmark::State& state) {
    for (auto _ : state) {
        dovel_engine::session::Session s;
        // A new session per iteration keeps edits from an earlier pass out of this one. The id
        // returned by open is what each apply below uses to name the document.
        const auto id = *s.open("a.pdf", std::nullopt, one_page_file(), std::nullopt);
        for (int i = 0; i < kAdds; ++i) {
            dovel_engine::edit::AddMeasurement e;
            const auto [a, b] = segment(i);
            e.measurement.points = {a, b};
            e.measurement.scale = *dovel_measure::Scale::make(1.0 / 72, "in", 2);
            e.measurement.style = line_style();
            e.measurement.author = "Dovel";
            benchmark::DoNotOptimize(s.apply(id, e));
        }
    }
}
// Each repetition is a single pass of 1,000 edits, and the library summarizes the three
// repetitions. Keep these settings equal to those of BM_SessionLines so the two rows stay
// comparable.
BENCHMARK(BM_SessionDistances)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void BM_SessionLines(benchmark::State& state) {
    for (auto _ : state) {
        dovel_engine::session::Session s;
        const auto id = *s.open("a.pdf", std::nullopt, one_page_file(), std::nullopt);
        for (int i = 0; i < kAdds; ++i) {
            dovel_engine::edit::AddAnnotation e;
            const auto [a, b] = segment(i);
            e.annotation.shape = dovel_annot::types::shapes::Line{a, b, dovel_annot::types::LineEnding::None,
                                                                  dovel_annot::types::LineEnding::OpenArrow};
            e.annotation.style = line_style();
            e.annotation.contents = "1.00 in";
            e.annotation.author = "Dovel";
            benchmark::DoNotOptimize(s.apply(id, e));
        }
    }
}
BENCHMARK(BM_SessionLines)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// A convex polygon of n points on a circle: nothing crosses, so every pair
// of edges is tested.
std::vector<dovel_measure::Point> circle(std::size_t n) {
    std::vector<dovel_measure::Point> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Equal steps round a circle of radius 250 about (300, 400). With n = 1024, i = 256 is a
        // quarter turn and gives about (300, 650). The first point is not repeated at the end,
        // since i stops at n - 1.
        const double t = 2 * 3.141592653589793 * static_cast<double>(i) / static_cast<double>(n);
        out[i] = {300 + 250 * std::cos(t), 400 + 250 * std::sin(t)};
    }
    return out;
}

void BM_AreaCheck(benchmark::State& state) {
    const auto points = circle(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(dovel_measure::validate_geometry(dovel_measure::MeasurementKind::Area, points));
}
// Doubling the points takes the number of edge pairs from 523,776 to 2,096,128, so quadratic work
// shows as about four times the time.
BENCHMARK(BM_AreaCheck)->Arg(1024)->Arg(2048)->Unit(benchmark::kMicrosecond);

void BM_Reading(benchmark::State& state) {
    const auto points = circle(static_cast<std::size_t>(state.range(0)));
    // The points and the scale are made before the loop, so only the reading itself is timed.
    const auto scale = *dovel_measure::Scale::make(1.0 / 72, "in", 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(dovel_measure::reading(dovel_measure::MeasurementKind::Area, points, scale));
    }
}
// The second size is ten times the first: linear work shows as about ten times the time, quadratic
// as about a hundred.
BENCHMARK(BM_Reading)->Arg(204)->Arg(2040)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
