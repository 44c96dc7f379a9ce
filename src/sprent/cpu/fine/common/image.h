// Image painters: samples of a pixmap seen through the inverse paint
// transform, one column of four pixels per step. A coordinate is brought
// onto the image by its axis's extend mode (pad, repeat, reflect; a NaN
// coordinate lands on the last texel) and truncated to a texel index. The
// nearest-texel painters copy texels; the filtered painter weighs 4 × 4
// texels with the Mitchell–Netravali cubic (B = C = 1/3). The plain painters
// serve axis-aligned images: the rows' y work is done once per run; the
// quarter-turn painter serves nearest images turned a quarter: the rows' x
// work once per run and a column's y work once for its four rows.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>

#include "sprent/common/encode.h"
#include "sprent/common/fault.h"
#include "sprent/common/pixmap.h"
#include "sprent/cpu/fine/painter.h"

namespace sprent_cpu::fine::common::image {

namespace detail {
// The minimum with a NaN argument yields the bound.
inline float min_or_bound(float v, float hi) { return v < hi ? v : hi; }
// The pixel at (ix, iy); past the pixels an internal fault.
inline const std::uint8_t* fetch(const sprent_common::pixmap::Pixmap& pm, std::uint32_t ix, std::uint32_t iy) {
    const std::uint32_t idx = ix + std::uint32_t(pm.width) * iy;
    if (idx >= pm.data.size()) [[unlikely]]
        sprent_common::internal_fault("index out of bounds");
    return pm.data[idx].data();
}
}  // namespace detail

// A coordinate on an axis of n texels brought into [0, n − 1].
inline float extend(std::uint8_t mode, float v, float n, float inv) {
    const float last = n - 1.0f;
    if (mode == sprent_common::encode::kExtendRepeat) {
        v = v - std::floor(v * inv) * n;
        return detail::min_or_bound(v, last);
    }
    if (mode == sprent_common::encode::kExtendReflect) {
        float m = v - 2.0f * std::floor(v * inv * 0.5f) * n;
        // The half the folded value lies in, 0 or 1; a coordinate too large
        // for single precision to fold exactly counts as the upper half.
        float r = std::floor(m * inv);
        if (r > 1) r = 1;
        if (r < 0) r = 0;
        m = m - (m - n) * 2.0f * r;
        if (r > 0) m = std::bit_cast<float>(std::bit_cast<std::uint32_t>(m) - 1u);
        return detail::min_or_bound(m, last);
    }
    v = detail::min_or_bound(v, last);
    return v > 0 ? v : 0.0f;
}

// The texel index of an extended coordinate (truncated, below 0 counts 0).
inline std::uint32_t texel_index(float v) {
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0f) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(v);
}


// Whether the x advance's y and the y advance's x are both within 2^-12
// (as f32; a NaN is not).
bool is_axis_aligned(const sprent_common::encode::EncodedImage& image);

// What every general painter holds: the running image point of row 0 of the
// current column, the pixmap's size and the rows' offsets.
struct ImagePainterData {
    const sprent_common::encode::EncodedImage* image;
    const sprent_common::pixmap::Pixmap* pixmap;
    double x, y;
    float width, height, inv_width, inv_height;
    float row_dx, row_dy;  // the y advance in f32

    ImagePainterData(const sprent_common::encode::EncodedImage& image, const sprent_common::pixmap::Pixmap& pixmap,
                     double start_x, double start_y);
    // The four rows' sample points of the current column; then one column
    // right.
    void column(std::array<float, 4>& xs, std::array<float, 4>& ys);
    const std::uint8_t* texel(std::uint32_t ix, std::uint32_t iy) const { return detail::fetch(*pixmap, ix, iy); }
    float extend_x(float v) const { return extend(image->x_extend, v, width, inv_width); }
    float extend_y(float v) const { return extend(image->y_extend, v, height, inv_height); }
};

// The rows' points of a plain painter: y fixed for the run, x stepping by
// the x advance's x in f32.
struct PlainData {
    const sprent_common::encode::EncodedImage* image;
    const sprent_common::pixmap::Pixmap* pixmap;
    std::array<float, 4> xs, ys;
    float step;
    float width, height, inv_width, inv_height;

    PlainData(const sprent_common::encode::EncodedImage& image, const sprent_common::pixmap::Pixmap& pixmap,
              double start_x, double start_y);
    const std::uint8_t* texel(std::uint32_t ix, std::uint32_t iy) const { return detail::fetch(*pixmap, ix, iy); }
    float extend_x(float v) const { return extend(image->x_extend, v, width, inv_width); }
    float extend_y(float v) const { return extend(image->y_extend, v, height, inv_height); }
    // Whether the four rows' x are the same float bit for bit (the image is
    // not sheared), so that every step computes the same column for each:
    // it stays so, each stepping by the same amount.
    bool same_columns() const {
        return std::bit_cast<std::uint32_t>(xs[0]) == std::bit_cast<std::uint32_t>(xs[1]) &&
               std::bit_cast<std::uint32_t>(xs[0]) == std::bit_cast<std::uint32_t>(xs[2]) &&
               std::bit_cast<std::uint32_t>(xs[0]) == std::bit_cast<std::uint32_t>(xs[3]);
    }
};

class NNImagePainter final : public Painter {
public:
    explicit NNImagePainter(ImagePainterData d) : d_(d) {}
    void paint_u8(std::span<std::uint8_t> dest) override;

private:
    ImagePainterData d_;
};

// Whether the x advance's x and the y advance's y are both exactly zero (an
// image turned a quarter without shear): a column of pixels then stands on
// one texel row, and each of its rows on one texel column for the run.
bool is_quarter_turned(const sprent_common::encode::EncodedImage& image);

// The nearest-texel painter of a quarter-turned image: each row's texel
// column is found once for the run and each column's texel row once, with
// the arithmetic of `NNImagePainter`, so the pixels are its own.
class QuarterNNImagePainter final : public Painter {
public:
    explicit QuarterNNImagePainter(ImagePainterData d);
    void paint_u8(std::span<std::uint8_t> dest) override;

private:
    ImagePainterData d_;
    std::array<std::uint32_t, 4> columns_;  // texel columns, fixed for the run
};

class PlainNNImagePainter final : public Painter {
public:
    PlainNNImagePainter(const sprent_common::encode::EncodedImage& image, const sprent_common::pixmap::Pixmap& pixmap,
                        double start_x, double start_y);
    void paint_u8(std::span<std::uint8_t> dest) override;

private:
    PlainData d_;
    std::array<std::uint32_t, 4> rows_;  // texel rows, fixed for the run
};

class FilteredImagePainter final : public Painter {
public:
    explicit FilteredImagePainter(ImagePainterData d) : d_(d) {}
    void paint_u8(std::span<std::uint8_t> dest) override;

private:
    ImagePainterData d_;
};

// The cubic's four weights for the fraction f.
std::array<float, 4> cubic_weights(float f);

}  // namespace sprent_cpu::fine::common::image
