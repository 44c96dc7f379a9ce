/*
 * Converts points, rectangles and matrices between PDF user space and the page as displayed, and
 * rounds numbers for JSON results. user_to_view does the geometry: a rectangle sends two opposite
 * corners through it, and the matrix conversion sends three box corners through it, then the
 * caller's matrix, then view_to_user. No function keeps state, and a matrix or page that cannot be
 * converted comes back as an argument error.
 */
#include "automation/view.h"

#include <algorithm>
#include <cmath>

namespace dovel_automation::dispatch {

namespace {

// The smaller of two values; a value that is not a number takes the other.
float min_nan(float a, float b) {
    return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b);
}
float max_nan(float a, float b) {
    return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b);
}

std::unexpected<error::ToolError> refuse(const char* message) {
    return std::unexpected(error::ToolError::argument(message));
}

}  // namespace

// The point becomes fractions of the box, u from the left and v from the top; the rotation turns
// them and the view size scales them. On a 612 x 792 page turned by 90, (61.2, 712.8) has u = v =
// 0.1, so s = 0.9, t = 0.1 and the view point is (712.8, 61.2).
std::array<float, 2> user_to_view(const PageInfo& page, float x, float y) {
    const float w = page.box[2] - page.box[0], h = page.box[3] - page.box[1];
    const float u = (x - page.box[0]) / std::max(w, kMinExtent);
    const float v = (page.box[3] - y) / std::max(h, kMinExtent);
    float s = u, t = v;
    switch (page.rotation) {
        case 90:
            s = 1 - v;
            t = u;
            break;
        case 180:
            s = 1 - u;
            t = 1 - v;
            break;
        case 270:
            s = v;
            t = 1 - u;
            break;
        default:
            break;
    }
    return {s * page.width, t * page.height};
}

std::array<float, 2> view_to_user(const PageInfo& page, float p, float q) {
    return page.view_to_user(p, q);
}

// Flipping y and rotating can swap which corner is left or top, so the edges are sorted again.
Rect4 user_rect_to_view(const PageInfo& page, const Rect4& user) {
    const auto a = user_to_view(page, user[0], user[1]);
    const auto b = user_to_view(page, user[2], user[3]);
    return {min_nan(a[0], b[0]), min_nan(a[1], b[1]), max_nan(a[0], b[0]), max_nan(a[1], b[1])};
}

nlohmann::json round2(double v) {
    if (!std::isfinite(v)) return nullptr;
    return std::round(v * 100.0) / 100.0;
}

nlohmann::json rounded_rect(const Rect4& r) {
    nlohmann::json out = nlohmann::json::array();
    for (float v : r) out.push_back(round2(v));
    return out;
}

std::expected<std::array<double, 6>, error::ToolError> view_transform_to_user(
    const PageInfo& page, const std::array<double, 6>& m) {
    const double det = m[0] * m[3] - m[1] * m[2];
    const bool finite = std::all_of(m.begin(), m.end(), [](double v) { return std::isfinite(v); });
    // Finite entries can still overflow the determinant, and e and f do not enter it, so both
    // finiteness checks are needed.
    if (!finite || !std::isfinite(det) || std::fabs(det) < kMinDeterminant) {
        return refuse(
            "transform needs a finite matrix that keeps an area (a·d − b·c must not be 0)");
    }
    const double x0 = page.box[0], y0 = page.box[1], x1 = page.box[2], y1 = page.box[3];
    const double w = x1 - x0, h = y1 - y0;
    if (std::fabs(w) < kMinExtent || std::fabs(h) < kMinExtent) {
        return refuse("the page has no area to transform in");
    }
    const auto moved = [&](double x, double y) {
        const auto v = user_to_view(page, static_cast<float>(x), static_cast<float>(y));
        const double vx = m[0] * v[0] + m[2] * v[1] + m[4];
        const double vy = m[1] * v[0] + m[3] * v[1] + m[5];
        const auto u = view_to_user(page, static_cast<float>(vx), static_cast<float>(vy));
        return std::array<double, 2>{u[0], u[1]};
    };
    // Three corners fix an affine map: their differences give its columns, and p0 then gives the
    // offset.
    const auto p0 = moved(x0, y0), p1 = moved(x1, y0), p2 = moved(x0, y1);
    const double sx = (p1[0] - p0[0]) / w, sy = (p1[1] - p0[1]) / w;
    const double vx = (p2[0] - p0[0]) / h, vy = (p2[1] - p0[1]) / h;
    const std::array<double, 6> out = {
        sx, sy, vx, vy, p0[0] - x0 * sx - y0 * vx, p0[1] - x0 * sy - y0 * vy};
    // A finite matrix can still leave float range: scaling 612 by 1e36 gives 6.12e38.
    if (!std::all_of(out.begin(), out.end(), [](double v) { return std::isfinite(v); })) {
        return refuse("the transform moves the image too far");
    }
    return out;
}

}  // namespace dovel_automation::dispatch
