/*
 * Decides whether a paragraph is centred by merging each row's boxes into one left and right edge,
 * then testing the rows' middles and the spread of their left edges.
 */
#include "edit/text/grouping.h"

#include <algorithm>
#include <cmath>

namespace dovel_edit::text::grouping {

bool is_centred(const blocks::TextBlock& block, std::span<const lines::TextLine> lines, double centre_x,
                double size) {
    if (block.rows.size() < 2 || !(size > 0) || !std::isfinite(centre_x)) return false;
    double min_left = INFINITY, max_left = -INFINITY;
    for (const auto& row : block.rows) {
        double left = INFINITY, right = -INFINITY;
        for (std::size_t li : row) {
            if (li >= lines.size()) return false;
            // Both x values count for either edge, so a box with them reversed still works.
            left = std::min({left, lines[li].box[0], lines[li].box[2]});
            right = std::max({right, lines[li].box[0], lines[li].box[2]});
        }
        if (!std::isfinite(left) || !std::isfinite(right)) return false;
        if (std::fabs((left + right) / 2 - centre_x) > kCentreSlack * size) return false;
        min_left = std::min(min_left, left);
        max_left = std::max(max_left, left);
    }
    // At size 12 the left edges must differ by at least 12, while middles may sit 9 off centre.
    return max_left - min_left >= kRaggedLeft * size;
}

}  // namespace dovel_edit::text::grouping
