#pragma once

// The shapes field detection works from: the boxes and horizontal rules of
// one page, in default user space points, whether they were read from the
// page's drawing or found in the pixels of a scanned page.

#include <array>
#include <vector>

namespace dovel_forms::detect {

// An axis-aligned rectangle [x0 y0 x1 y1], x0 <= x1 and y0 <= y1.
using Box = std::array<double, 4>;

// A horizontal line [x0 y x1 y]: the y is written twice, x0 <= x1.
using Rule = std::array<double, 4>;

// Both lists keep the order in which their shapes were found.
struct Shapes {
  std::vector<Box> boxes;
  std::vector<Rule> rules;
};

}  // namespace dovel_forms::detect
