/*
 * Samples images bilinearly into columns of four RGBA pixels, and tints painted pixels. Two texels
 * per axis are fetched through the extend rule, the weights come from the unextended position, and
 * the blend runs in integer lanes. The general painter asks for fresh positions per column; the
 * plain one fixes its rows and y weights at construction, then steps x and carries it in d_ from
 * call to call.
 */
#include "sprent/cpu/fine/lowp/image.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sprent_cpu::fine::lowp::image {

namespace enc = sprent_common::encode;
using common::image::texel_index;

namespace {

// The four channels of a pixel in four 16-bit lanes, and back.
constexpr std::uint64_t kLanes = 0x00FF00FF00FF00FFull;
// The shifts part the bytes: 0x44332211 becomes 0x0044003300220011, leaving eight spare bits above
// each channel for the products.
inline std::uint64_t spread(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    std::uint64_t x = v;
    x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
    return (x | (x << 8)) & kLanes;
}
// Expects lanes of at most 255, as the final mask in lerp leaves them; higher bits would run into
// the neighbouring channel.
inline void gather(std::uint64_t x, std::uint8_t* out) {
    x = (x | (x >> 8)) & 0x0000FFFF0000FFFFull;
    const auto v = std::uint32_t(x | (x >> 16));
    std::memcpy(out, &v, 4);
}
// (a·(255 − w) + b·w + 255) >> 8 in every lane; no lane can carry into the
// next (at most 65,280 before the shift).
inline std::uint64_t lerp(std::uint64_t a, std::uint64_t b, std::uint64_t w) {
    // kLanes is both the 255 added in each lane and the mask that drops bits shifted in from the
    // lane above. With a = 10, b = 20, w = 128 a lane holds 1270 + 2560 + 255 = 4085, giving 15.
    return ((a * (255 - w) + b * w + kLanes) >> 8) & kLanes;
}

[[gnu::always_inline]] inline void blend4(std::uint8_t* out, const std::uint8_t* tl, const std::uint8_t* tr, const std::uint8_t* bl,
                                         const std::uint8_t* br, std::uint16_t wx, std::uint16_t wy) {
    // Each lerp cuts back to eight bits, so blending y before x could change bytes; the SSE2 path
    // keeps this order too.
    const std::uint64_t top = lerp(spread(tl), spread(tr), wx);
    const std::uint64_t bottom = lerp(spread(bl), spread(br), wx);
    gather(lerp(top, bottom, wy), out);
}

}  // namespace

// For v = 3.25 the fraction of 3.75 is 0.75, so s = 191.75 and the weight is 191; at a texel
// centre such as 2.5 it is 0.
std::uint16_t weight(float v) {
    const float f = (v + 0.5f) - std::floor(v + 0.5f);
    const float s = f * 255.0f + 0.5f;
    // An infinite or NaN position makes s NaN, which fails this test and gives 0 instead of an
    // undefined conversion. The cap below holds the weight within 255, as 255 − w in lerp needs.
    if (!(s > 0)) return 0;
    return std::uint16_t(std::min(s, 255.0f));
}

void BilinearImagePainter::paint_u8(std::span<std::uint8_t> dest) {
    std::array<float, 4> xs, ys;
    for (std::size_t c = 0; c + 16 <= dest.size(); c += 16) {
        d_.column(xs, ys);
        for (std::size_t k = 0; k < 4; ++k) {
            // Both neighbours pass through the extend rule separately, so at an image edge they
            // need not be adjacent texels.
            const std::uint32_t i0 = texel_index(d_.extend_x(xs[k] - 0.5f));
            const std::uint32_t i1 = texel_index(d_.extend_x(xs[k] + 0.5f));
            const std::uint32_t j0 = texel_index(d_.extend_y(ys[k] - 0.5f));
            const std::uint32_t j1 = texel_index(d_.extend_y(ys[k] + 0.5f));
            blend4(&dest[c + 4 * k], d_.texel(i0, j0), d_.texel(i1, j0), d_.texel(i0, j1), d_.texel(i1, j1),
                   weight(xs[k]), weight(ys[k]));
        }
    }
}

