#include "sprent/cpu/fine/lowp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sprent/common/fault.h"
#include "sprent/cpu/fine/highp.h"

namespace sprent_cpu::fine::lowp {
namespace {

using sprent_common::internal_fault;

inline std::uint32_t d(std::uint32_t x) { return (x + 255) >> 8; }

void check_coverage(std::span<const std::uint8_t> coverage) {
    if (coverage.size() % 8 != 0) internal_fault("coverage length is not a multiple of 8");
}

// Tests over one group of eight pixels (32 bytes) or its eight coverage
// bytes: whether every step-th byte is 255 (a reduction the compiler turns
// into a few vector steps), and whole words all 0 or all 255.
bool all_full(const std::uint8_t* p, std::size_t n, std::size_t step) {
    std::uint8_t all = 255;
    for (std::size_t i = 0; i < n; i += step) all &= p[i];
    return all == 255;
}
// Eight bytes as one word: whether all are 0 or all 255 is one comparison.
std::uint64_t word_at(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}
bool group_is_clear(const std::uint8_t* px) {
    return (word_at(px) | word_at(px + 8) | word_at(px + 16) | word_at(px + 24)) == 0;
}
#if defined(__SSE2__)
// Every fourth byte from the fourth (the alpha bytes) 255, on the group's two
// halves in vector registers: their AND with the colour bytes set to 255 is
// all 255 exactly then.
inline bool alphas_opaque(const std::uint8_t* px) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 16));
    const __m128i both = _mm_or_si128(_mm_and_si128(a, b), _mm_set1_epi32(0x00FFFFFF));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(both, _mm_set1_epi8(-1))) == 0xFFFF;
}
#else
bool alphas_opaque(const std::uint8_t* px) { return all_full(px + 3, 29, 4); }
#endif
bool coverage_is_clear(const std::uint8_t* cov) { return word_at(cov) == 0; }
bool coverage_is_full(const std::uint8_t* cov) { return word_at(cov) == ~std::uint64_t{0}; }

// d(s·x) + d(b·y) style two-term forms, each product divided on its own.
inline std::uint32_t two(std::uint32_t s, std::uint32_t x, std::uint32_t b, std::uint32_t y) {
    return d(s * x) + d(b * y);
}

inline std::uint8_t compose_byte(std::uint8_t op, std::uint32_t s, std::uint32_t b, std::uint32_t sa, std::uint32_t ba) {
    std::uint32_t r = 0;
    switch (op) {
        case Clear: r = 0; break;
        case Copy: r = s; break;
        case Dest: r = b; break;
        case SrcOver: r = s + d(b * (255 - sa)); break;
        case DestOver: r = d(s * (255 - ba)) + b; break;
        case SrcIn: r = d(s * ba); break;
        case DestIn: r = d(b * sa); break;
        case SrcOut: r = d(s * (255 - ba)); break;
        case DestOut: r = d(b * (255 - sa)); break;
        case SrcAtop: r = two(s, ba, b, 255 - sa); break;
        case DestAtop: r = two(s, 255 - ba, b, sa); break;
        case Xor: r = two(s, 255 - ba, b, 255 - sa); break;
        case Plus:
        case PlusLighter: r = std::min<std::uint32_t>(s + b, 255); break;
        default: r = s + d(b * (255 - sa)); break;
    }
    return static_cast<std::uint8_t>(r);
}

// Float to byte as ⌊r·255 + 0.5⌋, the product rounded first; negative and
// NaN give 0 and the low 8 bits are kept. From 2^31 on a float is a multiple
// of 256, so its low 8 bits are 0 as well: the conversion needs only the
// signed range, and a loop of them runs in vector lanes.
std::uint8_t float_to_byte(float r) {
    const float p = r * 255.0f;
    const float v = p + 0.5f;
    const bool in = (v > 0) & (v < 2147483648.0f);
    return static_cast<std::uint8_t>(static_cast<std::int32_t>(in ? v : 0.0f) & 0xFF);
}

constexpr float kByteToFloat = 0.003921569f;

