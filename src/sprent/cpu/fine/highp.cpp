/*
 * Mixes a column of four premultiplied float pixels with its backdrop and returns premultiplied
 * pixels with the mixed colour and the source's own alpha. The entry points copy the source for
 * Normal and for unknown modes and send the rest through one routine, which turns pixels into
 * channels, divides by alpha, applies the mode, weights by the backdrop's alpha and turns the
 * channels back. Separable modes run float by float, the others on four lanes at once. The lane
 * type has an SSE2 and a plain form with the same operations, so the code after it is shared.
 */
#include "sprent/cpu/fine/highp.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace sprent_cpu::fine::highp::blend {
namespace {


// One channel of one pixel, not premultiplied, both values in 0 … 1. The backdrop comes first, and
// the order matters in modes such as Overlay and ColorBurn.
float separable(std::uint8_t m, float cb, float cs) {
    switch (m) {
        case Multiply:
            return cb * cs;
        case Screen:
            return cb + cs - cb * cs;
        case Overlay:
            // Hard light with the two colours swapped. Both branches give cs at cb = 0.5, so there
            // is no jump: 2 * 0.5 * cs on this side, 0 + cs − 0 on the other.
            if (cb <= 0.5f) return 2 * cb * cs;
            return (2 * cb - 1) + cs - (2 * cb - 1) * cs;
        case Darken:
            return std::min(cb, cs);
        case Lighten:
            return std::max(cb, cs);
        case ColorDodge:
            // Tested before cs, so black stays black even under a white source. The next test
            // keeps 1 − cs from being a zero divisor. For cb = 0.25 and cs = 0.5 the quotient is
            // 0.5.
            if (cb == 0) return 0;
            if (cs == 1) return 1;
            return std::min(1.0f, cb / (1 - cs));
        case ColorBurn:
            // The mirror image of dodge: a white backdrop wins over a black source, then cs = 0 is
            // kept out of the division. For cb = 0.75 and cs = 0.5 this gives 1 − 0.25 / 0.5 =
            // 0.5.
            if (cb == 1) return 1;
            if (cs == 0) return 0;
            return 1 - std::min(1.0f, (1 - cb) / cs);
        case HardLight:
            if (cs <= 0.5f) return cb * (2 * cs);
            return cb + (2 * cs - 1) - (2 * cs - 1) * cb;
        case SoftLight: {
            if (cs <= 0.5f) return cb - (1 - 2 * cs) * cb * (1 - cb);
            // The two curves meet at cb = 0.25, where both give 0.5.
            const float d = cb <= 0.25f ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(cb);
            return cb + (2 * cs - 1) * (d - cb);
        }
        case Difference:
            return cs <= cb ? cb - cs : cs - cb;
        case Exclusion:
            return cb + cs - 2 * cb * cs;
        default:
            return cs;
    }
}

// Four lanes of floats with the operations the non-separable modes need;
// each is the IEEE single-precision operation of the scalar code, so the
// SSE form and the plain loops give the same bits. `min` and `max` are
// std::min and std::max lane by lane.
#if defined(__SSE2__)
struct V4 {
    __m128 v;
    static V4 load(const float* p) { return {_mm_loadu_ps(p)}; }
    static V4 all(float x) { return {_mm_set1_ps(x)}; }
    void store(float* p) const { _mm_storeu_ps(p, v); }
    friend V4 operator+(V4 a, V4 b) { return {_mm_add_ps(a.v, b.v)}; }
    friend V4 operator-(V4 a, V4 b) { return {_mm_sub_ps(a.v, b.v)}; }
    friend V4 operator*(V4 a, V4 b) { return {_mm_mul_ps(a.v, b.v)}; }
    friend V4 operator/(V4 a, V4 b) { return {_mm_div_ps(a.v, b.v)}; }
    // A true lane has all its bits set, which is not a usable number. Such results are meant for &
    // and select, not for arithmetic.
    friend V4 operator<(V4 a, V4 b) { return {_mm_cmplt_ps(a.v, b.v)}; }
    friend V4 operator==(V4 a, V4 b) { return {_mm_cmpeq_ps(a.v, b.v)}; }
    friend V4 operator&(V4 a, V4 b) { return {_mm_and_ps(a.v, b.v)}; }
    // std::min(a, b) is b < a ? b : a; std::max(a, b) is a < b ? b : a.
    friend V4 min(V4 a, V4 b) { return {_mm_min_ps(b.v, a.v)}; }
    // The operands are swapped because the instruction returns its second one when the values are
    // equal or one is NaN. With `a` in second place that matches std::max.
    friend V4 max(V4 a, V4 b) { return {_mm_max_ps(b.v, a.v)}; }
    // Lanes of `a` where the mask is set, else of `b`.
    friend V4 select(V4 mask, V4 a, V4 b) { return {_mm_or_ps(_mm_and_ps(mask.v, a.v), _mm_andnot_ps(mask.v, b.v))}; }
    // Four pixels (R, G, B, A each) to four channels (a lane per pixel), or
    // back.
    static void transpose(V4 (&x)[4]) { _MM_TRANSPOSE4_PS(x[0].v, x[1].v, x[2].v, x[3].v); }
};
#else
struct V4 {
    std::array<float, 4> v;
    template <typename F>
    static V4 each(F f) {
        V4 r;
        for (std::size_t i = 0; i < 4; ++i) r.v[i] = f(i);
        return r;
    }
    static V4 load(const float* p) { return each([&](std::size_t i) { return p[i]; }); }
    static V4 all(float x) { return each([&](std::size_t) { return x; }); }
    void store(float* p) const { std::copy(v.begin(), v.end(), p); }
    // Masks are 1 or 0 in this form, where the SSE form uses bit patterns. Code shared by both
    // must therefore not rely on a mask's value.
    static float mask(bool b) { return b ? 1.0f : 0.0f; }
    friend V4 operator+(V4 a, V4 b) { return each([&](std::size_t i) { return a.v[i] + b.v[i]; }); }
    friend V4 operator-(V4 a, V4 b) { return each([&](std::size_t i) { return a.v[i] - b.v[i]; }); }
    friend V4 operator*(V4 a, V4 b) { return each([&](std::size_t i) { return a.v[i] * b.v[i]; }); }
    friend V4 operator/(V4 a, V4 b) { return each([&](std::size_t i) { return a.v[i] / b.v[i]; }); }
    friend V4 operator<(V4 a, V4 b) { return each([&](std::size_t i) { return mask(a.v[i] < b.v[i]); }); }
    friend V4 operator==(V4 a, V4 b) { return each([&](std::size_t i) { return mask(a.v[i] == b.v[i]); }); }
    friend V4 operator&(V4 a, V4 b) { return each([&](std::size_t i) { return mask(a.v[i] != 0 && b.v[i] != 0); }); }
    friend V4 min(V4 a, V4 b) { return each([&](std::size_t i) { return std::min(a.v[i], b.v[i]); }); }
    friend V4 max(V4 a, V4 b) { return each([&](std::size_t i) { return std::max(a.v[i], b.v[i]); }); }
    friend V4 select(V4 m, V4 a, V4 b) { return each([&](std::size_t i) { return m.v[i] != 0 ? a.v[i] : b.v[i]; }); }
    static void transpose(V4 (&x)[4]) {
        // j starts above i so that each pair is swapped once; a full loop would swap every pair
        // back.
        for (std::size_t i = 0; i < 4; ++i)
            for (std::size_t j = i + 1; j < 4; ++j) std::swap(x[i].v[j], x[j].v[i]);
    }
};
#endif

// The weights add up to 1, so a grey keeps its own value, and adding d to all three channels
// raises the luminosity by d. set_lum relies on this.
V4 lum_of(V4 r, V4 g, V4 b) { return (V4::all(0.3f) * r + V4::all(0.59f) * g) + V4::all(0.11f) * b; }
V4 max3(V4 r, V4 g, V4 b) { return max(max(r, g), b); }
V4 min3(V4 r, V4 g, V4 b) { return min(min(r, g), b); }

// SetLum: the colour moved to the target luminosity, then pulled back into
// 0 … 1 towards its luminosity where it left that range.
void set_lum(V4& r, V4& g, V4& b, V4 lum) {
    const V4 d = lum - lum_of(r, g, b);
    V4 c[3] = {r + d, g + d, b + d};
    const V4 l = lum_of(c[0], c[1], c[2]), n = min3(c[0], c[1], c[2]), x = max3(c[0], c[1], c[2]);
    const V4 zero = V4::all(0), one = V4::all(1);
    // The second half of each mask rejects lanes whose divisor would be 0, as for a grey. A colour
    // from 0 … 1 cannot set both masks, since the shift keeps its spread at 1 or less.
    const V4 low = (n < zero) & (zero < l - n), high = (one < x) & (zero < x - l);
    for (auto& ch : c) {
        // Scales the distances from l so that the lowest channel lands on 0, which keeps the
        // luminosity. With l = 0.05 and n = −0.06, the channel 0.94 becomes 0.89 * 0.05 / 0.11 +
        // 0.05, about 0.4545.
        const V4 c2 = select(low, ((ch - l) * l) / (l - n) + l, ch);
        ch = select(high, ((c2 - l) * (one - l)) / (x - l) + l, c2);
    }
    r = c[0];
    g = c[1];
    b = c[2];
}

// SetSat: 0 where the colour has no saturation.
void set_sat(V4& r, V4& g, V4& b, V4 s) {
    // Stretches the channels so that the lowest becomes 0 and the highest s: (0.2, 0.5, 0.8) with
    // s = 0.3 gives (0, 0.15, 0.3). Flat lanes divide 0 by 0, and select discards the NaN.
    const V4 mx = max3(r, g, b), mn = min3(r, g, b);
    const V4 den = mx - mn, flat = mx == mn, zero = V4::all(0);
    r = select(flat, zero, ((r - mn) * s) / den);
    g = select(flat, zero, ((g - mn) * s) / den);
    b = select(flat, zero, ((b - mn) * s) / den);
}

// The non-separable modes on one column: the colour whose saturation (Hue,
// Saturation) is set first, then SetLum.
template <std::uint8_t M>
void non_separable(const V4 (&cs)[3], const V4 (&cb)[3], V4 (&out)[3]) {
    // These starting values are already what Color needs, the source's colour with the backdrop's
    // luminosity, so it has no branch below.
    V4 r = cs[0], g = cs[1], b = cs[2], lum = lum_of(cb[0], cb[1], cb[2]);
    if constexpr (M == Hue) {
        set_sat(r, g, b, max3(cb[0], cb[1], cb[2]) - min3(cb[0], cb[1], cb[2]));
    } else if constexpr (M == Saturation) {
        r = cb[0], g = cb[1], b = cb[2];
        set_sat(r, g, b, max3(cs[0], cs[1], cs[2]) - min3(cs[0], cs[1], cs[2]));
    } else if constexpr (M == Luminosity) {
        r = cb[0], g = cb[1], b = cb[2];
        lum = lum_of(cs[0], cs[1], cs[2]);
    }
    // Has to come last, because set_sat changes the luminosity.
    set_lum(r, g, b, lum);
    out[0] = r;
    out[1] = g;
    out[2] = b;
}

// One column mixed, pixel-major in and out: unpremultiplied (0 where alpha
// is 0), mixed, then (ab·B + (1 − ab)·cs)·as with the source's alpha.
void mix_column(const float* src, const float* backdrop, std::uint8_t m, float* out) {
    V4 s[4], b[4];
    for (std::size_t p = 0; p < 4; ++p) {
        s[p] = V4::load(src + 4 * p);
        b[p] = V4::load(backdrop + 4 * p);
    }
    V4::transpose(s);
    V4::transpose(b);
    const V4 as = s[3], ab = b[3], zero = V4::all(0), one = V4::all(1);
    const V4 s_clear = as == zero, b_clear = ab == zero;
    V4 cs[3], cb[3], bl[3];
    for (std::size_t k = 0; k < 3; ++k) {
        // The division runs in all lanes, and select then replaces those with alpha 0. A
        // premultiplied 0.25 at alpha 0.5 becomes 0.5.
        cs[k] = select(s_clear, zero, s[k] / as);
        cb[k] = select(b_clear, zero, b[k] / ab);
    }
    switch (m) {
        case Hue: non_separable<Hue>(cs, cb, bl); break;
        case Saturation: non_separable<Saturation>(cs, cb, bl); break;
        case Color: non_separable<Color>(cs, cb, bl); break;
        case Luminosity: non_separable<Luminosity>(cs, cb, bl); break;
        default: {
            float fs[4], fb[4], fo[4];
            for (std::size_t k = 0; k < 3; ++k) {
                cs[k].store(fs);
                cb[k].store(fb);
                for (std::size_t p = 0; p < 4; ++p) fo[p] = separable(m, fb[p], fs[p]);
                bl[k] = V4::load(fo);
            }
        }
    }
    V4 o[4];
    // With cs = 1, a mode result of 0 and both alphas 0.5, this gives (0 + 0.5) * 0.5 = 0.25. At
    // ab = 0 it returns the source's premultiplied colour.
    for (std::size_t k = 0; k < 3; ++k) o[k] = (ab * bl[k] + (one - ab) * cs[k]) * as;
    o[3] = as;
    V4::transpose(o);
    for (std::size_t p = 0; p < 4; ++p) o[p].store(out + 4 * p);
}

}  // namespace

// Four independent colours, one per lane, changed in place.
void set_lum(Lanes& r, Lanes& g, Lanes& b, const Lanes& lum) {
    V4 vr = V4::load(r.data()), vg = V4::load(g.data()), vb = V4::load(b.data());
    set_lum(vr, vg, vb, V4::load(lum.data()));
    vr.store(r.data());
    vg.store(g.data());
    vb.store(b.data());
}

// Reads 16 floats from each input and writes 16. An unknown mode is treated as Normal here, so it
// does not reach the switch in mix_column.
void mix_into(const float* src, const float* backdrop, std::uint8_t m, float* out) {
    if (m == Normal || m >= kMixCount) {
        std::copy(src, src + 16, out);
        return;
    }
    mix_column(src, backdrop, m, out);
}

FloatGroup mix(const FloatGroup& src, const FloatGroup& backdrop, std::uint8_t m) {
    FloatGroup out;
    mix_into(src.data(), backdrop.data(), m, out.data());
    return out;
}

}  // namespace sprent_cpu::fine::highp::blend
