// Encoding one filter stage: the exact inverse of the stage's decoder.
#pragma once

#include "filters/filter.h"

namespace dovel_filters {

// Flate and LZW apply the predictor of `params` first; ASCIIHex, ASCII85 and
// RunLength ignore `params`; other kinds fail with `Unsupported`.
std::expected<ByteVec, FilterError> encode(const Filter& filter, const Params& params, ByteView data);

// Plain zlib compression without a predictor.
ByteVec encode_flate(ByteView data);

}  // namespace dovel_filters