PixelGroup next_source(const BlendSource& src, std::size_t g) {
    PixelGroup out;
    if (const auto* c = std::get_if<Rgba8>(&src)) {
        for (std::size_t i = 0; i < 32; ++i) out[i] = (*c)[i % 4];
    } else {
        const auto& buf = std::get<std::span<const std::uint8_t>>(src);
        const auto chunk = buf.subspan(32 * g, 32);
        if (chunk.size() != 32) internal_fault("a source chunk is not 32 bytes");
        std::memcpy(out.data(), chunk.data(), 32);
    }
    return out;
}

std::size_t source_groups(const BlendSource& src) {
    if (std::holds_alternative<Rgba8>(src)) return static_cast<std::size_t>(-1);
    return std::get<std::span<const std::uint8_t>>(src).size() / 32;
}

// One group of the blend path: mix unless Normal, then compose.
void blend_group(std::uint8_t* dest, const PixelGroup& source, sprent_common::paint::BlendMode mode,
                 const PixelGroup* coverage) {
    PixelGroup backdrop;
    std::memcpy(backdrop.data(), dest, 32);
    const PixelGroup s = mode.mix == 0 ? source : mix(source, backdrop, mode.mix);
    const PixelGroup r = compose::compose(mode, s, backdrop, coverage);
    std::memcpy(dest, r.data(), 32);
}

}  // namespace

namespace compose {

namespace {

// One operator over a whole group, the operator fixed at compile time so the
// byte loop carries no dispatch.
template <std::uint8_t Op>
PixelGroup compose_with(const PixelGroup& src, const PixelGroup& backdrop, const PixelGroup* coverage) {
    PixelGroup out;
    for (std::size_t i = 0; i < 32; ++i) {
        const std::uint32_t sa = src[i | 3], ba = backdrop[i | 3];
        const std::uint32_t r = compose_byte(Op, src[i], backdrop[i], sa, ba);
        out[i] = static_cast<std::uint8_t>(r);
    }
    if (coverage)
        for (std::size_t i = 0; i < 32; ++i) {
            const std::uint32_t m = (*coverage)[i];
            out[i] = static_cast<std::uint8_t>((out[i] * m + std::uint32_t(backdrop[i]) * (255 - m) + 255) >> 8);
        }
    return out;
}

using ComposeFn = PixelGroup (*)(const PixelGroup&, const PixelGroup&, const PixelGroup*);

template <std::size_t... I>
constexpr std::array<ComposeFn, sizeof...(I)> compose_table(std::index_sequence<I...>) {
    return {&compose_with<static_cast<std::uint8_t>(I)>...};
}
constexpr auto kComposeFns = compose_table(std::make_index_sequence<kComposeCount>{});

}  // namespace

PixelGroup compose(sprent_common::paint::BlendMode mode, const PixelGroup& src, const PixelGroup& backdrop,
                   const PixelGroup* coverage) {
    // An operator byte past the table composes as SrcOver.
    const std::uint8_t op = mode.compose < kComposeCount ? mode.compose : std::uint8_t(SrcOver);
    return kComposeFns[op](src, backdrop, coverage);
}

}  // namespace compose

PixelGroup mix(const PixelGroup& src, const PixelGroup& backdrop, std::uint8_t m) {
    float s[32], b[32], r[32];
    for (std::size_t i = 0; i < 32; ++i) {
        s[i] = float(src[i]) * kByteToFloat;
        b[i] = float(backdrop[i]) * kByteToFloat;
    }
    for (std::size_t col = 0; col < 2; ++col) highp::blend::mix_into(s + 16 * col, b + 16 * col, m, r + 16 * col);
    PixelGroup out;
    for (std::size_t i = 0; i < 32; ++i) out[i] = float_to_byte(r[i]);
    return out;
}