PlainBilinearImagePainter::PlainBilinearImagePainter(const enc::EncodedImage& image,
                                                     const sprent_common::pixmap::Pixmap& pm, double start_x,
                                                     double start_y)
    : d_(image, pm, start_x, start_y) {
    // A step along the run changes x alone, which lets these rows and weights hold for every later
    // column.
    for (std::size_t k = 0; k < 4; ++k) {
        top_[k] = texel_index(d_.extend_y(d_.ys[k] - 0.5f));
        bottom_[k] = texel_index(d_.extend_y(d_.ys[k] + 0.5f));
        wy_[k] = weight(d_.ys[k]);
    }
}

#if defined(__SSE2__)
namespace {

// Four texels of one column, one per row, as four pixels of 16-bit lanes
// (rows 0 and 1, rows 2 and 3).
struct ColumnTexels {
    __m128i lo, hi;
};
inline ColumnTexels column_texels(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* c,
                                  const std::uint8_t* d) {
    std::uint32_t v[4];
    std::memcpy(&v[0], a, 4), std::memcpy(&v[1], b, 4), std::memcpy(&v[2], c, 4), std::memcpy(&v[3], d, 4);
    const __m128i p = _mm_setr_epi32(int(v[0]), int(v[1]), int(v[2]), int(v[3]));
    const __m128i z = _mm_setzero_si128();
    return {_mm_unpacklo_epi8(p, z), _mm_unpackhi_epi8(p, z)};
}
// lerp() of the 64-bit lanes in 16-bit lanes: (a·(255 − w) + b·w + 255) >> 8,
// at most 65,280 before the shift, so the low 16 bits of each product are
// the product.
inline __m128i lerp16(__m128i a, __m128i b, __m128i w) {
    const __m128i k255 = _mm_set1_epi16(255);
    // Products above 32,767 look negative as signed lanes, yet their low 16 bits are right; the
    // shift below must be the logical one, or the sign bit would smear into the result.
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, _mm_sub_epi16(k255, w)), _mm_mullo_epi16(b, w)), k255);
    return _mm_srli_epi16(sum, 8);
}

}  // namespace
#endif

