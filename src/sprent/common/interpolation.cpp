/*
 * Blends two sRGB colours in a chosen colour space and turns such a blend into a short list of
 * straight-line points. from_srgb takes both ends into the space, interpolate settles hues and
 * mixes components and alpha there, and to_srgb brings the mix back. approximate samples
 * interpolate and splits the range wherever a straight line between two samples strays beyond the
 * tolerance. The code keeps no mutable state of its own; the points gather in a vector that
 * approximate owns.
 */
#include "sprent/common/interpolation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sprent_common::interpolation {

namespace {

using Matrix3 = std::array<double, 9>;

// Matrices are stored row by row and multiply a column vector, so in a nested call the innermost
// matrix is applied first.
Components apply3(const Matrix3& m, const Components& v) {
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

// Linear sRGB and CIE XYZ (D65).
constexpr Matrix3 kLinearSrgbToXyz = {0.41239079926595934, 0.357584339383878,   0.1804807884018343,
                                      0.21263900587151027, 0.715168678767756,   0.07219231536073371,
                                      0.01933081871559182, 0.11919477979462598, 0.9505321522496607};
// Has to stay the inverse of the matrix above: to_srgb undoes from_srgb with it, and a change to
// one alone would shift colours even at the ends of a blend.
constexpr Matrix3 kXyzToLinearSrgb = {3.2409699419045226,  -1.537383177570094,   -0.4986107602930034,
                                      -0.9692436362808796, 1.8759675015077202,   0.04155505740717559,
                                      0.05563007969699366, -0.20397695888897652, 1.0569715142428786};
// Linear Display P3 and CIE XYZ (D65).
constexpr Matrix3 kLinearP3ToXyz = {0.4865709486482162, 0.26566769316909306, 0.1982172852343625,
                                    0.2289745640697488, 0.6917385218365064,  0.079286914093745,
                                    0.0,                0.04511338185890264, 1.043944368900976};
constexpr Matrix3 kXyzToLinearP3 = {2.493496911941425,   -0.9313836179191239,  -0.40271078445071684,
                                    -0.8294889695615747, 1.7626640603183463,   0.023624685841943577,
                                    0.03584583024378447, -0.07617238926804182, 0.9568845240076872};
// Bradford chromatic adaptation between the D65 and D50 white points.
constexpr Matrix3 kD65ToD50 = {1.0479298208405488,    0.022946793341019088, -0.05019222954313557,
                               0.029627815688159344,  0.990434484573249,    -0.01707382502938514,
                               -0.009243058152591178, 0.015055144896577895, 0.7518742899580008};
constexpr Matrix3 kD50ToD65 = {0.9554734527042182,   -0.023098536874261423, 0.0632593086610217,
                               -0.028369706963208136, 1.0099954580058226,   0.021041398966943008,
                               0.012314001688319899,  -0.020507696433477912, 1.3303659366080753};
// Oklab: linear sRGB to cone responses, and their cube roots to Lab.
constexpr Matrix3 kLinearSrgbToLms = {0.4122214708, 0.5363325363, 0.0514459929, 0.2119034982, 0.6806995451,
                                      0.1073969566, 0.0883024619, 0.2817188376, 0.6299787005};
constexpr Matrix3 kLmsRootToOklab = {0.2104542553, 0.7936177850,  -0.0040720468, 1.9779984951, -2.4285922050,
                                     0.4505937099, 0.0259040371,  0.7827717662,  -0.8086757660};
// The inverse of kLmsRootToOklab, just as kLmsToLinearSrgb below is the inverse of
// kLinearSrgbToLms; change them in pairs.
constexpr Matrix3 kOklabToLmsRoot = {1.0, 0.3963377774,  0.2158037573,  1.0, -0.1055613458, -0.0638541728,
                                     1.0, -0.0894841775, -1.2914855480};
constexpr Matrix3 kLmsToLinearSrgb = {4.0767416621,  -3.3077115913, 0.2309699292, -1.2684380046, 2.6097574011,
                                      -0.3413193965, -0.0041960863, -0.7034186147, 1.7076147010};

// The D50 white of CIE Lab.
constexpr Components kWhiteD50 = {0.3457 / 0.3585, 1.0, (1.0 - 0.3457 - 0.3585) / 0.3585};
// Where Lab passes from a straight segment to a cube root. Both pieces give 6/29 there:
// cbrt(216/24389) = 6/29 and (8 + 16) / 116 = 6/29, since kLabKappa * kLabEpsilon is 8.
constexpr double kLabEpsilon = 216.0 / 24389.0;
constexpr double kLabKappa = 24389.0 / 27.0;

// Below these a polar colour has no hue.
constexpr double kLchAchromatic = 1e-4;
// The limits differ because the scales do: Lab chroma can pass 100, Oklab chroma stays below 1 for
// sRGB colours, and HSL saturation ends at 1. They are above zero since rounding in the matrices
// can leave a grey with a tiny chroma.
constexpr double kOklchAchromatic = 1e-6;
constexpr double kHslAchromatic = 1e-9;

// The sRGB transfer curve, odd-extended to negative values (Display P3
// shares it).
double srgb_to_linear_channel(double c) {
    // The curve works on the magnitude and the sign is put back afterwards; pow of a negative base
    // with a fractional exponent would give NaN. Negative channels do arise, when a colour mixed
    // in a wider space falls outside sRGB.
    const double a = std::fabs(c);
    const double l = a <= 0.04045 ? a / 12.92 : std::pow((a + 0.055) / 1.055, 2.4);
    return std::copysign(l, c);
}

double linear_to_srgb_channel(double l) {
    const double a = std::fabs(l);
    const double c = a <= 0.0031308 ? 12.92 * a : 1.055 * std::pow(a, 1 / 2.4) - 0.055;
    return std::copysign(c, l);
}

Components map3(const Components& v, double (*f)(double)) { return {f(v[0]), f(v[1]), f(v[2])}; }

// fmod keeps the sign of its argument, hence the added turn: 725 becomes 5, and -30 becomes 330.
double degrees_in_circle(double h) {
    h = std::fmod(h, 360.0);
    return h < 0 ? h + 360.0 : h;
}

Components xyz_d50_to_lab(const Components& xyz) {
    Components f;
    for (std::size_t i = 0; i < 3; ++i) {
        // Dividing by the white first makes D50 white 1, 1, 1, which gives L = 116 - 16 = 100 and
        // a = b = 0.
        const double v = xyz[i] / kWhiteD50[i];
        f[i] = v > kLabEpsilon ? std::cbrt(v) : (kLabKappa * v + 16) / 116;
    }
    return {116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2])};
}

