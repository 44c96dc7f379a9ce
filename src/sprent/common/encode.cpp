/*
 * Turns gradient and image brushes into entries of a shared paint list, or into a solid colour
 * when a gradient cannot be drawn. For a gradient, encode_into checks stops and geometry first,
 * because the later steps divide by lengths, radii and angles. It then pads the stops to cover 0
 * to 1, picks the kind with its base map, turns the stops into linear ranges and joins the base
 * map to the inverse of the drawing transform. An image needs only the inverse transform, a
 * quality choice and an opacity flag. Colour tables are filled from the ranges when first asked
 * for.
 */
#include "sprent/common/encode.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "sprent/common/fault.h"
#include "sprent/common/interpolation.h"

namespace sprent_common::encode {

namespace {

// Degenerate: within the tolerance, differences taken in f64 and compared in
// f32.
bool near(double a, double b) { return std::abs(float(a - b)) <= kDegenerateTolerance; }

// Truncation of a float to an unsigned integer, saturating (NaN gives 0).
template <class U>
U saturating_cast(float v) {
    // Written as a negated comparison so that NaN takes this branch along with zero and negatives.
    if (!(v > 0)) return 0;
    // For 64 bits, float(max) rounds up to 2^64, so >= catches each value whose cast would be
    // undefined.
    if (v >= float(std::numeric_limits<U>::max())) return std::numeric_limits<U>::max();
    return static_cast<U>(v);
}

Affine scale(double sx, double sy) { return Affine{{sx, 0, 0, sy, 0, 0}}; }
Affine translate(double tx, double ty) { return Affine{{1, 0, 0, 1, tx, ty}}; }

// The similarity mapping p0 to (0, 0) and p1 to (1, 0).
Affine unit_line(PathPoint p0, PathPoint p1) {
    // The linear part divides the rotation by the squared length l, so the ends must not coincide.
    // From (10, 0) to (30, 0), dx = 20 and l = 400: x is scaled by 1/20 and shifted by -0.5, which
    // sends 10 to 0 and 30 to 1.
    const double dx = p1.x - p0.x, dy = p1.y - p0.y;
    const double l = dx * dx + dy * dy;
    return Affine{{dx / l, -dy / l, dy / l, dx / l, -(dx * p0.x + dy * p0.y) / l, (dy * p0.x - dx * p0.y) / l}};
}

std::uint32_t append(std::vector<EncodedPaint>& paints, EncodedPaint p) {
    // The size before the push is the index of the new entry. The largest index allowed is 2^32 -
    // 1, so the narrowing below loses nothing.
    const std::uint64_t idx = paints.size();
    paints.push_back(std::move(p));
    if (idx >= kMaxPaints) internal_fault(kTooManyPaints);
    return static_cast<std::uint32_t>(idx);
}

// The base map into gradient space and the kind, with the flags it implies.
void gradient_kind(const GradientGeometry& geom, EncodedGradient& g, Affine& base) {
    if (const auto* l = std::get_if<LinearGeometry>(&geom)) {
        base = unit_line(l->start, l->end);
        g.kind = KindLinear{};
    } else if (const auto* r = std::get_if<RadialGeometry>(&geom)) {
        const float r0 = r->start_radius, r1 = r->end_radius;
        const float dc = float(std::hypot(r->end_center.x - r->start_center.x, r->end_center.y - r->start_center.y));
        // Centres this close are treated as concentric, since unit_line would divide by almost
        // nothing. The plane is scaled by the larger radius instead: radii 1 and 5 give bias -0.25
        // and scale 1.25, so distance 5 (length 1) gives t = 1 and distance 1 (length 0.2) gives t
        // = 0.
        if (std::abs(dc) <= kNearlyZero) {
            const float big = std::fmax(r0, r1);
            base = compose(scale(1.0 / big, 1.0 / big), translate(-r->end_center.x, -r->end_center.y));
            g.kind = RadialKind{KindRadial{-r0 / (r1 - r0), big / (r1 - r0)}};
        } else {
            base = unit_line(r->start_center, r->end_center);
            // Equal radii have no focal point, as r0 - r1 would be the divisor in
            // FocalData::create. The circles sweep a band instead, and points outside it have no
            // t, hence has_undefined. Radii 2 at distance 6 store (1/3)^2.
            if (std::abs(r1 - r0) <= kNearlyZero) {
                const float q = r1 / dc;
                g.kind = RadialKind{KindStrip{q * q}};
                g.has_undefined = true;
            } else {
                // create extends base with the focal mapping through its reference, so base must
                // already hold the unit line. The radii go in as multiples of the centre distance,
                // matching that frame.
                const FocalData fd = FocalData::create(r0 / dc, r1 / dc, base);
                g.kind = RadialKind{KindFocal{fd, 1.0f / fd.fr1, fd.focal_x}};
                if (!fd.is_well_behaved()) g.has_undefined = true;
            }
        }
    } else {
        const auto& s = std::get<SweepGeometry>(geom);
        // The centre is rounded to f32 before it is negated. Angles need no rotation here because
        // the start angle is kept in the kind.
        base = translate(-double(float(s.center.x)), -double(float(s.center.y)));
        g.kind = KindSweep{s.start_angle, 1.0f / (s.end_angle - s.start_angle)};
    }
    // Undefined areas can leave pixels uncovered even when the stops are all opaque. The flag is
    // only raised here, so the value found from the stops must be stored beforehand.
    if (g.has_undefined) g.has_opacities = true;
}

bool degenerate(const GradientGeometry& geom) {
    if (const auto* l = std::get_if<LinearGeometry>(&geom))
        return near(l->start.x, l->end.x) && near(l->start.y, l->end.y);
    if (const auto* r = std::get_if<RadialGeometry>(&geom)) {
        if (r->start_radius < 0 || r->end_radius < 0) return true;
        // Both centres and radii must agree. Concentric circles of different radii, or equal
        // circles set apart, still define a gradient.
        return near(r->start_center.x, r->end_center.x) && near(r->start_center.y, r->end_center.y) &&
               std::abs(r->end_radius - r->start_radius) <= kDegenerateTolerance;
    }
    const auto& s = std::get<SweepGeometry>(geom);
    return s.end_angle <= s.start_angle || std::abs(s.end_angle - s.start_angle) <= kDegenerateTolerance;
}

// Channels of entry k of a table of n entries: the ramp of its range,
// premultiplied when straight, alpha at most 1 and colour at most alpha.
template <class Fn>
void fill_lut(const std::vector<GradientRange>& ranges, std::size_t n, Fn&& store) {
    // Entry k stands for t = k / (n - 1), so the first entry is t = 0 and the last is t = 1. n
    // must be at least 2; determine_lut_size gives 256 or more.
    const float inv = 1.0f / float(n - 1);
    std::size_t start = 0;
    for (const auto& r : ranges) {
        // A range owns the entries below x1 * n, rounded down. With n = 512 and x1 = 0.5 it ends
        // at 256, so entries 0 to 255 are its own and the next range starts at 256. A zero-width
        // range writes nothing.
        const std::size_t end = std::min<std::size_t>(saturating_cast<std::uint64_t>(r.x1 * float(n)), n);
        for (std::size_t k = start; k < end; ++k) {
            const float t = float(k) * inv;
            std::array<float, 4> c;
            for (std::size_t i = 0; i < 4; ++i) c[i] = r.bias[i] + r.scale[i] * t;
            // Straight channels are multiplied after interpolation, using the interpolated alpha
            // before it is clamped.
            if (r.unpremultiplied)
                for (std::size_t i = 0; i < 3; ++i) c[i] *= c[3];
            // Rounding in bias + scale * t can overshoot slightly. Alpha is limited first because
            // the colours are then limited by it, which keeps the entries valid as premultiplied
            // colours.
            c[3] = std::min(c[3], 1.0f);
            for (std::size_t i = 0; i < 3; ++i) {
                c[i] = std::min(c[i], 1.0f);
                if (!std::isnan(c[3])) c[i] = std::min(c[i], c[3]);
            }
            store(k, c);
        }
        // start never moves back, so a later range cannot overwrite entries already stored.
        start = std::max(start, end);
    }
}

}  // namespace

Affine invert(const Affine& t) {
    const auto& m = t.m;
    // The determinant is the only divisor, and the offset of the result is the negated old offset
    // passed through the inverted linear part.
    const double inv_det = 1.0 / (m[0] * m[3] - m[1] * m[2]);
    const double a = m[3] * inv_det, b = -m[1] * inv_det, c = -m[2] * inv_det, d = m[0] * inv_det;
    return Affine{{a, b, c, d, -(a * m[4] + c * m[5]), -(b * m[4] + d * m[5])}};
}

Affine compose(const Affine& o, const Affine& i) {
    const auto& p = o.m;
    const auto& q = i.m;
    // Entries are stored by column: (m0, m1) is the image of the x unit, (m2, m3) that of the y
    // unit and (m4, m5) the offset. The inner offset goes through the outer linear part before the
    // outer offset is added.
    return Affine{{p[0] * q[0] + p[2] * q[1], p[1] * q[0] + p[3] * q[1], p[0] * q[2] + p[2] * q[3],
                   p[1] * q[2] + p[3] * q[3], p[0] * q[4] + p[2] * q[5] + p[4], p[1] * q[4] + p[3] * q[5] + p[5]}};
}

FocalData FocalData::create(float r0, float r1, Affine& m) {
    FocalData fd;
    // The radius r0 + x * (r1 - r0) along the line of centres reaches zero here. Radii 0.1 and 0.2
    // give -1. The radii must differ, which gradient_kind checks before calling.
    fd.focal_x = r0 / (r0 - r1);
    // A focal point at 1 means the end radius is about zero, and the divisions by 1 - focal_x
    // below would fail. Mapping x to 1 - x exchanges the centres; the radii are swapped with them,
    // which puts the focal point at 0.
    if (std::abs(fd.focal_x - 1.0f) <= kNearlyZero) {
        m = compose(scale(-1, 1), compose(translate(-1, 0), m));
        std::swap(r0, r1);
        fd.focal_x = 0;
        fd.is_swapped = true;
    }
    const double fx = fd.focal_x;
    // Moves the focal point to 0 and keeps the end centre at 1. For focal_x = -1 this is (x + 1) /
    // 2, so -1 goes to 0 and 1 stays.
    m = compose(Affine{{1 / (1 - fx), 0, 0, 1 / (1 - fx), -fx / (1 - fx), 0}}, m);
    const float one_minus = std::abs(1.0f - fd.focal_x);
    // The end radius shrinks or grows with the frame: radii 1 and 5 at distance 1 give focal_x =
    // -0.25 and fr1 = 5 / 1.25 = 4.
    fd.fr1 = r1 / one_minus;
    // With fr1 near 1 the divisor f * f - 1 of the other branch vanishes, so a fixed halving is
    // used.
    if (fd.is_focal_on_circle()) {
        m = compose(scale(0.5, 0.5), m);
    } else {
        const float f = fd.fr1;
        const float d = f * f - 1.0f;
        m = compose(scale(f / d, 1.0f / std::sqrt(std::abs(d))), m);
    }
    // Cancels the size of the 1 / (1 - focal_x) factor applied above and leaves its sign.
    m = compose(scale(one_minus, one_minus), m);
    return fd;
}

std::size_t determine_lut_size(const std::vector<GradientRange>& ranges) {
    std::size_t n = ranges.size() == 1 ? 256 : ranges.size() == 2 ? 512 : 1024;
    float prev = 0;
    for (const auto& r : ranges) {
        // Widths are measured from the end of the previous range, so the ranges must be in order.
        // A hard edge has width 0, its reciprocal is infinite, and the table gets the full
        // kMaxLutSize entries.
        const float w = r.x1 - prev;
        prev = r.x1;
        const float inv = std::ceil(1.0f / w);
        std::uint64_t k;
        // Also catches NaN and negative widths, which then ask for no extra entries.
        if (!(inv > 0))
            k = 0;
        else if (inv >= 18446744073709551615.0f)
            k = std::numeric_limits<std::uint64_t>::max();
        else
            k = static_cast<std::uint64_t>(inv);
        // The cap comes before bit_ceil, whose result would not be representable for the largest
        // k. As the cap is itself a power of two, rounding up cannot exceed it: a width of 0.3
        // gives 4, 0.001 gives 1024.
        const std::size_t want = k < 2 ? 1 : std::bit_ceil(std::min<std::uint64_t>(k, kMaxLutSize));
        n = std::max(n, want);
    }
    return n;
}

namespace {

// Ranges between consecutive stops whose colours are straight sRGB:
// premultiplied with `premultiplied`, clamped, then one range a pair.
std::vector<GradientRange> srgb_ranges(const std::vector<ColorStop>& stops, bool premultiplied) {
    std::vector<std::array<float, 4>> colors;
    colors.reserve(stops.size());
    for (const auto& s : stops) {
        auto c = s.color;
        if (premultiplied)
            for (std::size_t i = 0; i < 3; ++i) c[i] *= c[3];
        for (auto& v : c) v = std::max(std::min(v, 1.0f), 0.0f);
        colors.push_back(c);
    }
    std::vector<GradientRange> ranges;
    for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
        const float x0 = stops[i].offset, x1 = stops[i + 1].offset;
        // The floor keeps the slope finite for two stops at one offset.
        const float w = std::max(x1 - x0, 1e-7f);
        GradientRange r;
        r.x1 = x1;
        r.unpremultiplied = !premultiplied;
        for (std::size_t ch = 0; ch < 4; ++ch) {
            // bias is taken at t = 0 of the whole gradient, not at x0, so t can be used directly.
            // A channel going from 0 at 0.5 to 1 at 1 has scale 2 and bias -1, which gives 0.5 at
            // t = 0.75.
            r.scale[ch] = (colors[i + 1][ch] - colors[i][ch]) / w;
            r.bias[ch] = colors[i][ch] - x0 * r.scale[ch];
        }
        ranges.push_back(r);
    }
    return ranges;
}

}  // namespace