namespace fill {

void alpha_composite_solid(std::span<std::uint8_t> dest, Rgba8 c) {
    const std::uint16_t inv = static_cast<std::uint16_t>(255u - c[3]);
    // One block of the colour, so that the loop over a block has no index
    // arithmetic and runs in 16-bit lanes.
    std::array<std::uint8_t, 64> block;
    for (std::size_t i = 0; i < 64; ++i) block[i] = c[i % 4];
    const std::size_t n = dest.size() / 64 * 64;
    std::uint8_t* p = dest.data();
    for (std::size_t at = 0; at < n; at += 64)
        for (std::size_t i = 0; i < 64; ++i)
            p[at + i] = static_cast<std::uint8_t>(block[i] + ((std::uint16_t(p[at + i] * inv) + 255u) >> 8));
}

namespace {

#if defined(__SSE2__)
// One group of eight pixels of a source over the backdrop: each byte becomes
// s + ((t·(255 − sa) + 255) >> 8) for its pixel's source alpha sa, in 16-bit
// lanes (the shifted sum is at most 255), the alpha spread over its pixel's
// lanes by shuffles. The last sum is taken in bytes, so that it wraps past
// 255 as the one-byte form's does.
inline void over_group_sse2(std::uint8_t* t, const std::uint8_t* s) {
    const __m128i zero = _mm_setzero_si128(), k255 = _mm_set1_epi16(255);
    const __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
    const __m128i t0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
    const __m128i t1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 16));
    const __m128i sv[4] = {_mm_unpacklo_epi8(s0, zero), _mm_unpackhi_epi8(s0, zero), _mm_unpacklo_epi8(s1, zero),
                           _mm_unpackhi_epi8(s1, zero)};
    const __m128i tv[4] = {_mm_unpacklo_epi8(t0, zero), _mm_unpackhi_epi8(t0, zero), _mm_unpacklo_epi8(t1, zero),
                           _mm_unpackhi_epi8(t1, zero)};
    __m128i r[4];
    for (int i = 0; i < 4; ++i) {
        const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(sv[i], 0xFF), 0xFF);
        const __m128i inv = _mm_sub_epi16(k255, a);
        r[i] = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(tv[i], inv), k255), 8);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t), _mm_add_epi8(s0, _mm_packus_epi16(r[0], r[1])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 16), _mm_add_epi8(s1, _mm_packus_epi16(r[2], r[3])));
}
#endif

}  // namespace

void alpha_composite(std::span<std::uint8_t> dest, std::span<const std::uint8_t> src) {
    const std::size_t n = std::min(dest.size() / 32, src.size() / 32) * 32;
    for (std::size_t g = 0; g < n; g += 32) {
        const std::uint8_t* s = src.data() + g;
        std::uint8_t* t = dest.data() + g;
        // A clear group keeps the backdrop, an opaque one replaces it.
        if (group_is_clear(s)) continue;
        if (alphas_opaque(s)) {
            std::memcpy(t, s, 32);
            continue;
        }
        // 16-bit lanes: the product and its rounding stay below 65,536.
#if defined(__SSE2__)
        over_group_sse2(t, s);
#else
        std::uint16_t inv[32];
        for (std::size_t p = 0; p < 8; ++p) {
            const auto a = static_cast<std::uint16_t>(255u - s[4 * p + 3]);
            inv[4 * p] = inv[4 * p + 1] = inv[4 * p + 2] = inv[4 * p + 3] = a;
        }
        for (std::size_t i = 0; i < 32; ++i)
            t[i] = static_cast<std::uint8_t>(s[i] + ((std::uint16_t(t[i] * inv[i]) + 255u) >> 8));
#endif
    }
}

void blend(std::span<std::uint8_t> dest, const BlendSource& src, sprent_common::paint::BlendMode mode) {
    const std::size_t groups = std::min(dest.size() / 32, source_groups(src));
    for (std::size_t g = 0; g < groups; ++g) blend_group(dest.data() + 32 * g, next_source(src, g), mode, nullptr);
}

}  // namespace fill