Components lab_to_xyz_d50(const Components& lab) {
    const double f1 = (lab[0] + 16) / 116;
    const double f0 = lab[1] / 500 + f1;
    const double f2 = f1 - lab[2] / 200;
    // Each channel picks its inverse by the same limit as the forward conversion. x and z test the
    // cubed value, while y can test L directly against 8.
    const double x = f0 * f0 * f0 > kLabEpsilon ? f0 * f0 * f0 : (116 * f0 - 16) / kLabKappa;
    const double y = lab[0] > kLabKappa * kLabEpsilon ? f1 * f1 * f1 : lab[0] / kLabKappa;
    const double z = f2 * f2 * f2 > kLabEpsilon ? f2 * f2 * f2 : (116 * f2 - 16) / kLabKappa;
    return {x * kWhiteD50[0], y * kWhiteD50[1], z * kWhiteD50[2]};
}

Components to_polar(const Components& lab) {
    // atan2 of two zeros is 0, so an exact grey gets hue 0 here; interpolate later replaces that
    // hue if the other end has a real one.
    return {lab[0], std::hypot(lab[1], lab[2]), degrees_in_circle(std::atan2(lab[2], lab[1]) * 180 / std::numbers::pi)};
}

Components from_polar(const Components& lch) {
    const double h = lch[2] * std::numbers::pi / 180;
    return {lch[0], lch[1] * std::cos(h), lch[1] * std::sin(h)};
}

Components linear_srgb_to_oklab(const Components& rgb) {
    return apply3(kLmsRootToOklab, map3(apply3(kLinearSrgbToLms, rgb), [](double v) { return std::cbrt(v); }));
}

Components oklab_to_linear_srgb(const Components& lab) {
    return apply3(kLmsToLinearSrgb, map3(apply3(kOklabToLmsRoot, lab), [](double v) { return v * v * v; }));
}

