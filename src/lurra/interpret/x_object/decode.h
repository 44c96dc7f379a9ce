// The first half of turning an image into pixels: the stream's filter chain
// run under the image size limit (`decode_context`), packed samples
// unpacked into component values (`get_components`), values mapped through
// the Decode pairs (`apply_decode_array`), 8-bit data fitted to its rows
// (`fix_image_length`), one-byte planes reduced by area averaging
// (`shrink_luma_within`) and the filter test of a stream (`uses_filter`).
//
// `SampleRows` reads the same component values a run of pixels at a time,
// so that large images are converted without holding every value at once;
// `row_context` readies an image whose data itself is read a row at a time.
#pragma once

#include <array>
#include <memory>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "lurra/interpret/color.h"
#include "lurra/interpret/x_object.h"
#include "lurra/syntax/filter.h"
#include "lurra/syntax/filter/rows.h"

namespace lurra_interpret::x_object::decode {

using lurra_syntax::object::array::F32Pair;
using DecodePairs = lurra_syntax::util::SmallVec<F32Pair, 4>;

// Images above this many pixels (W·H) are not decoded.
inline constexpr std::uint64_t IMAGE_PIXEL_LIMIT = 268'435'456;
// Images of more pixels than IMAGE_PIXEL_LIMIT, up to this many, may be
// read a row at a time for a window of them (`x_object::decode_window`).
inline constexpr std::uint64_t WINDOWED_IMAGE_PIXEL_LIMIT = 600'000'000;
// The whole-width rows a window of such an image needs are kept for the
// next window (read on from there, not from the data's start) when they
// take at most this many bytes as stored.
inline constexpr std::uint64_t WINDOW_ROWS_BYTES = std::uint64_t{256} << 20;
// Indirect references followed for the Decode array.
inline constexpr int DECODE_REFERENCE_LIMIT = 33;

struct DecodeContext {
    lurra_syntax::filter::FilterResult filter_result;
    color::ColorSpace color_space = color::ColorSpace::device_gray();
    std::array<float, 2> scale{1.0f, 1.0f};
    DecodePairs decode;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t bits_per_component = 8;