namespace alpha_fill {

namespace {

#if defined(__SSE2__)
// `groups` groups of eight pixels under an opaque colour: a group without
// coverage keeps its bytes, one fully covered takes the colour, and in the
// others each byte becomes (t·(255 − m) + colour·m + 255) >> 8 for its
// pixel's coverage m, the sums of the one-byte form in 16-bit lanes (none
// reaches 65,536). The coverage bytes are spread over their pixels' four
// channels by unpacking, not through memory.
void opaque_groups_sse2(std::uint8_t* dest, const std::uint8_t* coverage, std::size_t groups, Rgba8 c) {
    const __m128i zero = _mm_setzero_si128(), k255 = _mm_set1_epi16(255);
    const __m128i colour = _mm_setr_epi16(c[0], c[1], c[2], c[3], c[0], c[1], c[2], c[3]);
    const __m128i pattern = _mm_packus_epi16(colour, colour);
    for (std::size_t g = 0; g < groups; ++g) {
        const std::uint8_t* cov = coverage + 8 * g;
        std::uint8_t* t = dest + 32 * g;
        if (coverage_is_clear(cov)) continue;
        if (coverage_is_full(cov)) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t), pattern);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 16), pattern);
            continue;
        }
        const __m128i cv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cov));
        const __m128i c2 = _mm_unpacklo_epi8(cv, cv);
        const __m128i lo = _mm_unpacklo_epi16(c2, c2), hi = _mm_unpackhi_epi16(c2, c2);
        const __m128i m[4] = {_mm_unpacklo_epi8(lo, zero), _mm_unpackhi_epi8(lo, zero), _mm_unpacklo_epi8(hi, zero),
                              _mm_unpackhi_epi8(hi, zero)};
        const __m128i t0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
        const __m128i t1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 16));
        const __m128i tv[4] = {_mm_unpacklo_epi8(t0, zero), _mm_unpackhi_epi8(t0, zero), _mm_unpacklo_epi8(t1, zero),
                               _mm_unpackhi_epi8(t1, zero)};
        __m128i r[4];
        for (int i = 0; i < 4; ++i) {
            const __m128i keep = _mm_sub_epi16(k255, m[i]);
            const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(tv[i], keep), _mm_mullo_epi16(colour, m[i]));
            r[i] = _mm_srli_epi16(_mm_add_epi16(sum, k255), 8);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t), _mm_packus_epi16(r[0], r[1]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 16), _mm_packus_epi16(r[2], r[3]));
    }
}
#endif

}  // namespace

void alpha_composite_solid(std::span<std::uint8_t> dest, Rgba8 c, std::span<const std::uint8_t> coverage) {
    const std::size_t groups = std::min(dest.size() / 32, coverage.size() / 8);
#if defined(__SSE2__)
    if (c[3] == 255) return opaque_groups_sse2(dest.data(), coverage.data(), groups, c);
#endif
    std::uint32_t colour[32];
    for (std::size_t i = 0; i < 32; ++i) colour[i] = c[i % 4];
    for (std::size_t g = 0; g < groups; ++g) {
        const std::uint8_t* cov = coverage.data() + 8 * g;
        std::uint8_t* t = dest.data() + 32 * g;
        if (coverage_is_clear(cov)) continue;
        if (c[3] == 255 && coverage_is_full(cov)) {
            for (std::size_t i = 0; i < 32; ++i) t[i] = c[i % 4];
            continue;
        }
        if (c[3] == 255) {
            // An opaque colour keeps 255 − m of the backdrop (d(255·m) is m),
            // so t·keep + colour·m + 255 stays below 65,536: the same sums in
            // 16-bit lanes, twice as many to a register.
            std::uint16_t m16[32], keep16[32];
            for (std::size_t p = 0; p < 8; ++p)
                for (std::size_t ch = 0; ch < 4; ++ch) {
                    m16[4 * p + ch] = cov[p];
                    keep16[4 * p + ch] = static_cast<std::uint16_t>(255u - cov[p]);
                }
            for (std::size_t i = 0; i < 32; ++i)
                t[i] = static_cast<std::uint8_t>(
                    std::uint16_t(std::uint16_t(t[i] * keep16[i]) + std::uint16_t(colour[i] * m16[i]) + 255u) >> 8);
            continue;
        }
        std::uint32_t m[32], keep[32];
        for (std::size_t p = 0; p < 8; ++p) {
            const std::uint32_t mp = cov[p], kp = 255u - d(std::uint32_t(c[3]) * mp);
            for (std::size_t ch = 0; ch < 4; ++ch) {
                m[4 * p + ch] = mp;
                keep[4 * p + ch] = kp;
            }
        }
        for (std::size_t i = 0; i < 32; ++i)
            t[i] = static_cast<std::uint8_t>(std::min<std::uint32_t>(d(t[i] * keep[i] + colour[i] * m[i]), 255));
    }
}

