// The DCTDecode step over libjpeg-turbo: the image hints' size guard, the
// frame header tamed when it claims more pixels than the image dictionary,
// the colour model chosen from the JPEG's own and ColorTransform, YCCK
// converted to CMYK here. libjpeg's errors never print or exit: they end the
// step with FilterFailure::ImageCodec.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "lurra/syntax/filter.h"

namespace lurra_syntax::filter::dct {

// Image hints of this size or more are refused.
inline constexpr std::uint32_t MAX_HINT_SIZE = 65'536;
// Frame side the header pass accepts, and the one decoding accepts.
inline constexpr std::uint32_t MAX_HEADER_SIDE = 65'535;
inline constexpr std::uint32_t MAX_DECODE_SIDE = 16'384;

// The offset of the frame header's marker (its 0xFF byte), or nothing when
// the data ends before one.
std::optional<std::size_t> find_frame_header(Bytes input);

std::expected<FilterResult, FilterFailure> decode(Bytes input, const Dict& params,
                                                  const ImageHints& hints);
// The same, refusing frames of more than `max_pixels` before decoding (the
// fuzz targets' smaller bound).
std::expected<FilterResult, FilterFailure> decode_within(Bytes input, const Dict& params,
                                                         const ImageHints& hints, std::uint64_t max_pixels);

}  // namespace lurra_syntax::filter::dct
