// Test-only: a page image wrapped as an image-only PDF, the way a scanner
// writes one: one page whose content draws the picture over the whole page.
#pragma once

#include <cstdint>
#include <string>

#include "testing/png_read.h"

namespace dovel_testing {

// One page showing `image` (drawn at `dpi`) upright whatever the page's
// /Rotate (0, 90, 180 or 270): the picture is placed turned against the
// rotation. With a `user_unit` other than 1 the page carries /UserUnit and
// its boxes shrink by it, so that it shows at the same size. The samples
// are RGB, Flate-compressed.
std::string scan_pdf(const RgbaImage& image, double dpi, int rotate = 0, double user_unit = 1);

}  // namespace dovel_testing