std::vector<GradientRange> encode_stops(const std::vector<ColorStop>& stops, std::uint8_t interpolation_space,
                                        std::uint8_t hue_direction, bool premultiplied) {
    namespace ip = interpolation;
    if (interpolation_space == ip::kSpaceSrgb || interpolation_space >= ip::kSpaceCount)
        return srgb_ranges(stops, premultiplied);
    // Each pair of stops becomes the points of its approximation in sRGB
    // (the boundary stop of two pairs repeated, a range of zero width),
    // straight again, then ranges as in sRGB.
    std::vector<ColorStop> points;
    for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
        const float x0 = stops[i].offset, x1 = stops[i + 1].offset;
        for (const auto& p : ip::approximate(stops[i].color, stops[i + 1].color, interpolation_space, hue_direction,
                                             premultiplied, kInterpolationTolerance)) {
            // The last point takes x1 itself, because x0 + (x1 - x0) may round to a neighbouring
            // value and leave a gap or overlap with the next pair.
            ColorStop stop{p.u == 1 ? x1 : x0 + (x1 - x0) * p.u, p.color};
            // srgb_ranges multiplies by alpha again, so it is divided out here. Zero alpha cannot
            // be divided out, and that later multiplication makes the colour zero anyway.
            if (premultiplied && stop.color[3] != 0)
                for (std::size_t c = 0; c < 3; ++c) stop.color[c] /= stop.color[3];
            points.push_back(stop);
        }
    }
    return srgb_ranges(points, premultiplied);
}

