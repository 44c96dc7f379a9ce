// Conversion of colours and runs of components to 8-bit sRGB.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "lurra/interpret/color.h"
#include "lurra/interpret/color/icc.h"

namespace lurra_interpret::color {

namespace {

using Profile = std::shared_ptr<const icc::ICCProfile>;

// Components of a run short enough to be converted from a buffer on the
// stack (a single colour of any space among them).
constexpr std::size_t kStackedColourComponents = 64;

// Bradford cone responses and their inverse.
struct Vec3 {
    // Carries XYZ values as well as cone responses; which of the two a variable holds depends on
    // the step it has reached.
    float x, y, z;
};
// The coefficients are repeated in TO_CONE below, as those of `from_cone` are in FROM_CONE, so a
// change to one copy has to be made in the other.
Vec3 to_cone(Vec3 v) {
    return {0.8951f * v.x + 0.2664f * v.y - 0.1614f * v.z,
            -0.7502f * v.x + 1.7135f * v.y + 0.0367f * v.z,
            0.0389f * v.x - 0.0685f * v.y + 1.0296f * v.z};
}
Vec3 from_cone(Vec3 c) {
    return {0.9869929f * c.x - 0.1470543f * c.y + 0.1599627f * c.z,
            0.4323053f * c.x + 0.5183603f * c.y + 0.0492912f * c.z,
            -0.0085287f * c.x + 0.0400428f * c.y + 0.9684867f * c.z};
}

// The linear values at which the quantised sRGB byte steps up: byte b
// starts where the encoded value reaches (b - 0.5) / 255.
struct SrgbSteps {
    // Must rise with the index, since `srgb_byte` searches it by halving. Entry 0 is a floor that
    // the search never reads, its lowest probe being entry 1.
    float at[256];
    SrgbSteps() {
        at[0] = -INFINITY;
        for (int b = 1; b < 256; ++b) {
            // For b = 128, e is 127.5 / 255 = 0.5, which decodes to about 0.214: linear values
            // from there up to the next step give byte 128.
            const double e = (b - 0.5) / 255.0;
            at[b] = static_cast<float>(e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4));
        }
    }
};
// Built on first use rather than at start-up: most jobs convert no colour
// through these paths.
const SrgbSteps& srgb_steps() {
    static const SrgbSteps steps;
    return steps;
}

// sRGB transfer of a linear value, clamped and quantised (a NaN gives 0).
std::uint8_t srgb_byte(const SrgbSteps& steps, float v) {
    // The comparison is written so that a NaN fails it too and leaves here with zero and negative
    // values.
    if (!(v > 0)) return 0;
    unsigned b = 0;
    // Eight halvings find the last step not above v. The strides add up to 255, so the index stays
    // inside the table. For v = 0.25 the probes at 128, 136 and 137 hold and the others fail,
    // giving 137; anything past the last step, infinity included, gives 255.
    for (unsigned step = 128; step; step >>= 1)
        if (steps.at[b + step] <= v) b += step;
    return static_cast<std::uint8_t>(b);
}

// Takes XYZ relative to a D65 white, so callers adapt their own white first. Colours outside the
// sRGB gamut are clipped channel by channel in `srgb_byte`.
void write_srgb(Vec3 xyz, std::uint8_t* out) {
    const SrgbSteps& steps = srgb_steps();
    const float r = 3.2404542f * xyz.x - 1.5371385f * xyz.y - 0.4985314f * xyz.z;
    const float g = -0.969266f * xyz.x + 1.8760108f * xyz.y + 0.041556f * xyz.z;
    const float b = 0.0556434f * xyz.x - 0.2040259f * xyz.y + 1.0572252f * xyz.z;
    out[0] = srgb_byte(steps, r);
    out[1] = srgb_byte(steps, g);
    out[2] = srgb_byte(steps, b);
}

bool cal_gray(const CalGray& c, std::span<const float> in, std::span<std::uint8_t> out) {
    const std::size_t n = std::min(out.size() / 3, in.size());
    const float yw = c.white_point[1];
    for (std::size_t k = 0; k < n; ++k) {
        // This is CIE lightness, 116 * cbrt(Y) - 16, scaled from 0..100 to 0..255 (295.8 = 1.16 *
        // 255, 40.8 = 0.16 * 255). With gamma and white Y both 1, an input of 0.5 gives about
        // 193.98 and so byte 194.
        float gray = 295.8f * std::cbrt(yw * std::pow(in[k], c.gamma)) - 40.8f;
        std::uint8_t byte = 0;
        // `pow` gives NaN for a negative input with a fractional gamma, and converting a NaN to an
        // integer is undefined, so such a value stays at byte 0.
        if (!std::isnan(gray)) {
            gray = std::min(std::max(gray, 0.0f) + 0.5f, 255.0f);
            byte = static_cast<std::uint8_t>(gray);
        }
        out[3 * k] = out[3 * k + 1] = out[3 * k + 2] = byte;
    }
    return true;
}

float lightness_inverse(float v) {
    // Turns a lightness of 0 to 100 into a relative luminance. The cube and the straight line meet
    // at 8, where both give about 0.00886, so there is no jump between the branches.
    if (v > 8) {
        const float t = (v + 16) / 116;
        return t * t * t;
    }
    if (v >= 0) return v * 0.0011070566f;
    return -lightness_inverse(-v);
}

// 3 x 3 matrices, row major.
struct Mat3 {
    float m[9];
    Vec3 operator*(Vec3 v) const {
        return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
                m[6] * v.x + m[7] * v.y + m[8] * v.z};
    }
    // In a product the right-hand matrix acts on the vector first: (A * B) * v equals A * (B * v).
    Mat3 operator*(const Mat3& o) const {
        Mat3 r{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                r.m[3 * i + j] = m[3 * i] * o.m[j] + m[3 * i + 1] * o.m[3 + j] + m[3 * i + 2] * o.m[6 + j];
        return r;
    }
};
constexpr Mat3 TO_CONE{{0.8951f, 0.2664f, -0.1614f, -0.7502f, 1.7135f, 0.0367f, 0.0389f, -0.0685f, 1.0296f}};
constexpr Mat3 FROM_CONE{{0.9869929f, -0.1470543f, 0.1599627f, 0.4323053f, 0.5183603f, 0.0492912f, -0.0085287f,
                          0.0400428f, 0.9684867f}};
Mat3 diagonal(float a, float b, float c) { return Mat3{{a, 0, 0, 0, b, 0, 0, 0, c}}; }

// Each colour is clamped, raised to its gammas, taken to XYZ by `before`, shifted for the black
// point if there is one, and adapted by `after`. The black point step adds a constant, which a 3 x
// 3 matrix cannot hold, so the linear steps are folded into two matrices and not one.
bool cal_rgb(const CalRgb& c, std::span<const float> in, std::span<std::uint8_t> out) {
    const std::size_t n = std::min(out.size() / 3, in.size() / 3);
    const auto& m = c.matrix;
    const auto& w = c.white_point;
    const bool white = !(w[0] == 1 && w[2] == 1);
    const bool black = !(c.black_point[0] == 0 && c.black_point[1] == 0 && c.black_point[2] == 0);
    float scale[3] = {1, 1, 1};
    if (black)
        for (int a = 0; a < 3; ++a) scale[a] = 1 / (1 - lightness_inverse(c.black_point[a]));
    // The linear steps, worked out once: the Matrix entry (by columns) and
    // the white normalisation before the black point, the D65 adaptation
    // after it.
    Mat3 before{{m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]}};
    // Read from right to left: the Matrix entry, into cone space, the scaling, and back to XYZ.
    // The factors do not commute, so their order matters.
    if (white) before = FROM_CONE * diagonal(1 / w[0], 1 / w[1], 1 / w[2]) * TO_CONE * before;
    const Mat3 after = FROM_CONE * diagonal(0.95047f, 1.0f, 1.08883f) * TO_CONE;
    for (std::size_t k = 0; k < n; ++k) {
        float v[3];
        for (int a = 0; a < 3; ++a) {
            float x = std::clamp(in[3 * k + a], 0.0f, 1.0f);
            // `clamp` hands a NaN back unchanged, so it has to be replaced separately before `pow`
            // sees it.
            if (std::isnan(in[3 * k + a])) x = 0;
            // Skips `pow` where it would return x itself, for full components and for a gamma of
            // 1.
            v[a] = x == 1 || c.gamma[a] == 1 ? x : std::pow(x, c.gamma[a]);
        }
        Vec3 xyz = before * Vec3{v[0], v[1], v[2]};
        if (black) {
            // With scale s = 1 / (1 - d), this sends the decoded black level d to 0 and leaves 1
            // where it is. For d = 0.2, s is 1.25: 0.2 becomes 0.25 - 0.25 = 0, and 1 becomes 1.25
            // - 0.25 = 1.
            xyz.x = xyz.x * scale[0] + (1 - scale[0]);
            xyz.y = xyz.y * scale[1] + (1 - scale[1]);
            xyz.z = xyz.z * scale[2] + (1 - scale[2]);
        }
        write_srgb(after * xyz, &out[3 * k]);
    }
    return true;
}

