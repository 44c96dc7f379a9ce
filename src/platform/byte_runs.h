// Passing over a run of one repeated byte (padding of spaces or zeros, a
// blanked region) in a byte buffer. The readers' white-space skips and
// repair scans all meet such runs; a run of a megabyte passed a word at a
// time costs them more than the rest of the file. Here the first bytes are
// taken a word at a time, and a run that goes on is then compared with the
// part of itself already known, in chunks that double up to a bound (and
// halve again where one differs, so that the run's end is found within a
// few words): each comparison runs at the speed of `memcmp` and never reads
// past the buffer.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dovel_platform::byte_runs {

// Bytes a run is compared in at most, once it has gone on that long.
inline constexpr std::size_t kChunkLimit = 64 * 1024;
// Bytes passed a word at a time before the run is compared in chunks.
inline constexpr std::size_t kWordBytes = 64;

// `past_repeats` past its first words: [start, p) holds only `d[start]`
// and `p < n`. Kept out of line: few runs go on this long.
[[gnu::noinline]] inline std::size_t past_long_run(const std::uint8_t* d, std::size_t n, std::size_t start,
                                                   std::size_t p) {
    const std::uint8_t b = d[start];
    std::size_t limit = kChunkLimit;
    while (p < n) {
        const std::size_t chunk = std::min({p - start, n - p, limit});
        if (std::memcmp(d + p, d + start, chunk) == 0) {
            p += chunk;
        } else if (chunk > kWordBytes) {
            limit = chunk / 2;
        } else {
            break;
        }
    }
    while (p < n && d[p] == b) ++p;
    return p;
}

// The first index at or after `p + 1` whose byte differs from `d[p]` (or
// `n`). `p < n`. A short run costs a word's compare.
inline std::size_t past_repeats(const std::uint8_t* d, std::size_t n, std::size_t p) {
    const std::uint8_t b = d[p];
    const std::size_t start = p++;
    const std::uint64_t run = b * 0x0101010101010101ULL;
    std::uint64_t word;
    while (n - p >= 8) {
        std::memcpy(&word, d + p, 8);
        if (word != run) {
            // The first differing byte of the word ends the run.
            const std::uint64_t differs = word ^ run;
            if constexpr (std::endian::native == std::endian::little) {
                return p + static_cast<std::size_t>(std::countr_zero(differs) / 8);
            } else {
                return p + static_cast<std::size_t>(std::countl_zero(differs) / 8);
            }
        }
        p += 8;
        if (p - start > kWordBytes && p < n) return past_long_run(d, n, start, p);
    }
    while (p < n && d[p] == b) ++p;
    return p;
}

}  // namespace dovel_platform::byte_runs
