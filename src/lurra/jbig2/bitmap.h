// Bi-level bitmaps of the JBIG2 decoder: rows of 32-bit words, the leftmost
// pixel in the most significant bit, 1 black and 0 white; the bits beyond the
// width in the last word of a row are always 0.
//
// Naming: `Bitmap::new` and `Bitmap::new_with` are `Bitmap::make` and
// `Bitmap::make_with`, which can fail.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lurra/jbig2/error.h"

namespace lurra_jbig2::bitmap {

// Longest side and largest area of any bitmap the decoder makes.
inline constexpr std::uint32_t kMaxSide = 65'535;
inline constexpr std::uint64_t kMaxPixels = 268'435'456;

// How a source pixel s merges into a target pixel t.
enum class CombinationOperator : std::uint8_t { Or = 0, And = 1, Xor = 2, Xnor = 3, Replace = 4 };

// True when a bitmap of this size may be made.
constexpr bool fits(std::uint64_t width, std::uint64_t height) {
    return width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels;
}

class Bitmap {
  public:
    Bitmap() = default;

    // A white bitmap at (0, 0), or "a bitmap is larger than the decoder holds".
    static Result<Bitmap> make(std::uint32_t width, std::uint32_t height);
    // A bitmap at (x, y) whose pixels are all `fill`.
    static Result<Bitmap> make_with(std::uint32_t width, std::uint32_t height, std::uint32_t x,
                                    std::uint32_t y, bool fill);

    // Merges `source` into `target` with its top-left pixel at (x, y) of the
    // target, clipped to the target.
    static void combine(Bitmap& target, const Bitmap& source, std::int32_t x, std::int32_t y,
                        CombinationOperator op);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::uint32_t stride() const { return stride_; }
    std::uint32_t x() const { return x_; }
    std::uint32_t y() const { return y_; }
    void set_position(std::uint32_t x, std::uint32_t y) {
        x_ = x;
        y_ = y;
    }

    std::span<std::uint32_t> words() { return data_; }
    std::span<const std::uint32_t> words() const { return data_; }
    std::uint32_t* row(std::uint32_t y) { return data_.data() + std::size_t(y) * stride_; }
    const std::uint32_t* row(std::uint32_t y) const {
        return data_.data() + std::size_t(y) * stride_;
    }

    // Pixel (x, y); 0 outside the bitmap.
    bool get(std::int64_t x, std::int64_t y) const {
        if (x < 0 || y < 0 || x >= width_ || y >= height_) return false;
        return (row(std::uint32_t(y))[x >> 5] >> (31 - (x & 31))) & 1;
    }
    // Sets pixel (x, y), which must lie inside, to 1.
    void set(std::uint32_t x, std::uint32_t y) { row(y)[x >> 5] |= 0x8000'0000u >> (x & 31); }
    void put(std::uint32_t x, std::uint32_t y, bool v) {
        const std::uint32_t m = 0x8000'0000u >> (x & 31);
        std::uint32_t& w = row(y)[x >> 5];
        w = v ? (w | m) : (w & ~m);
    }
    // Every pixel to 0.
    void clear();

    // The mask of the pixels of a row's last word that lie inside the width.
    std::uint32_t last_word_mask() const {
        return width_ % 32 == 0 ? 0xFFFF'FFFFu : ~(0xFFFF'FFFFu >> (width_ % 32));
    }

    friend bool operator==(const Bitmap&, const Bitmap&) = default;

  private:
    std::vector<std::uint32_t> data_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t stride_ = 0;
    std::uint32_t x_ = 0;
    std::uint32_t y_ = 0;
};

// The 32 pixels of a row from pixel `start` on, pixel `start` in bit 31;
// pixels outside the row's words read as 0.
inline std::uint32_t row_bits(const std::uint32_t* row, std::uint32_t words, std::int64_t start) {
    const std::int64_t w = start >> 5;
    const unsigned shift = unsigned(start & 31);
    auto word = [&](std::int64_t i) { return i >= 0 && i < std::int64_t(words) ? row[i] : 0u; };
    if (shift == 0) return word(w);
    return (word(w) << shift) | (word(w + 1) >> (32 - shift));
}

// The 64 pixels of a row from pixel `start` on, pixel `start` in bit 63;
// pixels outside the row's words read as 0.
inline std::uint64_t row_bits64(const std::uint32_t* row, std::uint32_t words, std::int64_t start) {
    const std::int64_t w = start >> 5;
    const unsigned shift = unsigned(start & 31);
    auto word = [&](std::int64_t i) -> std::uint64_t {
        return i >= 0 && i < std::int64_t(words) ? row[i] : 0u;
    };
    const std::uint64_t two = word(w) << 32 | word(w + 1);
    if (shift == 0) return two;
    return two << shift | word(w + 2) >> (32 - shift);
}

// Applies an operator to whole words.
inline std::uint32_t apply(CombinationOperator op, std::uint32_t t, std::uint32_t s) {
    switch (op) {
        case CombinationOperator::Or:
            return t | s;
        case CombinationOperator::And:
            return t & s;
        case CombinationOperator::Xor:
            return t ^ s;
        case CombinationOperator::Xnor:
            return ~(t ^ s);
        case CombinationOperator::Replace:
            return s;
    }
    return t;
}

}  // namespace lurra_jbig2::bitmap

namespace lurra_jbig2 {
using bitmap::Bitmap;
using bitmap::CombinationOperator;

// A copy of the page pixels under the rectangle, positioned at (x, y);
// pixels outside the page are 0.
Result<Bitmap> page_area(const Bitmap& page, std::uint32_t width, std::uint32_t height,
                         std::uint32_t x, std::uint32_t y);
}  // namespace lurra_jbig2