// Inverse of the CIE Lab curve. The cube gives way to a straight line at 6/29 (0.2069), where both
// give about 0.00886.
float lab_inverse(float t) {
    return t > 0.20689656f ? t * t * t : (t - 0.13793103f) * 0.12841856f;
}

bool lab(const Lab& l, std::span<const float> in, std::span<std::uint8_t> out, bool normalised) {
    const std::size_t n = std::min(out.size() / 3, in.size() / 3);
    auto usable = [](float v) { return std::isfinite(v) && v > 0; };
    const auto& wp = l.white_point;
    // One unusable component discards the whole white point, so a white is never mixed from given
    // and default values.
    const Vec3 white = usable(wp[0]) && usable(wp[1]) && usable(wp[2]) ? Vec3{wp[0], wp[1], wp[2]}
                                                                         : Vec3{1, 1, 1};
    const Vec3 wc = to_cone(white);
    auto big = [](float v) { return std::isfinite(v) && std::fabs(v) > 1.1920929e-7f; };
    // The adaptation divides by these responses; if one is zero, nearly zero or not finite, the
    // colours are written unadapted.
    const bool adapt = big(wc.x) && big(wc.y) && big(wc.z);
    const float amin = l.range[0], amax = l.range[1], bmin = l.range[2], bmax = l.range[3];
    for (std::size_t k = 0; k < n; ++k) {
        float L = in[3 * k], a = in[3 * k + 1], b = in[3 * k + 2];
        // Normalised input holds 0 to 1 in each component and is spread over the real ranges: with
        // an a range of -100 to 100, 0.75 becomes 50, and an L of 0.5 becomes 50.
        if (normalised) {
            auto unit = [](float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; };
            L = unit(L) * 100;
            a = amin + unit(a) * (amax - amin);
            b = bmin + unit(b) * (bmax - bmin);
        }
        L = std::isfinite(L) ? std::clamp(L, 0.0f, 100.0f) : 0.0f;
        // Written with `max` and `min` because `std::clamp` is undefined when the lower bound
        // exceeds the upper; a reversed range gives its first bound here.
        a = std::isfinite(a) ? std::max(amin, std::min(a, amax)) : 0.0f;
        b = std::isfinite(b) ? std::max(bmin, std::min(b, bmax)) : 0.0f;
        // The range bounds themselves may be infinite or NaN and come through the line above, so
        // the result is checked again.
        if (!std::isfinite(a)) a = 0;
        if (!std::isfinite(b)) b = 0;
        const float fy = (L + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
        Vec3 xyz{white.x * lab_inverse(fx), white.y * lab_inverse(fy), white.z * lab_inverse(fz)};
        if (adapt) {
            const Vec3 cone = to_cone(xyz);
            // The constants are the cone responses of the D65 white. L = 100 with a = b = 0 makes
            // XYZ equal to the space's white, the quotients become 1, and the result is D65 white,
            // which is written as 255, 255, 255.
            xyz = from_cone({cone.x * 0.94142854f / wc.x, cone.y * 1.0404176f / wc.y,
                             cone.z * 1.0895327f / wc.z});
        }
        write_srgb(xyz, &out[3 * k]);
    }
    return true;
}

bool indexed(const Indexed& ix, std::span<const float> in, std::span<std::uint8_t> out) {
    const std::size_t c = ix.base.num_components();
    std::vector<float> run;
    run.reserve(in.size() * c);
    std::vector<std::uint32_t> picked;
    picked.reserve(in.size());
    for (float v : in) {
        float x = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, static_cast<float>(ix.hival));
        // Rounds to the nearest entry, 2.5 going to 3. After the clamp the largest value is hival
        // + 0.5, which truncates to hival, so the slice taken below stays within the palette's
        // hival + 1 entries.
        const auto i = static_cast<std::uint32_t>(x + 0.5f);
        picked.push_back(i);
        run.insert(run.end(), ix.palette.begin() + i * c, ix.palette.begin() + (i + 1) * c);
    }
    // Palette entries are stored as 0 to 1, hence `true`: a Lab base has to spread them over its
    // ranges.
    if (!ix.base.convert_f32(run, out, true)) return false;
    // Entries with no lookup data behind them are painted black after the conversion, because
    // their stored components need not mean black in the base (zero ink in CMYK is white). With
    // hival 3 and 2 backed entries, indices 2 and 3 come out black.
    if (ix.backed <= ix.hival)
        for (std::size_t k = 0; k < picked.size() && 3 * k + 2 < out.size(); ++k)
            if (picked[k] >= ix.backed) out[3 * k] = out[3 * k + 1] = out[3 * k + 2] = 0;
    return true;
}

