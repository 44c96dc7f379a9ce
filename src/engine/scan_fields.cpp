/*
 * Carries points and rectangles between a source rectangle in page user space and a displayed
 * target frame, in both directions. Forward, a point becomes a fraction of the source measured
 * from its top, is turned, then scaled to the target; back runs the same steps in reverse. The two
 * turn helpers must stay exact inverses for the round trip to hold.
 */
#include "engine/scan_fields.h"

#include <algorithm>
#include <cmath>

namespace dovel_engine::scan_fields {

namespace {

constexpr double kFrameMinSide = 0.001;

// (u, v) with v from the top, turned clockwise by the rotation.
std::array<double, 2> frame_turn(double u, double v, int rotation) {
    // At 90, (0.2, 0.1) near the top left becomes (0.9, 0.2) near the top right.
    switch (rotation) {
        case 90: return {1 - v, u};
        case 180: return {1 - u, 1 - v};
        case 270: return {v, 1 - u};
        default: return {u, v};
    }
}

// Undoes frame_turn for the same rotation: at 90, (0.9, 0.2) gives (0.2, 0.1) again.
std::array<double, 2> frame_unturn(double u, double v, int rotation) {
    switch (rotation) {
        case 90: return {v, 1 - u};
        case 180: return {1 - u, 1 - v};
        case 270: return {1 - v, u};
        default: return {u, v};
    }
}

}  // namespace

std::optional<std::array<double, 4>> Frame::user_box(
    std::span<const std::array<double, 2>> points) const {
    if (points.empty()) return std::nullopt;
    std::array<double, 4> box{};
    bool first = true;
    for (const auto& p : points) {
        const double u = (p[0] - origin[0]) / size[0];
        const double v = (origin[1] + size[1] - p[1]) / size[1];
        const auto t = frame_turn(u, v, rotation);
        const double x = t[0] * width;
        const double y = (1 - t[1]) * height;
        // A zero source side gives an infinity or NaN above and ends here.
        if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
        if (first) {
            box = {x, y, x, y};
            first = false;
        } else {
            box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
        }
    }
    return box;
}

std::optional<std::array<double, 4>> Frame::rect_box(const std::array<double, 4>& r) const {
    const std::array<std::array<double, 2>, 4> corners = {
        {{r[0], r[1]}, {r[2], r[1]}, {r[2], r[3]}, {r[0], r[3]}}};
    return user_box(corners);
}

std::array<double, 4> Frame::back(const std::array<double, 4>& r) const {
    // Keeps the divisions in point away from zero.
    const double w = width < kFrameMinSide ? kFrameMinSide : width;
    const double h = height < kFrameMinSide ? kFrameMinSide : height;
    auto point = [&](double x, double y) {
        const auto t = frame_unturn(x / w, 1 - y / h, rotation);
        return std::array<double, 2>{origin[0] + t[0] * size[0], origin[1] + size[1] - t[1] * size[1]};
    };
    const auto a = point(r[0], r[1]);
    const auto b = point(r[2], r[3]);
    // A turn can swap which corner is lower or further left, so the two are ordered again.
    return {std::min(a[0], b[0]), std::min(a[1], b[1]), std::max(a[0], b[0]), std::max(a[1], b[1])};
}

}  // namespace dovel_engine::scan_fields