    std::span<const std::uint8_t> data() const { return filter_result.data.bytes(); }
};

// Nothing, with warning 1 (2 for a lost JBIG2 mask), when the image is
// empty, over the pixel limit or its filters fail.
// With `packed_bits` a codec that can (CCITT) gives one-bit samples packed
// eight to a byte instead of a byte each.
std::optional<DecodeContext> decode_context(const ImageXObject& image, DrawSize draw_size, bool packed_bits = false);

// An image whose data can be read a row at a time
// (`lurra_syntax::filter::rows`): the context `decode_context` would give,
// without the data, and the reader. Nothing, without a warning, when the
// data cannot be read so or the image is refused by its size.
struct RowContext {
    DecodeContext context;
    std::unique_ptr<lurra_syntax::filter::rows::RowReader> reader;
};
// With `packed_bits` as for `decode_context`; images of more than
// `pixel_limit` pixels are refused.
std::optional<RowContext> row_context(const ImageXObject& image, DrawSize draw_size, bool packed_bits = false,
                                      std::uint64_t pixel_limit = IMAGE_PIXEL_LIMIT);

std::optional<std::vector<std::uint16_t>> get_components(std::span<const std::uint8_t> data, std::uint32_t width,
                                                         std::uint32_t height, const color::ColorSpace& space,
                                                         std::uint8_t bits_per_component);

std::vector<float> apply_decode_array(std::span<const std::uint16_t> values, const color::ColorSpace& space,
                                      std::uint8_t bits_per_component, std::span<const F32Pair> decode);

// One value through one pair: (max − min)·v / (2^bpc − 1) + min, in f32.
inline float decode_value(std::uint16_t v, F32Pair pair, float max_sample) {
    return (pair.second - pair.first) * static_cast<float>(v) / max_sample + pair.first;
}
// 2^bpc − 1 as an f32 power.
float max_sample_of(std::uint8_t bits_per_component);

bool fix_image_length(std::vector<std::uint8_t>& data, std::uint32_t width, std::uint32_t& rows,
                      const color::ColorSpace& space);

std::optional<DecodedMask> shrink_luma_within(DecodedMask plane, std::uint32_t largest_width,
                                              std::uint32_t largest_height);
// The same of a plane read where it is (shared with a cache): only what is
// made is new, or a copy of the plane when it already fits.
std::optional<DecodedMask> shrunk_luma_of(const DecodedMask& plane, std::uint32_t largest_width,
                                          std::uint32_t largest_height);

// `shrink_luma_within`'s averaging of a plane given a row at a time, top row
// first: each source pixel goes to the target pixel holding its centre, and
// only the target row being filled is summed, so a plane far larger than its
// target never needs to be held whole.
class LumaShrink {
public:
    // Each finished target row, `target_width` bytes, handed on in order.
    using RowSink = std::function<void(const std::uint8_t*)>;
    // A `width` × `height` plane into `target_width` × `target_height`
    // (each at least 1 and at most the plane's side); with `sink`, each
    // target row goes to it once finished instead of being held.
    LumaShrink(std::uint32_t width, std::uint32_t height, std::uint32_t target_width, std::uint32_t target_height,
               RowSink sink = {});
    // The next row's `width` bytes.
    void add_row(const std::uint8_t* row);
    // The next row as one-bit samples packed eight to a byte, most
    // significant first (`(width + 7) / 8` bytes), standing for the bytes
    // `zero` and `one`: the same sums as `add_row` of those bytes.
    void add_bits(const std::uint8_t* bits, std::uint8_t zero, std::uint8_t one);
    // The target's bytes, row by row (nothing with a sink, whose last rows
    // it receives now); the object is spent.
    std::vector<std::uint8_t> take();

private:
    void next_target_row();
    void touch(std::uint32_t target_column);
    // The set bits counted by `add_bits` into the sums.
    void fold_bits();
    void flush();
    std::uint32_t width_, height_, target_width_, target_height_;
    std::vector<std::uint32_t> column_;  // the target column of each source column
    std::vector<std::uint32_t> first_;   // the first source column of each target column, and the width
    // The target row being filled: sums of the bytes above 0 given by
    // `add_row`, set bits given by `add_bits`, and the columns either
    // touched (each listed once).
    std::vector<std::uint64_t> sums_;
    std::vector<std::uint64_t> ones_;
    std::vector<std::uint8_t> touched_;
    std::vector<std::uint32_t> list_;
    std::vector<std::uint8_t> out_;
    RowSink sink_;
    std::uint64_t next_row_ = 0, target_row_ = 0, handed_ = 0;
    std::uint64_t rows_ = 0;      // source rows of the target row
    std::uint32_t bit_rows_ = 0;  // of them given as bits since the last fold
    std::uint8_t zero_ = 0, one_ = 0;
};

bool uses_filter(const lurra_syntax::object::Stream& stream, std::string_view filter);

// Whether the image's JPEG data are decoded scaled down towards the size it
// is drawn at (libjpeg's DCT scaling, by 1/2, 1/4 or 1/8, never below that
// size): JPEG data without JPEG 2000 or JBIG2 steps, an image of no mask and
// in no mask's role. The draw size it is given is then the lengths of its
// drawn sides; other JPEG data are decoded at their own size.
bool decoded_scaled(const ImageXObject& image);

// The Decode pairs equal, in number and every value, the default pairs of
// the space at this depth, or their inverse: 0 neither, 1 default, 2 inverted.
int default_or_inverted(std::span<const F32Pair> decode, const color::ColorSpace& space,
                        std::uint8_t bits_per_component);

// The component values of `get_components`, read a run of pixels at a time.
// For 8 and 16 bits the data may end early: `rows()` counts the rows that
// hold any value, and `read` reports how many of the asked values exist.
class SampleRows {
public:
    SampleRows(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height, std::size_t components,
               std::uint8_t bits_per_component);
    std::uint32_t rows() const { return rows_; }
    // Values of `count` pixels of row `y` from pixel `x`, n per pixel, into
    // `out`; gives how many of them the data holds (the rest are set to 0).
    std::size_t read(std::uint32_t y, std::uint32_t x, std::uint32_t count, std::span<std::uint16_t> out) const;

private:
    std::span<const std::uint8_t> data_;
    std::uint32_t width_;
    std::size_t n_;
    std::uint8_t bpc_;
    std::uint64_t row_bytes_ = 0;  // packed depths
    std::uint64_t values_ = 0;     // 8 and 16 bits: values the data holds
    std::uint32_t rows_ = 0;
};

}  // namespace lurra_interpret::x_object::decode
