// Stream decoding: reading a stream's filter chain from /Filter and
// /DecodeParms and running it through the filters under a capped limit.
// The operations are members of `object::Stream` (declared in object.h); this
// header holds the limits they apply.
#pragma once

#include <cstdint>

#include "cos/object.h"
#include "filters/pipeline.h"

namespace dovel_cos::object {

// No decoding produces more than this, whatever limit it is given.
inline constexpr std::uint64_t kMaxDecoded = 1'073'741'824;
// Default limit of `Stream::decoded`.
inline constexpr std::uint64_t kDefaultDecoded = 268'435'456;

// The same as `Stream::decoded_within_counted`, except that a stream without
// filters is not copied: `stored` tells that its data are the decoded bytes
// (the result's bytes are then empty), charged and capped as the copy would
// be.
dovel_filters::ChainResult decoded_within_counted(const Stream& stream, std::uint64_t limit, bool& stored);

}  // namespace dovel_cos::object
