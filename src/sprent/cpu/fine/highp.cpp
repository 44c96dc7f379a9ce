#include "sprent/cpu/fine/highp.h"

#include <algorithm>
#include <cmath>

namespace sprent_cpu::fine::highp::blend {
namespace {

using Rgb = std::array<float, 3>;

float lum_of(float r, float g, float b) { return (0.3f * r + 0.59f * g) + 0.11f * b; }
float lum_of(const Rgb& c) { return lum_of(c[0], c[1], c[2]); }
float max3(const Rgb& c) { return std::max(std::max(c[0], c[1]), c[2]); }
float min3(const Rgb& c) { return std::min(std::min(c[0], c[1]), c[2]); }
float sat_of(const Rgb& c) { return max3(c) - min3(c); }

Rgb set_sat(const Rgb& c, float s) {
    const float mx = max3(c), mn = min3(c);
    if (mx == mn) return {0, 0, 0};
    Rgb out;
    for (int k = 0; k < 3; ++k) out[k] = ((c[k] - mn) * s) / (mx - mn);
    return out;
}

float separable(std::uint8_t m, float cb, float cs) {
    switch (m) {
        case Multiply:
            return cb * cs;
        case Screen:
            return cb + cs - cb * cs;
        case Overlay:
            if (cb <= 0.5f) return 2 * cb * cs;
            return (2 * cb - 1) + cs - (2 * cb - 1) * cs;
        case Darken:
            return std::min(cb, cs);
        case Lighten:
            return std::max(cb, cs);
        case ColorDodge:
            if (cb == 0) return 0;
            if (cs == 1) return 1;
            return std::min(1.0f, cb / (1 - cs));
        case ColorBurn:
            if (cb == 1) return 1;
            if (cs == 0) return 0;
            return 1 - std::min(1.0f, (1 - cb) / cs);
        case HardLight:
            if (cs <= 0.5f) return cb * (2 * cs);
            return cb + (2 * cs - 1) - (2 * cs - 1) * cb;
        case SoftLight: {
            if (cs <= 0.5f) return cb - (1 - 2 * cs) * cb * (1 - cb);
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

// The non-separable modes on one column: the colour whose saturation (Hue,
// Saturation) is set first, then SetLum of all four pixels at once.
void non_separable(std::uint8_t m, const std::array<Rgb, 4>& cb, const std::array<Rgb, 4>& cs,
                   std::array<Rgb, 4>& out) {
    Lanes r, g, b, lum;
    for (std::size_t i = 0; i < 4; ++i) {
        Rgb c;
        switch (m) {
            case Hue:
                c = set_sat(cs[i], sat_of(cb[i]));
                lum[i] = lum_of(cb[i]);
                break;
            case Saturation:
                c = set_sat(cb[i], sat_of(cs[i]));
                lum[i] = lum_of(cb[i]);
                break;
            case Color:
                c = cs[i];
                lum[i] = lum_of(cb[i]);
                break;
            default:  // Luminosity
                c = cb[i];
                lum[i] = lum_of(cs[i]);
                break;
        }
        r[i] = c[0];
        g[i] = c[1];
        b[i] = c[2];
    }
    set_lum(r, g, b, lum);
    for (std::size_t i = 0; i < 4; ++i) out[i] = {r[i], g[i], b[i]};
}

}  // namespace

void set_lum(Lanes& r, Lanes& g, Lanes& b, const Lanes& lum) {
    for (std::size_t i = 0; i < 4; ++i) {
        const float d = lum[i] - lum_of(r[i], g[i], b[i]);
        Rgb c1{r[i] + d, g[i] + d, b[i] + d};
        const float l = lum_of(c1), n = min3(c1), x = max3(c1);
        Rgb c2 = c1;
        if (n < 0 && l - n > 0)
            for (auto& v : c2) v = ((v - l) * l) / (l - n) + l;
        Rgb c3 = c2;
        if (x > 1 && x - l > 0)
            for (auto& v : c3) v = ((v - l) * (1 - l)) / (x - l) + l;
        r[i] = c3[0];
        g[i] = c3[1];
        b[i] = c3[2];
    }
}

FloatGroup mix(const FloatGroup& src, const FloatGroup& backdrop, std::uint8_t m) {
    if (m == Normal || m >= kMixCount) return src;
    // Channel-major: [channel][pixel], so each step runs over four lanes.
    float cs[3][4], cb[3][4], bl[3][4], as[4], ab[4];
    for (std::size_t p = 0; p < 4; ++p) {
        as[p] = src[4 * p + 3];
        ab[p] = backdrop[4 * p + 3];
    }
    for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t p = 0; p < 4; ++p) {
            cs[k][p] = as[p] == 0 ? 0 : src[4 * p + k] / as[p];
            cb[k][p] = ab[p] == 0 ? 0 : backdrop[4 * p + k] / ab[p];
        }
    if (m >= Hue) {
        std::array<Rgb, 4> s4, b4, out4;
        for (std::size_t p = 0; p < 4; ++p) {
            s4[p] = {cs[0][p], cs[1][p], cs[2][p]};
            b4[p] = {cb[0][p], cb[1][p], cb[2][p]};
        }
        non_separable(m, b4, s4, out4);
        for (std::size_t p = 0; p < 4; ++p)
            for (std::size_t k = 0; k < 3; ++k) bl[k][p] = out4[p][k];
    } else {
        for (std::size_t k = 0; k < 3; ++k)
            for (std::size_t p = 0; p < 4; ++p) bl[k][p] = separable(m, cb[k][p], cs[k][p]);
    }
    FloatGroup out{};
    for (std::size_t p = 0; p < 4; ++p) {
        for (std::size_t k = 0; k < 3; ++k) out[4 * p + k] = (ab[p] * bl[k][p] + (1 - ab[p]) * cs[k][p]) * as[p];
        out[4 * p + 3] = as[p];
    }
    return out;
}

}  // namespace sprent_cpu::fine::highp::blend
