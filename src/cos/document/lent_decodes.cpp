#include "cos/document/lent_decodes.h"

#include <emmintrin.h>

#include <utility>

namespace dovel_cos::document {

namespace {
thread_local LendDecodes* current_lender = nullptr;

constexpr std::uint32_t kAdlerBase = 65521;
// The most bytes whose sums stay within 32 bits before the modulo (a
// multiple of 16).
constexpr std::size_t kAdlerRun = 5552;

std::uint32_t lanes(__m128i v) {
    alignas(16) std::uint32_t l[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(l), v);
    return l[0] + l[1] + l[2] + l[3];
}

// The Adler-32 of `bytes`, sixteen at a time: over a run of n bytes from
// sums (a, b), a gains the bytes' sum and b gains n * a plus each byte
// times its distance from the run's end.
std::uint32_t adler32_of(std::span<const std::uint8_t> bytes) {
    std::uint64_t a = 1, b = 0;
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    const __m128i zero = _mm_setzero_si128();
    const __m128i high = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i low = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    while (left >= 16) {
        const std::size_t run = std::min(left, kAdlerRun) & ~std::size_t{15};
        __m128i sums = zero, earlier = zero, weighted = zero;
        for (std::size_t i = 0; i < run; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            earlier = _mm_add_epi32(earlier, sums);
            sums = _mm_add_epi32(sums, _mm_sad_epu8(v, zero));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), high));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), low));
        }
        b += run * a + 16 * std::uint64_t{lanes(earlier)} + lanes(weighted);
        a += lanes(sums);
        a %= kAdlerBase;
        b %= kAdlerBase;
        p += run;
        left -= run;
    }
    for (; left > 0; --left) {
        a += *p++;
        b += a;
    }
    return static_cast<std::uint32_t>(((b % kAdlerBase) << 16) | (a % kAdlerBase));
}

}  // namespace

LendDecodes::LendDecodes(std::vector<LentDecode> lent)
    : lent_(std::move(lent)), outer_(std::exchange(current_lender, this)) {}

LendDecodes::~LendDecodes() { current_lender = outer_; }

const bytes::Buffer* LendDecodes::find(std::span<const std::uint8_t> stored) {
    if (!current_lender || stored.empty()) return nullptr;
    for (const LentDecode& l : current_lender->lent_) {
        if (l.stored.data() != stored.data() || l.stored.size() != stored.size() || !l.decoded) continue;
        return zlib_trailer_matches(stored, *l.decoded) ? &l.decoded : nullptr;
    }
    return nullptr;
}

bool zlib_trailer_matches(std::span<const std::uint8_t> stored, std::span<const std::uint8_t> decoded) {
    if (stored.size() < 6) return false;
    const unsigned cmf = stored[0], flg = stored[1];
    if ((cmf & 0x0f) != 8 || (cmf >> 4) > 7 || (flg & 0x20) != 0 || (cmf * 256 + flg) % 31 != 0) return false;
    const auto* t = stored.data() + stored.size() - 4;
    const std::uint32_t trailer = (std::uint32_t{t[0]} << 24) | (std::uint32_t{t[1]} << 16) |
                                  (std::uint32_t{t[2]} << 8) | std::uint32_t{t[3]};
    return adler32_of(decoded) == trailer;
}

}  // namespace dovel_cos::document
