// Rectangle strips: an axis-aligned rectangle in canvas pixels becomes strips
// and exact-area coverage bytes directly, without lines or tiles.
#pragma once

#include <cstdint>
#include <vector>

#include "sprent/common/simd.h"
#include "sprent/common/strip.h"

namespace sprent_common::rect {

// The rectangle's corners are ordered (x0 ≤ x1, y0 ≤ y1) and clamped to the
// canvas by the caller.
struct RectF64 {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

void render(Level level, RectF64 rect, std::vector<strip::Strip>& strips, std::vector<std::uint8_t>& alphas);

}  // namespace sprent_common::rect