// Hue (degrees), saturation and lightness of gamma-encoded sRGB, and the
// largest and smallest channel.
Components srgb_to_hsl(const Components& c) {
    const double hi = std::max({c[0], c[1], c[2]}), lo = std::min({c[0], c[1], c[2]});
    const double l = (hi + lo) / 2, d = hi - lo;
    double h = 0, s = 0;
    // Grey has no spread to divide by and keeps hue 0 and saturation 0.
    if (d != 0) {
        const double denominator = 1 - std::fabs(2 * l - 1);
        s = denominator == 0 ? 0 : d / denominator;
        // The largest channel picks a 120 degree sector and the other two place the hue within it,
        // in units of 60 degrees. For (1, 0, 0.5), d is 1 and h is -0.5 + 6 = 5.5, so 330 degrees;
        // the 6 keeps the red sector from going negative.
        if (hi == c[0])
            h = (c[1] - c[2]) / d + (c[1] < c[2] ? 6 : 0);
        else if (hi == c[1])
            h = (c[2] - c[0]) / d + 2;
        else
            h = (c[0] - c[1]) / d + 4;
        h *= 60;
    }
    return {degrees_in_circle(h), s, l};
}

Components hsl_to_srgb(const Components& hsl) {
    const double h = degrees_in_circle(hsl[0]), s = hsl[1], l = hsl[2];
    const double a = s * std::min(l, 1 - l);
    // One formula serves all channels, shifted by n twelfths of a turn. For hue 120, saturation 1
    // and lightness 0.5, a is 0.5 and k is 4, 0 and 8 for red, green and blue, giving 0, 1 and 0.
    const auto f = [&](double n) {
        const double k = std::fmod(n + h / 30, 12.0);
        return l - a * std::max(-1.0, std::min({k - 3, 9 - k, 1.0}));
    };
    return {f(0), f(8), f(4)};
}

Components srgb_to_hwb(const Components& c) {
    const double hi = std::max({c[0], c[1], c[2]}), lo = std::min({c[0], c[1], c[2]});
    return {srgb_to_hsl(c)[0], lo, 1 - hi};
}

Components hwb_to_srgb(const Components& hwb) {
    const double w = hwb[1], b = hwb[2];
    // Whiteness and blackness that fill the whole range leave no room for hue, so only their ratio
    // counts: 0.6 and 0.6 give grey 0.5. This also keeps the scale factor below from going
    // negative.
    if (w + b >= 1) {
        const double grey = w / (w + b);
        return {grey, grey, grey};
    }
    Components rgb = hsl_to_srgb({hwb[0], 1, 0.5});
    // Squeezes the pure hue into the range from w to 1 - b. With w = 0.2 and b = 0.3, a channel of
    // 0 becomes 0.2 and one of 1 becomes 0.7.
    for (double& v : rgb) v = v * (1 - w - b) + w;
    return rgb;
}

// Whether a polar colour's hue carries no colour.
bool hue_is_powerless(std::uint8_t space, const Components& c) {
    // The comparisons are negated so that a NaN chroma also counts as having no hue. HWB has no
    // chroma component, so there a colour is grey once whiteness and blackness together reach
    // nearly 1.
    switch (space) {
        case kSpaceLch: return !(c[1] >= kLchAchromatic);
        case kSpaceOklch: return !(c[1] >= kOklchAchromatic);
        case kSpaceHsl: return !(c[1] >= kHslAchromatic);
        case kSpaceHwb: return !(c[1] + c[2] < 1 - kHslAchromatic);
        default: return false;
    }
}

// The two hues (degrees in [0, 360)) moved apart by a turn where the
// direction asks for it.
void fix_hues(double& h1, double& h2, std::uint8_t direction) {
    const double d = h2 - h1;
    switch (direction) {
        // Equal hues count as the short way too, so they part by a full turn. From 10 to 50 the
        // start becomes 370, and the blend runs 320 degrees downwards.
        case kHueLonger:
            if (d > 0 && d < 180)
                h1 += 360;
            else if (d > -180 && d <= 0)
                h2 += 360;
            break;
        case kHueIncreasing:
            if (h2 < h1) h2 += 360;
            break;
        case kHueDecreasing:
            if (h1 < h2) h1 += 360;
            break;
        // From 350 to 10 the difference is -340, so the end becomes 370 and the blend runs 20
        // degrees upwards. A difference of exactly 180 is left as it is.
        default:  // shorter
            if (d > 180)
                h1 += 360;
            else if (d < -180)
                h2 += 360;
            break;
    }
}

}  // namespace

