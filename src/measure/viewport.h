// Page viewports with their own measurement scales, and conversion of points
// between PDF user space and the displayed page (origin at its top-left
// corner, x to the right, y downward, in points).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "cos/document/document.h"
#include "measure/scale.h"
#include "model/pages.h"

namespace dovel_measure {

using Rect = std::array<double, 4>;  // x0 y0 x1 y1

// Viewports of one page at most; of a longer VP array only the last ones
// are looked at.
inline constexpr std::size_t kMaxViewports = 1024;
// Bytes of a viewport name at most.
inline constexpr std::size_t kMaxViewportName = 256;

// The page at a 0-based index of the page walk, or "measurement page does
// not exist".
std::expected<dovel_model::Page, MeasureError> page(const dovel_cos::document::Document& doc,
                                                   std::uint64_t index);

// The scale in effect at a user-space point: the last viewport of VP that
// holds it, else `fallback_factor` times the page's user unit in
// `fallback_unit` with two decimals.
std::expected<Scale, MeasureError> scale_at_or(const dovel_cos::document::Document& doc, std::uint64_t page_index,
                                               const Point& point, double fallback_factor,
                                               std::string_view fallback_unit);
// The same with one point worth 1/72 inch.
std::expected<Scale, MeasureError> scale_at(const dovel_cos::document::Document& doc, std::uint64_t page_index,
                                            const Point& point);

// Appends a viewport with the rectangle, name and scale to the page's VP.
std::expected<void, MeasureError> set_scale(dovel_cos::document::Document& doc, std::uint64_t page_index,
                                            const Rect& rect, std::string_view name, const Scale& scale);

std::expected<Point, MeasureError> view_to_user(const dovel_cos::document::Document& doc, std::uint64_t page_index,
                                                const Point& view);
std::expected<Point, MeasureError> user_to_view(const dovel_cos::document::Document& doc, std::uint64_t page_index,
                                                const Point& user);

}  // namespace dovel_measure
