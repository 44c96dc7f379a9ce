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

// A zlib stream (RFC 1950) at level 6, 15-bit window, memory level 8.
// Inputs up to kShortInput are coded by zlib at level 6 with tables sized
// for them (a 2 KiB history holding every distance such an input has, one
// block for the whole input) under the header of the 32 KiB window: a
// few KiB of tables cleared, where a full-size compressor clears 128 KiB
// or more at every call and first touches its memory.
inline constexpr std::size_t kShortInput = 1024;
ByteVec encode(ByteView data);

// Calls of encode on this thread that made a full-size compressor's tables
// (at most one a thread; none while only short inputs are coded).
std::uint64_t full_compressors_made();

// A zlib stream as short as the compressor makes it: libdeflate at its
// strongest level (12); inputs above `kStrongestWhole` through zlib at
// level 9 in pieces. Never fails.
inline constexpr std::size_t kStrongestWhole = 64u << 20;
ByteVec encode_strongest(ByteView data);
// The same, or, unless `strongest`, libdeflate at level 9: a little longer
// output in a fraction of the time.
ByteVec encode_strong(ByteView data, bool strongest);
// The shorter of libdeflate's and zlib's output at level 9, both quick (on
// long runs of repeated samples or text zlib's lazy matching is often the
// shorter). Never fails.
ByteVec encode_level9_shorter(ByteView data);
// zlib's level 9 alone (15-bit window, memory level 8), the thread's
// compressor reused from one call to the next; inputs above
// `kStrongestWhole` at memory level 9 in pieces. Never fails.
ByteVec encode_zlib_level9(ByteView data);
// The same compressor with its lazy matching cut short (a match of 4 bytes
// or more is taken as found, 128 candidates searched): at about
// libdeflate's level-9 speed, and on some poorly compressible rasters
// shorter. Never fails.
ByteVec encode_zlib_quick(ByteView data);

// The data of a complete zlib stream (RFC 1950) whose header, deflate data
// and Adler-32 all check, of at most `limit` bytes; bytes after its end are
// ignored. None for anything else: no zlib header, a preset dictionary,
// damaged or truncated data, a wrong checksum, more output than the limit.
std::optional<ByteVec> inflate_zlib_exact(ByteView data, std::uint64_t limit);
// The same inflated into the calling thread's buffer: valid until the
// thread's next call of either.
std::optional<ByteView> inflate_zlib_exact_view(ByteView data, std::uint64_t limit);
// Lets go of the thread's buffer if a long stream grew it past 8 MiB.
void trim_inflate_view();
// Decompression passes the two have made on the calling thread, for tests.
std::uint64_t exact_inflate_passes();

}  // namespace dovel_filters::flate