// Runs tints through the transform, exactly the alternate's component count
// per colour (missing outputs 0), so a transform giving too few or too many
// values cannot shift the colours after it.
bool tinted(const std::optional<function::Function>& tint, const ColorSpace& alternate,
            std::size_t group, std::span<const float> in, std::span<std::uint8_t> out) {
    const std::size_t ac = alternate.num_components();
    // A group of 0 gives no colours instead of a division by zero, and components left over after
    // the last full group are ignored.
    const std::size_t colours = group ? in.size() / group : 0;
    // A shading converts one colour at a time: its alternate's components
    // stay on the stack.
    float few[kStackedColourComponents];
    std::vector<float> many;
    std::span<float> run(few, colours * ac);
    if (colours * ac > kStackedColourComponents) {
        many.resize(colours * ac);
        run = many;
    }
    for (std::size_t k = 0; k < colours; ++k) {
        // The fallback is decided for each colour, so a failing tint function replaces that colour
        // alone and its neighbours keep their results.
        Components r = eval_tint_transform(tint, alternate, in.subspan(k * group, group));
        for (std::size_t j = 0; j < ac; ++j) run[k * ac + j] = j < r.size() ? r[j] : 0.0f;
    }
    // Tint outputs are already in the alternate's own ranges, such as 0 to 100 for a Lab L, so
    // they are passed as not normalised.
    return alternate.convert_f32(run, out, false);
}

}  // namespace

