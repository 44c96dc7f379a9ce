/*
 * Makes bitmaps within the size limits and merges or copies rectangles of them, 32 pixels at a
 * time. combine and page_area both fetch shifted source words through row_bits, so the two bitmaps
 * need not be aligned. Both keep the bits beyond a row's width at 0, which the defaulted equality
 * and whole-word reads count on.
 */
#include "lurra/jbig2/bitmap.h"

#include <algorithm>

namespace lurra_jbig2::bitmap {

Result<Bitmap> Bitmap::make(std::uint32_t width, std::uint32_t height) {
    return make_with(width, height, 0, 0, false);
}

Result<Bitmap> Bitmap::make_with(std::uint32_t width, std::uint32_t height, std::uint32_t x,
                                 std::uint32_t y, bool fill) {
    if (!fits(width, height))
        return error::fail(DecodeError::overflow(error::Overflow::BitmapSize));
    Bitmap b;
    b.width_ = width;
    b.height_ = height;
    b.stride_ = (width + 31) / 32;
    b.x_ = x;
    b.y_ = y;
    b.data_.assign(std::size_t(b.stride_) * height, fill ? 0xFFFF'FFFFu : 0u);
    // Filling whole words also sets the bits past the width; width 33 must leave 0x80000000 in the
    // second word. The remainder test also skips width 0, whose stride of 0 has no last word.
    if (fill && width % 32 != 0) {
        const std::uint32_t mask = b.last_word_mask();
        for (std::uint32_t r = 0; r < height; ++r) b.row(r)[b.stride_ - 1] &= mask;
    }
    return b;
}

void Bitmap::clear() {
    std::fill(data_.begin(), data_.end(), 0u);
}

void Bitmap::combine(Bitmap& target, const Bitmap& source, std::int32_t x, std::int32_t y,
                     CombinationOperator op) {
    const std::int64_t x0 = std::max<std::int64_t>(x, 0);
    const std::int64_t x1 = std::min<std::int64_t>(
        target.width_, std::min<std::int64_t>(std::int64_t(x) + source.width_, INT32_MAX));
    if (x0 >= x1 || source.height_ == 0) return;
    const std::int64_t first_word = x0 >> 5;
    const std::int64_t last_word = (x1 - 1) >> 5;
    for (std::uint32_t i = 0; i < source.height_; ++i) {
        const std::int64_t ty = std::int64_t(y) + i;
        if (ty < 0) continue;
        if (ty >= target.height_) break;
        std::uint32_t* trow = target.row(std::uint32_t(ty));
        const std::uint32_t* srow = source.row(i);
        for (std::int64_t w = first_word; w <= last_word; ++w) {
            const std::int64_t lo = std::max<std::int64_t>(w * 32, x0);
            const std::int64_t hi = std::min<std::int64_t>(w * 32 + 32, x1);
            const unsigned a = unsigned(lo - w * 32);
            const unsigned n = unsigned(hi - lo);
            // Covers n pixels from bit a, counted from the left. A 16-pixel source at x = 12 gives
            // a = 12, n = 16 and mask 0x000FFFF0. As x0 < x1, n is at least 1 and the right shift
            // stays below 32.
            const std::uint32_t mask =
                (n == 32 ? 0xFFFF'FFFFu : ((0xFFFF'FFFFu >> (32 - n)) << (32 - a - n)));
            const std::uint32_t s = row_bits(srow, source.stride_, w * 32 - x);
            const std::uint32_t t = trow[w];
            trow[w] = (t & ~mask) | (apply(op, t, s) & mask);
        }
    }
}

}  // namespace lurra_jbig2::bitmap

namespace lurra_jbig2 {

Result<Bitmap> page_area(const Bitmap& page, std::uint32_t width, std::uint32_t height,
                         std::uint32_t x, std::uint32_t y) {
    auto made = Bitmap::make_with(width, height, x, y, false);
    if (!made) return made;
    Bitmap& out = *made;
    // With width 0 the stride is 0, and stride - 1 below would wrap.
    if (width == 0) return made;
    const std::uint32_t mask = out.last_word_mask();
    for (std::uint32_t j = 0; j < height; ++j) {
        // In 64 bits, a y near 2^32 cannot wrap round to the top of the page.
        const std::uint64_t py = std::uint64_t(y) + j;
        if (py >= page.height()) break;
        const std::uint32_t* prow = page.row(std::uint32_t(py));
        std::uint32_t* orow = out.row(j);
        for (std::uint32_t k = 0; k < out.stride(); ++k)
            orow[k] = bitmap::row_bits(prow, page.stride(), std::int64_t(x) + std::int64_t(k) * 32);
        orow[out.stride() - 1] &= mask;
    }
    return made;
}

}  // namespace lurra_jbig2