const GradientLut<std::uint8_t>& EncodedGradient::u8_lut(Level) const {
    // The first request writes a mutable member without a lock, so it must not overlap another
    // call on the same object. The returned reference points into this object and does not outlive
    // a move of it, such as when the paint list grows.
    if (!u8_) {
        const std::size_t n = determine_lut_size(ranges);
        GradientLut<std::uint8_t> t;
        t.lut.assign(n, {0, 0, 0, 0});
        t.scale = float(n - 1);
        fill_lut(ranges, n, [&](std::size_t k, const std::array<float, 4>& c) {
            for (std::size_t i = 0; i < 4; ++i) t.lut[k][i] = paint::unit_to_u8(c[i]);
        });
        u8_ = std::move(t);
    }
    return *u8_;
}

// Works as u8_lut does but keeps the unrounded channels; the two tables are built independently.
const GradientLut<float>& EncodedGradient::f32_lut(Level) const {
    if (!f32_) {
        const std::size_t n = determine_lut_size(ranges);
        GradientLut<float> t;
        t.lut.assign(n, {0, 0, 0, 0});
        t.scale = float(n - 1);
        fill_lut(ranges, n, [&](std::size_t k, const std::array<float, 4>& c) { t.lut[k] = c; });
        f32_ = std::move(t);
    }
    return *f32_;
}

