// The CCITTFaxDecode step: parameters with their defaults, the size guards,
// and a row sink that packs the project's fax decoder's runs as the image
// needs them (one bit per pixel for palette indices, else one byte).
#pragma once

#include <cstdint>
#include <expected>

#include "lurra/syntax/filter.h"

namespace lurra_syntax::filter::ccitt {

// Widest rows decoded.
inline constexpr std::uint32_t MAX_COLUMNS = 1'048'576;
// Columns × max(Rows, 1) at most.
inline constexpr std::uint64_t MAX_PIXELS = 268'435'456;
// A stream without a row count stops at this many output bytes.
inline constexpr std::uint64_t UNKNOWN_ROWS_OUTPUT_LIMIT = 268'435'456;

std::expected<FilterResult, FilterFailure> decode(Bytes input, const Dict& params,
                                                  const ImageHints& hints);

}  // namespace lurra_syntax::filter::ccitt
