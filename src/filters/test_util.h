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

// `copies` × 4 MiB of zero bytes deflated: one non-final block sequence
// repeated, then an empty final block; with `zlib_header`, behind the two
// zlib header bytes (the decoder never checks the checksum).
inline ByteVec zeros_deflated(int copies, bool zlib_header = true) {
    static const ByteVec body = [] {
        const ByteVec zeros(4 << 20, 0);
        ByteVec out(1 << 20);
        z_stream z{};
        deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        z.next_in = const_cast<Bytef*>(zeros.data());
        z.avail_in = static_cast<uInt>(zeros.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_SYNC_FLUSH);
        out.resize(out.size() - z.avail_out);
        deflateEnd(&z);
        return out;
    }();
    ByteVec out;
    if (zlib_header) out = {0x78, 0xDA};
    for (int i = 0; i < copies; ++i) out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), {0x03, 0x00});
    return out;
}

// `plain` deflated without the zlib header, as `inflate_raw` reads it.
inline ByteVec raw_deflate(const ByteVec& plain) {
    ByteVec out(compressBound(static_cast<uLong>(plain.size())) + 64);
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    z.next_in = const_cast<Bytef*>(plain.data());
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

inline Stage stage(Filter f, Params p = {}) { return Stage{std::move(f), p}; }

}  // namespace dovel_filters::testing
