// LZW decoding and encoding (the variable-width codes of PDF's LZWDecode).
#pragma once

#include "filters/filter.h"

namespace dovel_filters::lzw {

// Decodes under the stage limit; `early_change` counts as 1 unless it is 0.
StageResult decode(ByteView data, std::uint64_t limit, std::int64_t early_change);

// Encodes with a leading Clear code and a final end-of-data code.
ByteVec encode(ByteView data, std::int64_t early_change);

}  // namespace dovel_filters::lzw
