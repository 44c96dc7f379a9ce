// Small helpers shared by the filter tests.
#pragma once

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

inline Stage stage(Filter f, Params p = {}) { return Stage{std::move(f), p}; }

}  // namespace dovel_filters::testing
