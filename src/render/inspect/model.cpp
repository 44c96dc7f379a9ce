/*
 * Converts between the page as displayed and PDF user space, and turns destination operands into a
 * DestView. The conversions from the view all rest on view_to_user, which undoes the rotation on
 * fractions of the page size and then scales them into box. dest_fraction goes the opposite way,
 * from user space to fractions of the shown page. Where coordinates are optional, a missing or
 * non-finite one stays absent instead of becoming a position.
 */
#include "render/inspect/model.h"

#include <algorithm>
#include <cmath>

namespace dovel_render::inspect::model {

namespace {

// Smallest extent used as a divisor, so an empty or negative one neither divides by zero nor flips
// the sign.
constexpr float kMinExtent = 0.001f;

// max(v, floor) where a NaN or a value below the floor gives the floor.
float floored(float v) { return (v > kMinExtent) ? v : kMinExtent; }

// Fractions of the unrotated page for a view point: fx from the box's left
// edge, fy from its top edge.
std::array<float, 2> unrotated_fractions(const PageInfo& p, float x, float y) {
    float u = x / floored(p.width);
    float v = y / floored(p.height);
    // With rotation 90 and a 792 by 612 view, the top right point (792, 0) has u = 1 and v = 0.
    // That gives {0, 0}, the top left of the unrotated page.
    switch (p.rotation) {
        case 90: return {v, 1 - u};
        case 180: return {1 - u, 1 - v};
        case 270: return {1 - v, u};
        default: return {u, v};
    }
}

// min and max that take the other operand when one is NaN.
float min_nan(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
float max_nan(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

std::optional<float> finite(std::optional<float> v) {
    if (v && std::isfinite(*v)) return v;
    return std::nullopt;
}

// (value - origin) / max(extent, 0.001), clamped to [0, 1]; absent when the
// input is absent or the quotient is not finite.
std::optional<float> fraction(std::optional<float> value, float origin, float extent, bool flip) {
    if (!value) return std::nullopt;
    float q = flip ? (origin - *value) : (*value - origin);
    q /= std::max(extent, kMinExtent);
    // Must come before the clamp, which would let a NaN through and turn an infinity into 0 or 1.
    // A NaN extent also ends here, since std::max returns it unchanged.
    if (!std::isfinite(q)) return std::nullopt;
    return std::clamp(q, 0.0f, 1.0f);
}

std::optional<float> one_minus(std::optional<float> v) {
    if (!v) return v;
    return 1 - *v;
}

}  // namespace

std::array<float, 2> PageInfo::view_to_user(float x, float y) const {
    auto [fx, fy] = unrotated_fractions(*this, x, y);
    // User space y grows upwards, so fy is taken down from the top edge box[3].
    return {box[0] + (box[2] - box[0]) * fx, box[3] - (box[3] - box[1]) * fy};
}

Rect4 PageInfo::view_rect_to_user(const Rect4& v) const {
    auto a = view_to_user(v[0], v[1]);
    auto b = view_to_user(v[2], v[3]);
    return {min_nan(a[0], b[0]), min_nan(a[1], b[1]), max_nan(a[0], b[0]), max_nan(a[1], b[1])};
}

std::array<double, 8> PageInfo::view_rect_to_quad(const Rect4& v) const {
    // The order is that of the view: top left, top right, bottom left, bottom right. On a turned
    // page the output keeps it, whatever the order in user space.
    const std::array<std::array<float, 2>, 4> corners = {
        {{v[0], v[1]}, {v[2], v[1]}, {v[0], v[3]}, {v[2], v[3]}}};
    std::array<double, 8> out{};
    for (std::size_t i = 0; i < corners.size(); ++i) {
        auto p = view_to_user(corners[i][0], corners[i][1]);
        out[2 * i] = p[0];
        out[2 * i + 1] = p[1];
    }
    return out;
}

std::pair<std::optional<float>, std::optional<float>> PageInfo::xyz_for_view(
    std::optional<float> x, std::optional<float> y) const {
    x = finite(x);
    y = finite(y);
    // The 0 only stands in so that a point can be computed; the result that depends on it is
    // dropped below.
    auto p = view_to_user(x.value_or(0), y.value_or(0));
    bool upright = rotation % 180 == 0;
    // On a quarter turn the user x comes from the view y, so left is present when y is.
    bool left_present = upright ? x.has_value() : y.has_value();
    bool top_present = upright ? y.has_value() : x.has_value();
    return {left_present ? std::optional<float>(p[0]) : std::nullopt,
            top_present ? std::optional<float>(p[1]) : std::nullopt};
}

std::pair<std::optional<float>, std::optional<float>> PageInfo::dest_fraction(
    std::optional<float> left, std::optional<float> top, std::uint16_t extra_rotation) const {
    auto a = fraction(left, box[0], box[2] - box[0], false);
    auto b = fraction(top, box[3], box[3] - box[1], true);
    // The sum can pass a full turn: 270 + 180 = 450 gives 90.
    unsigned r = (unsigned{extra_rotation} + unsigned{rotation}) % 360;
    switch (r) {
        // Inverts the 90 case of unrotated_fractions: fx = v and fy = 1 - u give u = 1 - b and v =
        // a.
        case 90: return {one_minus(b), a};
        case 180: return {one_minus(a), one_minus(b)};
        case 270: return {b, one_minus(a)};
        default: return {a, b};
    }
}

DestView DestView::from_operands(std::optional<std::string_view> name,
                                 const std::vector<std::optional<float>>& numbers,
                                 std::size_t count) {
    auto num = [&](std::size_t i) -> std::optional<float> {
        if (i >= count || i >= numbers.size()) return std::nullopt;
        return finite(numbers[i]);
    };
    if (!name) return {Top{}};
    if (*name == "XYZ") {
        auto zoom = num(2);
        // A zero or negative zoom counts as absent.
        if (zoom && !(*zoom > 0)) zoom.reset();
        return {Xyz{num(0), num(1), zoom}};
    }
    if (*name == "Fit" || *name == "FitB") return {Fit{}};
    if (*name == "FitH" || *name == "FitBH") return {FitH{num(0)}};
    if (*name == "FitV" || *name == "FitBV") return {FitV{num(0)}};
    if (*name == "FitR") {
        auto a = num(0), b = num(1), c = num(2), d = num(3);
        // One missing number gives up the whole rectangle.
        if (!a || !b || !c || !d) return {Top{}};
        return {FitR{{std::min(*a, *c), std::min(*b, *d), std::max(*a, *c), std::max(*b, *d)}}};
    }
    return {Top{}};
}

}  // namespace dovel_render::inspect::model