void alpha_composite(std::span<std::uint8_t> dest, std::span<const std::uint8_t> src,
                     std::span<const std::uint8_t> coverage) {
    const std::size_t groups = std::min({dest.size() / 32, src.size() / 32, coverage.size() / 8});
    for (std::size_t g = 0; g < groups; ++g) {
        const std::uint8_t* s = src.data() + 32 * g;
        const std::uint8_t* c = coverage.data() + 8 * g;
        std::uint8_t* t = dest.data() + 32 * g;
        // No coverage or a clear source keeps the backdrop; full coverage of
        // an opaque source stores it.
        if (coverage_is_clear(c) || group_is_clear(s)) continue;
        if (coverage_is_full(c) && alphas_opaque(s)) {
            std::memcpy(t, s, 32);
            continue;
        }
        std::uint32_t m[32], keep[32];
        for (std::size_t p = 0; p < 8; ++p) {
            const std::uint32_t mp = c[p], kp = 255u - d(std::uint32_t(s[4 * p + 3]) * mp);
            for (std::size_t ch = 0; ch < 4; ++ch) {
                m[4 * p + ch] = mp;
                keep[4 * p + ch] = kp;
            }
        }
        for (std::size_t i = 0; i < 32; ++i)
            t[i] = static_cast<std::uint8_t>(std::min<std::uint32_t>(d(t[i] * keep[i] + s[i] * m[i]), 255));
    }
}

void blend(std::span<std::uint8_t> dest, const BlendSource& src, sprent_common::paint::BlendMode mode,
           std::span<const std::uint8_t> coverage) {
    const std::size_t groups = std::min({dest.size() / 32, source_groups(src), coverage.size() / 8});
    for (std::size_t g = 0; g < groups; ++g) {
        PixelGroup cov;
        for (std::size_t i = 0; i < 32; ++i) cov[i] = coverage[8 * g + i / 4];
        blend_group(dest.data() + 32 * g, next_source(src, g), mode, &cov);
    }
}

}  // namespace alpha_fill

void U8Kernel::copy_solid(std::span<std::uint8_t> dest, Rgba8 c) {
    for (std::size_t i = 0; i + 4 <= dest.size(); i += 4) std::memcpy(dest.data() + i, c.data(), 4);
}

void U8Kernel::alpha_composite_solid(std::span<std::uint8_t> dest, Rgba8 c,
                                     std::optional<std::span<const std::uint8_t>> coverage) {
    if (!coverage) return fill::alpha_composite_solid(dest, c);
    check_coverage(*coverage);
    alpha_fill::alpha_composite_solid(dest, c, *coverage);
}

void U8Kernel::alpha_composite_buffer(std::span<std::uint8_t> dest, std::span<const std::uint8_t> src,
                                      std::optional<std::span<const std::uint8_t>> mask) {
    if (!mask) return fill::alpha_composite(dest, src);
    check_coverage(*mask);
    alpha_fill::alpha_composite(dest, src, *mask);
}