paint::Paint encode_into(const Gradient& gradient, std::vector<EncodedPaint>& paints, const Affine& transform) {
    const auto& stops = gradient.stops;
    if (stops.empty()) return paint::PremulColor::from_alpha_color({0, 0, 0, 1});
    const auto first = paint::PremulColor::from_alpha_color(stops[0].color);
    if (stops.size() == 1) return first;
    for (std::size_t i = 0; i < stops.size(); ++i) {
        const float o = stops[i].offset;
        // The negated test rejects NaN offsets too. Equal neighbours pass the next check, since
        // they form a hard edge.
        if (!(o >= 0 && o <= 1)) return first;
        if (i + 1 < stops.size() && o > stops[i + 1].offset) return first;
    }
    if (degenerate(gradient.kind)) return first;

    EncodedGradient g;
    g.extend = gradient.extend;
    g.stops = stops;
    g.interpolation_space = gradient.interpolation_space;
    g.hue_direction = gradient.hue_direction;
    // Must come before gradient_kind, which may raise this flag; assigning it later would drop
    // that.
    g.has_opacities = std::any_of(stops.begin(), stops.end(), [](const ColorStop& s) { return s.color[3] != 1.0f; });
    std::vector<ColorStop> normalised;
    normalised.reserve(stops.size() + 2);
    // Repeating the end colours makes the ranges span 0 to 1, so the tables have no unfilled part.
    // Offsets 0.3 and 0.7 become 0, 0.3, 0.7, 1 and three ranges.
    if (stops.front().offset != 0) normalised.push_back({0, stops.front().color});
    normalised.insert(normalised.end(), stops.begin(), stops.end());
    if (stops.back().offset != 1) normalised.push_back({1, stops.back().color});

    Affine base;
    gradient_kind(gradient.kind, g, base);
    g.ranges = encode_stops(normalised, gradient.interpolation_space, gradient.hue_direction,
                            gradient.premultiplied_interpolation);
    // Device pixels go back to paint space first and into gradient space second. The advances are
    // the first two columns, the change caused by one pixel right and one down.
    g.transform = compose(base, invert(transform));
    g.x_advance = {g.transform.m[0], g.transform.m[1]};
    g.y_advance = {g.transform.m[2], g.transform.m[3]};
    return paint::IndexedPaint{append(paints, std::move(g))};
}

