#pragma once

// The shape stage of field detection for drawn pages: the boxes and
// horizontal rules a page's own content streams paint, in default user space.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "forms/detect/shapes.h"
#include "model/pages.h"

namespace dovel_cos::document {
class Document;
}

namespace dovel_forms::detect {

// The most matrices `q` saves; deeper nesting is only counted.
inline constexpr std::size_t kShapeStackDepth = 256;
// The most points one subpath collects before it stops being a polygon.
inline constexpr std::size_t kPathPoints = 17;
// Tolerance of the polygon test.
inline constexpr double kPolygonEpsilon = 1e-6;

using Point = std::array<double, 2>;

// One subpath while it is being collected.
struct DetectionPath {
    std::vector<Point> points;
    std::vector<Rule> segments;  // horizontal segments drawn by `l`
    bool irregular = false;      // a curve, a rectangle, too many points, or `l` after closing
    bool closed = false;

    // Moves this subpath out into `done` when it can still matter (it has a
    // segment, or is regular with at least 4 points) and leaves it empty.
    void finish(std::vector<DetectionPath>& done);
};

// The shapes painted by the content of the 0-based page `page`; empty for a
// page past the end. Never fails: unreadable content contributes nothing.
Shapes page_shapes(const dovel_cos::document::Document& doc, std::size_t page);
// The same for a page already found by the page walk.
Shapes page_shapes(const dovel_cos::document::Document& doc, const dovel_model::Page& page);

// The shapes painted by one content buffer (the page's streams joined).
Shapes content_shapes(const std::uint8_t* data, std::size_t size);

}  // namespace dovel_forms::detect