bool is_polar(std::uint8_t space) {
    return space == kSpaceLch || space == kSpaceOklch || space == kSpaceHsl || space == kSpaceHwb;
}

// Also answers 2 for spaces without a hue, so the result means something only where is_polar
// holds.
std::size_t hue_index(std::uint8_t space) { return space == kSpaceHsl || space == kSpaceHwb ? 0 : 2; }

Components from_srgb(std::uint8_t space, const Components& rgb) {
    switch (space) {
        case kSpaceLinearSrgb: return map3(rgb, srgb_to_linear_channel);
        case kSpaceXyzD65: return apply3(kLinearSrgbToXyz, map3(rgb, srgb_to_linear_channel));
        case kSpaceXyzD50: return apply3(kD65ToD50, apply3(kLinearSrgbToXyz, map3(rgb, srgb_to_linear_channel)));
        case kSpaceLab:
        // Lab is defined here against the D50 white, while the sRGB matrices use D65; without the
        // adaptation step, white would come out tinted.
        case kSpaceLch: {
            const auto lab = xyz_d50_to_lab(
                apply3(kD65ToD50, apply3(kLinearSrgbToXyz, map3(rgb, srgb_to_linear_channel))));
            return space == kSpaceLab ? lab : to_polar(lab);
        }
        case kSpaceOklab:
        case kSpaceOklch: {
            const auto lab = linear_srgb_to_oklab(map3(rgb, srgb_to_linear_channel));
            return space == kSpaceOklab ? lab : to_polar(lab);
        }
        case kSpaceHsl: return srgb_to_hsl(rgb);
        case kSpaceHwb: return srgb_to_hwb(rgb);
        case kSpaceDisplayP3:
            return map3(apply3(kXyzToLinearP3, apply3(kLinearSrgbToXyz, map3(rgb, srgb_to_linear_channel))),
                        linear_to_srgb_channel);
        // A space not listed is mixed directly in gamma-encoded sRGB; to_srgb passes the same
        // values through, so the two stay matched.
        default: return rgb;
    }
}

Components to_srgb(std::uint8_t space, const Components& c) {
    switch (space) {
        case kSpaceLinearSrgb: return map3(c, linear_to_srgb_channel);
        case kSpaceXyzD65: return map3(apply3(kXyzToLinearSrgb, c), linear_to_srgb_channel);
        case kSpaceXyzD50: return map3(apply3(kXyzToLinearSrgb, apply3(kD50ToD65, c)), linear_to_srgb_channel);
        case kSpaceLab:
        case kSpaceLch: {
            const auto xyz = lab_to_xyz_d50(space == kSpaceLab ? c : from_polar(c));
            return map3(apply3(kXyzToLinearSrgb, apply3(kD50ToD65, xyz)), linear_to_srgb_channel);
        }
        case kSpaceOklab:
        case kSpaceOklch:
            return map3(oklab_to_linear_srgb(space == kSpaceOklab ? c : from_polar(c)), linear_to_srgb_channel);
        case kSpaceHsl: return hsl_to_srgb(c);
        case kSpaceHwb: return hwb_to_srgb(c);
        case kSpaceDisplayP3:
            return map3(apply3(kXyzToLinearSrgb, apply3(kLinearP3ToXyz, map3(c, srgb_to_linear_channel))),
                        linear_to_srgb_channel);
        default: return c;
    }
}

