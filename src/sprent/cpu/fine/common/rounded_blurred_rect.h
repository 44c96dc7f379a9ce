// The blurred rounded rectangle paint: a rounded rectangle (superellipse
// corners) convolved with a Gaussian, evaluated per pixel from an error
// function approximation instead of blurring a raster. The filler yields the
// colour of 8 pixels at a time (two columns of four rows) and moves two
// columns right per step; it never ends, the caller stops pulling.
#pragma once

#include <array>

namespace sprent_cpu::fine::common::rounded_blurred_rect {

using Lanes8 = std::array<float, 8>;

// The encoded record: `transform` maps device pixels into the rectangle's
// own space, the advances are the steps of one pixel right and one down.
struct BlurredRoundedRect {
    std::array<double, 6> transform{1, 0, 0, 1, 0, 0};
    std::array<double, 2> x_advance{1, 0};
    std::array<double, 2> y_advance{0, 1};
    float exponent = 2;
    float recip_exponent = 0.5f;
    float scale = 0.5f;
    float std_dev_inv = 1;
    float min_edge = 0;
    float inner_width = 0;
    float inner_height = 0;
    float width = 0;
    float height = 0;
    float radius = 0;
    std::array<float, 4> color{0, 0, 0, 1};
};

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
