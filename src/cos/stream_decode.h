// Stream decoding: reading a stream's filter chain from /Filter and
// /DecodeParms and running it through the filters under a capped limit.
// The operations are members of `object::Stream` (declared in object.h); this
// header holds the limits they apply.
#pragma once

#include <cstdint>

#include "cos/object.h"

namespace dovel_cos::object {

// No decoding produces more than this, whatever limit it is given.
inline constexpr std::uint64_t kMaxDecoded = 1'073'741'824;
// Default limit of `Stream::decoded`.
inline constexpr std::uint64_t kDefaultDecoded = 268'435'456;

}  // namespace dovel_cos::object
