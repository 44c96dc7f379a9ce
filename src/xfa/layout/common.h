// Item geometry the block placing needs: an item's vertical extent, cutting
// an item in two at a horizontal line, and moving an item.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "xfa/layout/items.h"

namespace dovel_xfa::layout::common {

// The vertical span (top, bottom) of an item that is never cut: texts,
// images, widgets and turned groups (and those inside a `Relevant`); none
// for fills, lines and borders.
std::optional<std::pair<double, double>> extent(const items::Item& item);

// The parts of the item above and below the line y = `cut`.
std::pair<std::optional<items::Item>, std::optional<items::Item>> divide(const items::Item& item,
                                                                         double cut);

// A key that sorts doubles in the IEEE 754 total order (-0 before +0, NaNs
// outside the infinities by their sign).
std::int64_t total_order_key(double v);

// The item translated by (dx, dy).
items::Item moved(items::Item item, double dx, double dy);

}  // namespace dovel_xfa::layout::common
