// The DCTDecode step over libjpeg-turbo: the image hints' size guard, the
// frame header tamed when it claims more pixels than the image dictionary,
// the colour model chosen from the JPEG's own and ColorTransform, YCCK
// converted to CMYK here. libjpeg's errors never print or exit: they end the
// step with FilterFailure::ImageCodec. `Scanlines` gives the same samples a
// row at a time; the whole decode reads its rows through it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "lurra/syntax/filter.h"

namespace lurra_syntax::filter::dct {

// Image hints of this size or more are refused.
inline constexpr std::uint32_t MAX_HINT_SIZE = 65'536;
// Frame side the header pass accepts, and the one decoding accepts.
inline constexpr std::uint32_t MAX_HEADER_SIDE = 65'535;
inline constexpr std::uint32_t MAX_DECODE_SIDE = 16'384;

// The DCT scaling a JPEG of `width` x `height` samples is decoded at for a
// drawing of `target` pixels: the denominator (1, 2, 4 or 8) of the largest
// reduction whose output (each side divided, rounded up) still has at least
// the target's pixels on each side.
std::uint32_t reduction_for(std::uint64_t width, std::uint64_t height, std::pair<std::uint32_t, std::uint32_t> target);

// The offset of the frame header's marker (its 0xFF byte), or nothing when
// the data ends before one.
std::optional<std::size_t> find_frame_header(Bytes input);

// A JPEG decoded a scanline at a time, each row the bytes the whole decode
// gives it (both decode at the DCT scaling `reduction_for` gives for the
// hints' target size, when they have one): the same refusals, the frame header tamed the same way, rows of
// zeros once libjpeg gives no more, YCCK rows converted to CMYK. The input
// must outlive it.
class Scanlines {
public:
    // Nothing when the whole decode would refuse the data before its rows.
    static std::unique_ptr<Scanlines> open(Bytes input, const Dict& params, const ImageHints& hints,
                                           std::uint64_t max_pixels = UINT64_MAX);
    ~Scanlines();
    Scanlines(const Scanlines&) = delete;
    Scanlines& operator=(const Scanlines&) = delete;

    // Size and colour model of the samples (`alpha` unset).
    const ImageInfo& info() const { return info_; }
    std::size_t row_bytes() const { return row_bytes_; }
    std::uint32_t rows_read() const { return next_; }
    // The next row's row_bytes() bytes into `out`; false on a decoder error
    // (the whole decode then fails) or past the last row.
    bool read(std::span<std::uint8_t> out);
    // After the last row: whether the decoder ends without an error, as the
    // whole decode requires.
    bool finish();
    // Back before the first row; false when the decoder cannot start again.
    bool restart();

    struct Decoder;

private:
    Scanlines() = default;
    bool start();
    Bytes data_;
    std::vector<std::uint8_t> tamed_;  // the input with its frame size replaced
    std::optional<std::uint8_t> color_transform_, component_count_;
    // The size the image is drawn at, when the hints give it: the JPEG is
    // decoded scaled down towards it (`reduction_for`).
    std::optional<std::pair<std::uint32_t, std::uint32_t>> target_;
    std::uint64_t max_pixels_ = UINT64_MAX;
    std::unique_ptr<Decoder> decoder_;
    ImageInfo info_;
    std::size_t row_bytes_ = 0;
    std::uint32_t next_ = 0;
    bool stopped_ = false;  // libjpeg gave no more rows: the rest are zeros
    bool ycck_ = false;
    bool finished_ = false;
};

std::expected<FilterResult, FilterFailure> decode(Bytes input, const Dict& params,
                                                  const ImageHints& hints);
// The same, refusing frames of more than `max_pixels` before decoding (the
// fuzz targets' smaller bound).
std::expected<FilterResult, FilterFailure> decode_within(Bytes input, const Dict& params,
                                                         const ImageHints& hints, std::uint64_t max_pixels);

}  // namespace lurra_syntax::filter::dct