namespace {

// An integer translation: a, b, c, d (as f32) within 2^-12 of the identity
// and each offset at most 2^-12 above the integer below it.
bool integer_translation(const Affine& t) {
    const auto& m = t.m;
    const auto close = [](double v, float target) { return std::abs(float(v) - target) <= kNearlyZero; };
    // Taking the floor makes the test one-sided: 10 passes, while 2.9999 has a fraction of 0.9999
    // and fails although it is close to 3.
    const auto whole = [](double v) { return float(v - std::floor(v)) <= kNearlyZero; };
    return close(m[0], 1) && close(m[1], 0) && close(m[2], 0) && close(m[3], 1) && whole(m[4]) && whole(m[5]);
}

}  // namespace

paint::Paint encode_into(const ImageBrush& image, std::vector<EncodedPaint>& paints, const Affine& transform,
                         const ImageTint& tint) {
    // Checked before anything is appended; NaN differs from 1 and is refused as well.
    if (image.alpha != 1.0f) internal_fault("not implemented: Applying opacity to image commands");
    EncodedImage e;
    e.source = image.source;
    e.x_extend = image.x_extend;
    e.y_extend = image.y_extend;
    e.quality = image.quality;
    // Only medium is lowered. Under a whole-pixel shift pixel centres fall on pixel centres, so
    // there is nothing to blend between neighbours.
    if (e.quality == kQualityMedium && integer_translation(transform)) e.quality = kQualityLow;
    e.tint = tint;
    bool source_opacities = true;
    if (const auto* pm = std::get_if<std::shared_ptr<const pixmap::Pixmap>>(&image.source))
        source_opacities = !*pm || (*pm)->may_have_opacities;
    else
        source_opacities = std::get<paint::RegisteredImage>(image.source).may_have_opacities;
    // The tint's alpha matters only when a tint mode is set.
    e.may_have_opacities = source_opacities || (tint.mode != kTintNone && tint.color[3] < 1.0f);
    e.transform = invert(transform);
    e.x_advance = {e.transform.m[0], e.transform.m[1]};
    e.y_advance = {e.transform.m[2], e.transform.m[3]};
    return paint::IndexedPaint{append(paints, std::move(e))};
}

bool may_have_opacities(const EncodedPaint& p) {
    if (const auto* g = std::get_if<EncodedGradient>(&p)) return g->has_opacities;
    if (const auto* i = std::get_if<EncodedImage>(&p)) return i->may_have_opacities;
    // External textures and blurred rectangles are reported as possibly transparent without
    // looking further.
    return true;
}

}  // namespace sprent_common::encode
