// Ruled boxes: four rules that close a rectangle, as a stroked rectangle or
// four lines draws one around a section of a form.
#include <algorithm>
#include <cmath>

#include "export/layout.h"

namespace dovel_export::layout {

namespace {

// How far the ends and sides of a box's four rules may miss each other.
constexpr double kSlack = 3;
// A box is at least this wide and high (points): smaller ones are rules
// drawn double, or checkboxes.
constexpr double kMinSide = 12;
// Rule pairs and sides compared on one page at most.
constexpr std::uint64_t kBoxBudget = 4000000;

bool near(double a, double b) { return std::fabs(a - b) <= kSlack; }

}  // namespace

std::vector<Rect> ruled_boxes(std::span<const Rule> rules) {
    std::vector<Rect> across, down;
    for (const auto& r : rules) {
        if (!std::all_of(r.begin(), r.end(), [](double v) { return std::isfinite(v); })) continue;
        const double w = r[2] - r[0], h = r[3] - r[1];
        if (w <= 3 && h > 3) down.push_back(r);
        else if (h <= 3 && w > 3) across.push_back(r);
    }
    std::uint64_t budget = kBoxBudget;
    // Whether a vertical rule at x runs from y0 to y1.
    auto side_at = [&](double x, double y0, double y1) {
        for (const auto& v : down) {
            if (budget == 0) return false;
            --budget;
            if (near((v[0] + v[2]) / 2, x) && v[1] <= y0 + kSlack && v[3] >= y1 - kSlack) return true;
        }
        return false;
    };
    std::vector<Rect> boxes;
    for (std::size_t i = 0; i < across.size() && budget > 0; ++i) {
        const Rect& top = across[i];
        for (std::size_t j = 0; j < across.size() && budget > 0; ++j) {
            --budget;
            const Rect& bottom = across[j];
            const double y1 = (top[1] + top[3]) / 2, y0 = (bottom[1] + bottom[3]) / 2;
            if (!(y1 - y0 >= kMinSide) || !near(top[0], bottom[0]) || !near(top[2], bottom[2])) continue;
            const double x0 = std::fmax(top[0], bottom[0]), x1 = std::fmin(top[2], bottom[2]);
            if (!(x1 - x0 >= kMinSide)) continue;
            if (side_at(x0, y0, y1) && side_at(x1, y0, y1)) boxes.push_back({x0, y0, x1, y1});
        }
    }
    // Only the outermost boxes: a box inside another (a field in a section)
    // is part of it.
    std::vector<Rect> out;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        bool inner = false;
        for (std::size_t j = 0; j < boxes.size() && !inner; ++j) {
            if (i == j) continue;
            const bool inside = boxes[j][0] <= boxes[i][0] + kSlack && boxes[j][1] <= boxes[i][1] + kSlack &&
                                boxes[j][2] >= boxes[i][2] - kSlack && boxes[j][3] >= boxes[i][3] - kSlack;
            // Of two boxes on the same place the first is kept.
            const bool same = inside && near(boxes[j][0], boxes[i][0]) && near(boxes[j][1], boxes[i][1]) &&
                              near(boxes[j][2], boxes[i][2]) && near(boxes[j][3], boxes[i][3]);
            inner = inside && (!same || j < i);
        }
        if (!inner) out.push_back(boxes[i]);
    }
    // From the top of the page down.
    std::stable_sort(out.begin(), out.end(), [](const Rect& a, const Rect& b) { return a[3] > b[3]; });
    return out;
}

bool inside_box(const Rect& r, const Rect& box) {
    return r[0] >= box[0] - kSlack && r[1] >= box[1] - kSlack && r[2] <= box[2] + kSlack && r[3] <= box[3] + kSlack;
}

}  // namespace dovel_export::layout
