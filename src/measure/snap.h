// The vector geometry a page draws, collected for snapping measurement
// vertices: every straight piece of every painted path as a segment, the
// ends and midpoints of edges and curves as targets, both filed into a
// uniform grid; and the snapping queries on it (endpoints, midpoints,
// intersections of nearby segments, else the nearest point of a path).
//
// Coordinates are the page's default user space (no crop box, rotation or
// user unit). Collection is bounded by `GeometryLimits`, form depth, content
// runs, the saved-state stack and pending closes; reaching a bound keeps what
// was gathered and sets `truncated`. A geometry is built per call.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "measure/scale.h"

namespace dovel_measure::snap {

// Default bounds of one collection.
inline constexpr std::uint64_t kDefaultMaxSegments = 8'000'000;
inline constexpr std::uint64_t kDefaultMaxTargetPoints = 24'000'000;  // 3 per target
inline constexpr std::uint64_t kDefaultDecodeBudget = 536'870'912;
// Segment and target counts stay below this so indices fit in 32 bits.
inline constexpr std::uint64_t kMaxCount = 2'147'483'647;
// Form nesting below the page content, and content runs, at most.
inline constexpr std::uint64_t kMaxFormDepth = 31;
inline constexpr std::uint64_t kMaxRuns = 4096;
// Saved graphics states of one run at most.
inline constexpr std::size_t kMaxSavedStates = 256;
// Subpaths left open awaiting a fill's closing edge, at most.
inline constexpr std::size_t kMaxPendingCloses = 8'000'000;
// A curve whose control points lie this close to its chord is one segment.
inline constexpr double kFlatness = 0.2;
// Halvings of a curve at most (so at most 4096 segments a curve).
inline constexpr int kMaxCurveDepth = 11;
// Segments at most this long are not kept.
inline constexpr double kMinLength = 1e-9;
// Grid cells per side at most, and entries filed in cells at most.
inline constexpr std::uint64_t kMaxGridSide = 1024;
inline constexpr std::uint64_t kMaxCellEntries = 64'000'000;
// Snap tolerance in user units at most.
inline constexpr double kMaxTolerance = 10000;
// Segments the intersection search takes at most.
inline constexpr std::size_t kMaxNearby = 256;
// A search box of more cells than this is not scanned.
inline constexpr std::uint64_t kMaxSearchCells = 4096;

inline constexpr const char* kToleranceMessage = "snap tolerance must be between 0 and 10000 user units";

struct GeometryLimits {
    std::uint64_t max_segments = kDefaultMaxSegments;
    std::uint64_t max_target_points = kDefaultMaxTargetPoints;
    std::uint64_t decode_budget = kDefaultDecodeBudget;
};

using Segment = std::array<float, 4>;  // x1 y1 x2 y2
using Target = std::array<float, 6>;   // x1 y1 x2 y2 tx ty

struct Geometry;

// Segment and target indices near a point, ascending, without repeats.
struct Candidates {
    std::vector<std::uint32_t> segments;
    std::vector<std::uint32_t> targets;
};

struct Grid {
    std::vector<std::uint32_t> segment_starts;
    std::vector<std::uint32_t> segment_items;
    std::vector<std::uint32_t> target_starts;
    std::vector<std::uint32_t> target_items;
    std::vector<std::uint32_t> long_segments;
    std::uint64_t columns = 0;
    std::uint64_t rows = 0;
    std::array<float, 2> origin{0, 0};
    float cell = 0;

    // Start offsets of per-cell counts (one more than there are cells,
    // saturating) and a copy of the first `counts.size()` as write cursors.
    static std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>> starts(
        std::span<const std::uint32_t> counts);
    // Every segment that could pass within `tolerance` of the point and
    // every target one of whose points could lie within it (others too).
    Candidates near(const Geometry& geometry, const Point& point, double tolerance) const;

    // The cell column of an x (row of a y), clamped to the grid.
    std::uint64_t column_of(float x) const;
    std::uint64_t row_of(float y) const;
};

struct SnapOptions {
    bool endpoints = true;
    bool midpoints = true;
    bool intersections = true;
    bool paths = true;
};

enum class SnapKind : std::uint8_t { Endpoint, Midpoint, Intersection, Path };

// "endpoint", "midpoint", "intersection" or "path".
std::string_view kind_name(SnapKind kind);

struct Snap {
    Point point{0, 0};
    double distance = 0;
    SnapKind kind = SnapKind::Endpoint;
};

struct Geometry {
    std::vector<Segment> segments;
    std::vector<Target> targets;
    Grid grid;
    std::uint64_t max_segments = kDefaultMaxSegments;
    std::uint64_t max_target_points = kDefaultMaxTargetPoints;
    std::uint64_t decode_budget = kDefaultDecodeBudget;
    bool truncated = false;

    // Stores the segment when there is room, its coordinates are usable
    // and it is longer than kMinLength.
    bool segment(double x1, double y1, double x2, double y2);
    // A segment and, when stored, a target at its midpoint.
    void edge(double x1, double y1, double x2, double y2);
    // A cubic Bezier flattened into segments.
    void curve(const Point& p0, const Point& p1, const Point& p2, const Point& p3, int depth);
    // A target with the two ends and its point, when there is room.
    void target(const Point& a, const Point& b, double tx, double ty);

    // The best snap point within `tolerance` of the point.
    std::expected<std::optional<Snap>, MeasureError> snap(const Point& point, double tolerance,
                                                          const SnapOptions& options) const;
    // More than kMaxNearby candidate segments lie within the tolerance.
    bool intersection_limited(const Point& point, double tolerance) const;

    // Files the segments and targets into the grid.
    void build_grid();
};

// The page's geometry with the grid built; only "measurement page does not
// exist" fails.
std::expected<Geometry, MeasureError> geometry_with_limits(const dovel_cos::document::Document& doc,
                                                           std::uint64_t page_index, GeometryLimits limits);
std::expected<Geometry, MeasureError> geometry(const dovel_cos::document::Document& doc, std::uint64_t page_index);

}  // namespace dovel_measure::snap
