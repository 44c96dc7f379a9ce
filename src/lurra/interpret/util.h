// Path geometry of the interpreter: bounding boxes, rectangle detection and
// the replacements for figures without area or length.
#pragma once

#include <optional>

#include "lurra/interpret/types.h"

namespace lurra_interpret::util {

using types::Affine;
using types::LineCap;
using types::Path;
using types::Rect;

// Bounds of every point of every element, control points included; NaN
// coordinates are passed over; the zero rectangle for an empty path or when
// no x is finite.
Rect fast_bounding_box(const Path& path);

// The rectangle of a path that is exactly an axis-aligned rectangle: five
// elements (move or line, three lines, close or a line back to the first
// point), four distinct corners, horizontal and vertical edges.
std::optional<Rect> path_as_rect(const Path& path);

// For a path whose bounds have exactly one side of zero length: the area it
// stands for in device space (pixel-snapped rows and columns, one-unit bands
// for slanted lines), all pieces wound the same way.
std::optional<Path> degenerate_fill_area(const Path& path, const Affine& t);

// The path with zero-length subpaths replaced by a short line (round caps,
// so that a dot is painted) or dropped (other caps). Nothing when no
// subpath is degenerate: the path itself is used then.
std::optional<Path> resolve_degenerate_subpaths(const Path& path, LineCap cap, float width);

// Intersection of two boxes; an empty one collapses to a zero-size box at
// its minimum corner.
Rect intersect_boxes(const Rect& a, const Rect& b);

}  // namespace lurra_interpret::util
