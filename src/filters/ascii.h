// ASCIIHex and ASCII85 decoding and encoding.
#pragma once

#include "filters/filter.h"

namespace dovel_filters::ascii_hex {
StageResult decode(ByteView data, std::uint64_t limit);
ByteVec encode(ByteView data);
}  // namespace dovel_filters::ascii_hex

namespace dovel_filters::ascii85 {
StageResult decode(ByteView data, std::uint64_t limit);
ByteVec encode(ByteView data);
}  // namespace dovel_filters::ascii85