namespace {

// The combined coverage of the eight pixels of each group through a mask
// (255 outside the canvas) and the coverage, as the general blend path
// combines them: `f(g, cov)` for each group g of `groups` from canvas
// column x, row y, skipping the groups whose coverage is all 0.
template <class F>
void each_masked_group(std::uint16_t x, std::uint16_t y, std::optional<std::span<const std::uint8_t>> coverage,
                       const sprent_common::mask::Mask& mask, std::size_t groups, F&& f) {
    std::uint16_t col = x;
    const std::size_t mw = mask.width, mh = mask.height;
    // The kept window: groups wholly inside it read its bytes directly.
    const std::size_t wc = mask.cols;
    const std::uint8_t* md = mask.data.data();
    const bool rows_inside = y >= mask.y0 && std::size_t(y - mask.y0) + 3 < mask.rows &&
                             mask.data.size() >= wc * mask.rows;
    for (std::size_t g = 0; g < groups; ++g, col = static_cast<std::uint16_t>(col + 2)) {
        std::uint32_t cov[8];
        if (rows_inside && col >= mask.x0 && std::size_t(col - mask.x0) + 1 < wc) {
            const std::uint8_t* m0 = md + std::size_t(y - mask.y0) * wc + (col - mask.x0);
            for (std::size_t k = 0; k < 8; ++k) cov[k] = m0[(k % 4) * wc + k / 4];
        } else {
            for (std::size_t k = 0; k < 8; ++k) {
                const std::uint16_t mc = static_cast<std::uint16_t>(col + k / 4);
                const std::uint16_t mr = static_cast<std::uint16_t>(y + k % 4);
                cov[k] = mc < mw && mr < mh ? mask.at(mc, mr) : 255;
            }
        }
        if (coverage) {
            const std::uint8_t* cv = coverage->data() + 8 * g;
            for (std::size_t k = 0; k < 8; ++k) cov[k] = (cv[k] * cov[k] + 255) >> 8;
        }
        std::uint32_t any = 0;
        for (std::size_t k = 0; k < 8; ++k) any |= cov[k];
        if (any == 0) continue;
        f(g, cov);
    }
}

// A solid colour composed SrcOver through a mask (and coverage), group by
// group, with the results of the general blend path: the composed byte
// s + d(b·(255 − sa)) is mixed with the backdrop by the combined coverage m
// as (r·m + b·(255 − m) + 255) >> 8, so a group whose coverage is all 0
// keeps its backdrop and is skipped.
void masked_src_over_solid(std::span<std::uint8_t> dest, std::uint16_t x, std::uint16_t y, Rgba8 c,
                           std::optional<std::span<const std::uint8_t>> coverage, const sprent_common::mask::Mask& mask,
                           std::size_t groups) {
    const std::uint16_t inv = static_cast<std::uint16_t>(255u - c[3]);
    std::uint16_t colour[32];
    for (std::size_t i = 0; i < 32; ++i) colour[i] = c[i % 4];
    each_masked_group(x, y, coverage, mask, groups, [&](std::size_t g, const std::uint32_t* cov) {
        // 16-bit lanes: r·m + b·(255 − m) + 255 is at most 65,280.
        std::uint16_t m16[32];
        for (std::size_t p = 0; p < 8; ++p) {
            const auto m = static_cast<std::uint16_t>(cov[p]);
            m16[4 * p] = m16[4 * p + 1] = m16[4 * p + 2] = m16[4 * p + 3] = m;
        }
        std::uint8_t* t = dest.data() + 32 * g;
        for (std::size_t i = 0; i < 32; ++i) {
            const std::uint16_t b = t[i], m = m16[i];
            const std::uint16_t r = std::uint8_t(colour[i] + ((std::uint16_t(b * inv) + 255u) >> 8));
            t[i] = static_cast<std::uint8_t>(std::uint16_t(r * m + b * std::uint16_t(255 - m) + 255u) >> 8);
        }
    });
}

// Pixels of a buffer composed SrcOver through a mask (and coverage), with
// the results of the general blend path as for a solid colour, each pixel
// keeping 255 − its own alpha of the backdrop; a group whose coverage is
// all 0 keeps its backdrop and is skipped.
void masked_src_over_buffer(std::span<std::uint8_t> dest, std::uint16_t x, std::uint16_t y,
                            std::span<const std::uint8_t> src, std::optional<std::span<const std::uint8_t>> coverage,
                            const sprent_common::mask::Mask& mask, std::size_t groups) {
    each_masked_group(x, y, coverage, mask, groups, [&](std::size_t g, const std::uint32_t* cov) {
        const std::uint8_t* s = src.data() + 32 * g;
        std::uint16_t m16[32], inv[32];
        for (std::size_t p = 0; p < 8; ++p) {
            const auto m = static_cast<std::uint16_t>(cov[p]);
            const auto a = static_cast<std::uint16_t>(255u - s[4 * p + 3]);
            m16[4 * p] = m16[4 * p + 1] = m16[4 * p + 2] = m16[4 * p + 3] = m;
            inv[4 * p] = inv[4 * p + 1] = inv[4 * p + 2] = inv[4 * p + 3] = a;
        }
        std::uint8_t* t = dest.data() + 32 * g;
        for (std::size_t i = 0; i < 32; ++i) {
            const std::uint16_t b = t[i], m = m16[i];
            const std::uint16_t r = std::uint8_t(s[i] + ((std::uint16_t(b * inv[i]) + 255u) >> 8));
            t[i] = static_cast<std::uint8_t>(std::uint16_t(r * m + b * std::uint16_t(255 - m) + 255u) >> 8);
        }
    });
}

}  // namespace

