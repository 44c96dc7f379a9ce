// Page-view geometry of the tool results: positions are points from the
// top-left corner of the page as displayed (rotation applied), y downwards;
// the engine works in PDF user space. The conversions here use a page's
// inspection entry (its box, view size and rotation).
#pragma once

#include <array>
#include <expected>
#include <nlohmann/json.hpp>

#include "automation/error.h"
#include "render/inspect/model.h"

namespace dovel_automation::dispatch {

using dovel_render::inspect::model::PageInfo;
using dovel_render::inspect::model::Rect4;

// Smallest box or view extent a conversion divides by.
inline constexpr float kMinExtent = 0.001f;
// A transform whose determinant is below this keeps no area.
inline constexpr double kMinDeterminant = 1e-9;

// A user-space point in the page view.
std::array<float, 2> user_to_view(const PageInfo& page, float x, float y);
// A view point in user space (the inspection entry's own conversion).
std::array<float, 2> view_to_user(const PageInfo& page, float p, float q);
// The view rectangle [left, top, right, bottom] of two user-space corners.
Rect4 user_rect_to_view(const PageInfo& page, const Rect4& user);

// v rounded to 2 decimals (halves away from zero), or null when not finite.
nlohmann::json round2(double v);
// The four numbers each rounded to 2 decimals.
nlohmann::json rounded_rect(const Rect4& r);

// A matrix [a, b, c, d, e, f] given in view coordinates, as the user-space
// matrix that moves page content the same way. Argument errors: "transform
// needs a finite matrix that keeps an area (a·d − b·c must not be 0)", "the
// page has no area to transform in", "the transform moves the image too far".
std::expected<std::array<double, 6>, error::ToolError> view_transform_to_user(
    const PageInfo& page, const std::array<double, 6>& m);

}  // namespace dovel_automation::dispatch
