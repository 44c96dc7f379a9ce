// RunLength decoding and encoding.
#pragma once

#include "filters/filter.h"

namespace dovel_filters::run_length {
StageResult decode(ByteView data, std::uint64_t limit);
ByteVec encode(ByteView data);
}  // namespace dovel_filters::run_length
