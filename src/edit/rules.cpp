/*
 * Picks the ruled lines out of a page's painted shapes and returns the boxes they cover. The
 * document overload reads the shapes, passes a read error on unchanged and hands the rest to the
 * shape overload, which filters in one pass and so keeps drawing order.
 */
#include "edit/rules.h"

#include <algorithm>
#include <cmath>

#include "edit/painted.h"

namespace dovel_edit::rules {

std::expected<std::vector<std::array<double, 4>>, EditError> page_rules(const dovel_cos::document::Document& doc,
                                                                        std::uint64_t page) {
    auto painted = painted::page_shapes(doc, page);
    if (!painted) return std::unexpected(painted.error());
    return page_rules(*painted);
}

std::vector<std::array<double, 4>> page_rules(const painted::Page& painted) {
    std::vector<std::array<double, 4>> out;
    for (const auto& s : painted.shapes) {
        // Curves and polygons draw no rule; the page's rules are its own.
        if (s.kind == painted::Shape::Path || s.in_form) continue;
        const double w = s.box[2] - s.box[0], h = s.box[3] - s.box[1];
        if (s.kind == painted::Shape::Fill) {
            // A fill's box is already the area it covers, so it goes out unchanged.
            if (std::min(w, h) <= kMaxThickness && std::max(w, h) >= kMinLength) out.push_back(s.box);
            continue;
        }
        if (s.width > kMaxThickness || std::max(w, h) < kMinLength || std::min(w, h) > kLean) continue;
        // A stroke's box is widened across its direction by half the line width; a negative width
        // counts as zero. Width 1 at y 100 covers 99.5 to 100.5.
        const double half = std::max(s.width, 0.0) / 2;
        if (w >= h)
            out.push_back({s.box[0], s.box[1] - half, s.box[2], s.box[3] + half});
        else
            out.push_back({s.box[0] - half, s.box[1], s.box[2] + half, s.box[3]});
    }
    return out;
}

}  // namespace dovel_edit::rules