void U8Kernel::blend(std::span<std::uint8_t> dest, std::uint16_t x, std::uint16_t y, const BlendSource& src,
                     sprent_common::paint::BlendMode mode, std::optional<std::span<const std::uint8_t>> coverage,
                     const sprent_common::mask::Mask* mask) {
    if (coverage) check_coverage(*coverage);
    if (!coverage && !mask) return fill::blend(dest, src, mode);
    std::size_t groups = std::min(dest.size() / 32, source_groups(src));
    if (coverage) groups = std::min(groups, coverage->size() / 8);
    const auto* solid = std::get_if<Rgba8>(&src);
    if (solid && mask && mode.mix == 0 && mode.compose == SrcOver)
        return masked_src_over_solid(dest, x, y, *solid, coverage, *mask, groups);
    if (!solid && mask && mode.mix == 0 && mode.compose == SrcOver)
        return masked_src_over_buffer(dest, x, y, std::get<std::span<const std::uint8_t>>(src), coverage, *mask,
                                      groups);
    // The mask sampler walks two canvas columns per group, 16-bit.
    std::uint16_t col = x;
    for (std::size_t g = 0; g < groups; ++g) {
        PixelGroup cov;
        for (std::size_t k = 0; k < 8; ++k) {
            std::uint32_t c = coverage ? (*coverage)[8 * g + k] : 255;
            if (mask) {
                const std::uint16_t mc = static_cast<std::uint16_t>(col + k / 4);
                const std::uint16_t mr = static_cast<std::uint16_t>(y + k % 4);
                const std::uint32_t m = mc < mask->width && mr < mask->height ? mask->at(mc, mr) : 255;
                c = coverage ? (c * m + 255) >> 8 : m;
            }
            for (std::size_t ch = 0; ch < 4; ++ch) cov[4 * k + ch] = static_cast<std::uint8_t>(c);
        }
        col = static_cast<std::uint16_t>(col + 2);
        blend_group(dest.data() + 32 * g, next_source(src, g), mode, &cov);
    }
}

void U8Kernel::apply_opacity(std::span<std::uint8_t> tile, float opacity) {
    if (opacity == 1.0f) return;
    const float o = std::isnan(opacity) ? 0.0f : std::clamp(opacity, 0.0f, 1.0f);
    const std::uint32_t q = static_cast<std::uint32_t>(o * 255.0f + 0.5f);
    for (auto& v : tile) v = static_cast<std::uint8_t>(d(std::uint32_t(v) * q));
}

namespace {

// `f(k, m)` for each byte k of the first `bytes` of a tile buffer at wide
// tile (tx, ty), m the mask value at its pixel's canvas position (0 outside
// the mask).
template <class F>
void each_masked_byte(std::size_t bytes, std::uint16_t tx, std::uint16_t ty, const sprent_common::mask::Mask& mask,
                      F&& f) {
    const std::size_t columns = bytes / 16;
    for (std::size_t j = 0; j < columns; ++j) {
        const std::uint32_t cx = 256u * tx + std::uint32_t(j);
        for (std::size_t r = 0; r < 4; ++r) {
            const std::uint32_t cy = 4u * ty + std::uint32_t(r);
            const std::uint32_t m = cx < mask.width && cy < mask.height ? mask.at(cx, cy) : 0;
            for (std::size_t ch = 0; ch < 4; ++ch) f(16 * j + 4 * r + ch, m);
        }
    }
}

// b + (t − b)·f / 255, rounded to nearest, for f in 0 … 255.
inline std::uint8_t towards(std::uint8_t b, std::uint8_t t, std::uint32_t f) {
    const int p = (int(t) - int(b)) * int(f);
    return static_cast<std::uint8_t>(int(b) + (p >= 0 ? (p + 127) / 255 : -((127 - p) / 255)));
}

}  // namespace

