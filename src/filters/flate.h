// Flate: raw inflation under an output limit and zlib compression.
#pragma once

#include <optional>

#include "filters/filter.h"

namespace dovel_filters::flate {

// Inflates raw deflate data (no zlib header). Output beyond `limit` fails with
// `Limit` and no partial output; damaged data fails with `Corrupt` keeping
// everything inflated before the damage. Bytes after the end of the deflate
// stream are ignored. The buffer never grows past limit + 1 bytes.
StageResult inflate_raw(ByteView data, std::uint64_t limit);

// Inflates a zlib stream (`data` from its two-byte header, which the caller
// has checked) in one pass when its output fits in `limit` bytes and in the
// one-pass room (1 MiB), and the Adler-32 after the deflate data matches that
// output: then `inflate_raw` of the data past the header gives the same bytes,
// whole. Nothing otherwise (damage, a checksum that is missing or differs,
// more output than that), and the caller reads the stream as before.
std::optional<ByteVec> inflate_checked(ByteView data, std::uint64_t limit);

// A zlib stream (RFC 1950) at level 6, 15-bit window, memory level 8.
ByteVec encode(ByteView data);

}  // namespace dovel_filters::flate
