// Flate: raw inflation under an output limit and zlib compression.
#pragma once

#include "filters/filter.h"

namespace dovel_filters::flate {

// Inflates raw deflate data (no zlib header). Output beyond `limit` fails with
// `Limit` and no partial output; damaged data fails with `Corrupt` keeping
// everything inflated before the damage. Bytes after the end of the deflate
// stream are ignored. The buffer never grows past limit + 1 bytes.
StageResult inflate_raw(ByteView data, std::uint64_t limit);

// A zlib stream (RFC 1950) at level 6, 15-bit window, memory level 8.
ByteVec encode(ByteView data);

}  // namespace dovel_filters::flate
