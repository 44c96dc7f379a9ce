// Small helpers shared by the filter tests.
#pragma once

#include <zlib.h>

#include <string>
#include <string_view>

#include "filters/filter.h"

namespace dovel_filters::testing {

inline ByteVec bytes(std::string_view s) { return ByteVec(s.begin(), s.end()); }
inline std::string text(const ByteVec& v) { return std::string(v.begin(), v.end()); }

// Deterministic pseudo-random bytes (xorshift), `alphabet` distinct values.
inline ByteVec random_bytes(std::size_t n, std::uint64_t seed, unsigned alphabet = 256) {
    ByteVec out(n);
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<std::uint8_t>((x >> 24) % alphabet);
    }
    return out;
}

// `plain` deflated without the zlib header at `level`, ended with `flush`,
// into at most `room` bytes.
inline ByteVec raw_deflate_with(const ByteVec& plain, int level, int flush, std::size_t room) {
    ByteVec out(room);
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    z.next_in = const_cast<Bytef*>(plain.data());
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, flush);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// `copies` × 4 MiB of zero bytes deflated: one non-final block sequence
// repeated, then an empty final block; with `zlib_header`, behind the two
// zlib header bytes (the decoder never checks the checksum).
inline ByteVec zeros_deflated(int copies, bool zlib_header = true) {
    static const ByteVec body = raw_deflate_with(ByteVec(4 << 20, 0), 9, Z_SYNC_FLUSH, 1 << 20);
    ByteVec out;
    if (zlib_header) out = {0x78, 0xDA};
    for (int i = 0; i < copies; ++i) out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), {0x03, 0x00});
    return out;
}

// `plain` deflated without the zlib header, as `inflate_raw` reads it.
inline ByteVec raw_deflate(const ByteVec& plain) {
    return raw_deflate_with(plain, 6, Z_FINISH, compressBound(static_cast<uLong>(plain.size())) + 64);
}

inline Stage stage(Filter f, Params p = {}) { return Stage{std::move(f), p}; }

}  // namespace dovel_filters::testing
