// The blurred rounded rectangle paint: a rounded rectangle (superellipse
// corners) convolved with a Gaussian, evaluated per pixel from an error
// function approximation instead of blurring a raster. The filler yields the
// colour of 8 pixels at a time (two columns of four rows) and moves two
// columns right per step; it never ends, the caller stops pulling.
#pragma once

#include <array>

#include "sprent/common/encode.h"

namespace sprent_cpu::fine::common::rounded_blurred_rect {

using Lanes8 = std::array<float, 8>;

// The encoded record: `transform` maps device pixels into the rectangle's
// own space, the advances are the steps of one pixel right and one down.
using BlurredRoundedRect = sprent_common::encode::EncodedBlurredRoundedRect;

// erf approximated as y / √(y² + 1), y a degree-7 odd polynomial of the
// argument clamped to ±10 (NaN taken as −10).
Lanes8 compute_erf7(const Lanes8& x);

class BlurredRoundedRectFiller {
public:
    // Starts at the centre of device pixel (x, y).
    BlurredRoundedRectFiller(const BlurredRoundedRect& rect, double x, double y);
    // Channels R, G, B, A, each over lanes column 0 rows 0–3, column 1
    // rows 0–3.
    std::array<Lanes8, 4> next();

private:
    BlurredRoundedRect r_;
    double px_, py_;
};

}  // namespace sprent_cpu::fine::common::rounded_blurred_rect
