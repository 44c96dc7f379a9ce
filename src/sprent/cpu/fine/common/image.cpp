/*
 * Paints runs of image pixels by walking a sample point through image space, four rows per column.
 * The general painters call `column`, which yields a column's points and moves on, while the plain
 * and quarter-turn painters work out in their constructors the texel indices that cannot change
 * along the run. Each coordinate passes through the extend mode and then `texel_index` before a
 * texel is fetched. The running point lives in the painter, so successive `paint_u8` calls
 * continue where the last one stopped.
 */
#include "sprent/cpu/fine/common/image.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "sprent/common/fault.h"

namespace sprent_cpu::fine::common::image {

namespace enc = sprent_common::encode;
using sprent_common::internal_fault;

namespace {

float min_or_bound(float v, float hi) { return detail::min_or_bound(v, hi); }

float fract(float v) { return v - std::floor(v); }

}  // namespace

bool is_axis_aligned(const enc::EncodedImage& image) {
    return std::abs(float(image.x_advance[1])) <= enc::kNearlyZero &&
           std::abs(float(image.y_advance[0])) <= enc::kNearlyZero;
}

ImagePainterData::ImagePainterData(const enc::EncodedImage& im, const sprent_common::pixmap::Pixmap& pm,
                                   double start_x, double start_y)
    : image(&im), pixmap(&pm) {
    const auto& m = im.transform.m;
    x = m[0] * start_x + m[2] * start_y + m[4];
    y = m[1] * start_x + m[3] * start_y + m[5];
    width = float(pm.width);
    height = float(pm.height);
    inv_width = 1.0f / width;
    inv_height = 1.0f / height;
    row_dx = float(im.y_advance[0]);
    row_dy = float(im.y_advance[1]);
}

// Must be called once per painted column, in order, since it advances the point after reading it.
// The rows are offset from the column's start by k times the y advance, and the point itself is
// kept in double so that long runs drift less.
void ImagePainterData::column(std::array<float, 4>& xs, std::array<float, 4>& ys) {
    const float fx = float(x), fy = float(y);
    for (std::size_t k = 0; k < 4; ++k) {
        const float dx = float(k) * row_dx, dy = float(k) * row_dy;
        xs[k] = fx + dx;
        ys[k] = fy + dy;
    }
    x += image->x_advance[0];
    y += image->x_advance[1];
}

PlainData::PlainData(const enc::EncodedImage& im, const sprent_common::pixmap::Pixmap& pm, double start_x,
                     double start_y)
    : image(&im), pixmap(&pm) {
    const auto& m = im.transform.m;
    const float x = float(m[0] * start_x + m[2] * start_y + m[4]);
    const float y = float(m[1] * start_x + m[3] * start_y + m[5]);
    const float s = float(im.y_advance[0]), t = float(im.y_advance[1]);
    for (std::size_t k = 0; k < 4; ++k) {
        const float dx = float(k) * s, dy = float(k) * t;
        xs[k] = x + dx;
        ys[k] = y + dy;
    }
    // Only the x part of the x advance is kept. Its y part is dropped, which is why these painters
    // suit only images that pass `is_axis_aligned`.
    step = float(im.x_advance[0]);
    width = float(pm.width);
    height = float(pm.height);
    inv_width = 1.0f / width;
    inv_height = 1.0f / height;
}

void NNImagePainter::paint_u8(std::span<std::uint8_t> dest) {
    std::array<float, 4> xs, ys;
    // Whole columns of 16 bytes are painted; a shorter tail of `dest` stays untouched.
    for (std::size_t c = 0; c + 16 <= dest.size(); c += 16) {
        d_.column(xs, ys);
        for (std::size_t k = 0; k < 4; ++k)
            std::memcpy(&dest[c + 4 * k],
                        d_.texel(texel_index(d_.extend_x(xs[k])), texel_index(d_.extend_y(ys[k]))), 4);
    }
}

// The test is exact, unlike the tolerance of `is_axis_aligned`, because the painter reuses indices
// that even a tiny advance could change.
bool is_quarter_turned(const enc::EncodedImage& image) {
    return image.x_advance[0] == 0 && image.y_advance[1] == 0;
}

QuarterNNImagePainter::QuarterNNImagePainter(ImagePainterData d) : d_(d) {
    // A column's x never moves (x advances by zero); its rows' x are those
    // `column` makes.
    const float fx = float(d_.x);
    // Holds for the whole run only while x_advance[0] is zero.
    for (std::size_t k = 0; k < 4; ++k) columns_[k] = texel_index(d_.extend_x(fx + float(k) * d_.row_dx));
}

void QuarterNNImagePainter::paint_u8(std::span<std::uint8_t> dest) {
    for (std::size_t c = 0; c + 16 <= dest.size(); c += 16) {
        // The rows' y are the column's own plus k times a zero advance.
        const std::uint32_t iy = texel_index(d_.extend_y(float(d_.y)));
        for (std::size_t k = 0; k < 4; ++k) std::memcpy(&dest[c + 4 * k], d_.texel(columns_[k], iy), 4);
        // x is not advanced, as its step is zero.
        d_.y += d_.image->x_advance[1];
    }
}

PlainNNImagePainter::PlainNNImagePainter(const enc::EncodedImage& image, const sprent_common::pixmap::Pixmap& pm,
                                         double start_x, double start_y)
    : d_(image, pm, start_x, start_y) {
    for (std::size_t k = 0; k < 4; ++k) rows_[k] = texel_index(d_.extend_y(d_.ys[k]));
}

void PlainNNImagePainter::paint_u8(std::span<std::uint8_t> dest) {
    // Both branches give the same pixels; this one extends x once per column instead of four
    // times.
    if (d_.same_columns()) {
        // The four rows stand at one x (no shear): one texel column each.
        for (std::size_t c = 0; c + 16 <= dest.size(); c += 16) {
            const std::uint32_t ix = texel_index(d_.extend_x(d_.xs[0]));
            for (std::size_t k = 0; k < 4; ++k) std::memcpy(&dest[c + 4 * k], d_.texel(ix, rows_[k]), 4);
            d_.xs[0] += d_.step;
        }
        // Only row 0 was stepped above. Copying it to the others lets a later call resume at the
        // right column and still find the rows equal.
        d_.xs[1] = d_.xs[2] = d_.xs[3] = d_.xs[0];
        return;
    }
    for (std::size_t c = 0; c + 16 <= dest.size(); c += 16) {
        for (std::size_t k = 0; k < 4; ++k) {
            std::memcpy(&dest[c + 4 * k], d_.texel(texel_index(d_.extend_x(d_.xs[k])), rows_[k]), 4);
            d_.xs[k] += d_.step;
        }
    }
}

// The weights add up to 1 apart from rounding. At f = 0 they are about 0.056, 0.889, 0.056 and 0;
// at f = 0.5 the outer two are about -0.035, so a sum can leave the range of its texels.
std::array<float, 4> cubic_weights(float f) {
    return {((0.8333334f - 0.3888889f * f) * f - 0.5f) * f + 0.05555556f,
            ((1.1666666f * f - 1.9999999f) * f) * f + 0.8888889f,
            ((1.4999998f - 1.1666666f * f) * f + 0.5f) * f + 0.05555556f,
            ((0.3888889f * f - 0.33333334f) * f) * f};
}

void FilteredImagePainter::paint_u8(std::span<std::uint8_t> dest) {
    static constexpr float kOffsets[4] = {-1.5f, -0.5f, 0.5f, 1.5f};
    std::array<float, 4> xs, ys;
    for (std::size_t c = 0; c + 16 <= dest.size(); c += 16) {
        d_.column(xs, ys);
        for (std::size_t k = 0; k < 4; ++k) {
            // The half shift measures from texel centres: a sample at 2.5 has fraction 0, and its
            // four taps fall in texels 1, 2, 3 and 4, with texel 2 weighted most.
            const auto wx = cubic_weights(fract(xs[k] + 0.5f));
            const auto wy = cubic_weights(fract(ys[k] + 0.5f));
            std::array<std::uint32_t, 4> ix, iy;
            for (std::size_t i = 0; i < 4; ++i) {
                // Each tap is extended on its own, so taps past an edge repeat, reflect or clamp
                // separately from their neighbours.
                ix[i] = texel_index(d_.extend_x(xs[k] + kOffsets[i]));
                iy[i] = texel_index(d_.extend_y(ys[k] + kOffsets[i]));
            }
            std::array<float, 4> sum{0, 0, 0, 0};
            for (std::size_t j = 0; j < 4; ++j)
                for (std::size_t i = 0; i < 4; ++i) {
                    const float w = wx[i] * wy[j];
                    const std::uint8_t* p = d_.texel(ix[i], iy[j]);
                    for (std::size_t ch = 0; ch < 4; ++ch) sum[ch] += w * float(p[ch]);
                }
            const float a = sum[3] * 0.003921569f;
            for (std::size_t ch = 0; ch < 4; ++ch) {
                float v = sum[ch] * 0.003921569f;
                // Negative weights can push a colour above its alpha, which premultiplied pixels
                // do not allow. Colour is therefore capped by alpha, then by 1, and finally raised
                // to 0.
                v = min_or_bound(v, a);
                v = min_or_bound(v, 1.0f);
                v = v > 0 ? v : 0.0f;
                dest[c + 4 * k + ch] = static_cast<std::uint8_t>(v * 255.0f + 0.5f);
            }
        }
    }
}

}  // namespace sprent_cpu::fine::common::image
