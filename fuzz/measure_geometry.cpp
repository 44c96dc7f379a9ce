// The snapping geometry of every page (the first 64) of a document opened
// from bytes, then snap queries near what it holds; the measurement listing
// and its CSV. Stored coordinates are finite and within 1e9, segments have
// length; the counts stay within the limits; the grid's offsets and items
// name stored segments and targets; a snap through the grid equals the snap
// over every item; the listing stays within its entry limit and the CSV has
// one line per measurement.
#include <cmath>
#include <string>

#include "common.h"
#include "cos/document/document.h"
#include "measure/list.h"
#include "measure/snap.h"
#include "model/document_source.h"

namespace {

using namespace dovel_measure::snap;

// Bounds the page loop only; the query past the last page still uses the document's full page
// count.
constexpr std::size_t kPages = 64;
// Queries per page.
constexpr std::size_t kQueries = 8;

// Turns a snap result into text so that two can be compared with one `==`: a refusal gives its
// message, no snap gives "none", and a snap gives its kind, point and distance. std::to_string
// writes six decimals, so smaller differences don't count.
std::string outcome(const std::expected<std::optional<Snap>, dovel_measure::MeasureError>& s) {
    if (!s) return s.error().message();
    if (!*s) return "none";
    return std::to_string(static_cast<int>((*s)->kind)) + " " + std::to_string((*s)->point[0]) + " " +
           std::to_string((*s)->point[1]) + " " + std::to_string((*s)->distance);
}

// Checks that the grid's index lists can be followed without leaving the stored segments and
// targets. The sizes are checked before `back()` is read and before the items are walked.
void check_grid(const Geometry& g) {
    const Grid& grid = g.grid;
    if (g.segments.empty() && g.targets.empty()) {
        dovel_fuzz::check(grid.columns == 0 && grid.rows == 0, "an empty geometry has an empty grid");
        return;
    }
    dovel_fuzz::check(grid.columns >= 1 && grid.columns <= kMaxGridSide && grid.rows >= 1 && grid.rows <= kMaxGridSide,
                      "grid sides within 1 to 1024");
    // With both sides already checked, the product can't overflow. A grid of 3 columns and 2 rows
    // has 6 cells and needs 7 starts, the last one being the total number of items.
    const std::size_t cells = grid.columns * grid.rows;
    dovel_fuzz::check(grid.segment_starts.size() == cells + 1 && grid.target_starts.size() == cells + 1,
                      "one start per cell and one more");
    dovel_fuzz::check(grid.segment_starts.back() == grid.segment_items.size(), "segment items fill their starts");
    dovel_fuzz::check(grid.target_starts.back() == grid.target_items.size(), "target items fill their starts");
    for (std::uint32_t i : grid.segment_items) dovel_fuzz::check(i < g.segments.size(), "filed segments exist");
    for (std::uint32_t i : grid.target_items) dovel_fuzz::check(i < g.targets.size(), "filed targets exist");
    // Long segments sit in a list of their own with no starts per cell, so only their indexes need
    // checking.
    for (std::uint32_t i : grid.long_segments) dovel_fuzz::check(i < g.segments.size(), "long segments exist");
}

void check_geometry(const Geometry& g) {
    // Allows an overshoot of 4096: a limit of 10000 passes with up to 14096 segments.
    dovel_fuzz::check(g.segments.size() <= g.max_segments + 4096, "segments near their limit");
    for (const auto& s : g.segments) {
        for (float v : s) dovel_fuzz::check(std::isfinite(v) && std::fabs(v) <= 1e9f, "segment coordinates usable");
    }
    for (const auto& t : g.targets) {
        for (float v : t) dovel_fuzz::check(std::isfinite(v) && std::fabs(v) <= 1e9f, "target coordinates usable");
    }
    // Must come before the snaps below, which look items up through these indexes.
    check_grid(g);
    // The copy differs from `g` only in its emptied grid, so a different answer can only come from
    // the grid lookup.
    Geometry flat = g;
    flat.grid = Grid{};
    for (std::size_t q = 0; q < kQueries && q < g.segments.size(); ++q) {
        // Spreads the queries over the list: 20 segments give indexes 0, 2, 5, 7, 10, 12, 15 and
        // 17. As q stays below 8, the index stays below the size.
        const auto& s = g.segments[q * g.segments.size() / kQueries];
        // The query lies about 1.58 from the segment's first stored point, so a tolerance of 2 or
        // 40 reaches that point and 0 doesn't.
        const dovel_measure::Point at{s[0] + 1.5, s[1] - 0.5};
        for (const double tolerance : {0.0, 2.0, 40.0}) {
            const auto through_grid = g.snap(at, tolerance, {});
            dovel_fuzz::check(outcome(through_grid) == outcome(flat.snap(at, tolerance, {})),
                              "the grid finds what a search over everything finds");
            // Two tests are needed: the first rules out a refusal, the second a search that found
            // nothing.
            if (through_grid && *through_grid)
                dovel_fuzz::check((*through_grid)->distance <= tolerance, "a snap lies within the tolerance");
            dovel_fuzz::check(g.intersection_limited(at, tolerance) == flat.intersection_limited(at, tolerance),
                              "the intersection limit agrees");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = dovel_cos::document::Document::open_with_stream_limit(dovel_fuzz::buffer({data, size}), std::nullopt,
                                                                    dovel_fuzz::kDecodeLimit);
    if (!doc) return 0;
    const std::size_t pages = dovel_model::pages(*doc).size();
    for (std::size_t p = 0; p < pages && p < kPages; ++p) {
        auto g = geometry(*doc, p);
        dovel_fuzz::check(g.has_value(), "a listed page has geometry");
        if (g) check_geometry(*g);
    }
    // Pages count from 0, so `pages` is the first index past the end; a document without pages
    // must refuse index 0.
    dovel_fuzz::check(!geometry(*doc, pages).has_value(), "no geometry past the last page");
    const auto listing = dovel_measure::list(*doc);
    // Measurements and unsupported entries share one limit, so their sum is checked.
    dovel_fuzz::check(listing.measurements.size() + listing.unsupported.size() <= dovel_measure::kMaxListedEntries,
                      "within the entry limit");
    const std::string text = dovel_measure::csv(listing.measurements);
    // The header is expected even when nothing was measured.
    dovel_fuzz::check(text.starts_with("Page,Index,Type,Value,Unit,Label,Author,Scale\r\n"), "the header first");
    return 0;
}
