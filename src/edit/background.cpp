/*
 * Finds a page's background colour by walking its shapes in paint order and keeping the last
 * qualifying fill before text begins.
 */
#include "edit/background.h"

#include <algorithm>

#include "edit/painted.h"

namespace dovel_edit::background {

std::expected<std::optional<std::array<double, 3>>, EditError> page_background(
    const dovel_cos::document::Document& doc, std::uint64_t page) {
    auto painted = painted::page_shapes(doc, page);
    if (!painted) return std::unexpected(painted.error());
    return page_background(*painted);
}

std::optional<std::array<double, 3>> page_background(const painted::Page& painted) {
    const auto& c = painted.crop;
    const double area = (c[2] - c[0]) * (c[3] - c[1]);
    std::optional<std::array<double, 3>> colour;
    // The negated test also turns away a NaN area.
    if (!(area > 0)) return colour;
    for (const auto& s : painted.shapes) {
        if (!s.before_text) break;
        if (s.kind != painted::Shape::Fill || !s.opaque || s.in_form) continue;
        const double w = std::min(s.box[2], c[2]) - std::max(s.box[0], c[0]);
        const double h = std::min(s.box[3], c[3]) - std::max(s.box[1], c[1]);
        // For a 100 by 100 crop box, at least 9800 must be covered. A later match replaces an
        // earlier one because it paints over it.
        if (w > 0 && h > 0 && w * h >= kCoverShare * area) colour = s.colour;
    }
    return colour;
}

}  // namespace dovel_edit::background
