// The FlateDecode and LZWDecode steps of the filter chain, and the TIFF and
// PNG predictors undone after them.
//
// Flate tries zlib as a zlib stream, then as raw deflate, then the reader's
// own tolerant inflater, whose output is always accepted: it never fails on
// compressed data. LZW is the reader's own decoder and fails on codes that
// cannot be decoded. Both stop at their output limit without failing.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "lurra/syntax/byte_reader.h"

namespace lurra_syntax::object::dict {
class Dict;
}

namespace lurra_syntax::filter::lzw_flate {

using byte_reader::Bytes;
using object::dict::Dict;

struct PredictorParams {
    std::uint64_t columns = 1;
    std::uint8_t predictor = 1;
    std::uint8_t colors = 1;
    std::uint8_t bits_per_component = 8;
    bool early_change = true;

    // Absent, unconvertible or unresolved keys take their defaults.
    static PredictorParams from_params(const Dict& params);
    // colors × bits per component × columns, the largest value on overflow.
    std::uint64_t bits_per_row() const;
    std::uint64_t row_bytes() const { return bits_per_row() / 8 + (bits_per_row() % 8 != 0); }
};

// The unfiltered bytes, or nothing when the predictor cannot be undone.
std::optional<std::vector<std::uint8_t>> apply_predictor(std::vector<std::uint8_t> bytes,
                                                         const PredictorParams& params);
// TIFF predictor 2 for 8- and 16-bit components, in place, truncated to
// whole rows.
// Undoes one PNG-predicted row of `row_bytes` bytes: `type` is its filter
// byte, `src` its coded bytes, `up` the row above as undone (none for the
// first row) and `bpp` the bytes of a pixel. Each dst[x] is written after
// src[x] is read, so `dst` may lie before `src` in the same buffer.
void undo_png_row(std::uint8_t type, const std::uint8_t* src, std::uint8_t* dst, const std::uint8_t* up,
                  std::uint64_t row_bytes, std::uint64_t bpp);
std::vector<std::uint8_t> undo_tiff_bytes(std::vector<std::uint8_t> bytes, std::uint64_t row_bytes,
                                          std::uint64_t pixel_bytes, std::uint64_t component_bytes);

// FlateDecode within `limit`; `last` and `height` drive the test for data
// that is already unfiltered. `expected` is the size the caller expects of
// the output, 0 when unknown: only a hint for reserving room (a PNG
// predictor's rows of `height` take precedence), never a limit.
std::optional<std::vector<std::uint8_t>> flate_decode(Bytes input, const Dict& params,
                                                      std::uint64_t limit, bool last,
                                                      std::uint32_t height, std::uint64_t expected = 0);
// zlib alone (pass 1 with window bits 15, pass 2 with -15); nothing when the
// pass fails. `expected` as for flate_decode.
std::optional<std::vector<std::uint8_t>> zlib_pass(Bytes input, int window_bits,
                                                   std::uint64_t limit, std::uint64_t expected = 0);
// The room reserved for inflating `input` within `limit`: `expected` when
// given, bounded by the most deflate data can expand to; otherwise a typical
// ratio.
std::uint64_t inflate_room(std::size_t input, std::uint64_t limit, std::uint64_t expected);
// LZWDecode within `limit`.
std::optional<std::vector<std::uint8_t>> lzw_decode(Bytes input, const Dict& params,
                                                    std::uint64_t limit);
// The LZW codes alone, with the early-change offset (0 or 1).
std::optional<std::vector<std::uint8_t>> lzw_codes(Bytes input, unsigned early,
                                                   std::uint64_t limit);

}  // namespace lurra_syntax::filter::lzw_flate