Components eval_tint_transform(const std::optional<function::Function>& tint,
                               const ColorSpace& alternate, std::span<const float> inputs) {
    if (tint)
        if (auto r = tint->eval(inputs)) return *r;
    // The caller gets a usable colour either way; the flag is the only sign that the tint was not
    // applied.
    note_color_fallback();
    return alternate.initial_color();
}

bool ColorSpace::convert_u8(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                            std::uint64_t picture) const {
    const ColorSpace& w = working();
    switch (w.kind()) {
        case ColorSpaceKind::DeviceGray: {
            const std::size_t n = std::min(out.size() / 3, in.size());
            for (std::size_t k = 0; k < n; ++k) out[3 * k] = out[3 * k + 1] = out[3 * k + 2] = in[k];
            return true;
        }
        case ColorSpaceKind::DeviceRGB: {
            const std::size_t n = std::min(out.size(), in.size());
            // An empty span may hold a null pointer, which `memcpy` must not be given even for
            // zero bytes.
            if (n) std::memcpy(out.data(), in.data(), n);
            return true;
        }
        case ColorSpaceKind::DeviceCMYK: return icc::cmyk_transform().convert_u8(in, out);
        case ColorSpaceKind::ICCBased:
            return std::get<Profile>(w.type().payload)->convert_u8(in, out, picture);
        // False tells the caller that this kind has no 8-bit path; `out` is left untouched.
        default: return false;
    }
}