void U8Kernel::apply_mask(std::span<std::uint8_t> tile, std::uint16_t tx, std::uint16_t ty,
                          const sprent_common::mask::Mask& mask) {
    each_masked_byte(tile.size(), tx, ty, mask, [&](std::size_t k, std::uint32_t m) {
        tile[k] = static_cast<std::uint8_t>(d(std::uint32_t(tile[k]) * m));
    });
}

void U8Kernel::fade_by_opacity(std::span<std::uint8_t> top, std::span<const std::uint8_t> below, float opacity) {
    if (opacity == 1.0f) return;
    const float o = std::isnan(opacity) ? 0.0f : std::clamp(opacity, 0.0f, 1.0f);
    const auto q = static_cast<std::uint32_t>(o * 255.0f + 0.5f);
    for (std::size_t i = 0; i < top.size() && i < below.size(); ++i) top[i] = towards(below[i], top[i], q);
}

void U8Kernel::fade_by_mask(std::span<std::uint8_t> top, std::span<const std::uint8_t> below, std::uint16_t tx,
                            std::uint16_t ty, const sprent_common::mask::Mask& mask) {
    each_masked_byte(std::min(top.size(), below.size()), tx, ty, mask,
                     [&](std::size_t k, std::uint32_t m) { top[k] = towards(below[k], top[k], m); });
}

namespace {

#if defined(__SSE2__)
// The 4 × 4 pixels of four vectors (each four pixels of one column, or of
// one row) turned so that each holds a row (or a column).
inline void transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
    const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
    const __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(t0, t1);
    b = _mm_unpackhi_epi64(t0, t1);
    c = _mm_unpacklo_epi64(t2, t3);
    d = _mm_unpackhi_epi64(t2, t3);
}
#endif

// Copies between a tile buffer and a region, in either direction.
template <bool ToRegion>
void transpose(std::uint8_t* tile, region::Region& r) {
    if (r.width == 256 && r.height == 4) {
        for (std::size_t k = 0; k < 4; ++k)
            if (r.areas[k].size() != 1024) internal_fault("assertion failed: full region rows hold 1024 bytes");
    }
    std::size_t done = 0;  // columns copied for all four rows
#if defined(__SSE2__)
    // Four rows of one length: four columns at a time, as a 4 × 4 block of
    // pixels turned in vector registers.
    const std::size_t bytes = r.areas[0].size();
    if (bytes >= 16 && r.areas[1].size() == bytes && r.areas[2].size() == bytes && r.areas[3].size() == bytes) {
        const std::size_t n = std::min<std::size_t>(bytes / 4, 256);
        std::uint8_t* rows[4] = {r.areas[0].data(), r.areas[1].data(), r.areas[2].data(), r.areas[3].data()};
        for (; done + 4 <= n; done += 4) {
            std::uint8_t* cols = tile + 16 * done;
            if constexpr (ToRegion) {
                __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cols));
                __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cols + 16));
                __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cols + 32));
                __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cols + 48));
                transpose4(a, b, c, d);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[0] + 4 * done), a);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[1] + 4 * done), b);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[2] + 4 * done), c);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[3] + 4 * done), d);
            } else {
                __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[0] + 4 * done));
                __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[1] + 4 * done));
                __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2] + 4 * done));
                __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[3] + 4 * done));
                transpose4(a, b, c, d);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(cols), a);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(cols + 16), b);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(cols + 32), c);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(cols + 48), d);
            }
        }
    }
#endif
    for (std::size_t k = 0; k < 4; ++k) {
        auto row = r.areas[k];
        if (row.size() < 4) continue;
        const std::size_t n = std::min<std::size_t>(row.size() / 4, 256);
        for (std::size_t j = done; j < n; ++j) {
            if constexpr (ToRegion)
                std::memcpy(row.data() + 4 * j, tile + 16 * j + 4 * k, 4);
            else
                std::memcpy(tile + 16 * j + 4 * k, row.data() + 4 * j, 4);
        }
    }
}

}  // namespace

void U8Kernel::pack(std::span<const std::uint8_t, kTileBytes> tile, region::Region& r) {
    transpose<true>(const_cast<std::uint8_t*>(tile.data()), r);
}

void U8Kernel::unpack(std::span<std::uint8_t, kTileBytes> tile, region::Region& r) { transpose<false>(tile.data(), r); }

}  // namespace sprent_cpu::fine::lowp
