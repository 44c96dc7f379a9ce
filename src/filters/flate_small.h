// Flate compression for the many small streams a document gains at once,
// such as comment appearances, where a general compressor's fixed cost of
// every call (window and hash tables cleared at full size, block
// splitting) outweighs the work on the bytes. Sizes stay within a few per
// cent of flate::encode's.
#pragma once

#include "filters/filter.h"
#include "filters/flate.h"

namespace dovel_filters::flate_small {

// Inputs up to this size are coded as flate::encode codes them (with its
// tables for short inputs), and the last ones a thread coded are remembered.
constexpr std::size_t kMaxSmall = flate::kShortInput;

// A zlib stream (RFC 1950: a header declaring the 32 KiB window, deflate
// data, the Adler-32 of the data) inflating to exactly `data`. Up to 1 KiB
// flate::encode's coding, the same bytes again for an input coded recently
// on the thread; up to 4 MiB libdeflate at level 4 (at level 1 for path data, mostly numbers);
// beyond, flate::encode. Never fails.
ByteVec encode(ByteView data);

// The compressors of the larger inputs' levels this thread made (at most
// two; none while it codes only inputs up to kMaxSmall).
std::uint64_t compressors_made();

}  // namespace dovel_filters::flate_small