void PlainBilinearImagePainter::paint_u8(std::span<std::uint8_t> dest) {
    if (d_.same_columns()) {
        // The four rows stand at one x (no shear): the two texel columns and
        // their weight serve every row.
#if defined(__SSE2__)
        // blend4 for the four rows at once, the same integer steps in 16-bit
        // lanes.
        const __m128i wy_lo = _mm_setr_epi16(short(wy_[0]), short(wy_[0]), short(wy_[0]), short(wy_[0]),
                                             short(wy_[1]), short(wy_[1]), short(wy_[1]), short(wy_[1]));
        const __m128i wy_hi = _mm_setr_epi16(short(wy_[2]), short(wy_[2]), short(wy_[2]), short(wy_[2]),
                                             short(wy_[3]), short(wy_[3]), short(wy_[3]), short(wy_[3]));
        for (std::size_t c = 0; c + 16 <= dest.size(); c += 16) {
            const float x = d_.xs[0];
            const std::uint32_t i0 = texel_index(d_.extend_x(x - 0.5f));
            const std::uint32_t i1 = texel_index(d_.extend_x(x + 0.5f));
            const __m128i wx = _mm_set1_epi16(short(weight(x)));
            const ColumnTexels tl = column_texels(d_.texel(i0, top_[0]), d_.texel(i0, top_[1]), d_.texel(i0, top_[2]),
                                                  d_.texel(i0, top_[3]));
            const ColumnTexels tr = column_texels(d_.texel(i1, top_[0]), d_.texel(i1, top_[1]), d_.texel(i1, top_[2]),
                                                  d_.texel(i1, top_[3]));
            const ColumnTexels bl = column_texels(d_.texel(i0, bottom_[0]), d_.texel(i0, bottom_[1]),
                                                  d_.texel(i0, bottom_[2]), d_.texel(i0, bottom_[3]));
            const ColumnTexels br = column_texels(d_.texel(i1, bottom_[0]), d_.texel(i1, bottom_[1]),
                                                  d_.texel(i1, bottom_[2]), d_.texel(i1, bottom_[3]));
            const __m128i lo = lerp16(lerp16(tl.lo, tr.lo, wx), lerp16(bl.lo, br.lo, wx), wy_lo);
            const __m128i hi = lerp16(lerp16(tl.hi, tr.hi, wx), lerp16(bl.hi, br.hi, wx), wy_hi);
            // Lanes are at most 255 here, so the pack never saturates; lo first keeps rows 0 to 3
            // in memory order, and dest may be unaligned.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(&dest[c]), _mm_packus_epi16(lo, hi));
            d_.xs[0] += d_.step;
        }
        // The loop advanced row 0 only; copying it keeps the rows equal for the next call, which
        // continues at the following column.
        d_.xs[1] = d_.xs[2] = d_.xs[3] = d_.xs[0];
        return;
#endif
        for (std::size_t c = 0; c + 16 <= dest.size(); c += 16) {
            const float x = d_.xs[0];
            const std::uint32_t i0 = texel_index(d_.extend_x(x - 0.5f));
            const std::uint32_t i1 = texel_index(d_.extend_x(x + 0.5f));
            const std::uint16_t wx = weight(x);
            for (std::size_t k = 0; k < 4; ++k)
                blend4(&dest[c + 4 * k], d_.texel(i0, top_[k]), d_.texel(i1, top_[k]), d_.texel(i0, bottom_[k]),
                       d_.texel(i1, bottom_[k]), wx, wy_[k]);
            d_.xs[0] += d_.step;
        }
        d_.xs[1] = d_.xs[2] = d_.xs[3] = d_.xs[0];
        return;
    }
    // Here the rows may differ in x, so texel columns and weight are found per pixel; the cached
    // texel rows still hold.
    for (std::size_t c = 0; c + 16 <= dest.size(); c += 16) {
        for (std::size_t k = 0; k < 4; ++k) {
            const float x = d_.xs[k];
            const std::uint32_t i0 = texel_index(d_.extend_x(x - 0.5f));
            const std::uint32_t i1 = texel_index(d_.extend_x(x + 0.5f));
            blend4(&dest[c + 4 * k], d_.texel(i0, top_[k]), d_.texel(i1, top_[k]), d_.texel(i0, bottom_[k]),
                   d_.texel(i1, bottom_[k]), weight(x), wy_[k]);
            d_.xs[k] += d_.step;
        }
    }
}

void apply_tint(std::span<std::uint8_t> dest, const enc::ImageTint& tint) {
    if (tint.mode == enc::kTintNone) return;
    const auto t = sprent_common::paint::PremulColor::from_alpha_color(tint.color).premul_u8;
    // Channel 0 is the low byte of the packed tint, matching the R, G, B, A order of the pixels.
    const std::uint16_t tc[4] = {std::uint16_t(t & 0xFF), std::uint16_t((t >> 8) & 0xFF),
                                 std::uint16_t((t >> 16) & 0xFF), std::uint16_t(t >> 24)};
    for (std::size_t p = 0; p + 4 <= dest.size(); p += 4) {
        const std::uint16_t a = dest[p + 3];
        for (std::size_t ch = 0; ch < 4; ++ch) {
            const std::uint16_t v = tint.mode == enc::kTintMultiply ? dest[p + ch] : a;
            // The sum is at most 255·255 + 255 = 65,280, which fits 16 bits. A tint byte of 255
            // keeps v; v = 128 with 100 gives 13,055 >> 8 = 50.
            dest[p + ch] = std::uint8_t(std::uint16_t(v * tc[ch] + 255) >> 8);
        }
    }
}

}  // namespace sprent_cpu::fine::lowp::image