bool ColorSpace::convert_f32(std::span<const float> in, std::span<std::uint8_t> out,
                             bool normalised) const {
    const ColorSpace& w = working();
    const auto& payload = w.type().payload;
    switch (w.kind()) {
        case ColorSpaceKind::DeviceGray:
        case ColorSpaceKind::DeviceRGB:
        case ColorSpaceKind::DeviceCMYK: {
            std::uint8_t few[kStackedColourComponents];
            std::vector<std::uint8_t> many;
            std::span<std::uint8_t> bytes(few, in.size());
            if (in.size() > kStackedColourComponents) {
                many.resize(in.size());
                bytes = many;
            }
            // Device colours are rounded to bytes first, so float and 8-bit input share one
            // conversion.
            for (std::size_t k = 0; k < in.size(); ++k) bytes[k] = to_byte(in[k]);
            return w.convert_u8(bytes, out);
        }
        case ColorSpaceKind::CalGray: return cal_gray(std::get<CalGray>(payload), in, out);
        case ColorSpaceKind::CalRGB: return cal_rgb(std::get<CalRgb>(payload), in, out);
        case ColorSpaceKind::Lab: return lab(std::get<Lab>(payload), in, out, normalised);
        case ColorSpaceKind::Indexed: return indexed(std::get<Indexed>(payload), in, out);
        case ColorSpaceKind::ICCBased: return std::get<Profile>(payload)->convert_f32(in, out);
        case ColorSpaceKind::Separation: {
            const auto& s = std::get<Separation>(payload);
            // Handled as a subtractive tint without the tint function or the alternate, so the
            // fallback flag is not raised here. A tint of 0.25 gives to_byte(0.75) = 191 in all
            // three channels, and a NaN counts as no ink, which is white.
            if (s.all) {
                const std::size_t n = std::min(out.size() / 3, in.size());
                for (std::size_t k = 0; k < n; ++k) {
                    float t = std::isnan(in[k]) ? 0.0f : std::clamp(in[k], 0.0f, 1.0f);
                    out[3 * k] = out[3 * k + 1] = out[3 * k + 2] = to_byte(1 - t);
                }
                return true;
            }
            return tinted(s.tint, s.alternate, 1, in, out);
        }
        case ColorSpaceKind::DeviceN: {
            const auto& d = std::get<DeviceN>(payload);
            return tinted(d.tint, d.alternate, d.colorants, in, out);
        }
        default: return false;
    }
}

std::array<float, 4> ColorSpace::to_rgba(std::span<const float> components, float opacity,
                                         bool normalised) const {
    const ColorSpace& w = working();
    std::uint8_t rgb[3] = {0, 0, 0};
    bool done = false;
    switch (w.kind()) {
        case ColorSpaceKind::DeviceGray:
        case ColorSpaceKind::DeviceRGB:
        case ColorSpaceKind::DeviceCMYK:
        // ICC colours also go through bytes here, which takes a single colour to the profile's
        // remembered answers instead of its float transform.
        case ColorSpaceKind::ICCBased: {
            std::uint8_t bytes[8];
            std::vector<std::uint8_t> many;
            std::span<std::uint8_t> b(bytes, components.size());
            if (components.size() > 8) {
                many.resize(components.size());
                b = many;
            }
            for (std::size_t k = 0; k < components.size(); ++k) b[k] = to_byte(components[k]);
            done = w.convert_u8(b, rgb);
            break;
        }
        default: break;
    }
    // Reached with `done` false both by the kinds without a byte path and by an ICC profile whose
    // byte conversion failed, which then gets a second try through its float transform.
    if (!done && !w.convert_f32(components, rgb, normalised)) return {0, 0, 0, 1};
    // Opacity is quantised to the same 255 steps as the colour: 0.5 becomes 128 / 255, about
    // 0.502.
    float alpha = to_byte(opacity) / 255.0f;
    // Such a colour leaves no mark, so it becomes fully transparent whatever the opacity.
    if (kind() == ColorSpaceKind::Separation && std::get<Separation>(type().payload).none) alpha = 0;
    if (kind() == ColorSpaceKind::DeviceN && std::get<DeviceN>(type().payload).all_none) alpha = 0;
    return {rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f, alpha};
}

bool cmyk_to_srgb8(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    // The converter would quietly stop at the shorter buffer, so mismatched sizes are refused
    // first: 8 bytes in need exactly 6 out. Two empty spans pass and convert nothing.
    if (in.size() % 4 != 0 || out.size() != in.size() / 4 * 3) return false;
    return icc::cmyk_transform().convert_u8(in, out);
}

}  // namespace lurra_interpret::color
