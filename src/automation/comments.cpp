/*
 * Reads the arguments the comment tools share and converts points and rectangles between the
 * displayed page and PDF user space. The readers keep an absent argument (an empty optional) apart
 * from a wrong one (an argument error), so `ending_pair` can choose its defaults after
 * `line_endings` has read the names. The rectangle conversions build on the view functions of the
 * dispatch; only the way to the view rounds to 0.01. No state is kept between calls.
 */
#include "automation/comments.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "automation/view.h"

namespace dovel_automation::comments {

namespace {

using error::ToolError;

std::unexpected<ToolError> refuse(std::string message) {
    return std::unexpected(ToolError::argument(std::move(message)));
}

// The smaller of two values; one that is not a number takes the other.
double min_nan(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
// The result is not a number only when both values are not.
double max_nan(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

constexpr std::string_view kEndingNames =
    "None, Square, Circle, Diamond, OpenArrow, ClosedArrow, Butt, ROpenArrow, RClosedArrow, Slash";

}  // namespace

Read<std::optional<std::vector<LineEnding>>> line_endings(const Args& args) {
    const nlohmann::json* v = args.get("endings");
    if (!v) return std::nullopt;
    if (!v->is_array()) return refuse("endings must be an array of line-ending names");
    if (v->empty() || v->size() > 2) {
        return refuse("endings takes one name for a callout, or two for a line or polyline");
    }
    std::vector<LineEnding> out;
    // Stops at the first bad entry. The string check must come before `get_ref`, which throws on
    // another JSON type.
    for (const nlohmann::json& e : *v) {
        if (!e.is_string()) return refuse("endings must be line-ending names");
        const auto& name = e.get_ref<const std::string&>();
        auto ending = LineEnding::parse(name);
        if (!ending) return refuse(fmt::format("unknown line ending {} ({})", dovel_automation::json::quote(name), kEndingNames));
        out.push_back(*ending);
    }
    return out;
}

Read<std::pair<LineEnding, LineEnding>> ending_pair(std::string_view type,
                                                    const std::optional<std::vector<LineEnding>>& endings) {
    if (endings) {
        // `line_endings` lets a single name through for callouts, so the count has to be checked
        // again here.
        if (endings->size() != 2) return refuse("a line or polyline needs two endings, the start and the end");
        return std::pair((*endings)[0], (*endings)[1]);
    }
    // The comparison is exact: "Arrow" gets (None, None).
    if (type == "arrow") return std::pair(LineEnding(LineEnding::None), LineEnding(LineEnding::OpenArrow));
    return std::pair(LineEnding(LineEnding::None), LineEnding(LineEnding::None));
}

Read<std::optional<BorderShape>> border_shape(const Args& args) {
    const nlohmann::json* v = args.get("border_shape");
    if (!v) return std::nullopt;
    if (!v->is_string()) return refuse("border_shape must be a string");
    const auto& text = v->get_ref<const std::string&>();
    auto shape = BorderShape::parse(text);
    if (!shape) return refuse(fmt::format("unknown border_shape {}: rectangle, oval or circle", dovel_automation::json::quote(text)));
    return *shape;
}

std::array<double, 2> to_user(const PageInfo& page, double x, double y) {
    const auto u = dispatch::view_to_user(page, static_cast<float>(x), static_cast<float>(y));
    return {u[0], u[1]};
}

std::array<double, 2> icon_anchor(const PageInfo& page, double x, double y) { return to_user(page, x, y); }

std::array<double, 4> rect_to_user(const PageInfo& page, const std::array<double, 4>& view) {
    const auto a = to_user(page, view[0], view[1]);
    const auto b = to_user(page, view[2], view[3]);
    // The corners are sorted after the conversion, since the y flip and the page's turn change
    // which one is lower: on an unturned page the shown top is the higher user y.
    return {min_nan(a[0], b[0]), min_nan(a[1], b[1]), max_nan(a[0], b[0]), max_nan(a[1], b[1])};
}

// 0.125 becomes 12.5, then 13, then 0.13f. All steps stay in 32 bits, so the result equals the
// float literal.
float round_hundredths(float v) { return std::round(v * 100.0f) / 100.0f; }

Rect4 rect_to_view(const PageInfo& page, const Rect4& user) {
    Rect4 r = dispatch::user_rect_to_view(page, user);
    for (float& v : r) v = round_hundredths(v);
    return r;
}

}  // namespace dovel_automation::comments
