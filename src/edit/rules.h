// A page's ruled lines: stroked straight lines across or down the page and
// thin filled rectangles, as the boxes they cover.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <vector>

#include "cos/document/document.h"
#include "edit/error.h"
#include "edit/painted.h"

namespace dovel_edit::rules {

// A rule is at most this thick and at least the second figure long (points).
inline constexpr double kMaxThickness = 2.0;
inline constexpr double kMinLength = 6.0;
// Lines whose direction leans this much (points over its length) still run
// across or down.
inline constexpr double kLean = 0.5;

// The page's rules as boxes (x0, y0, x1, y1, user space), in drawing order.
std::expected<std::vector<std::array<double, 4>>, EditError> page_rules(const dovel_cos::document::Document& doc,
                                                                        std::uint64_t page);
// The same from the page's shapes read beforehand.
std::vector<std::array<double, 4>> page_rules(const painted::Page& painted);

}  // namespace dovel_edit::rules
