// What a page paints besides text, as the text model's neighbours need it:
// filled rectangles and stroked straight lines in page space, each with its
// colour and whether it is opaque, in drawing order, and where the first
// text is shown; other filled paths (curves, polygons) and stroked curves as
// outlines of their own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "content/ops.h"
#include "cos/document/document.h"
#include "edit/error.h"
#include "model/pages.h"

namespace dovel_edit::painted {

// Painted shapes one page reports at most.
inline constexpr std::size_t kMaxShapes = 100000;
// Outline steps one page reports at most, over all its outlines; a path
// past them is left out.
inline constexpr std::size_t kMaxOutlineSteps = 400000;

// One step of an outline in page space: a move or a line to p[0], p[1]; a
// curve through the control points p[0..3] to p[4], p[5]; a close.
struct Step {
    enum Kind : std::uint8_t { Move, Line, Curve, Close };
    Kind kind = Move;
    std::array<double, 6> p{};
};

struct Shape {
    // Fill: a filled rectangle; Line: a stroked straight segment (a
    // slanted one with its two ends as its outline); Path: a filled outline
    // other than rectangles (curves, polygons), or a stroked one with curves.
    enum Kind : std::uint8_t { Fill, Line, Path };
    Kind kind = Fill;
    std::array<double, 4> box{};  // x0, y0, x1, y1, page space
    double width = 0;             // a stroke's width in page space (Line, stroked Path)
    std::array<double, 3> colour{0, 0, 0};
    bool opaque = true;
    bool before_text = true;  // painted before any text or image
    std::vector<Step> outline;  // Path, and a slanted Line
    bool stroked = false;       // Path only: the outline stroked, not filled
    bool even_odd = false;      // Path only: filled by the even-odd rule
    bool in_form = false;       // drawn by a Form the page draws
};

struct Page {
    std::vector<Shape> shapes;
    std::array<double, 4> crop{};
};

// The shapes of a 0-based page: its own content, and the Forms it draws
// (as the text lines' walk enters them, within its limits), their shapes
// marked.
std::expected<Page, EditError> page_shapes(const dovel_cos::document::Document& doc, std::uint64_t page);
// The same for a page found beforehand (by one walk of the page tree).
std::expected<Page, EditError> page_shapes(const dovel_cos::document::Document& doc, const dovel_model::Page& page);
// The same from the page's own content already parsed (its streams joined
// in /Contents order), for a caller that reads those operations for more.
std::expected<Page, EditError> page_shapes(const dovel_cos::document::Document& doc, const dovel_model::Page& page,
                                           std::span<const dovel_content::Op> ops);

}  // namespace dovel_edit::painted
