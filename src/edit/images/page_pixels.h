// Test helper of the image corpus checks: where a user-space rectangle of a
// page lies in a drawing of the displayed page.
#pragma once

#include <array>

#include "cos/document/document.h"
#include "edit/images/listing.h"
#include "model/pages.h"
#include "testing/pixel_compare.h"

namespace dovel_edit::images::testing {

// The rectangle as pixels [x0, y0, x1, y1) of the drawing, grown by
// `margin` pixels, scaled to the drawing's size (pdftoppm draws a page with
// a /UserUnit at one point a unit).
inline std::array<double, 4> pixels_of(const dovel_cos::document::Document& doc, const dovel_model::Page& page,
                                       const Rect& r, const dovel_testing::pixels::Image& drawing, double margin) {
    auto inv = page.view_matrix(doc).invert();
    const auto [w, h] = page.display_size(doc);
    if (!inv || !(w > 0) || !(h > 0)) return {0, 0, 1e9, 1e9};
    auto b = inv->bbox(r[0], r[1], r[2], r[3]);
    const double sx = drawing.width / w, sy = drawing.height / h;
    return {b[0] * sx - margin, (h - b[3]) * sy - margin, b[2] * sx + margin, (h - b[1]) * sy + margin};
}

}  // namespace dovel_edit::images::testing