std::array<float, 4> interpolate(const std::array<float, 4>& a, const std::array<float, 4>& b, float t,
                                 std::uint8_t space, std::uint8_t hue_direction, bool premultiplied) {
    Components ca = from_srgb(space, {a[0], a[1], a[2]});
    Components cb = from_srgb(space, {b[0], b[1], b[2]});
    const bool polar = is_polar(space);
    const std::size_t hi = hue_index(space);
    if (polar) {
        // Done before fix_hues, which needs final hues. A grey end borrows the other end's hue, so
        // a blend from grey to blue does not pass through unrelated hues.
        const bool none_a = hue_is_powerless(space, ca), none_b = hue_is_powerless(space, cb);
        if (none_a && none_b)
            ca[hi] = cb[hi] = 0;
        else if (none_a)
            ca[hi] = cb[hi];
        else if (none_b)
            cb[hi] = ca[hi];
        fix_hues(ca[hi], cb[hi], hue_direction);
    }
    const double aa = a[3], ab = b[3];
    const double alpha = aa + (ab - aa) * t;
    Components c;
    for (std::size_t i = 0; i < 3; ++i) {
        // Colour is weighted by alpha, but hue is an angle and must not be scaled by it. From
        // opaque red to fully transparent blue at t = 0.5, red is 0.5 / 0.5 = 1 and blue is 0, so
        // the transparent end adds no tint.
        if (premultiplied && !(polar && i == hi)) {
            const double v = ca[i] * aa + (cb[i] * ab - ca[i] * aa) * t;
            // At alpha 0 there is nothing to divide out, and the weighted value is kept to avoid a
            // division by zero.
            c[i] = alpha != 0 ? v / alpha : v;
        } else {
            c[i] = ca[i] + (cb[i] - ca[i]) * t;
        }
    }
    // A mixed hue may lie beyond 360 after fix_hues; the conversions back accept that, through the
    // periodic sine and cosine or degrees_in_circle. The returned colour is not premultiplied and
    // may lie outside 0 to 1.
    const Components rgb = to_srgb(space, c);
    return {float(rgb[0]), float(rgb[1]), float(rgb[2]), float(alpha)};
}

namespace {

// A point's colour in the form the approximation hands back.
std::array<float, 4> approximation_form(std::array<float, 4> c, bool premultiplied) {
    if (premultiplied)
        for (std::size_t i = 0; i < 3; ++i) c[i] *= c[3];
    return c;
}

float unit_clamped(float v) { return std::max(std::min(v, 1.0f), 0.0f); }

// Carries what stays the same through the recursion. It holds references, so both colours and the
// output vector must outlive it, and refine can append although it is const.
struct ApproximationRun {
    const std::array<float, 4>& a;
    const std::array<float, 4>& b;
    std::uint8_t space, hue;
    bool premultiplied;
    float tolerance;
    std::vector<GradientPoint>& out;

    std::array<float, 4> at(float u) const {
        return approximation_form(interpolate(a, b, u, space, hue, premultiplied), premultiplied);
    }

    // Appends the points after (u0, c0) up to (u1, c1).
    void refine(float u0, const std::array<float, 4>& c0, float u1, const std::array<float, 4>& c1,
                int depth) const {
        const float d = u1 - u0;
        const float um = u0 + 0.5f * d;
        const auto mid = at(um);
        bool flat = true;
        // Three probes, since a curve that crosses the straight line at its middle would pass a
        // midpoint test alone. The middle sample is reused here and as the shared end of both
        // halves.
        for (float f : {0.25f, 0.5f, 0.75f}) {
            const auto c = f == 0.5f ? mid : at(u0 + f * d);
            for (std::size_t k = 0; k < 4 && flat; ++k) {
                // Compared after clamping, so differences wholly outside 0 to 1 cause no split;
                // the points stored keep their unclamped values.
                const float lo = unit_clamped(c0[k]), up = unit_clamped(c1[k]);
                const float diff = std::fabs(unit_clamped(c[k]) - (lo + f * (up - lo)));
                if (diff > tolerance) flat = false;
            }
        }
        // The depth limit ends the recursion even where the tolerance cannot be met, which bounds
        // the output to 2 to the power kMaxApproximationDepth points after the first.
        if (flat || depth >= kMaxApproximationDepth) {
            out.push_back({u1, c1});
            return;
        }
        // Left half first, so that points are appended in rising order of u. Each call adds only
        // its right end, and no shared point appears twice.
        refine(u0, c0, um, mid, depth + 1);
        refine(um, mid, u1, c1, depth + 1);
    }
};

}  // namespace

std::vector<GradientPoint> approximate(const std::array<float, 4>& a, const std::array<float, 4>& b,
                                       std::uint8_t space, std::uint8_t hue_direction, bool premultiplied,
                                       float tolerance) {
    std::vector<GradientPoint> out;
    const ApproximationRun run{a, b, space, hue_direction, premultiplied, tolerance, out};
    // The ends go through the same conversion and premultiplication as the inner samples, so all
    // points are in one form. The result has at least two points, at 0 and at 1.
    const auto first = run.at(0), last = run.at(1);
    out.push_back({0, first});
    run.refine(0, first, 1, last, 0);
    return out;
}

}  // namespace sprent_common::interpolation
