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
// Rule pairs and sides compared on one page at most, and the boxes kept (a
// page of hundreds of boxes is a grid, whose cells the table reading has).
constexpr std::uint64_t kBoxBudget = 4000000;
constexpr std::size_t kMaxBoxes = 256;

bool near(double a, double b) { return std::fabs(a - b) <= kSlack; }

}  // namespace

bool inside_box(const Rect& r, const Rect& box) {
    return r[0] >= box[0] - kSlack && r[1] >= box[1] - kSlack && r[2] <= box[2] + kSlack && r[3] <= box[3] + kSlack;
}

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
    for (std::size_t i = 0; i < across.size() && budget > 0 && boxes.size() < kMaxBoxes; ++i) {
        const Rect& top = across[i];
        for (std::size_t j = 0; j < across.size() && budget > 0 && boxes.size() < kMaxBoxes; ++j) {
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
    // is part of it. The largest first, each kept unless it lies inside one
    // kept before it.
    std::stable_sort(boxes.begin(), boxes.end(), [](const Rect& a, const Rect& b) {
        return (a[2] - a[0]) * (a[3] - a[1]) > (b[2] - b[0]) * (b[3] - b[1]);
    });
    std::vector<Rect> out;
    for (const Rect& box : boxes)
        if (std::none_of(out.begin(), out.end(), [&](const Rect& kept) { return inside_box(box, kept); }))
            out.push_back(box);
    // From the top of the page down.
    std::stable_sort(out.begin(), out.end(), [](const Rect& a, const Rect& b) { return a[3] > b[3]; });
    return out;
}


}  // namespace dovel_export::layout
